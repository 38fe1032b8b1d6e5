// The calendar folders and the desktop's calendar service behind one store
// interface, each checked through what another program sees of it. Runs on
// a private session bus with a throwaway HOME (tests/support/with-private-eds),
// where the bus starts the calendar service on first use.
#include "DesktopCalendarClients.h"

#include "foundation/Clock.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/calendar/EdsCalendarStore.h"
#include "platform/calendar/ICalendarSupport.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrin::test {
namespace {

// The one zone for local times here. Berlin is an hour ahead of UTC on 10 March 2025 and two hours
// ahead in June, which is why 08:30 in March is checked as 07:30 UTC and 07:05 on 1 June as 05:05
// UTC.
const QByteArray kZone = "Europe/Berlin";

QDateTime berlin(const QString& local)
{
    return FixedClock::local(local, kZone);
}

// Takes the UID of the first component of the given kind and looks the item up by it. The result
// belongs to the calendar, so the calendar must outlive it; a null calendar gives null.
icalcomponent* firstItem(icalcomponent* calendar, icalcomponent_kind kind)
{
    return calendar ? ical::findByUid(calendar, kind,
                                      ical::text(icalcomponent_get_uid(icalcomponent_get_first_component(calendar, kind))))
                    : nullptr;
}

// libical files every X- property under one kind, so the right one is found by comparing names.
// Without a match the result is empty, which compares equal to an empty expected string.
QString xProperty(icalcomponent* item, const char* name)
{
    // The position of this walk is kept inside the component, so the first and next calls must
    // name the same kind and no other property walk on the item may run in between.
    for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(item, ICAL_X_PROPERTY))
        if (qstrcmp(icalproperty_get_x_name(p), name) == 0)
            return ical::text(icalproperty_get_x(p));
    return {};
}

// A missing property reads as empty, so a test table can say "not written" with an empty string.
QString propertyText(icalcomponent* item, icalproperty_kind kind)
{
    icalproperty* p = icalcomponent_get_first_property(item, kind);
    if (!p)
        return {};
    // The value as written, without the name and parameters.
    const QString line = ical::text(icalproperty_as_ical_string(p)).trimmed();
    // "DTSTART;TZID=Europe/Berlin:20250310T143000" becomes "20250310T143000". Cutting at the last
    // colon suits dates, durations and numbers; a value that itself holds a colon would lose its
    // beginning.
    return line.mid(line.lastIndexOf(u':') + 1);
}

// Empty both when the property is missing and when it lacks the parameter, so a check that must
// tell these apart needs propertyText as well.
QString parameterText(icalcomponent* item, icalproperty_kind kind, icalparameter_kind parameter)
{
    icalproperty* p = icalcomponent_get_first_property(item, kind);
    icalparameter* param = p ? icalproperty_get_first_parameter(p, parameter) : nullptr;
    if (!param)
        return {};
    const QString text = ical::text(icalparameter_as_ical_string(param));
    // The parameter comes as "TZID=Europe/Berlin"; what follows the first equals sign is its
    // value.
    return text.mid(text.indexOf(u'=') + 1);
}

// Another program looking at the same store: occurrences in a time range as
// it computes them, an item as it reads it, and its own edits.
class OtherProgram {
public:
    // The fixture deletes its FolderProgram or ServiceProgram through a pointer to this base.
    virtual ~OtherProgram() = default;
    // The starts of the item's occurrences within [from, to).
    virtual QList<QDateTime> occurrences(const QString& uid, const QDateTime& from, const QDateTime& to) = 0;
    // A calendar holding the item, or null when it is gone.
    virtual ical::ComponentPtr item(icalcomponent_kind kind, const QString& uid) = 0;
    // The edits return nothing because the ASSERT macros need a void function. A failed ASSERT
    // inside one marks the test as failed but leaves only that edit; the calling test goes on.
    virtual void rename(icalcomponent_kind kind, const QString& uid, const QString& title) = 0;
    virtual void remove(icalcomponent_kind kind, const QString& uid) = 0;
};

// A calendar program over the folders: it reads and writes the files.
class FolderProgram : public OtherProgram {
public:
    explicit FolderProgram(QString root)
        : m_root(std::move(root))
    {
    }

    // Each folder directly under the root is a collection, and an item is the file in it named
    // after its UID. The search runs anew on each call, so a file that has gone since gives an
    // empty path.
    QString fileOf(const QString& uid) const
    {
        for (const QString& collection : QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFile::exists(m_root + u'/' + collection + u'/' + uid + QStringLiteral(".ics")))
                return m_root + u'/' + collection + u'/' + uid + QStringLiteral(".ics");
        return {};
    }

