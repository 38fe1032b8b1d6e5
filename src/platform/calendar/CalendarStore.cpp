#include "platform/calendar/CalendarStore.h"

#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "foundation/Quitting.h"
#include "platform/calendar/AtomicFile.h"
#include "platform/calendar/CalendarFileReading.h"
#include "platform/calendar/ICalendarSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kestrin {
namespace {

const QString kIcsSuffix = QStringLiteral(".ics");

// Reads at most 4096 bytes, and trims the text so that the newline createCollection() writes after
// a name or colour does not become part of it.
QString readSmallTextFile(const QString& path)
{
    return QString::fromUtf8(readRegularFile(path, 4096).bytes).trimmed();
}

// Passes over the folders give up between files once Kestrin quits: what
// they found so far is not the whole, and must not be taken for it.
void stopIfQuitting()
{
    if (isQuitting())
        throw CalendarStoreError(QStringLiteral("Kestrin is quitting: the calendars were not read to the end."));
}

// Leaves out files this process may not read, which suits searches for content. inventory() makes
// its own listing because there even an unreadable file has to count. Sorting by name gives
// reminders() its file order.
QStringList icsFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.ics")}, QDir::Files | QDir::Readable, QDir::Name);
}

// Turns a rule into an RRULE property that belongs to the caller until it is added to a component.
// Throws on a weekday outside 1 to 7, before any property has been made, so nothing leaks.
icalproperty* recurrenceProperty(const CalendarRecurrenceRule& rule)
{
    icalrecurrencetype r;
    // Must come before any field is set: it puts every part of the rule into its unset state, and
    // the struct starts out with indeterminate values.
    icalrecurrencetype_clear(&r);
    switch (rule.frequency) {
    case RecurrenceFrequency::daily: r.freq = ICAL_DAILY_RECURRENCE; break;
    case RecurrenceFrequency::weekly: r.freq = ICAL_WEEKLY_RECURRENCE; break;
    case RecurrenceFrequency::monthly: r.freq = ICAL_MONTHLY_RECURRENCE; break;
    }
    // The clamp comes before the narrowing to short, so a large interval cannot wrap: 0 becomes 1,
    // 2 stays 2 and 5000 becomes 1000.
    r.interval = short(qBound(1, rule.interval, 1000));
    int n = 0;
    for (int day : rule.daysOfWeek) {
        // libical numbers weekdays like we do: 1 = Sunday to 7 = Saturday.
        if (day < 1 || day > 7)
            throw CalendarStoreError(QStringLiteral("A repeat rule names a day of the week that does not exist."));
        r.by_day[n++] = short(day);
    }
    // libical reads the array up to this end mark. Days {2, 4} give 2, 4, mark; an empty list puts
    // the mark first, and the rule then names no weekdays.
    r.by_day[n] = ICAL_RECURRENCE_ARRAY_MAX;
    return icalproperty_new_rrule(r);
}

void stampNew(icalcomponent* item, const QString& uid, const QString& title, const QString& itemId)
{
    // Taken once, so that DTSTAMP, CREATED and LAST-MODIFIED of a new entry agree exactly.
    const icaltimetype now = ical::utcDateTime(Clock::now());
    icalcomponent_set_uid(item, uid.toUtf8().constData());
    icalcomponent_set_dtstamp(item, now);
    icalcomponent_add_property(item, icalproperty_new_created(now));
    icalcomponent_add_property(item, icalproperty_new_lastmodified(now));
    icalcomponent_set_summary(item, title.toUtf8().constData());
    // Without an item id no mark is written, and inventory() then lists the entry's UID but not
    // the entry as one of Kestrin's own.
    if (!itemId.isEmpty()) {
        icalproperty* mark = icalproperty_new_x(itemId.toUtf8().constData());
        // An X property is created with its value alone; the name has to be set separately, or the
        // mark could not be found again under kItemIdProperty.
        icalproperty_set_x_name(mark, kItemIdProperty);
        icalcomponent_add_property(item, mark);
    }
}


