#include "platform/calendar/CalendarStore.h"
#include "platform/calendar/AtomicFile.h"

#include "IcsTestSupport.h"
#include "foundation/Clock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrin;
using kestrin::test::IcsFile;

namespace {

QDateTime ny(const QString& local)
{
    return test::FixedClock::local(local, "America/New_York");
}

class CalendarStoreTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
    test::FixedClock clock{QStringLiteral("2025-03-05T10:15:00"), "America/New_York"};
    CalendarStore store{dir.path() + QStringLiteral("/Calendars")};

    CalendarCollection events() { return store.createDefaultEventCollection(); }
    CalendarCollection todos() { return store.createDefaultReminderCollection(); }

    QString writeEvent(const CalendarEvent& e)
    {
        const CalendarCollection c = events();
        return store.saveEvent(e, c, CalendarSpan::thisEvent);
    }
    IcsFile eventFile(const QString& uid)
    {
        return IcsFile(store.root() + QStringLiteral("/calendar/") + uid + QStringLiteral(".ics"));
    }
    IcsFile todoFile(const QString& uid)
    {
        return IcsFile(store.root() + QStringLiteral("/reminders/") + uid + QStringLiteral(".ics"));
    }
};

TEST_F(CalendarStoreTest, DefaultCollectionsAreVdirFoldersWithNameAndColour)
{
    EXPECT_TRUE(store.collections().isEmpty());
    EXPECT_FALSE(store.defaultCalendarForNewEvents());
    EXPECT_FALSE(store.defaultCalendarForNewReminders());

    const CalendarCollection created = events();
    todos();
    EXPECT_EQ(created.path, store.root() + QStringLiteral("/calendar"));
    EXPECT_EQ(created.displayName, QStringLiteral("Kestrin"));
    EXPECT_TRUE(created.color.startsWith(u'#'));
    EXPECT_EQ(store.defaultCalendarForNewEvents(), created);
    ASSERT_TRUE(store.defaultCalendarForNewReminders());
    EXPECT_EQ(store.defaultCalendarForNewReminders()->displayName, QStringLiteral("Kestrin Reminders"));

    // A name the user gave in another program survives a second creation.
    QFile name(created.path + QStringLiteral("/displayname"));
    ASSERT_TRUE(name.open(QIODevice::WriteOnly | QIODevice::Truncate));
    name.write("Home\n");
    name.close();
    EXPECT_EQ(events().displayName, QStringLiteral("Home"));
    EXPECT_EQ(store.collections().size(), 2);
}

TEST_F(CalendarStoreTest, EventIsWrittenInTheLocalZoneWithItsTimezone)
{
    CalendarEvent e{.title = QStringLiteral("Lunch, with \"Sam\"; maybe"),
                    .start = ny(QStringLiteral("2025-03-10T14:30:00")),
                    .end = ny(QStringLiteral("2025-03-10T15:30:00")),
                    .notes = QStringLiteral("With: Sam")};
    const QString uid = writeEvent(e);
    EXPECT_TRUE(CalendarStore::isValidIdentifier(uid));

    const IcsFile f = eventFile(uid);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.one(QStringLiteral("UID")), QStringLiteral("UID:") + uid);
    EXPECT_EQ(f.one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART;TZID=America/New_York:20250310T143000"));
    EXPECT_EQ(f.one(QStringLiteral("DTEND")), QStringLiteral("DTEND;TZID=America/New_York:20250310T153000"));
    EXPECT_EQ(f.one(QStringLiteral("TZID"), QStringLiteral("VTIMEZONE")), QStringLiteral("TZID:America/New_York"));
    EXPECT_EQ(f.one(QStringLiteral("DESCRIPTION")), QStringLiteral("DESCRIPTION:With: Sam"));
    EXPECT_TRUE(f.property(QStringLiteral("RRULE")).isEmpty());
    EXPECT_EQ(f.one(QStringLiteral("DTSTAMP")), QStringLiteral("DTSTAMP:20250305T151500Z"));

    icalcomponent* vevent = f.first(ICAL_VEVENT_COMPONENT);
    ASSERT_TRUE(vevent);
    EXPECT_EQ(QString::fromUtf8(icalcomponent_get_summary(vevent)), e.title);
    // Resolved through the file's own VTIMEZONE, the times are the same instants.
    EXPECT_EQ(test::instantOf(icalcomponent_get_dtstart(vevent)), e.start.toUTC());
    EXPECT_EQ(test::instantOf(icalcomponent_get_dtend(vevent)), e.end.toUTC());
    // Nothing but the event file and the collection's own files is left behind.
    EXPECT_EQ(test::allFilesIn(store.root() + QStringLiteral("/calendar")),
              (QStringList{uid + QStringLiteral(".ics"), QStringLiteral("color"), QStringLiteral("displayname")}));
}

TEST_F(CalendarStoreTest, UtcZoneWritesUtcTimes)
{
    Clock::setTimeZone(QTimeZone::utc());
    const QString uid = writeEvent({.title = QStringLiteral("Standup"),
                                    .start = QDateTime(QDate(2025, 3, 10), QTime(9, 0), QTimeZone::utc()),
                                    .end = QDateTime(QDate(2025, 3, 10), QTime(9, 15), QTimeZone::utc())});
    const IcsFile f = eventFile(uid);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART:20250310T090000Z"));
    EXPECT_TRUE(f.property(QStringLiteral("TZID"), QStringLiteral("VTIMEZONE")).isEmpty());
}