    // Parses the file again and lets libical expand the recurrence, so the result depends on what
    // was written to disk and not on anything the store holds in memory. An item that is gone has
    // no occurrences.
    QList<QDateTime> occurrences(const QString& uid, const QDateTime& from, const QDateTime& to) override
    {
        QList<QDateTime> starts;
        ical::ComponentPtr calendar = item(ICAL_VEVENT_COMPONENT, uid);
        if (!calendar)
            return starts;
        icalcomponent* vevent = firstItem(calendar.get(), ICAL_VEVENT_COMPONENT);
        // The callback is a plain C function pointer, so its lambda can't capture; the list
        // travels through the data pointer instead. Both bounds are handed over as UTC moments,
        // whatever zone the event is written in.
        icalcomponent_foreach_recurrence(
            vevent, icaltime_from_timet_with_zone(from.toSecsSinceEpoch(), 0, icaltimezone_get_utc_timezone()),
            icaltime_from_timet_with_zone(to.toSecsSinceEpoch(), 0, icaltimezone_get_utc_timezone()),
            [](icalcomponent*, icaltime_span* span, void* data) {
                // The span's start counts seconds since the epoch, so the list holds UTC times.
                // That is why the tests compare against event.start.toUTC().
                static_cast<QList<QDateTime>*>(data)->append(QDateTime::fromSecsSinceEpoch(span->start, QTimeZone::utc()));
            },
            &starts);
        // Sorted so that callers can take front() as the earliest occurrence.
        std::sort(starts.begin(), starts.end());
        return starts;
    }

    // The kind plays no part in the search, since the UID alone names the file. Callers pick the
    // component of the wanted kind out of the calendar afterwards.
    ical::ComponentPtr item(icalcomponent_kind, const QString& uid) override
    {
        const QString file = fileOf(uid);
        return file.isEmpty() ? nullptr : ical::readCalendarFile(file);
    }

    // Changes only the summary in the parsed calendar and writes the whole calendar back, so the
    // item's other properties stay for the checks that follow.
    void rename(icalcomponent_kind kind, const QString& uid, const QString& title) override
    {
        ical::ComponentPtr calendar = item(kind, uid);
        ASSERT_TRUE(calendar);
        icalcomponent_set_summary(firstItem(calendar.get(), kind), title.toUtf8().constData());
        QFile file(fileOf(uid));
        // Truncating matters when the new text is shorter than the old, as the old end would
        // otherwise remain. The file is flushed and closed when the function returns, before the
        // store reads it again.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ical::serialize(calendar.get()));
    }

    // An unknown UID gives an empty path, which can't be removed, so a mistaken UID fails the
    // test.
    void remove(icalcomponent_kind, const QString& uid) override { ASSERT_TRUE(QFile::remove(fileOf(uid))); }

private:
    QString m_root;
};

// A second client of the desktop's calendar service, connected on its own.
class ServiceProgram : public OtherProgram {
public:
    ECalClient* client(icalcomponent_kind kind) const { return m_clients.client(kind); }

