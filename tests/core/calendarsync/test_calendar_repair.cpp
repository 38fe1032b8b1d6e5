/*
 * Sets up calendar entries and items that disagree, then checks which repairs are planned and what
 * they leave in the store. The fixture writes entries through a CalendarStore in a temporary
 * directory, moving the clock first because when an entry was written decides many of the
 * outcomes. planCalendarRepair compares the items with an inventory of the store and sorts what it
 * finds into links, surplus, dangling, completions and stale. Some tests stop at the plan, while
 * others pass it to applyCalendarRepair and look at the files, identifiers or completion flags
 * that remain.
 */
#include "core/calendarsync/CalendarRepair.h"

#include "../../platform/calendar/IcsTestSupport.h"
#include "foundation/Clock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

using Kind = CalendarEntryKind;
using Link = CalendarRepairPlan::Link;

// Reads the text as New York wall time, the zone the fixture's clock also uses, so that entry
// times, item times and the current time can be compared directly.
QDateTime ny(const QString& local)
{
    return test::FixedClock::local(local, "America/New_York");
}

// The order of the members matters: the store is built on the directory's path, and the calendar
// and the list are created by the store, so each needs the ones declared before it.
class CalendarRepairTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
    test::FixedClock clock{QStringLiteral("2025-03-05T10:15:00"), "America/New_York"};
    CalendarStore store{dir.path() + QStringLiteral("/Calendars")};
    CalendarCollection calendar = store.createDefaultEventCollection();
    CalendarCollection list = store.createDefaultReminderCollection();

    static HLVItem item(const QString& id, HLVItem::ItemType type)
    {
        HLVItem i;
        i.id = id;
        i.type = type;
        i.title = id;
        return i;
    }
    // An entry written for the item at the given local time.
    QString eventFor(const QString& itemId, const QString& at, bool marked = true)
    {
        // The clock is moved before the save so that the entry counts as written at this time,
        // which is also its start. The clock stays there afterwards, until something else moves
        // it.
        Clock::setNow(ny(at));
        // With marked false the item id stays empty, so only the title and an identifier stored in
        // the item can tie the entry to it.
        return store.saveEvent({.title = itemId, .itemId = marked ? itemId : QString(), .start = ny(at),
                                .end = ny(at).addSecs(3600)},
                               calendar, CalendarSpan::thisEvent);
    }
    QString todoFor(const QString& itemId, const QString& at)
    {
        Clock::setNow(ny(at));
        return store.saveReminder({.title = itemId, .itemId = itemId}, list);
    }
    // Takes a new inventory on each call, so a plan made after applyCalendarRepair sees its
    // effects. Planning gets only that inventory and not the store. The two flags say whether
    // events and reminders may be looked at.
    CalendarRepairPlan plan(const std::vector<HLVItem>& items, bool events = true, bool reminders = true)
    {
        return planCalendarRepair(items, store.inventory(), events, reminders);
    }
    QSet<QString> identifiers() const { return store.inventory().identifiers; }
};

TEST_F(CalendarRepairTest, AnOwnEntryWhoseIdentifierWasNeverStoredIsLinkedNotWrittenAgain)
{
    const QString uid = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:00:00"));
    const CalendarRepairPlan p = plan({item(QStringLiteral("a"), HLVItem::ItemType::event)});
    // A link names the item, the kind, the entry it should point at and the identifier it holds
    // now. That last one is empty here because the item never stored any.
    EXPECT_EQ(p.links, (QList<Link>{{QStringLiteral("a"), Kind::event, uid, QString()}}));
    EXPECT_TRUE(p.surplus.isEmpty());
    EXPECT_TRUE(p.dangling.isEmpty());
}

// Both entries carry the item's mark, and the one written later wins: 09:30 over 09:00. The older
// one is surplus in both rounds, but a link is needed only when the item still points at it.
TEST_F(CalendarRepairTest, AnEditCutShortKeepsTheNewEntryWhicheverTheItemPointsAt)
{
    const QString old = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:00:00"));
    const QString fresh = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:30:00"));
    for (const QString& linked : {old, fresh}) {
        HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
        a.ekEventIdentifier = linked;
        const CalendarRepairPlan p = plan({a});
        ASSERT_EQ(p.surplus.size(), 1);
        EXPECT_EQ(p.surplus[0].identifier, old);
        if (linked == old)
            EXPECT_EQ(p.links, (QList<Link>{{QStringLiteral("a"), Kind::event, fresh, old}}));
        else
            EXPECT_TRUE(p.links.isEmpty());
    }
    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
    a.ekEventIdentifier = old;
    // Applying the plan deletes the surplus entry from the store, leaving only the later one.
    EXPECT_TRUE(applyCalendarRepair(store, plan({a})).isEmpty());
    EXPECT_EQ(identifiers(), QSet<QString>{fresh});
}