TEST_F(CalendarStoreTest, RepeatRulesAreWrittenAsRrule)
{
    const struct {
        CalendarRecurrenceRule rule;
        const char* expected;
    } cases[] = {
        {{RecurrenceFrequency::daily, 1, {}}, "RRULE:FREQ=DAILY"},
        {{RecurrenceFrequency::weekly, 1, {}}, "RRULE:FREQ=WEEKLY"},
        {{RecurrenceFrequency::weekly, 1, {2, 3, 4, 5, 6}}, "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
        {{RecurrenceFrequency::monthly, 1, {}}, "RRULE:FREQ=MONTHLY"},
    };
    for (const auto& c : cases) {
        const QString uid = writeEvent({.title = QStringLiteral("x"),
                                        .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                                        .end = ny(QStringLiteral("2025-03-10T10:00:00")),
                                        .recurrence = c.rule});
        EXPECT_EQ(eventFile(uid).one(QStringLiteral("RRULE")), QString::fromLatin1(c.expected));
    }
    CalendarRecurrenceRule bad{RecurrenceFrequency::weekly, 1, {8}};
    EXPECT_THROW(writeEvent({.title = QStringLiteral("x"), .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                             .end = ny(QStringLiteral("2025-03-10T10:00:00")), .recurrence = bad}),
                 CalendarStoreError);
}

TEST_F(CalendarStoreTest, DatesBeyondWhatAFileCanHoldAreRefused)
{
    const CalendarCollection c = events();
    CalendarEvent e{.title = QStringLiteral("far"), .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                    .end = QDateTime(QDate(12000, 1, 1), QTime(0, 0), QTimeZone::utc())};
    EXPECT_THROW(store.saveEvent(e, c, CalendarSpan::thisEvent), CalendarStoreError);
    EXPECT_TRUE(test::allFilesIn(c.path).filter(QStringLiteral(".ics")).isEmpty());
}

TEST_F(CalendarStoreTest, IdentifiersOtherThanUuidCharactersAreNeverLookedUp)
{
    const QString uid = writeEvent({.title = QStringLiteral("x"), .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                                    .end = ny(QStringLiteral("2025-03-10T10:00:00"))});
    ASSERT_TRUE(store.event(uid));
    EXPECT_EQ(store.event(uid)->title, QStringLiteral("x"));
    EXPECT_FALSE(store.event(uid)->recurring);
    EXPECT_FALSE(store.event(uid.toLower())); // UIDs compare exactly
    for (const QString& bad : {QStringLiteral("../calendar/") + uid, QStringLiteral("calendar/") + uid,
                               uid + QStringLiteral(".ics"), QString(), QStringLiteral(".."),
                               QString(65, u'a'), QStringLiteral("A B")})
        EXPECT_FALSE(store.event(bad)) << bad.toStdString();
    EXPECT_FALSE(store.event(QStringLiteral("0000-1111")));
}

TEST_F(CalendarStoreTest, RemovingOneOccurrenceExcludesItAndFutureEventsDeleteTheFile)
{
    const QString uid = writeEvent({.title = QStringLiteral("Gym"), .start = ny(QStringLiteral("2025-03-10T07:00:00")),
                                    .end = ny(QStringLiteral("2025-03-10T08:00:00")),
                                    .recurrence = CalendarRecurrenceRule{RecurrenceFrequency::daily, 1, {}}});
    const std::optional<StoredEvent> found = store.event(uid);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->recurring);

    store.removeEvent(*found, CalendarSpan::thisEvent);
    EXPECT_EQ(eventFile(uid).property(QStringLiteral("EXDATE")),
              QStringList{QStringLiteral("EXDATE;TZID=America/New_York:20250310T070000")});
    // The next removal takes the next occurrence still standing.
    store.removeEvent(*found, CalendarSpan::thisEvent);
    const IcsFile f = eventFile(uid);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.property(QStringLiteral("EXDATE")),
              (QStringList{QStringLiteral("EXDATE;TZID=America/New_York:20250310T070000"),
                           QStringLiteral("EXDATE;TZID=America/New_York:20250311T070000")}));
    EXPECT_EQ(f.one(QStringLiteral("SEQUENCE")), QStringLiteral("SEQUENCE:2"));

    store.removeEvent(*found, CalendarSpan::futureEvents);
    EXPECT_FALSE(QFileInfo::exists(f.path));
    EXPECT_FALSE(store.event(uid));

    const QString single = writeEvent({.title = QStringLiteral("Once"), .start = ny(QStringLiteral("2025-03-10T07:00:00")),
                                       .end = ny(QStringLiteral("2025-03-10T08:00:00"))});
    store.removeEvent(*store.event(single), CalendarSpan::thisEvent);
    EXPECT_FALSE(store.event(single));
    EXPECT_TRUE(test::icsFilesIn(store.root() + QStringLiteral("/calendar")).isEmpty());
}

TEST_F(CalendarStoreTest, EventRenamedByASyncToolIsFoundByItsUid)
{
    const QString uid = writeEvent({.title = QStringLiteral("x"), .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                                    .end = ny(QStringLiteral("2025-03-10T10:00:00"))});
    const QString folder = store.root() + QStringLiteral("/calendar/");
    ASSERT_TRUE(QFile::rename(folder + uid + QStringLiteral(".ics"), folder + QStringLiteral("server-name.ics")));
    const std::optional<StoredEvent> found = store.event(uid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filePath, folder + QStringLiteral("server-name.ics"));
}