    QList<QDateTime> occurrences(const QString& uid, const QDateTime& from, const QDateTime& to) override
    {
        // Carries both the UID to look for and the list to fill, because the callback below gets a
        // single data pointer. It can live on the stack since the call returns only after the last
        // callback.
        struct Found {
            QString uid;
            QList<QDateTime> starts;
        } found{uid, {}};
        // The service expands every event of the calendar in this range, not just the wanted one,
        // so entries left by other tests pass through the callback too and are dropped by their
        // UID.
        e_cal_client_generate_instances_sync(
            m_clients.events, time_t(from.toSecsSinceEpoch()), time_t(to.toSecsSinceEpoch()), nullptr,
            [](ICalComponent* component, ICalTime* start, ICalTime*, gpointer data, GCancellable*, GError**) -> gboolean {
                auto* f = static_cast<Found*>(data);
                // TRUE means "go on". Returning FALSE here would end the expansion at the first
                // event with another UID.
                if (QString::fromUtf8(i_cal_component_get_uid(component)) != f->uid)
                    return TRUE;
                ICalTimezone* zone = i_cal_time_get_timezone(start);
                // A start with a zone is converted from that zone; one without is read as UTC.
                // Both give the UTC moments that FolderProgram returns, so one set of expectations
                // fits both backends.
                const time_t at = i_cal_time_as_timet_with_zone(start, zone ? zone : i_cal_timezone_get_utc_timezone());
                f->starts.append(QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc()));
                return TRUE;
            },
            &found);
        std::sort(found.starts.begin(), found.starts.end());
        return found.starts;
    }

    ical::ComponentPtr item(icalcomponent_kind kind, const QString& uid) override
    {
        return m_clients.object(kind, uid);
    }

    // Fetches the current object, changes its summary and sends the whole object back, so what
    // Kestrin wrote besides the title is kept.
    void rename(icalcomponent_kind kind, const QString& uid, const QString& title) override
    {
        ICalComponent* component = nullptr;
        GError* error = nullptr;
        // An ASSERT, since the lines below would otherwise work on a null component.
        ASSERT_TRUE(e_cal_client_get_object_sync(client(kind), uid.toUtf8().constData(), nullptr, &component, nullptr, &error));
        i_cal_component_set_summary(component, title.toUtf8().constData());
        // The modification covers the whole series, so a recurring item gets the new title
        // everywhere instead of a detached copy of one occurrence.
        EXPECT_TRUE(e_cal_client_modify_object_sync(client(kind), component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                    nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        // The fetch handed over a reference of its own, which ends here.
        g_object_unref(component);
    }

    void remove(icalcomponent_kind kind, const QString& uid) override
    {
        GError* error = nullptr;
        // No recurrence id together with "all" removes the series as a whole and not one
        // occurrence.
        EXPECT_TRUE(e_cal_client_remove_object_sync(client(kind), uid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
    }

    // Writes a todo as the desktop's own programs do, with an alarm that
    // displays.
    QString addDisplayingTodo(const QString& title, const QDateTime& alarm)
    {
        CalendarReminder todo;
        todo.title = title;
        todo.alarm = alarm;
        const QString uid = QStringLiteral("other-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        ical::ComponentPtr calendar = ical::reminderCalendar(todo, uid, ICAL_ACTION_DISPLAY);
        ICalComponent* component = i_cal_component_new_from_string(
            icalcomponent_as_ical_string(icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT)));
        GError* error = nullptr;
        EXPECT_TRUE(e_cal_client_create_object_sync(m_clients.tasks, component, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(component);
        return uid;
    }

    ESourceRegistry* registry() const { return m_clients.registry; }

private:
    DesktopCalendarClients m_clients;
};

// The parameter of the fixture. Checks that hold for only one backend ask GetParam() for it.
enum class Backend { folders, desktop };

// Pairs a store with another program that looks at the same data by its own route. A test changes
// things on one side and checks them on the other, so a store that only remembered its own writes
// would fail.
class CalendarBackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // Fixed before the store is made and held for the whole test, so the creation time that a
        // save records can be compared with Clock::now() exactly. 08:00 in Berlin is 07:00 UTC
        // here.
        clock = std::make_unique<FixedClock>(QStringLiteral("2025-03-10T08:00:00"), kZone);
        if (GetParam() == Backend::folders) {
            // The root lies in the test's own temporary directory and starts without collections,
            // so both defaults must be created before they are asked for below.
            const QString root = dir.filePath(QStringLiteral("Calendars"));
            store = std::make_shared<CalendarStore>(root);
            store->createDefaultEventCollection();
            store->createDefaultReminderCollection();
            other = std::make_unique<FolderProgram>(root);
        } else {
            // An ASSERT and not a skip: a run without the calendar service must fail, or half of
            // the suite would drop out unnoticed.
            ASSERT_TRUE(EdsCalendarStore::isOffered()) << "the private bus should offer the calendar service";
            store = std::make_shared<EdsCalendarStore>();
            other = std::make_unique<ServiceProgram>();
        }
        // Both defaults are dereferenced unchecked, so each backend must offer a calendar and a
        // reminder list by this point.
        eventCalendar = *store->defaultCalendarForNewEvents();
        reminderList = *store->defaultCalendarForNewReminders();
    }

    // Members are destroyed in reverse order, so the temporary directory goes last, after the
    // store and the other program that use it. Keep it declared first.
    ScopedTempDir dir;
    std::unique_ptr<FixedClock> clock;
    std::shared_ptr<CalendarStore> store;
    std::unique_ptr<OtherProgram> other;
    CalendarCollection eventCalendar;
    CalendarCollection reminderList;
};

struct EventCase {
    const char* name;
    QString start;
    QString end;
    std::optional<CalendarRecurrenceRule> rule;
    int inAWeek; // occurrences from the start to a week later
};

TEST_P(CalendarBackendTest, EventsAreWrittenReadBackChangedAndRemoved)
{
    using F = RecurrenceFrequency;
    // The counts run from an hour before the start to just before the same time a week later.
    // "weekdays" starts on Monday 10 March; days 2 to 6 are Monday to Friday, giving the 10th to
    // the 14th, and the 17th at 09:00 falls on the excluded end: 5. "daily" gives the 11th to the
    // 17th: 7. "monthly" starts on 31 March and has nothing more within the week: 1.
    const EventCase cases[] = {
        {"single", QStringLiteral("2025-03-10T14:30"), QStringLiteral("2025-03-10T15:30"), std::nullopt, 1},
        {"weekdays", QStringLiteral("2025-03-10T09:00"), QStringLiteral("2025-03-10T09:15"),
         CalendarRecurrenceRule{F::weekly, 1, {2, 3, 4, 5, 6}}, 5},
        {"daily", QStringLiteral("2025-03-11T07:00"), QStringLiteral("2025-03-11T07:30"), CalendarRecurrenceRule{F::daily, 1, {}}, 7},
        {"monthly", QStringLiteral("2025-03-31T18:00"), QStringLiteral("2025-03-31T19:00"),
         CalendarRecurrenceRule{F::monthly, 1, {}}, 1},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarEvent event;
        event.itemId = QStringLiteral("item-") + QLatin1String(c.name);
        event.title = QStringLiteral("Lunch with Sam");
        event.start = berlin(c.start);
        event.end = berlin(c.end);
        event.notes = QStringLiteral("With: Sam");
        event.recurrence = c.rule;
        // A rule goes with the span for future events, since it concerns the whole series; a
        // single event is saved as this event only.
        const QString uid = store->saveEvent(event, eventCalendar, c.rule ? CalendarSpan::futureEvents : CalendarSpan::thisEvent);
        ASSERT_FALSE(uid.isEmpty());

        // As another program reads it.
        ical::ComponentPtr written = other->item(ICAL_VEVENT_COMPONENT, uid);
        ASSERT_TRUE(written);
        icalcomponent* vevent = firstItem(written.get(), ICAL_VEVENT_COMPONENT);
        EXPECT_EQ(ical::text(icalcomponent_get_summary(vevent)), event.title);
        EXPECT_EQ(ical::text(icalcomponent_get_description(vevent)), QStringLiteral("With: Sam"));
        EXPECT_EQ(xProperty(vevent, "X-KESTRIN-ITEM-ID"), event.itemId);
        // The start must name its zone. Written as a UTC moment, a repeating event would move by
        // an hour on the clock when summer time begins.
        EXPECT_EQ(parameterText(vevent, ICAL_DTSTART_PROPERTY, ICAL_TZID_PARAMETER), QString::fromLatin1(kZone));
        // The value is the local time without a trailing Z, such as 20250310T143000 for the single
        // event, and is read together with the zone checked above.
        EXPECT_EQ(propertyText(vevent, ICAL_DTSTART_PROPERTY), event.start.toString(QStringLiteral("yyyyMMdd'T'HHmmss")));
        EXPECT_EQ(icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY) != nullptr, c.rule.has_value());

        // Read back by time range.
        const QDateTime from = event.start.addSecs(-3600);
        // The end of the range is excluded, so the occurrence exactly one week after the start
        // isn't counted.
        const QDateTime weekLater = event.start.addDays(7);
        QList<QDateTime> starts = other->occurrences(uid, from, weekLater);
        ASSERT_EQ(starts.size(), c.inAWeek);
        EXPECT_EQ(starts.front(), event.start.toUTC());
        // Nothing may occur before the start, even where the rule's pattern would fit earlier
        // days.
        EXPECT_TRUE(other->occurrences(uid, event.start.addDays(-10), from).isEmpty());

        // Kestrin's look-up, after another program's edit.
        other->rename(ICAL_VEVENT_COMPONENT, uid, QStringLiteral("Lunch with Sam and Kim"));
        // The new title was written behind the store's back, so this passes only if the store
        // reads the item again instead of answering from what it saved.
        std::optional<StoredEvent> stored = store->event(uid);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, QStringLiteral("Lunch with Sam and Kim"));
        EXPECT_EQ(stored->recurring, c.rule.has_value());

        // One occurrence: the first still standing.
        store->removeEvent(*stored, CalendarSpan::thisEvent);
        starts = other->occurrences(uid, from, weekLater);
        // For a single event, removing this occurrence removes the entry itself, so the checks on
        // the remaining series don't apply.
        if (!c.rule) {
            EXPECT_TRUE(starts.isEmpty());
            EXPECT_FALSE(store->event(uid));
            continue;
        }
        // One occurrence fewer: 5 becomes 4 and 7 becomes 6. The monthly case drops from 1 to 0
        // within the week, which is why the next check allows for an empty list.
        ASSERT_EQ(starts.size(), c.inAWeek - 1);
        if (!starts.isEmpty()) {
            // A count alone wouldn't show which occurrence went; the earliest one left must lie
            // after the original start.
            EXPECT_GT(starts.front(), event.start.toUTC());
        }
        written = other->item(ICAL_VEVENT_COMPONENT, uid);
        ASSERT_TRUE(written);
        icalcomponent* changed = firstItem(written.get(), ICAL_VEVENT_COMPONENT);
        // The removed occurrence is noted as an exception date and the series stays. The title is
        // checked next because this write must not undo the other program's rename.
        ASSERT_TRUE(icalcomponent_get_first_property(changed, ICAL_EXDATE_PROPERTY));
        EXPECT_EQ(ical::text(icalcomponent_get_summary(changed)), QStringLiteral("Lunch with Sam and Kim"));

        // All of them.
        stored = store->event(uid);
        // Read afresh after the previous removal, so that the next one acts on the entry with its
        // exception date.
        ASSERT_TRUE(stored);
        store->removeEvent(*stored, CalendarSpan::futureEvents);
        EXPECT_FALSE(store->event(uid));
        // The range of 400 days reaches far beyond the first week, so later occurrences of the
        // monthly series would show up as well.
        EXPECT_TRUE(other->occurrences(uid, from, event.start.addDays(400)).isEmpty());
    }
}

TEST_P(CalendarBackendTest, AnEventDeletedElsewhereIsGoneForKestrin)
{
    CalendarEvent event;
    event.title = QStringLiteral("Dentist");
    event.start = berlin(QStringLiteral("2025-03-12T10:00"));
    event.end = berlin(QStringLiteral("2025-03-12T11:00"));
    const QString uid = store->saveEvent(event, eventCalendar, CalendarSpan::thisEvent);
    // Shows that the event was there first; otherwise a save that stored nothing would pass the
    // check after the removal.
    ASSERT_TRUE(store->event(uid));
    other->remove(ICAL_VEVENT_COMPONENT, uid);
    EXPECT_FALSE(store->event(uid));
}

struct ReminderCase {
    const char* name;
    CalendarReminder reminder;
    QString due;         // DUE as written, empty for none
    QString dueValue;    // its VALUE parameter
    QString trigger;     // TRIGGER as written, empty for no alarm
    QString related;     // its RELATED parameter
    bool repeats;
};

TEST_P(CalendarBackendTest, RemindersAreWrittenCompletedAndRemoved)
{
    const QDate day(2025, 6, 1);
    const CalendarRecurrenceRule daily{RecurrenceFrequency::daily, 1, {}};
    // A due day with a time is written as a date and time, a day alone as a DATE value, and no day
    // as no DUE at all. A fixed alarm becomes a UTC moment: 07:05 in Berlin on 1 June is 050500Z.
    // The repeating reminder has its alarm at zero distance from the due time (RELATED=END)
    // instead, so it follows each repetition, where a fixed moment would pass only once.
    const ReminderCase cases[] = {
        {"todo with day and time", {.title = QStringLiteral("Call mum"), .dueDate = day, .dueTime = QTime(7, 5)},
         QStringLiteral("20250601T070500"), {}, {}, {}, false},
        {"todo with a day", {.title = QStringLiteral("Taxes"), .dueDate = day}, QStringLiteral("20250601"),
         QStringLiteral("DATE"), {}, {}, false},
        {"undated todo", {.title = QStringLiteral("Stretch")}, {}, {}, {}, {}, false},
        {"reminder", {.title = QStringLiteral("Pills"), .dueDate = day, .dueTime = QTime(7, 5),
                      .alarm = berlin(QStringLiteral("2025-06-01T07:05"))},
         QStringLiteral("20250601T070500"), {}, QStringLiteral("20250601T050500Z"), {}, false},
        {"repeating reminder", {.title = QStringLiteral("Water plants"), .dueDate = day, .dueTime = QTime(18, 0),
                                .alarmAtEachDue = true, .recurrence = daily},
         QStringLiteral("20250601T180000"), {}, QStringLiteral("PT0S"), QStringLiteral("END"), true},
    };
    for (const ReminderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarReminder reminder = c.reminder;
        reminder.itemId = QStringLiteral("item-") + QLatin1String(c.name);
        const QString uid = store->saveReminder(reminder, reminderList);
        ASSERT_FALSE(uid.isEmpty());

        ical::ComponentPtr written = other->item(ICAL_VTODO_COMPONENT, uid);
        ASSERT_TRUE(written);
        icalcomponent* vtodo = firstItem(written.get(), ICAL_VTODO_COMPONENT);
        EXPECT_EQ(ical::text(icalcomponent_get_summary(vtodo)), reminder.title);
        EXPECT_EQ(xProperty(vtodo, "X-KESTRIN-ITEM-ID"), reminder.itemId);
        EXPECT_EQ(propertyText(vtodo, ICAL_DUE_PROPERTY), c.due);
        EXPECT_EQ(parameterText(vtodo, ICAL_DUE_PROPERTY, ICAL_VALUE_PARAMETER), c.dueValue);
        EXPECT_EQ(icalcomponent_get_first_property(vtodo, ICAL_RRULE_PROPERTY) != nullptr, c.repeats);
        icalcomponent* valarm = icalcomponent_get_first_component(vtodo, ICAL_VALARM_COMPONENT);
        // Checks both directions: an alarm where one is expected and none where the table has no
        // trigger. It stops the test on a mismatch, as the checks below follow the table's idea of
        // whether an alarm exists.
        ASSERT_EQ(valarm != nullptr, !c.trigger.isEmpty());
        if (valarm) {
            EXPECT_EQ(propertyText(valarm, ICAL_TRIGGER_PROPERTY), c.trigger);
            EXPECT_EQ(parameterText(valarm, ICAL_TRIGGER_PROPERTY, ICAL_RELATED_PARAMETER), c.related);
            // Kestrin rings the reminder itself; the desktop's notifier stays
            // quiet for what Kestrin writes there.
            const icalproperty_action action =
                icalproperty_get_action(icalcomponent_get_first_property(valarm, ICAL_ACTION_PROPERTY));
            EXPECT_EQ(action, GetParam() == Backend::desktop ? ICAL_ACTION_NONE : ICAL_ACTION_DISPLAY);
        }

        std::optional<StoredReminder> stored = store->reminder(uid);
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->completed);
        bool listed = false;
        // Looking up by UID and listing are separate ways into the store, so a reminder must be
        // found through both. The list may hold other reminders too, hence the search.
        for (const StoredReminder& r : store->reminders())
            listed = listed || r.identifier == uid;
        EXPECT_TRUE(listed);

        // Completed after another program's edit: the edit stays.
        other->rename(ICAL_VTODO_COMPONENT, uid, reminder.title + QStringLiteral(" (edited)"));
        const QDateTime doneAt = berlin(QStringLiteral("2025-03-10T08:30"));
        // The reminder is looked up again because the copy in "stored" dates from before the
        // rename.
        store->completeReminder(*store->reminder(uid), doneAt);
        written = other->item(ICAL_VTODO_COMPONENT, uid);
        ASSERT_TRUE(written);
        vtodo = firstItem(written.get(), ICAL_VTODO_COMPONENT);
        EXPECT_EQ(ical::text(icalcomponent_get_summary(vtodo)), reminder.title + QStringLiteral(" (edited)"));
        EXPECT_EQ(icalcomponent_get_status(vtodo), ICAL_STATUS_COMPLETED);
        // 08:30 in Berlin on 10 March is 07:30 UTC, and the completion time is written in UTC.
        EXPECT_EQ(propertyText(vtodo, ICAL_COMPLETED_PROPERTY), QStringLiteral("20250310T073000Z"));
        EXPECT_EQ(propertyText(vtodo, ICAL_PERCENTCOMPLETE_PROPERTY), QStringLiteral("100"));
        stored = store->reminder(uid);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->completed);
        EXPECT_EQ(stored->completionDate, doneAt.toUTC());

        store->removeReminder(*stored);
        // Gone on both sides: the other program gets a null calendar and the store an empty
        // result.
        EXPECT_FALSE(other->item(ICAL_VTODO_COMPONENT, uid));
        EXPECT_FALSE(store->reminder(uid));
    }
}