// The older copy's file was extended by another program with alarms nested
// 100,000 deep: the check reads it, leaves it and says why, and the start
// goes on.
TEST_F(CalendarRepairTest, AnOlderCopyNestingTooDeepIsLeftAndReported)
{
    const QString old = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:00:00"));
    const QString fresh = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:30:00"));
    const QString path = calendar.path + u'/' + old + QStringLiteral(".ics");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    QByteArray alarms = "RRULE:FREQ=DAILY\r\n";
    for (int i = 0; i < 100000; ++i)
        alarms += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n";
    for (int i = 0; i < 100000; ++i)
        alarms += "END:VALARM\r\n";
    // Inserting before the last END:VEVENT puts the alarms inside the event, so its own lines,
    // with the mark that ties it to the item, stay as they were.
    text.insert(text.lastIndexOf("END:VEVENT"), alarms);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
    a.ekEventIdentifier = fresh;
    const CalendarRepairPlan p = plan({a});
    ASSERT_EQ(p.surplus.size(), 1);
    EXPECT_EQ(p.surplus[0].identifier, old);
    // The old entry is still planned as surplus, and only applying the plan fails. The failure
    // comes back as a message in the list, and the file must keep its exact bytes.
    const QStringList failures = applyCalendarRepair(store, p);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("nests components more than 64 deep"))) << failures[0].toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
    EXPECT_EQ(identifiers(), (QSet<QString>{old, fresh}));
}

TEST_F(CalendarRepairTest, AnEntryWrittenBeforeEntriesWereMarkedGivesWayToTheNewOne)
{
    const QString unmarked = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:00:00"), false);
    const QString fresh = eventFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:30:00"));
    // An unmarked entry that no item points at belongs to someone else. It must survive the
    // repair, although it looks just like the unmarked one that is removed.
    const QString foreign = eventFor(QStringLiteral("someone"), QStringLiteral("2025-03-05T09:40:00"), false);
    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
    a.ekEventIdentifier = unmarked;
    const CalendarRepairPlan p = plan({a});
    EXPECT_EQ(p.links, (QList<Link>{{QStringLiteral("a"), Kind::event, fresh, unmarked}}));
    EXPECT_TRUE(applyCalendarRepair(store, p).isEmpty());
    EXPECT_EQ(identifiers(), (QSet<QString>{fresh, foreign}));
}

TEST_F(CalendarRepairTest, AnIdentifierThatNamesNothingIsWrittenAgainUnlessTheEntryIsStillThere)
{
    const QString unreadable = list.path + QStringLiteral("/EEEE-1.ics");
    {
        // The inner scope closes the file, which flushes the text to disk before the inventory is
        // taken.
        QFile f(unreadable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("garbage");
    }
    HLVItem gone = item(QStringLiteral("gone"), HLVItem::ItemType::reminder);
    gone.ekReminderIdentifier = QStringLiteral("FFFF-9");
    gone.notificationIdentifier = QStringLiteral("hlv-gone");
    HLVItem broken = item(QStringLiteral("broken"), HLVItem::ItemType::todo);
    // EEEE-1 matches the name of the garbage file. An entry that exists but cannot be read is not
    // treated as missing, since writing it again could make a duplicate.
    broken.ekReminderIdentifier = QStringLiteral("EEEE-1");
    HLVItem done = item(QStringLiteral("done"), HLVItem::ItemType::event);
    done.ekEventIdentifier = QStringLiteral("AAAA-7");
    // This item's entry is missing too, but a cancelled item does not get its entry written again.
    done.status = HLVItem::ItemStatus::cancelled;
    const CalendarRepairPlan p = plan({gone, broken, done});
    EXPECT_EQ(p.dangling, (QList<Link>{{QStringLiteral("gone"), Kind::reminder, QStringLiteral("FFFF-9"),
                                        QStringLiteral("FFFF-9")}}));
    EXPECT_TRUE(p.links.isEmpty());
    // Without reminders access the reminders are left as they are.
    EXPECT_TRUE(plan({gone, broken}, true, false).isEmpty());
}

TEST_F(CalendarRepairTest, ACompletionCutShortIsFinishedUnlessTheTodoChangedSince)
{
    const QString open = todoFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:00:00"));
    // b's todo was changed (here: written) after b was completed: someone
    // opened it again in another program.
    const QString reopened = todoFor(QStringLiteral("b"), QStringLiteral("2025-03-05T09:10:00"));
    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::todo);
    a.status = HLVItem::ItemStatus::completed;
    a.completedAt = ny(QStringLiteral("2025-03-05T09:05:00"));
    a.ekReminderIdentifier = open;
    HLVItem b = a;
    b.id = QStringLiteral("b");
    b.ekReminderIdentifier = reopened;
    Clock::setNow(ny(QStringLiteral("2025-03-05T09:20:00")));
    const CalendarRepairPlan p = plan({a, b});
    ASSERT_EQ(p.completions.size(), 1);
    EXPECT_EQ(p.completions[0].entry.identifier, open);
    EXPECT_TRUE(applyCalendarRepair(store, p).isEmpty());
    for (const StoredReminder& r : store.reminders())
        EXPECT_EQ(r.completed, r.identifier == open) << r.identifier.toStdString();
    EXPECT_TRUE(plan({a, b}).isEmpty());
}