TEST_F(CalendarStoreTest, TodoDueAlarmAndRepeat)
{
    const CalendarCollection c = todos();
    const QString dated = store.saveReminder({.title = QStringLiteral("Pay rent"), .dueDate = QDate(2025, 6, 1)}, c);
    const IcsFile a = todoFile(dated);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.one(QStringLiteral("DUE")), QStringLiteral("DUE;VALUE=DATE:20250601"));
    EXPECT_EQ(a.one(QStringLiteral("STATUS")), QStringLiteral("STATUS:NEEDS-ACTION"));
    EXPECT_TRUE(a.property(QStringLiteral("DTSTART")).isEmpty());
    EXPECT_FALSE(a.first(ICAL_VTODO_COMPONENT) && icalcomponent_get_first_component(a.first(ICAL_VTODO_COMPONENT), ICAL_VALARM_COMPONENT));

    // A one-off alarm rings at its moment.
    const QString timed = store.saveReminder({.title = QStringLiteral("Call mom"),
                                              .dueDate = QDate(2025, 6, 1),
                                              .dueTime = QTime(7, 5),
                                              .alarm = ny(QStringLiteral("2025-06-01T07:05:00"))},
                                             c);
    const IcsFile b = todoFile(timed);
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(b.one(QStringLiteral("DUE")), QStringLiteral("DUE:20250601T070500"));
    EXPECT_TRUE(b.property(QStringLiteral("DTSTART")).isEmpty());
    EXPECT_EQ(b.one(QStringLiteral("TRIGGER"), QStringLiteral("VALARM")),
              QStringLiteral("TRIGGER;VALUE=DATE-TIME:20250601T110500Z"));
    EXPECT_EQ(b.one(QStringLiteral("ACTION"), QStringLiteral("VALARM")), QStringLiteral("ACTION:DISPLAY"));

    // A repeating one rings at every due: a fixed moment rings only once.
    const QString repeating = store.saveReminder({.title = QStringLiteral("Call mom"),
                                                  .dueDate = QDate(2025, 6, 1),
                                                  .dueTime = QTime(7, 5),
                                                  .alarmAtEachDue = true,
                                                  .recurrence = CalendarRecurrenceRule{RecurrenceFrequency::weekly, 1, {}}},
                                                 c);
    const IcsFile r = todoFile(repeating);
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.one(QStringLiteral("DUE")), QStringLiteral("DUE:20250601T070500"));
    EXPECT_EQ(r.one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART:20250601T070500"));
    EXPECT_EQ(r.one(QStringLiteral("RRULE")), QStringLiteral("RRULE:FREQ=WEEKLY"));
    EXPECT_EQ(r.one(QStringLiteral("TRIGGER"), QStringLiteral("VALARM")), QStringLiteral("TRIGGER;RELATED=END:PT0S"));
    EXPECT_THROW(store.saveReminder({.title = QStringLiteral("x"), .alarmAtEachDue = true}, c), CalendarStoreError);

    // A repeat needs a day to count from.
    EXPECT_THROW(store.saveReminder({.title = QStringLiteral("x"),
                                     .recurrence = CalendarRecurrenceRule{RecurrenceFrequency::daily, 1, {}}},
                                    c),
                 CalendarStoreError);
    const QString anchored = store.saveReminder({.title = QStringLiteral("x"), .startDate = QDate(2025, 3, 5),
                                                 .recurrence = CalendarRecurrenceRule{RecurrenceFrequency::daily, 1, {}}},
                                                c);
    EXPECT_EQ(todoFile(anchored).one(QStringLiteral("DTSTART")), QStringLiteral("DTSTART;VALUE=DATE:20250305"));
    EXPECT_TRUE(todoFile(anchored).property(QStringLiteral("DUE")).isEmpty());
}

TEST_F(CalendarStoreTest, CompletingAndRemovingTodos)
{
    const CalendarCollection c = todos();
    const QString uid = store.saveReminder({.title = QStringLiteral("Milk")}, c);
    QList<StoredReminder> all = store.reminders();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].identifier, uid);
    EXPECT_FALSE(all[0].completed);

    store.completeReminder(all[0], ny(QStringLiteral("2025-03-05T10:20:00")));
    const IcsFile f = todoFile(uid);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.one(QStringLiteral("STATUS")), QStringLiteral("STATUS:COMPLETED"));
    EXPECT_EQ(f.one(QStringLiteral("COMPLETED")), QStringLiteral("COMPLETED:20250305T152000Z"));
    EXPECT_EQ(f.one(QStringLiteral("PERCENT-COMPLETE")), QStringLiteral("PERCENT-COMPLETE:100"));
    all = store.reminders();
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all[0].completed);
    EXPECT_EQ(all[0].completionDate, ny(QStringLiteral("2025-03-05T10:20:00")).toUTC());

    store.removeReminder(all[0]);
    EXPECT_TRUE(store.reminders().isEmpty());
    EXPECT_TRUE(test::icsFilesIn(c.path).isEmpty());
}