TEST_P(CalendarBackendTest, AReminderDeletedElsewhereIsGoneForKestrin)
{
    const QString uid = store->saveReminder({.title = QStringLiteral("Buy milk")}, reminderList);
    ASSERT_TRUE(store->reminder(uid));
    other->remove(ICAL_VTODO_COMPONENT, uid);
    EXPECT_FALSE(store->reminder(uid));
}

TEST_P(CalendarBackendTest, TheInventoryFindsKestrinsOwnEntries)
{
    // Three entries are set up: a repeating event and a completed reminder that carry item ids,
    // and a plain event without one. All three must appear among the identifiers, but only the
    // first two as Kestrin's own.
    CalendarEvent event;
    event.title = QStringLiteral("Standup");
    event.itemId = QStringLiteral("item-standup");
    event.start = berlin(QStringLiteral("2025-03-13T09:00"));
    event.end = berlin(QStringLiteral("2025-03-13T09:15"));
    event.recurrence = CalendarRecurrenceRule{RecurrenceFrequency::daily, 1, {}};
    const QString standup = store->saveEvent(event, eventCalendar, CalendarSpan::futureEvents);
    const QString taxes = store->saveReminder({.title = QStringLiteral("Taxes"), .itemId = QStringLiteral("item-taxes")}, reminderList);
    // Completed on purpose, as the inventory must go on listing a reminder that is done and report
    // it as such.
    store->completeReminder(*store->reminder(taxes), berlin(QStringLiteral("2025-03-10T08:30")));
    // The same title and times as the standup, so only the missing item id can mark this event as
    // not Kestrin's; telling entries apart by title would fail here.
    CalendarEvent foreign = event;
    foreign.itemId.clear();
    foreign.recurrence.reset();
    const QString theirs = store->saveEvent(foreign, eventCalendar, CalendarSpan::thisEvent);

    const CalendarInventory inventory = store->inventory();
    EXPECT_TRUE(inventory.identifiers.contains(standup));
    EXPECT_TRUE(inventory.identifiers.contains(taxes));
    EXPECT_TRUE(inventory.identifiers.contains(theirs));
    QMap<QString, OwnCalendarEntry> own;
    for (const OwnCalendarEntry& entry : inventory.ownEntries)
        own.insert(entry.identifier, entry);
    EXPECT_FALSE(own.contains(theirs));
    // These must be ASSERTs: own[...] on a missing key would quietly insert a blank entry, and the
    // checks below would then compare against that.
    ASSERT_TRUE(own.contains(standup));
    ASSERT_TRUE(own.contains(taxes));
    EXPECT_EQ(own[standup].itemId, QStringLiteral("item-standup"));
    EXPECT_EQ(own[standup].kind, CalendarEntryKind::event);
    EXPECT_TRUE(own[standup].recurring);
    // An exact match is possible only because the fixture holds the clock still between the save
    // and this line.
    EXPECT_EQ(own[standup].created, Clock::now().toUTC());
    EXPECT_EQ(own[taxes].kind, CalendarEntryKind::reminder);
    EXPECT_TRUE(own[taxes].completed);
    // Found through the entry alone, as the start-up check acts on it.
    EXPECT_TRUE(store->event(own[standup].identifier));
    EXPECT_EQ(store->reminder(own[taxes].identifier)->title, QStringLiteral("Taxes"));
}