// An event of the item "a" as some write left it: its title and start.
struct Written {
    QString title;
    QString start; // local, New York
};

// An entry is stale only if it differs from the item and was last changed before the item's edit
// at 09:30. Written at 09:00 and different, it is stale; changed at 10:00, the other program's
// version stands; written at 09:00 but equal, there is nothing to write.
TEST_F(CalendarRepairTest, AnEntryThatNoLongerSaysWhatItsItemSaysIsWrittenAgain)
{
    struct Case {
        const char* name;
        Written entry;
        QString writtenAt;    // when the entry was last changed
        bool expectStale;
    };
    const Case cases[] = {
        {"an edit whose calendar write never happened", {"Tie test", "2025-03-06T10:00:00"}, "2025-03-05T09:00:00", true},
        {"moved in another program after the edit", {"Tie test", "2025-03-06T11:00:00"}, "2025-03-05T10:00:00", false},
        {"up to date", {"Tie test (moved)", "2025-03-07T16:00:00"}, "2025-03-05T09:00:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous round's entry. It carries the same item's mark, so leaving it would
        // give the item two entries and bring surplus into the result.
        for (const QString& f : QDir(calendar.path).entryList({QStringLiteral("*.ics")}))
            QFile::remove(calendar.path + u'/' + f);
        Clock::setNow(ny(c.writtenAt));
        const QString uid = store.saveEvent({.title = c.entry.title, .itemId = QStringLiteral("a"),
                                             .start = ny(c.entry.start), .end = ny(c.entry.start).addSecs(3600)},
                                            calendar, CalendarSpan::thisEvent);
        HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
        a.title = QStringLiteral("Tie test (moved)");
        a.date = QStringLiteral("2025-03-07");
        a.time = QStringLiteral("16:00");
        a.ekEventIdentifier = uid;
        a.updatedAt = ny(QStringLiteral("2025-03-05T09:30:00"));
        const CalendarRepairPlan p = plan({a});
        EXPECT_TRUE(p.links.isEmpty());
        EXPECT_TRUE(p.surplus.isEmpty());
        if (c.expectStale)
            EXPECT_EQ(p.stale, (QList<Link>{{QStringLiteral("a"), Kind::event, uid, uid}}));
        else
            EXPECT_TRUE(p.stale.isEmpty());
    }
}

// Both entries are written at 09:00:00, so time cannot choose between them and the content does:
// the one with the item's title and its start on 7 March at 16:00 is kept.
TEST_F(CalendarRepairTest, OfTwoEntriesWrittenInOneSecondTheOneThatSaysWhatTheItemSaysStays)
{
    // An edit within the second of the save, cut short before the new
    // entry's identifier was stored: the item still points at the old one.
    Clock::setNow(ny(QStringLiteral("2025-03-05T09:00:00")));
    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
    a.title = QStringLiteral("Tie test (moved)");
    a.date = QStringLiteral("2025-03-07");
    a.time = QStringLiteral("16:00");
    a.updatedAt = Clock::now();
    // Both write orders are tried, so the choice cannot rest on which entry was saved first.
    for (const bool newFirst : {false, true}) {
        SCOPED_TRACE(newFirst ? "new entry sorts first" : "old entry sorts first");
        for (const QString& f : QDir(calendar.path).entryList({QStringLiteral("*.ics")}))
            QFile::remove(calendar.path + u'/' + f);
        QString old;
        QString fresh;
        auto writeOld = [&] {
            old = store.saveEvent({.title = QStringLiteral("Tie test"), .itemId = a.id, .start = ny(QStringLiteral("2025-03-06T10:00:00")),
                                   .end = ny(QStringLiteral("2025-03-06T11:00:00"))},
                                  calendar, CalendarSpan::thisEvent);
        };
        auto writeNew = [&] {
            fresh = store.saveEvent({.title = a.title, .itemId = a.id, .start = ny(QStringLiteral("2025-03-07T16:00:00")),
                                     .end = ny(QStringLiteral("2025-03-07T17:00:00"))},
                                    calendar, CalendarSpan::thisEvent);
        };
        if (newFirst) {
            writeNew();
            writeOld();
        } else {
            writeOld();
            writeNew();
        }
        // Each round saves new entries, so the item has to be pointed at this round's old one
        // again.
        a.ekEventIdentifier = old;
        const CalendarRepairPlan p = plan({a});
        EXPECT_EQ(p.links, (QList<Link>{{a.id, Kind::event, fresh, old}}));
        ASSERT_EQ(p.surplus.size(), 1);
        EXPECT_EQ(p.surplus[0].identifier, old);
        EXPECT_TRUE(p.stale.isEmpty());
    }
}

// One plan does both repairs. The entry is found by its mark, as the item holds no identifier, and
// it is completed as well because it was written at 09:00, before the completion at 09:05.
TEST_F(CalendarRepairTest, ACompletedItemIsLinkedToTheEntryWhoseIdentifierItNeverGot)
{
    const QString todo = todoFor(QStringLiteral("a"), QStringLiteral("2025-03-05T09:00:00"));
    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::reminder);
    a.status = HLVItem::ItemStatus::completed;
    a.completedAt = ny(QStringLiteral("2025-03-05T09:05:00"));
    const CalendarRepairPlan p = plan({a});
    EXPECT_EQ(p.links, (QList<Link>{{QStringLiteral("a"), Kind::reminder, todo, QString()}}));
    ASSERT_EQ(p.completions.size(), 1);
    EXPECT_EQ(p.completions[0].entry.identifier, todo);
}