TEST_F(CalendarStoreTest, OtherItemsInASharedFileAreKept)
{
    const CalendarCollection c = todos();
    QFile shared(c.path + QStringLiteral("/shared.ics"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                 "BEGIN:VTODO\r\nUID:AAAA-1\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:one\r\nEND:VTODO\r\n"
                 "BEGIN:VTODO\r\nUID:AAAA-2\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:two\r\nEND:VTODO\r\n"
                 "END:VCALENDAR\r\n");
    shared.close();
    QList<StoredReminder> all = store.reminders();
    ASSERT_EQ(all.size(), 2);
    store.removeReminder(all[0]);
    all = store.reminders();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].identifier, QStringLiteral("AAAA-2"));
}

TEST_F(CalendarStoreTest, UnreadableFilesAreSkippedAndKept)
{
    const CalendarCollection c = todos();
    const QString good = store.saveReminder({.title = QStringLiteral("Good")}, c);
    const QString garbage = c.path + QStringLiteral("/broken.ics");
    const QString locked = c.path + QStringLiteral("/locked.ics");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a calendar\n");
        QFile g(locked);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:BBBB\r\nSUMMARY:secret\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    }
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));

    test::runWithoutFileOverride([&] {
        const QList<StoredReminder> all = store.reminders();
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].identifier, good);
        store.completeReminder(all[0], Clock::now());
        store.removeReminder(all[0]);
    });
    EXPECT_TRUE(QFileInfo::exists(garbage));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_FALSE(QFileInfo::exists(c.path + u'/' + good + QStringLiteral(".ics")));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(CalendarStoreTest, ReadOnlyCollectionFailsWithTheReasonAndLeavesNothing)
{
    const CalendarCollection c = events();
    const QString existing = writeEvent({.title = QStringLiteral("kept"), .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                                         .end = ny(QStringLiteral("2025-03-10T10:00:00"))});
    ASSERT_TRUE(QFile::setPermissions(c.path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QStringList before = test::allFilesIn(c.path);
    test::runWithoutFileOverride([&] {
        try {
            store.saveEvent({.title = QStringLiteral("x"), .start = ny(QStringLiteral("2025-03-10T09:00:00")),
                             .end = ny(QStringLiteral("2025-03-10T10:00:00"))},
                            c, CalendarSpan::thisEvent);
            ADD_FAILURE() << "saving into a read-only folder succeeded";
        } catch (const CalendarStoreError& e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("Permission denied"))) << e.what();
        }
        EXPECT_THROW(store.removeEvent(*store.event(existing), CalendarSpan::futureEvents), CalendarStoreError);
    });
    QFile::setPermissions(c.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(test::allFilesIn(c.path), before);
    EXPECT_TRUE(store.event(existing));
}

// ---- files other calendar programs wrote ----------------------------------

const QString kMovedSeries = QStringLiteral("5B1C2D3E-4F50-4A61-8B72-93A4B5C6D7E8");

// Copies a fixture into a collection and returns its path there.
QString install(const char* fixture, const CalendarCollection& collection)
{
    const QString target = collection.path + u'/' + QString::fromLatin1(fixture);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(QStringLiteral(KESTRIN_ICS_FIXTURES "/") + QString::fromLatin1(fixture), target)) << fixture;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A weekly event whose first occurrence another program moved and whose
// second it lengthened, the moved one written first in the file.
TEST_F(CalendarStoreTest, OneOccurrenceOfASeriesAnotherProgramChanged)
{
    const QString path = install("moved-occurrence.ics", events());
    const auto before = test::componentsOf(path);
    const QString master = QStringLiteral("VEVENT ") + kMovedSeries;
    const QString movedFirst = master + QStringLiteral(" 20250303T090000");
    const QString longSecond = master + QStringLiteral(" 20250310T090000");
    const QString zone = QStringLiteral("VTIMEZONE Europe/Berlin");
    ASSERT_EQ(before.size(), 4u);

    // The item is the series, not whichever copy comes first.
    const std::optional<StoredEvent> found = store.event(kMovedSeries);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, QStringLiteral("Standup"));
    EXPECT_TRUE(found->recurring);
    EXPECT_EQ(found->filePath, path);

    // Removing one occurrence excludes it and drops the moved copy that
    // would bring it back; the other changed occurrence stays as it was.
    store.removeEvent(*found, CalendarSpan::thisEvent);
    auto after = test::componentsOf(path);
    EXPECT_EQ(after.count(movedFirst), 0u);
    ASSERT_EQ(after.count(longSecond), 1u);
    EXPECT_EQ(after.at(longSecond), before.at(longSecond));
    EXPECT_EQ(after.at(zone), before.at(zone));
    EXPECT_EQ(IcsFile(path).property(QStringLiteral("EXDATE")),
              QStringList{QStringLiteral("EXDATE;TZID=Europe/Berlin:20250303T090000")});
    ASSERT_TRUE(IcsFile(path).valid());

    // The next one is the lengthened occurrence: it goes the same way.
    store.removeEvent(*found, CalendarSpan::thisEvent);
    after = test::componentsOf(path);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.count(longSecond), 0u);
    EXPECT_EQ(IcsFile(path).property(QStringLiteral("EXDATE")),
              (QStringList{QStringLiteral("EXDATE;TZID=Europe/Berlin:20250303T090000"),
                           QStringLiteral("EXDATE;TZID=Europe/Berlin:20250310T090000")}));

    // Removing the series takes every copy with it.
    install("moved-occurrence.ics", events());
    store.removeEvent(*store.event(kMovedSeries), CalendarSpan::futureEvents);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(store.event(kMovedSeries));
}