// Runs each TEST_P above once per backend. The suffixes "Folders" and "Desktop" replace the
// numbers gtest would use, and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, CalendarBackendTest, ::testing::Values(Backend::folders, Backend::desktop),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::folders ? std::string("Folders") : std::string("Desktop");
                         });

// Another client's entries with alarms nested deeper than Kestrin reads: the
// service keeps them, and Kestrin finds them but never changes them.
TEST(DesktopCalendarStore, EntriesNestingTooDeepAreLeftAsTheyAre)
{
    ServiceProgram desktop;
    ASSERT_TRUE(desktop.registry());
    QByteArray alarms;
    // All 100 alarms are opened before the first one is closed, so each lies inside the one
    // before. That goes well past the 64 levels named in the error expected below.
    for (int i = 0; i < 100; ++i)
        alarms += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\n";
    for (int i = 0; i < 100; ++i)
        alarms += "END:VALARM\r\n";
    // Builds the entry as raw text and sends it through the other client, so Kestrin's own writer
    // has no part in it. The entry carries a Kestrin item id, and its sequence number 3 serves as
    // the mark to compare after the attempted changes.
    auto create = [&](icalcomponent_kind kind, const QString& uid, const QByteArray& lines) {
        const QByteArray name = kind == ICAL_VTODO_COMPONENT ? "VTODO" : "VEVENT";
        const QByteArray text = "BEGIN:" + name + "\r\nUID:" + uid.toLatin1()
            + "\r\nDTSTAMP:20250301T000000Z\r\nSEQUENCE:3\r\nSUMMARY:Deep\r\nX-KESTRIN-ITEM-ID:item-9\r\n" + lines
            + alarms + "END:" + name + "\r\n";
        ICalComponent* component = i_cal_component_new_from_string(text.constData());
        ASSERT_TRUE(component);
        GError* error = nullptr;
        EXPECT_TRUE(e_cal_client_create_object_sync(desktop.client(kind), component, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                    nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(component);
    };
    const QString eventUid = QStringLiteral("deep-event-1");
    const QString todoUid = QStringLiteral("deep-todo-1");
    create(ICAL_VEVENT_COMPONENT, eventUid, "DTSTART:20250310T070000Z\r\nRRULE:FREQ=DAILY\r\n");
    create(ICAL_VTODO_COMPONENT, todoUid, "DUE;VALUE=DATE:20250415\r\n");
    // A missing entry gives -1, so comparing with 3 catches a deletion as well as a rewrite that
    // alters the number.
    auto sequenceOf = [&](icalcomponent_kind kind, const QString& uid) {
        ical::ComponentPtr calendar = desktop.item(kind, uid);
        icalcomponent* item = calendar ? icalcomponent_get_first_component(calendar.get(), kind) : nullptr;
        return item ? icalcomponent_get_sequence(item) : -1;
    };
    // Makes sure that the service stored the number as given; otherwise the same check at the end
    // would prove nothing.
    ASSERT_EQ(sequenceOf(ICAL_VEVENT_COMPONENT, eventUid), 3);

    EdsCalendarStore kestrin;
    // Looking up must work in spite of the depth, and it supplies the entries that the four
    // changes below are tried on.
    const std::optional<StoredEvent> event = kestrin.event(eventUid);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->recurring);
    const std::optional<StoredReminder> todo = kestrin.reminder(todoUid);
    ASSERT_TRUE(todo);
    // Each way to change an entry is tried on the same two entries. That works only because each
    // one must be refused; a change that went through would also spoil the later attempts.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"one occurrence", [&] { kestrin.removeEvent(*event, CalendarSpan::thisEvent); }},
        {"the series", [&] { kestrin.removeEvent(*event, CalendarSpan::futureEvents); }},
        {"completion", [&] { kestrin.completeReminder(*todo, QDateTime::currentDateTimeUtc()); }},
        {"removal", [&] { kestrin.removeReminder(*todo); }},
    };
    for (const auto& c : changes) {
        try {
            c.change();
            // Reached only when the change didn't throw. It records the failure and lets the loop
            // go on to the remaining changes.
            ADD_FAILURE() << c.what << " changed an entry nesting too deep";
        } catch (const CalendarStoreError& e) {
            // The message is checked because the store could raise the same error type for another
            // reason, which would not show that the depth was noticed.
            EXPECT_TRUE(e.description().contains(QStringLiteral("nests components more than 64 deep")))
                << c.what << ": " << e.description().toStdString();
        }
    }
    EXPECT_EQ(sequenceOf(ICAL_VEVENT_COMPONENT, eventUid), 3);
    EXPECT_EQ(sequenceOf(ICAL_VTODO_COMPONENT, todoUid), 3);
    // These entries live in the service and not in a temporary directory, so they would stay for
    // later tests unless removed. The other client removes them, as Kestrin refuses to.
    desktop.remove(ICAL_VEVENT_COMPONENT, eventUid);
    desktop.remove(ICAL_VTODO_COMPONENT, todoUid);
}