// The hidden temporaries writeFileAtomically makes beside an entry or a
// collection's name and colour files: "." + the file's name + "." + the six
// characters mkstemp chose.
bool isOwnTemporary(const QString& name)
{
    // ".AB-12.ics.x7Kq2Z" and ".color.a1B2c3" match; "AB-12.ics" and "color" do not, having
    // neither the leading dot nor the six-character ending. The entry part allows the same
    // characters and length as isValidIdentifier(), so a change to how files are named must be
    // made here too.
    static const QRegularExpression pattern(
        QStringLiteral("^\\.([0-9A-Fa-f-]{1,64}\\.ics|displayname|color)\\.[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

// Yields 36 characters, hex digits and hyphens, so the result passes isValidIdentifier() and can
// serve as a file name.
QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString fileNameOf(const QString& filePath)
{
    return QFileInfo(filePath).fileName();
}

// The components of one item that a change finds in the file: its master (or
// only component) and the occurrences other programs moved or changed.
struct ItemComponents {
    // The pointers here are borrowed from the calendar they were found in. They end with it, or as
    // soon as removeComponents() frees them.
    icalcomponent* item = nullptr;
    QList<icalcomponent*> all;       // the item's components, `item` among them
    QList<icalcomponent*> overrides; // the others with a RECURRENCE-ID
};

// Leaves `item` null when the UID is not in the file; callers check that before going on.
ItemComponents itemComponents(icalcomponent* calendar, icalcomponent_kind kind, const QString& uid)
{
    ItemComponents found;
    found.item = ical::findByUid(calendar, kind, uid);
    found.all = ical::componentsWithUid(calendar, kind, uid);
    for (icalcomponent* c : found.all)
        if (c != found.item && ical::hasRecurrenceId(c))
            found.overrides.append(c);
    return found;
}

// Removes the given components; the file goes when nothing else is left in it.
void removeComponents(const QString& filePath, icalcomponent* calendar, const QList<icalcomponent*>& components)
{
    // With a master and two changed occurrences to remove, a count of 3 means the whole file goes.
    // A count of 4 means another item shares the file, so the three are taken out and the rest is
    // written back.
    if (ical::itemCount(calendar) <= components.size()) {
        // A file that has vanished in the meantime counts as deleted, since the wanted result is
        // already there.
        if (::unlink(QFile::encodeName(filePath).constData()) != 0 && errno != ENOENT)
            throw CalendarStoreError(QStringLiteral("Could not delete \"%1\": %2")
                                         .arg(fileNameOf(filePath), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // Files written by other programs may hold more than one item: keep the others.
    for (icalcomponent* c : components) {
        // Removing only detaches the component from its parent. It then belongs to this code and
        // has to be freed separately.
        icalcomponent_remove_component(calendar, c);
        icalcomponent_free(c);
    }
    writeFileAtomically(filePath, ical::serialize(calendar));
}

// libical keeps X-LIC-ERROR lines in place of lines it could not read:
// writing such a file back would replace the user's own lines with them.
void ensureReadWhole(icalcomponent* calendar, const QString& filePath)
{
    if (ical::isCutShort(calendar))
        throw CalendarStoreError(QStringLiteral("Could not change the item in \"%1\": the file nests components "
                                                "more than %2 deep, deeper than Kestrin reads, so it was left as it "
                                                "was.")
                                     .arg(fileNameOf(filePath))
                                     .arg(ical::kMaxComponentDepth));
    if (ical::hasParseErrors(calendar))
        throw CalendarStoreError(QStringLiteral("Could not change the item in \"%1\": the file has lines Kestrin "
                                                "cannot read, so it was left as it was.")
                                     .arg(fileNameOf(filePath)));
}

// Returns null only when no file is there, which the callers treat as nothing left to do. A file
// that exists but cannot be read throws instead, so a failed change is not mistaken for a finished
// one.
ical::ComponentPtr readForChange(const QString& filePath)
{
    // Starts at the general reason; only pastBounds gets a message of its own below.
    ical::UnreadCalendar why = ical::UnreadCalendar::unreadable;
    ical::ComponentPtr calendar = ical::readCalendarFile(filePath, &why);
    if (!calendar && why == ical::UnreadCalendar::pastBounds)
        throw CalendarStoreError(QStringLiteral("Could not change the item in \"%1\": the file is larger than "
                                                "Kestrin reads, so it was left as it was.")
                                     .arg(fileNameOf(filePath)));
    if (!calendar && QFileInfo::exists(filePath))
        throw CalendarStoreError(QStringLiteral("Could not read \"%1\".").arg(QFileInfo(filePath).fileName()));
    return calendar;
}

} // namespace

namespace ical {

// Builds the whole calendar in memory without touching the disk. Throws before anything is written
// if a time is invalid or the repeat rule names a bad weekday.
ComponentPtr eventCalendar(const CalendarEvent& event, const QString& uid)
{
    if (!event.start.isValid() || !event.end.isValid())
        throw CalendarStoreError(QStringLiteral("The event has no valid start or end."));

    // One zone serves both start and end, so the two times and the VTIMEZONE in the file refer to
    // the same definition.
    const QTimeZone zone = Clock::timeZone();
    icaltimezone* icalZone = ical::zoneFor(zone);

    ical::ComponentPtr calendar = ical::newCalendar();
    // A clone is added because the calendar frees its children, while the original component still
    // belongs to the zone object. Without a libical zone no VTIMEZONE is written.
    if (icalZone)
        icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(icaltimezone_get_component(icalZone)));

    icalcomponent* vevent = icalcomponent_new_vevent();
    // Attached before it is filled, so that the calendar already owns the event and frees it if
    // recurrenceProperty() throws further down.
    icalcomponent_add_component(calendar.get(), vevent);
    stampNew(vevent, uid, event.title, event.itemId);
    icalcomponent_set_dtstart(vevent, ical::dateTimeIn(event.start, zone, icalZone));
    icalcomponent_set_dtend(vevent, ical::dateTimeIn(event.end, zone, icalZone));
    if (event.notes)
        icalcomponent_set_description(vevent, event.notes->toUtf8().constData());
    if (event.recurrence)
        icalcomponent_add_property(vevent, recurrenceProperty(*event.recurrence));
    return calendar;
}

ComponentPtr reminderCalendar(const CalendarReminder& reminder, const QString& uid, icalproperty_action alarmAction)
{
    ical::ComponentPtr calendar = ical::newCalendar();
    icalcomponent* vtodo = icalcomponent_new_vtodo();
    icalcomponent_add_component(calendar.get(), vtodo);
    stampNew(vtodo, uid, reminder.title, reminder.itemId);
    icalcomponent_set_status(vtodo, ICAL_STATUS_NEEDSACTION);

    // Stays empty when there is no due day, even if a due time is given. A due day of 5 March
    // alone becomes a date; with 09:00 it becomes a date-time tied to no zone, which means nine
    // o'clock wherever it is read.
    std::optional<icaltimetype> due;
    if (reminder.dueDate) {
        due = reminder.dueTime ? ical::floatingDateTime(*reminder.dueDate, *reminder.dueTime)
                               : ical::dateValue(*reminder.dueDate);
        addDateProperty(vtodo, icalproperty_new_due(*due), *due);
    }
    if (reminder.recurrence) {
        // A repeat rule counts from DTSTART, which must have DUE's form.
        std::optional<icaltimetype> anchor = due;
        // The start day is only a fallback. With a due of 5 March 09:00 and a start day of 1
        // March, DTSTART is 5 March 09:00, and the start day is not written.
        if (!anchor && reminder.startDate)
            anchor = ical::dateValue(*reminder.startDate);
        if (!anchor)
            throw CalendarStoreError(QStringLiteral("A repeating reminder needs a day to repeat from."));
        addDateProperty(vtodo, icalproperty_new_dtstart(*anchor), *anchor);
        icalcomponent_add_property(vtodo, recurrenceProperty(*reminder.recurrence));
    }
    // The trigger for such an alarm is relative to DUE, so without a due value it would refer to
    // nothing.
    if (reminder.alarmAtEachDue && !due)
        throw CalendarStoreError(QStringLiteral("An alarm at each due needs a due day."));
    if (reminder.alarm || reminder.alarmAtEachDue) {
        icalcomponent* valarm = icalcomponent_new_valarm();
        icalcomponent_add_property(valarm, icalproperty_new_action(alarmAction));
        icalcomponent_add_property(valarm, icalproperty_new_description(
            (reminder.title.isEmpty() ? QStringLiteral("Reminder") : reminder.title).toUtf8().constData()));
        icaltriggertype trigger;
        icalproperty* triggerProp = nullptr;
        if (reminder.alarmAtEachDue) {
            trigger.time = icaltime_null_time();
            trigger.duration = icaldurationtype_null_duration();
            triggerProp = icalproperty_new_trigger(trigger);
            icalproperty_set_parameter(triggerProp, icalparameter_new_related(ICAL_RELATED_END));
        } else {
            // Reached only when `alarm` is set, because the other way into this block is the
            // branch above. The moment is written in UTC, so it does not shift with the reader's
            // zone.
            trigger.time = ical::utcDateTime(*reminder.alarm);
            trigger.duration = icaldurationtype_null_duration();
            triggerProp = icalproperty_new_trigger(trigger);
            // A trigger is read as a duration unless its value type says otherwise, so an absolute
            // moment needs this parameter.
            icalproperty_set_parameter(triggerProp, icalparameter_new_value(ICAL_VALUE_DATETIME));
        }
        icalcomponent_add_property(valarm, triggerProp);
        icalcomponent_add_component(vtodo, valarm);
    }
    return calendar;
}

} // namespace ical

QString CalendarStore::defaultRoot()
{
    return AppPaths::appDataDir() + QStringLiteral("/Calendars");
}

// Only keeps the path. The folder need not exist yet: the listing calls then find no collections,
// and createCollection() makes it.
CalendarStore::CalendarStore(QString root)
    : m_root(std::move(root))
{
}

CalendarStore::~CalendarStore() = default;

QString CalendarStore::description() const
{
    return m_root;
}

// Shuts out '/' and '.', so an identifier joined to a collection's path stays inside that folder:
// "AB-12" passes, "../x" fails at its first character. Empty text and anything over 64 characters
// fail too. UIDs of other programs may well fail, yet inventory() still lists them.
bool CalendarStore::isValidIdentifier(const QString& identifier)
{
    if (identifier.isEmpty() || identifier.size() > 64)
        return false;
    for (QChar c : identifier) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u'-')
            return false;
    }
    return true;
}

// Does not check that the folder exists; callers do so first. A missing or blank "displayname"
// falls back to the folder name, while the colour simply stays empty.
CalendarCollection CalendarStore::collectionAt(const QString& name) const
{
    CalendarCollection c;
    c.name = name;
    c.path = m_root + u'/' + name;
    c.displayName = readSmallTextFile(c.path + QStringLiteral("/displayname"));
    if (c.displayName.isEmpty())
        c.displayName = name;
    c.color = readSmallTextFile(c.path + QStringLiteral("/color"));
    return c;
}

QList<CalendarCollection> CalendarStore::collections() const
{
    QList<CalendarCollection> out;
    // Folders whose names begin with a dot are not listed, so they do not count as collections. A
    // missing root gives an empty list, not an error.
    const QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        out.append(collectionAt(name));
    return out;
}

std::optional<CalendarCollection> CalendarStore::defaultCalendarForNewEvents() const
{
    if (!QFileInfo(m_root + u'/' + defaultEventCollectionName).isDir())
        return std::nullopt;
    return collectionAt(defaultEventCollectionName);
}

std::optional<CalendarCollection> CalendarStore::defaultCalendarForNewReminders() const
{
    if (!QFileInfo(m_root + u'/' + defaultReminderCollectionName).isDir())
        return std::nullopt;
    return collectionAt(defaultReminderCollectionName);
}

// Can be called again on a collection that already exists: each step adds only what is missing, so
// a name or colour changed by the user or another program survives. If one write fails, a later
// call completes the rest.
CalendarCollection CalendarStore::createCollection(const QString& name, const QString& displayName,
                                                   const QString& color) const
{
    const QString path = m_root + u'/' + name;
    // The user's events are theirs alone, whatever the umask.
    AppPaths::makePrivateFolder(m_root);
    // Comes after the root, which is its parent folder. Whether both steps worked is judged by the
    // check that follows.
    AppPaths::makePrivateFolder(path);
    if (!QFileInfo(path).isDir())
        throw CalendarStoreError(QStringLiteral("Could not create the folder \"%1\".").arg(path));
    if (!QFileInfo::exists(path + QStringLiteral("/displayname")))
        writeFileAtomically(path + QStringLiteral("/displayname"), displayName.toUtf8() + '\n');
    if (!QFileInfo::exists(path + QStringLiteral("/color")))
        writeFileAtomically(path + QStringLiteral("/color"), color.toUtf8() + '\n');
    return collectionAt(name);
}

CalendarCollection CalendarStore::createDefaultEventCollection() const
{
    return createCollection(defaultEventCollectionName, QStringLiteral("Kestrin"), QStringLiteral("#3A7BD5"));
}

CalendarCollection CalendarStore::createDefaultReminderCollection() const
{
    return createCollection(defaultReminderCollectionName, QStringLiteral("Kestrin Reminders"),
                            QStringLiteral("#E8833A"));
}

QString CalendarStore::saveEvent(const CalendarEvent& event, const CalendarCollection& collection, CalendarSpan) const
{
    // A new event has no other occurrences yet, so both spans write the same.
    const QString uid = newUid();
    ical::ComponentPtr calendar = ical::eventCalendar(event, uid);
    // Naming the file after the UID lets event() find it in its first pass, without opening the
    // other files.
    writeFileAtomically(collection.path + u'/' + uid + kIcsSuffix, ical::serialize(calendar.get()));
    return uid;
}

// Searches in two passes. For "AB-12" it tries AB-12.ics in each collection, and only when none of
// them holds that event does it open every .ics file. A miss therefore costs a read of all the
// files.
std::optional<StoredEvent> CalendarStore::event(const QString& identifier) const
{
    if (!isValidIdentifier(identifier))
        return std::nullopt;

    auto found = [&](const QString& filePath) -> std::optional<StoredEvent> {
        stopIfQuitting();
        ical::UnreadCalendar why = ical::UnreadCalendar::unreadable;
        ical::ComponentPtr calendar = ical::readCalendarFile(filePath, &why);
        // Named after the event but never read: found, so that a change is
        // refused rather than the entry taken for gone.
        if (!calendar && why == ical::UnreadCalendar::pastBounds && fileNameOf(filePath) == identifier + kIcsSuffix)
            return StoredEvent{identifier, QString(), filePath, false};
        if (!calendar)
            return std::nullopt;
        // The UID inside the file decides, not the file's name. A file named after the identifier
        // but holding another event is passed over, and the search goes on.
        icalcomponent* vevent = ical::findByUid(calendar.get(), ICAL_VEVENT_COMPONENT, identifier);
        if (!vevent)
            return std::nullopt;
        return StoredEvent{identifier, ical::text(icalcomponent_get_summary(vevent)), filePath,
                           icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY) != nullptr};
    };

    const QList<CalendarCollection> all = collections();
    // Our own files are named after their UID...
    for (const CalendarCollection& c : all) {
        const QString filePath = c.path + u'/' + identifier + kIcsSuffix;
        if (QFileInfo(filePath).isFile())
            if (auto e = found(filePath))
                return e;
    }
    // ...but a sync tool may have renamed one after the server's name for it.
    for (const CalendarCollection& c : all)
        for (const QString& name : icsFiles(c.path))
            if (auto e = found(c.path + u'/' + name))
                return e;
    return std::nullopt;
}

// Works from the file as it is now, not from the title or recurring flag in `stored`, which may be
// out of date. If the file or the event is already gone it returns quietly, so a removal can be
// repeated.
void CalendarStore::removeEvent(const StoredEvent& stored, CalendarSpan span) const
{
    ical::ComponentPtr calendar = readForChange(stored.filePath);
    if (!calendar)
        return;
    const ItemComponents found = itemComponents(calendar.get(), ICAL_VEVENT_COMPONENT, stored.identifier);
    if (!found.item)
        return;
    // Checked only once the event is known to be here, and before the first edit, as everything
    // after this may rewrite the file.
    ensureReadWhole(calendar.get(), stored.filePath);

    const bool recurring = icalcomponent_get_first_property(found.item, ICAL_RRULE_PROPERTY) != nullptr;
    // A single event skips this block even with thisEvent, since its one occurrence is the whole
    // event.
    if (span == CalendarSpan::thisEvent && recurring) {
        const ical::ExcludedOccurrence excluded =
            ical::excludeFirstStandingOccurrence(calendar.get(), found.item, found.overrides);
        if (excluded.outcome == ical::ExcludedOccurrence::Outcome::cannotCompute)
            throw CalendarStoreError(QStringLiteral("Could not remove one occurrence of the event in \"%1\": its "
                                                    "occurrences cannot be worked out, so it was left as it was.")
                                         .arg(fileNameOf(stored.filePath)));
        if (excluded.outcome == ical::ExcludedOccurrence::Outcome::excluded) {
            // The changed copies of the excluded occurrence go too, or other programs would go on
            // showing it. The pointers in `found` may dangle afterwards, which is why this branch
            // returns without using them again.
            for (icalcomponent* o : excluded.overridesToDrop) {
                icalcomponent_remove_component(calendar.get(), o);
                icalcomponent_free(o);
            }
            writeFileAtomically(stored.filePath, ical::serialize(calendar.get()));
            return;
        }
        // No occurrence left standing: nothing remains to keep.
    }
    // Takes the master and its changed occurrences together; a copy left behind would turn up as
    // an event of its own.
    removeComponents(stored.filePath, calendar.get(), found.all);
}

QString CalendarStore::saveReminder(const CalendarReminder& reminder, const CalendarCollection& collection) const
{
    const QString uid = newUid();
    ical::ComponentPtr calendar = ical::reminderCalendar(reminder, uid, ICAL_ACTION_DISPLAY);
    writeFileAtomically(collection.path + u'/' + uid + kIcsSuffix, ical::serialize(calendar.get()));
    return uid;
}

QList<StoredReminder> CalendarStore::reminders() const
{
    QList<StoredReminder> out;
    for (const CalendarCollection& c : collections()) {
        for (const QString& name : icsFiles(c.path)) {
            stopIfQuitting();
            const QString filePath = c.path + u'/' + name;
            ical::ComponentPtr calendar = ical::readCalendarFile(filePath);
            if (!calendar)
                continue;
            // Collected first: libical's component walk has one cursor per
            // parent, which the lookup of each todo's master moves.
            QList<icalcomponent*> todos;
            for (icalcomponent* c = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT); c;
                 c = icalcomponent_get_next_component(calendar.get(), ICAL_VTODO_COMPONENT))
                todos.append(c);
            // Starts afresh for each file, so duplicates are merged only within one file; the same
            // UID in two files gives two entries.
            QSet<QString> seen;
            for (icalcomponent* c : todos) {
                // One entry per todo: a repeating todo's master stands for
                // the occurrences other programs changed.
                const QString uid = ical::text(icalcomponent_get_uid(c));
                icalcomponent* t = c;
                if (!uid.isEmpty()) {
                    if (seen.contains(uid))
                        continue;
                    seen.insert(uid);
                    t = ical::findByUid(calendar.get(), ICAL_VTODO_COMPONENT, uid);
                }
                StoredReminder r;
                r.identifier = uid;
                r.title = ical::text(icalcomponent_get_summary(t));
                r.filePath = filePath;
                icalproperty* completed = icalcomponent_get_first_property(t, ICAL_COMPLETED_PROPERTY);
                // Either sign is enough, since programs may write only the status or only the
                // COMPLETED time. With the status alone, the entry is completed but has no
                // completion date.
                r.completed = icalcomponent_get_status(t) == ICAL_STATUS_COMPLETED || completed;
                if (completed) {
                    const icaltimetype when = icalproperty_get_completed(completed);
                    r.completionDate = QDateTime::fromSecsSinceEpoch(
                        qint64(icaltime_as_timet_with_zone(when, icaltimezone_get_utc_timezone())), QTimeZone::utc());
                }
                out.append(r);
            }
        }
    }
    return out;
}