// A repeating todo with one changed occurrence, in a file with another todo.
TEST_F(CalendarStoreTest, RepeatingTodoAnotherProgramChanged)
{
    const QString path = install("repeating-todo.ics", todos());
    const auto before = test::componentsOf(path);
    const QString master = QStringLiteral("VTODO 1E2D3C4B-5A69-4788-96A5-B4C3D2E1F001");
    const QString changed = master + QStringLiteral(" 20250310T080000");
    const QString other = QStringLiteral("VTODO 1E2D3C4B-5A69-4788-96A5-B4C3D2E1F002");
    ASSERT_EQ(before.size(), 3u);

    const QList<StoredReminder> all = store.reminders();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].identifier, QStringLiteral("1E2D3C4B-5A69-4788-96A5-B4C3D2E1F001"));
    EXPECT_EQ(all[0].title, QStringLiteral("Pills"));
    EXPECT_EQ(all[1].title, QStringLiteral("Buy stamps"));

    store.completeReminder(all[0], ny(QStringLiteral("2025-03-05T10:20:00")));
    auto after = test::componentsOf(path);
    EXPECT_TRUE(after.at(master).contains(QStringLiteral("STATUS:COMPLETED"))) << after.at(master).toStdString();
    EXPECT_EQ(after.at(changed), before.at(changed));
    EXPECT_EQ(after.at(other), before.at(other));
    EXPECT_TRUE(store.reminders()[0].completed);

    store.removeReminder(all[0]);
    after = test::componentsOf(path);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(other), before.at(other));
    EXPECT_EQ(store.reminders().size(), 1);
}

// Times in UTC, with one occurrence already excluded in another zone.
TEST_F(CalendarStoreTest, ExclusionsOfAUtcSeriesAreWrittenInUtc)
{
    const QString path = install("utc-series.ics", events());
    const std::optional<StoredEvent> found = store.event(QStringLiteral("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"));
    ASSERT_TRUE(found);
    store.removeEvent(*found, CalendarSpan::thisEvent);
    store.removeEvent(*found, CalendarSpan::thisEvent);
    const IcsFile f(path);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.property(QStringLiteral("EXDATE")),
              (QStringList{QStringLiteral("EXDATE;TZID=Europe/Berlin:20250310T080000"),
                           QStringLiteral("EXDATE:20250311T070000Z"), QStringLiteral("EXDATE:20250312T070000Z")}));
}

// Removing one occurrence needs the occurrences: when they cannot be worked
// out the file stays as it is and the failure is reported, while a series
// with none left still goes.
TEST_F(CalendarStoreTest, OccurrencesThatCannotBeWorkedOutLeaveTheFile)
{
    const CalendarCollection c = events();
    const QString uid = QStringLiteral("3D4C5B6A-7988-4A7B-9C8D-0E1F2A3B4C5D");
    const struct {
        const char* why;
        const char* lines;
        bool removed;
    } cases[] = {
        {"no DTSTART", "RRULE:FREQ=DAILY", false},
        {"DTSTART on no calendar day", "DTSTART:20251340T990000\r\nRRULE:FREQ=DAILY", false},
        {"a rule libical cannot iterate", "DTSTART:20250310T070000Z\r\nRRULE:FREQ=WEEKLY;BYMONTHDAY=3", false},
        {"every occurrence excluded", "DTSTART:20250310T070000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
                                      "EXDATE:20250310T070000Z\r\nEXDATE:20250311T070000Z", true},
    };
    for (const auto& k : cases) {
        const QString path = c.path + u'/' + uid + QStringLiteral(".ics");
        const QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:"
            + uid.toLatin1() + "\r\nDTSTAMP:20250301T000000Z\r\nSUMMARY:Run\r\n" + k.lines
            + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        writeFileAtomically(path, text);
        const std::optional<StoredEvent> found = store.event(uid);
        ASSERT_TRUE(found) << k.why;
        if (k.removed) {
            store.removeEvent(*found, CalendarSpan::thisEvent);
            EXPECT_FALSE(QFileInfo::exists(path)) << k.why;
            continue;
        }
        try {
            store.removeEvent(*found, CalendarSpan::thisEvent);
            ADD_FAILURE() << "removed an occurrence with " << k.why;
        } catch (const CalendarStoreError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Could not remove one occurrence of the event in \"") + uid
                                           + QStringLiteral(".ics\": its occurrences cannot be worked out, so it was "
                                                            "left as it was."))
                << k.why;
        }
        EXPECT_EQ(bytesOf(path), text) << k.why;
        // The whole series needs no occurrences to go.
        store.removeEvent(*found, CalendarSpan::futureEvents);
        EXPECT_FALSE(QFileInfo::exists(path)) << k.why;
    }
}