TEST(DesktopCalendarStore, NamesItsCalendar)
{
    EXPECT_EQ(EdsCalendarStore().description(), QStringLiteral("Evolution Data Server: Personal"));
}

// The desktop's alarm notifier is built on the service's reminder watcher:
// it presents a due alarm that displays, sounds, mails or runs something.
// A todo of the desktop's own, due at the same moment, shows that the watcher
// runs here; Kestrin's reminder must not give it anything to present.
TEST(DesktopCalendarStore, TheDesktopNotifierHasNothingToShowForKestrinsReminders)
{
    ServiceProgram desktop;
    ASSERT_TRUE(desktop.registry());
    EReminderWatcher* watcher = e_reminder_watcher_new(desktop.registry());
    struct Seen {
        QMap<QString, QList<ECalComponentAlarmAction>> actions; // by todo UID
    } seen;
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs for its
    // cast. The lambda can't capture, so the record of what was seen arrives as the signal's data.
    auto onTriggered = +[](EReminderWatcher*, const GSList* reminders, gboolean, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        for (const GSList* l = reminders; l; l = l->next) {
            const EReminderData* rd = static_cast<const EReminderData*>(l->data);
            ECalComponent* component = e_reminder_data_get_component(rd);
            const QString uid = QString::fromUtf8(e_cal_component_get_uid(component));
            // The triggered instance only names its alarm by UID, so the alarm is looked up in the
            // component. The result is a copy for the caller, freed below; if there is none, the
            // action is noted as unknown.
            ECalComponentAlarm* alarm = e_cal_component_get_alarm(
                component, e_cal_component_alarm_instance_get_uid(e_reminder_data_get_instance(rd)));
            s->actions[uid].append(alarm ? e_cal_component_alarm_get_action(alarm) : E_CAL_COMPONENT_ALARM_UNKNOWN);
            if (alarm)
                e_cal_component_alarm_free(alarm);
        }
    };
    g_signal_connect(watcher, "triggered", G_CALLBACK(onTriggered), &seen);

    const QDateTime due = QDateTime::currentDateTimeUtc().addSecs(2);
    EdsCalendarStore kestrin;
    const QString ours = kestrin.saveReminder(
        {.title = QStringLiteral("Take pills"), .itemId = QStringLiteral("item-1"), .dueDate = due.toLocalTime().date(),
         .dueTime = due.toLocalTime().time(), .alarm = due},
        *kestrin.defaultCalendarForNewReminders());
    const QString theirs = desktop.addDisplayingTodo(QStringLiteral("Feed the cat"), due);

    EXPECT_TRUE(waitUntil([&] { return seen.actions.contains(theirs); }, 30000))
        << "the watcher never rang the desktop's own todo";
    EXPECT_EQ(seen.actions.value(theirs).value(0), E_CAL_COMPONENT_ALARM_DISPLAY);
    // Passes without a single turn if the watcher reported nothing for Kestrin's reminder. If it
    // did report it, the action must be one the notifier has nothing to present for.
    for (ECalComponentAlarmAction action : seen.actions.value(ours))
        EXPECT_TRUE(action == E_CAL_COMPONENT_ALARM_NONE || action == E_CAL_COMPONENT_ALARM_UNKNOWN)
            << "Kestrin's reminder would ring in the desktop's notifier too";
    // The handler writes into a local variable, so it must be disconnected before that variable
    // goes away, even if something else still held the watcher.
    g_signal_handlers_disconnect_by_data(watcher, &seen);
    g_object_unref(watcher);
}

} // namespace
} // namespace kestrin::test