std::optional<StoredReminder> CalendarStore::reminder(const QString& identifier) const
{
    if (!isValidIdentifier(identifier))
        return std::nullopt;
    const QList<StoredReminder> all = reminders();
    for (const StoredReminder& r : all)
        if (r.identifier == identifier)
            return r;
    // Named after the todo but never read: found (see event()).
    for (const CalendarCollection& c : collections()) {
        const QString filePath = c.path + u'/' + identifier + kIcsSuffix;
        ical::UnreadCalendar why = ical::UnreadCalendar::unreadable;
        if (QFileInfo(filePath).isFile() && !ical::readCalendarFile(filePath, &why)
            && why == ical::UnreadCalendar::pastBounds)
            return StoredReminder{.identifier = identifier, .filePath = filePath};
    }
    return std::nullopt;
}

void CalendarStore::completeReminder(const StoredReminder& stored, const QDateTime& completedAt) const
{
    ical::ComponentPtr calendar = readForChange(stored.filePath);
    if (!calendar)
        return;
    icalcomponent* vtodo = ical::findByUid(calendar.get(), ICAL_VTODO_COMPONENT, stored.identifier);
    if (!vtodo)
        return;
    // Has to come before the edits, so that a refusal leaves the file as it was.
    ensureReadWhole(calendar.get(), stored.filePath);
    ical::markCompleted(vtodo, completedAt);
    ical::touch(vtodo, Clock::now(), true);
    writeFileAtomically(stored.filePath, ical::serialize(calendar.get()));
}