// libical reads a broken line as an X-LIC-ERROR: writing the file back would
// put that in place of the user's line, so such files are never changed.
TEST_F(CalendarStoreTest, FilesWithUnreadableLinesAreNeverChanged)
{
    const QString eventPath = install("malformed-line.ics", events());
    const CalendarCollection list = todos();
    const QString todoPath = list.path + QStringLiteral("/broken-todo.ics");
    writeFileAtomically(todoPath, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\n"
                                  "UID:2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901\r\nDTSTAMP:20250301T000000Z\r\n"
                                  "SUMMARY:Taxes\r\nDUE;VALUE=DATE:20250415\r\nsee the folder on the desk\r\n"
                                  "END:VTODO\r\nEND:VCALENDAR\r\n");
    const QByteArray eventBytes = bytesOf(eventPath);
    const QByteArray todoBytes = bytesOf(todoPath);

    auto expectRefused = [](const std::function<void()>& change, const char* file, const char* what) {
        try {
            change();
            ADD_FAILURE() << what << " changed a file with unreadable lines";
        } catch (const CalendarStoreError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Could not change the item in \"") + QString::fromLatin1(file)
                                           + QStringLiteral("\": the file has lines Kestrin cannot read, so it was "
                                                            "left as it was."))
                << what;
        }
    };
    // Still found, so that the refusal can be reported.
    const std::optional<StoredEvent> event = store.event(QStringLiteral("7C6B5A49-3827-4160-9F8E-7D6C5B4A3928"));
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->recurring);
    expectRefused([&] { store.removeEvent(*event, CalendarSpan::thisEvent); }, "malformed-line.ics", "one occurrence");
    expectRefused([&] { store.removeEvent(*event, CalendarSpan::futureEvents); }, "malformed-line.ics", "the series");

    const QList<StoredReminder> all = store.reminders();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].title, QStringLiteral("Taxes"));
    expectRefused([&] { store.completeReminder(all[0], Clock::now()); }, "broken-todo.ics", "completion");
    expectRefused([&] { store.removeReminder(all[0]); }, "broken-todo.ics", "removal");

    EXPECT_EQ(bytesOf(eventPath), eventBytes);
    EXPECT_EQ(bytesOf(todoPath), todoBytes);
}

TEST(AtomicFileTest, ReplacesWholeFilesAndLeavesNothingBehindOnFailure)
{
    test::ScopedTempDir dir;
    const QString target = dir.filePath(QStringLiteral("a.ics"));
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second"));

    // The rename cannot replace a folder: the error names the file and no
    // temporary file stays in the folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("b.ics")));
    try {
        writeFileAtomically(dir.filePath(QStringLiteral("b.ics")), "x");
        ADD_FAILURE() << "replacing a folder succeeded";
    } catch (const CalendarStoreError& e) {
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("Could not write \"b.ics\": "))) << e.what();
    }
    EXPECT_EQ(test::allFilesIn(dir.path()), QStringList{QStringLiteral("a.ics")});
    EXPECT_THROW(writeFileAtomically(dir.filePath(QStringLiteral("missing/c.ics")), "x"), CalendarStoreError);
}

} // namespace