// The series starts on Friday 28 February at 16:00 and repeats weekly. Its entry was written on 20
// February, well before the item's edit on 5 March, so its age does not protect it: only the match
// between the item's date and the series does.
TEST_F(CalendarRepairTest, ARepeatingItemThatMovedOnToItsNextOccurrenceKeepsItsEntry)
{
    Clock::setNow(ny(QStringLiteral("2025-02-20T09:00:00")));
    const CalendarRecurrenceRule weekly{RecurrenceFrequency::weekly, 1, {}};
    const QString uid = store.saveEvent({.title = QStringLiteral("Yoga"), .itemId = QStringLiteral("a"),
                                         .start = ny(QStringLiteral("2025-02-28T16:00:00")),
                                         .end = ny(QStringLiteral("2025-02-28T17:00:00")), .recurrence = weekly},
                                        calendar, CalendarSpan::futureEvents);
    HLVItem a = item(QStringLiteral("a"), HLVItem::ItemType::event);
    a.title = QStringLiteral("Yoga");
    a.time = QStringLiteral("16:00");
    a.recurrence = HLVItem::Recurrence::weekly;
    a.ekEventIdentifier = uid;
    a.updatedAt = ny(QStringLiteral("2025-03-05T09:30:00"));
    // A week on, the same weekday: the series still says it.
    a.date = QStringLiteral("2025-03-07");
    EXPECT_TRUE(plan({a}).stale.isEmpty());
    // Moved to another weekday by an edit: written again.
    a.date = QStringLiteral("2025-03-06");
    EXPECT_EQ(plan({a}).stale, (QList<Link>{{QStringLiteral("a"), Kind::event, uid, uid}}));
}

} // namespace