void CalendarStore::removeReminder(const StoredReminder& stored) const
{
    ical::ComponentPtr calendar = readForChange(stored.filePath);
    if (!calendar)
        return;
    const ItemComponents found = itemComponents(calendar.get(), ICAL_VTODO_COMPONENT, stored.identifier);
    if (!found.item)
        return;
    ensureReadWhole(calendar.get(), stored.filePath);
    removeComponents(stored.filePath, calendar.get(), found.all);
}

CalendarInventory CalendarStore::inventory() const
{
    // A root that was never made gives an empty inventory. A plain file in its place, or a link
    // that leads nowhere, throws, as an empty answer would make every stored identifier look gone.
    if (!QFileInfo(m_root).isDir()) {
        // No calendars at all is an answer only when nothing was ever made.
        if (QFileInfo::exists(m_root) || QFileInfo(m_root).isSymLink())
            throw CalendarStoreError(QStringLiteral("Could not list the calendars in \"%1\".").arg(m_root));
        return {};
    }
    CalendarInventory found;
    for (const CalendarCollection& c : collections()) {
        const QDir folder(c.path);
        // An unreadable folder would list as empty, and its entries would be taken for missing, so
        // the whole inventory fails instead.
        if (!folder.isReadable())
            throw CalendarStoreError(QStringLiteral("Could not list the calendar \"%1\".").arg(c.name));
        // Unlike icsFiles(), this keeps files without read permission. Reading such a file fails
        // below, and "AB-12.ics" then counts as identifier "AB-12".
        const QStringList names =
            folder.entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            stopIfQuitting();
            const QString filePath = c.path + u'/' + name;
            ical::ComponentPtr calendar = ical::readCalendarFile(filePath);
            if (!calendar) {
                // Present, though unreadable: its name still stands for it.
                found.identifiers.insert(name.chopped(kIcsSuffix.size()));
                continue;
            }
            for (icalcomponent_kind kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT}) {
                // Gathered before the loop below because findByUid() moves the same cursor this
                // walk uses.
                QList<icalcomponent*> items;
                for (icalcomponent* i = icalcomponent_get_first_component(calendar.get(), kind); i;
                     i = icalcomponent_get_next_component(calendar.get(), kind))
                    items.append(i);
                for (icalcomponent* item : items) {
                    const QString uid = ical::text(icalcomponent_get_uid(item));
                    if (uid.isEmpty())
                        continue;
                    // Done before the tests for Kestrin's own mark, so that entries of other
                    // programs count as present too. Repeated UIDs collapse in the set.
                    found.identifiers.insert(uid);
                    // A changed occurrence stands with its master, not alone.
                    if (ical::hasRecurrenceId(item) && ical::findByUid(calendar.get(), kind, uid) != item)
                        continue;
                    const QString itemId = ical::kestrinItemId(item);
                    if (itemId.isEmpty())
                        continue;
                    OwnCalendarEntry entry;
                    entry.itemId = itemId;
                    entry.kind = kind == ICAL_VEVENT_COMPONENT ? CalendarEntryKind::event : CalendarEntryKind::reminder;
                    entry.identifier = uid;
                    entry.collection = c.name;
                    entry.filePath = filePath;
                    ical::describeOwnEntry(item, entry);
                    found.ownEntries.append(entry);
                }
            }
        }
    }
    return found;
}

// Looks only inside the collection folders, not in the root itself. If the program quits midway
// the exception replaces the count, though files already removed stay removed.
int CalendarStore::removeStaleTemporaries(const QDateTime& olderThan) const
{
    int removed = 0;
    for (const CalendarCollection& c : collections()) {
        // The temporaries start with a dot, so without QDir::Hidden none of them would be listed.
        const QStringList names = QDir(c.path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            stopIfQuitting();
            if (!isOwnTemporary(name))
                continue;
            const QString filePath = c.path + u'/' + name;
            const QFileInfo info(filePath);
            // The link test is needed because isFile() follows links. With a limit of 12:00, a
            // file last changed at 11:59 goes, while one changed at exactly 12:00 stays.
            if (info.isSymLink() || !info.isFile() || info.lastModified() >= olderThan)
                continue;
            // A file that cannot be deleted is left uncounted and does not stop the pass; a later
            // call can try it again.
            if (::unlink(QFile::encodeName(filePath).constData()) == 0)
                ++removed;
        }
    }
    return removed;
}

} // namespace kestrin