namespace {

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

TEST_F(CalendarStoreTest, OwnEntriesCarryTheirItemAndAreFoundByIt)
{
    const CalendarCollection cal = events();
    const CalendarCollection list = todos();
    CalendarEvent e{.title = QStringLiteral("Dentist"), .itemId = QStringLiteral("item-1"),
                    .start = ny(QStringLiteral("2025-03-06T09:00:00")), .end = ny(QStringLiteral("2025-03-06T10:00:00"))};
    e.recurrence = CalendarRecurrenceRule{RecurrenceFrequency::weekly, 1, {}};
    const QString eventUid = store.saveEvent(e, cal, CalendarSpan::futureEvents);
    const QString todoUid = store.saveReminder({.title = QStringLiteral("Milk"), .itemId = QStringLiteral("item-2")}, list);
    const QString foreignUid = store.saveReminder({.title = QStringLiteral("Not ours")}, list);
    EXPECT_EQ(eventFile(eventUid).one(QStringLiteral("X-KESTRIN-ITEM-ID")), QStringLiteral("X-KESTRIN-ITEM-ID:item-1"));
    EXPECT_TRUE(todoFile(foreignUid).property(QStringLiteral("X-KESTRIN-ITEM-ID")).isEmpty());
    // Another program's file, and one that is no calendar at all.
    writeText(list.path + QStringLiteral("/theirs.ics"),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
              "BEGIN:VTODO\r\nUID:CCCC-1\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:theirs\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    writeText(list.path + QStringLiteral("/DDDD-2.ics"), "not a calendar\n");

    Clock::setNow(ny(QStringLiteral("2025-03-05T11:00:00")));
    for (const StoredReminder& r : store.reminders())
        if (r.identifier == todoUid)
            store.completeReminder(r, Clock::now());

    const CalendarInventory found = store.inventory();
    EXPECT_EQ(found.identifiers,
              (QSet<QString>{eventUid, todoUid, foreignUid, QStringLiteral("CCCC-1"), QStringLiteral("DDDD-2")}));
    ASSERT_EQ(found.ownEntries.size(), 2);
    const OwnCalendarEntry& event = found.ownEntries[0];
    EXPECT_EQ(event.itemId, QStringLiteral("item-1"));
    EXPECT_EQ(event.kind, CalendarEntryKind::event);
    EXPECT_EQ(event.identifier, eventUid);
    EXPECT_EQ(event.collection, QStringLiteral("calendar"));
    EXPECT_TRUE(event.recurring);
    EXPECT_EQ(event.created, ny(QStringLiteral("2025-03-05T10:15:00")).toUTC());
    const OwnCalendarEntry& todo = found.ownEntries[1];
    EXPECT_EQ(todo.itemId, QStringLiteral("item-2"));
    EXPECT_EQ(todo.kind, CalendarEntryKind::reminder);
    EXPECT_TRUE(todo.completed);
    EXPECT_EQ(todo.lastModified, ny(QStringLiteral("2025-03-05T11:00:00")).toUTC());

    // What the inventory hands back is enough to act on the entry again.
    store.removeEvent(event.storedEvent(), CalendarSpan::futureEvents);
    store.removeReminder(todo.storedReminder());
    EXPECT_TRUE(store.inventory().ownEntries.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(list.path + QStringLiteral("/theirs.ics")));
}

TEST_F(CalendarStoreTest, OnlyOwnStaleTemporariesAreRemoved)
{
    const CalendarCollection cal = events();
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QDateTime before = started.addSecs(-60);
    const QStringList stale{QStringLiteral(".0A1B2C3D-0000-4000-8000-000000000001.ics.a1B2c3"),
                            QStringLiteral(".color.Xy12Zq"), QStringLiteral(".displayname.000000")};
    const QStringList kept{QStringLiteral(".notes.ics.swp"), QStringLiteral(".color.toolong7"),
                           QStringLiteral("color.Xy12Zq"), QStringLiteral(".0A1B.ics.a1B2"),
                           QStringLiteral(".their-file.txt")};
    for (const QString& name : stale + kept) {
        writeText(cal.path + u'/' + name, "partial");
        setModified(cal.path + u'/' + name, before);
    }
    // Written by this process after it started: a write under way.
    const QString fresh = cal.path + QStringLiteral("/.color.Fresh1");
    writeText(fresh, "#3A7BD5");
    setModified(fresh, started.addSecs(5));

    EXPECT_EQ(store.removeStaleTemporaries(started), 3);
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(cal.path + u'/' + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(cal.path + u'/' + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(cal.path + QStringLiteral("/color")));
}

TEST_F(CalendarStoreTest, NoCalendarsYetIsAnEmptyInventory)
{
    const CalendarInventory found = store.inventory();
    EXPECT_TRUE(found.identifiers.isEmpty());
    EXPECT_TRUE(found.ownEntries.isEmpty());
    EXPECT_EQ(store.removeStaleTemporaries(QDateTime::currentDateTimeUtc()), 0);
}

namespace {

// An item's file as another program may extend it: a repeat rule and
// `depth` VALARMs each inside the one before (2.6 MB for 100,000), so that
// anything walking the nesting by recursion runs out of stack.
QByteArray nestedAlarms(int depth)
{
    QByteArray alarms;
    alarms.reserve(depth * 26 + 64);
    for (int i = 0; i < depth; ++i)
        alarms += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n";
    for (int i = 0; i < depth; ++i)
        alarms += "END:VALARM\r\n";
    return alarms;
}

// `text` with `insert` placed before the last line that starts with `before`.
QByteArray insertedBefore(QByteArray text, const QByteArray& before, const QByteArray& insert)
{
    const qsizetype at = text.lastIndexOf("\n" + before);
    return text.insert(at + 1, insert);
}

} // namespace

TEST_F(CalendarStoreTest, ComponentsNestedTooDeepAreFoundButNeverWrittenBack)
{
    const QString event = writeEvent({.title = QStringLiteral("Standup"), .itemId = QStringLiteral("item-1"),
                                      .start = ny(QStringLiteral("2025-03-10T09:00")),
                                      .end = ny(QStringLiteral("2025-03-10T09:15"))});
    const CalendarCollection list = todos();
    const QString todo = store.saveReminder({.title = QStringLiteral("Taxes"), .itemId = QStringLiteral("item-2"),
                                             .dueDate = QDate(2025, 4, 15)},
                                            list);
    const QString eventPath = store.root() + QStringLiteral("/calendar/") + event + QStringLiteral(".ics");
    const QString todoPath = list.path + u'/' + todo + QStringLiteral(".ics");
    // Another program's event shares the event's file.
    const QByteArray neighbour = "BEGIN:VEVENT\r\nUID:9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D\r\nDTSTAMP:20250301T000000Z\r\n"
                                 "DTSTART:20250311T100000Z\r\nSUMMARY:Lunch\r\nEND:VEVENT\r\n";
    writeFileAtomically(eventPath, insertedBefore(insertedBefore(bytesOf(eventPath), "END:VEVENT",
                                                                 "RRULE:FREQ=DAILY\r\n" + nestedAlarms(100000)),
                                                  "END:VCALENDAR", neighbour));
    writeFileAtomically(todoPath, insertedBefore(bytesOf(todoPath), "END:VTODO", nestedAlarms(100000)));
    const QByteArray eventBytes = bytesOf(eventPath);
    const QByteArray todoBytes = bytesOf(todoPath);

    testing::internal::CaptureStdout();
    // Still found, with what the shallow part says, so that a refusal can be
    // reported and the entry is not taken for gone.
    const std::optional<StoredEvent> found = store.event(event);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, QStringLiteral("Standup"));
    EXPECT_TRUE(found->recurring);
    const std::optional<StoredEvent> other = store.event(QStringLiteral("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"));
    ASSERT_TRUE(other);
    const std::optional<StoredReminder> reminder = store.reminder(todo);
    ASSERT_TRUE(reminder);
    const CalendarInventory inventory = store.inventory();
    EXPECT_EQ(inventory.ownEntries.size(), 2);
    EXPECT_TRUE(inventory.identifiers.contains(event));

    const struct {
        const char* what;
        std::function<void()> change;
        QString file;
    } changes[] = {
        {"one occurrence", [&] { store.removeEvent(*found, CalendarSpan::thisEvent); }, event},
        {"the series", [&] { store.removeEvent(*found, CalendarSpan::futureEvents); }, event},
        {"the other item in the file", [&] { store.removeEvent(*other, CalendarSpan::futureEvents); }, event},
        {"completion", [&] { store.completeReminder(*reminder, Clock::now()); }, todo},
        {"removal", [&] { store.removeReminder(*reminder); }, todo},
    };
    for (const auto& c : changes) {
        try {
            c.change();
            ADD_FAILURE() << c.what << " changed a file nesting too deep";
        } catch (const CalendarStoreError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Could not change the item in \"") + c.file
                                           + QStringLiteral(".ics\": the file nests components more than 64 deep, "
                                                            "deeper than Kestrin reads, so it was left as it was."))
                << c.what;
        }
    }
    const QString log = QString::fromStdString(testing::internal::GetCapturedStdout());
    // Each file is named in the log once, however often it is read.
    EXPECT_EQ(log.count(event + QStringLiteral(".ics")), 1) << log.toStdString();
    EXPECT_EQ(log.count(todo + QStringLiteral(".ics")), 1) << log.toStdString();
    EXPECT_EQ(bytesOf(eventPath), eventBytes);
    EXPECT_EQ(bytesOf(todoPath), todoBytes);
}

TEST_F(CalendarStoreTest, NestingUpToTheLimitIsReadAndWrittenWhole)
{
    const QString event = writeEvent({.title = QStringLiteral("Standup"), .start = ny(QStringLiteral("2025-03-10T09:00")),
                                      .end = ny(QStringLiteral("2025-03-10T09:15"))});
    const QString path = store.root() + QStringLiteral("/calendar/") + event + QStringLiteral(".ics");
    // VCALENDAR and VEVENT, then 62 alarms: 64 deep. A folded BEGIN line
    // counts as libical reads it.
    const QByteArray alarms = nestedAlarms(62).replace("BEGIN:VALARM\r\nACTION:DISPLAY\r\nBEGIN:VALARM",
                                                        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nBEG\r\n IN:VALARM");
    writeFileAtomically(path, insertedBefore(bytesOf(path), "END:VEVENT", "RRULE:FREQ=DAILY\r\n" + alarms));
    const std::optional<StoredEvent> found = store.event(event);
    ASSERT_TRUE(found);
    store.removeEvent(*found, CalendarSpan::thisEvent);
    const IcsFile file(path);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(file.property(QStringLiteral("ACTION"), QStringLiteral("VALARM")).size(), 62);
    EXPECT_EQ(file.property(QStringLiteral("EXDATE")).size(), 1);

    // One more level, hidden behind a fold, is too deep.
    QByteArray deeper = bytesOf(path);
    deeper.insert(deeper.indexOf("\nEND:VALARM") + 1, "BEGIN:VALAR\r\n M\r\nEND:VALARM\r\n");
    writeFileAtomically(path, deeper);
    const QByteArray bytes = bytesOf(path);
    EXPECT_THROW(store.removeEvent(*found, CalendarSpan::futureEvents), CalendarStoreError);
    EXPECT_EQ(bytesOf(path), bytes);
}

// A rule whose parts never or hardly ever meet makes libical walk to the end
// of its range in one step: such a search is cut short and removes nothing.
TEST_F(CalendarStoreTest, RepeatRulesThatCannotBeWalkedQuicklyAreNotExpanded)
{
    const CalendarCollection c = events();
    const QString uid = QStringLiteral("4E5D6C7B-8A99-4B8C-8D9E-0F1A2B3C4D5E");
    const struct {
        const char* rule;
        bool removesOne; // else refused, the file as it was
    } cases[] = {
        {"FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30", false},
        {"FREQ=MINUTELY", false},
        {"FREQ=SECONDLY", false},
        {"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", false},
        {"FREQ=MONTHLY;BYMONTH=4;BYMONTHDAY=31", false},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", false},
        {"FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=15", false},
        // What calendar programs write is still expanded.
        {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", true},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", true},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", true},
        {"FREQ=MONTHLY;BYDAY=2TU", true},
        {"FREQ=DAILY;INTERVAL=3", true},
    };
    for (const auto& k : cases) {
        const QString path = c.path + u'/' + uid + QStringLiteral(".ics");
        const QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:"
            + uid.toLatin1() + "\r\nDTSTAMP:20250301T000000Z\r\nSUMMARY:Run\r\nDTSTART:20250310T070000Z\r\nRRULE:"
            + k.rule + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        writeFileAtomically(path, text);
        const std::optional<StoredEvent> found = store.event(uid);
        ASSERT_TRUE(found) << k.rule;
        if (k.removesOne) {
            store.removeEvent(*found, CalendarSpan::thisEvent);
            EXPECT_EQ(IcsFile(path).property(QStringLiteral("EXDATE")).size(), 1) << k.rule;
        } else {
            EXPECT_THROW(store.removeEvent(*found, CalendarSpan::thisEvent), CalendarStoreError) << k.rule;
            EXPECT_EQ(bytesOf(path), text) << k.rule;
        }
    }
}
