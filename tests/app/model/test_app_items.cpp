// The published lists, the clean-up of expired items and the item actions,
// over a real SQLite file and calendar folders.
#include "AppModelFixture.h"

#include "core/calendarsync/CalendarSyncManager.h"
#include "platform/calendar/CalendarStore.h"
#include "core/storage/sqlite/Connection.h"
#include "support/Skips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace kestrin;
using namespace kestrin::test;
using Type = HLVItem::ItemType;
using Status = HLVItem::ItemStatus;
using R = HLVItem::Recurrence;

namespace {

// Ground for the item tests. add() puts a record straight into the store, calendar() writes an
// entry before a model exists so that a record can be stored already linked, and eventText() reads
// an entry back from its file. A model made afterwards lists what was stored; one made earlier has
// to reload first.
class ItemsTest : public AppModelTest {
protected:
    // Goes through the fixture's store() and not through a view model, so a model already running
    // does not list the item until loadItems() is called. The returned record is what tests use
    // for the id.
    HLVItem add(Type type, const QString& title, std::optional<QString> date = std::nullopt,
                std::optional<QString> time = std::nullopt, std::optional<R> recurrence = std::nullopt,
                std::optional<QString> endTime = std::nullopt)
    {
        HLVItem item{.type = type, .title = title, .date = date, .time = time, .endTime = endTime};
        item.recurrence = recurrence;
        // Distinct creation moments keep the store's order by creation defined.
        Clock::advance(1000);
        return store(item);
    }
    // A file that cannot be opened gives an empty string, so a check that some text is absent also
    // passes for a missing file. Check that the file exists before relying on such an absence.
    QString eventText(const QString& identifier) const
    {
        QFile file(calendarRoot + QStringLiteral("/calendar/") + identifier + QStringLiteral(".ics"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }
    // The factory captures a copy of the root path and not the fixture, so a store made by it does
    // not reach back into the test object for its folder.
    std::unique_ptr<CalendarSyncManager> calendar()
    {
        const QString root = calendarRoot;
        return std::make_unique<CalendarSyncManager>(*permissions, [root] { return std::make_shared<CalendarStore>(root); });
    }
};

// The condition never becomes true, so the wait lasts its full time. It serves where there is no
// single result to wait for, such as checking that nothing more happens.
void settle(int ms = 20)
{
    waitUntil([] { return false; }, ms);
}

// Makes a folder's entries impossible to remove or add, even for root, so
// that a calendar removal really fails. False where the file system cannot.
bool setImmutable(const QString& folder, bool immutable)
{
    // The flags belong to the folder itself, so it is opened read-only as a directory; O_DIRECTORY
    // makes the open fail for anything else. The encoded path is a temporary that lives until the
    // call has returned.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    // Setting the flags replaces the whole set, so the present ones are read first and only the
    // immutable bit is changed. If the read fails nothing is written.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // Changing this flag needs a Linux capability of its own, so false can also mean that the
    // process lacks the privilege, not just that the file system has no such flag.
    return ok;
}

} // namespace

TEST_F(ItemsTest, TodaysListFollowsTheOverlayMode)
{
    add(Type::reminder, QStringLiteral("undated reminder"));
    add(Type::event, QStringLiteral("event"), QStringLiteral("2025-07-04"), QStringLiteral("10:00"));
    add(Type::todo, QStringLiteral("overdue todo"), QStringLiteral("2025-07-01"));
    add(Type::todo, QStringLiteral("undated todo"));
    add(Type::todo, QStringLiteral("untimed todo"), QStringLiteral("2025-07-04"));
    add(Type::todo, QStringLiteral("8:00 todo"), QStringLiteral("2025-07-04"), QStringLiteral("08:00"));
    AppViewModel& m = makeModel();
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"8:00 todo", "untimed todo", "undated todo", "overdue todo", "event",
                                                   "undated reminder"}));
    const auto today = m.todayItems();
    EXPECT_TRUE(today[2].isEvergreen && !today[2].isOverdue);
    EXPECT_TRUE(today[3].isOverdue && !today[3].isEvergreen);
    EXPECT_TRUE(today[5].isEvergreen);

    Settings::instance().setValue(QStringLiteral("compactOverlay"), true);
    EXPECT_EQ(titles(m.todayItems())[2], QStringLiteral("undated todo")); // switching alone rebuilds nothing
    m.loadItems();
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"8:00 todo", "untimed todo", "overdue todo", "event", "undated todo",
                                                   "undated reminder"}));
}

// The day is Friday 4 July 2025. A rule that would match today still does not count before the
// item's own first day, and an item shows its next occurrence only, in one list.
TEST_F(ItemsTest, RecurringItemsCountFromTheirFirstDayAndShowOnce)
{
    // 11 July is a Friday too, so the weekly rule alone would match today; the later first day is
    // what keeps this item among the upcoming ones.
    add(Type::todo, QStringLiteral("weekly next week"), QStringLiteral("2025-07-11"), std::nullopt, R::weekly);
    add(Type::todo, QStringLiteral("weekly monday"), QStringLiteral("2025-07-07"), std::nullopt, R::weekly);
    add(Type::todo, QStringLiteral("daily from monday"), QStringLiteral("2025-07-07"), QStringLiteral("07:00"), R::daily);
    add(Type::reminder, QStringLiteral("weekdays from monday"), QStringLiteral("2025-07-07"), QStringLiteral("07:00"), R::weekdays);
    // First day 1 July, so by 4 July its stored day is behind. Loading moves it forward, which is
    // why it is listed as today's and not as overdue.
    add(Type::todo, QStringLiteral("daily since tuesday"), QStringLiteral("2025-07-01"), std::nullopt, R::daily);
    add(Type::todo, QStringLiteral("undated daily"), std::nullopt, std::nullopt, R::daily);
    add(Type::reminder, QStringLiteral("yesterday's reminder"), QStringLiteral("2025-07-03"));
    add(Type::event, QStringLiteral("undated event"));
    AppViewModel& m = makeModel();

    // Yesterday's reminder and the undated event are missing here: a past reminder that does not
    // repeat is not carried over, and an event without a day belongs to no day.
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"daily since tuesday", "undated daily"}));
    EXPECT_EQ(m.todayItems().front().rawDate, QStringLiteral("2025-07-04")); // moved to today
    EXPECT_FALSE(m.todayItems().front().isOverdue);
    // Ordered by day, then time, with a timed item before an untimed one on the same day: 7 July
    // at 07:00, 7 July untimed, 11 July.
    EXPECT_EQ(titles(m.upcomingTodos()), (QStringList{"daily from monday", "weekly monday", "weekly next week"}));
    EXPECT_EQ(titles(m.upcomingReminders()), QStringList{"weekdays from monday"});
    EXPECT_EQ(m.upcomingTodos().front().relativeDate(Clock::now()), QStringLiteral("Monday"));
}

// Moving a repeating item on as soon as its time has passed would take it off today's list. The
// stored day must therefore stay put until the date changes, and then move in the next reload.
TEST_F(ItemsTest, AnOccurrenceOverTodayKeepsItsDayUntilTheDayIsOver)
{
    const HLVItem weekly = add(Type::event, QStringLiteral("standup"), QStringLiteral("2025-07-04"), QStringLiteral("09:00"),
                               R::weekly, QStringLiteral("10:00"));
    const HLVItem daily = add(Type::todo, QStringLiteral("pills"), QStringLiteral("2025-07-04"), QStringLiteral("09:00"), R::daily);
    const HLVItem untimed = add(Type::todo, QStringLiteral("stretch"), QStringLiteral("2025-07-04"), std::nullopt, R::daily);
    AppViewModel& first = makeModel();
    EXPECT_EQ(titles(first.todayItems()), (QStringList{"pills", "stretch", "standup"}));

    // Made after the first model has loaded, so it gathers only what later reloads write. At 10:30
    // the three occurrences stay where they are, and the log must still be empty after the reload.
    PipelineLog log;
    Clock::setNow(FixedClock::local(QStringLiteral("2025-07-04T10:30:00")));
    first.loadItems();
    for (const HLVItem& item : {weekly, daily, untimed})
        EXPECT_EQ(repository().fetchItem(item.id)->date, QStringLiteral("2025-07-04")) << item.title.toStdString();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(titles(first.todayItems()), (QStringList{"pills", "stretch", "standup"}));
    // The standup is last in the list and ended at 10:00, so at 10:30 it is past while still
    // listed.
    EXPECT_TRUE(first.todayItems().last().isPastToday(Clock::now()));
    EXPECT_TRUE(first.upcomingEvents().isEmpty());
    EXPECT_TRUE(first.upcomingTodos().isEmpty());

    // Started again the same day, the application lists them the same way:
    // nothing it remembered decides it.
    model.reset();
    // The reset above destroyed the model that `first` refers to, so only `m` may be used from
    // here on.
    AppViewModel& m = makeModel();
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"pills", "stretch", "standup"}));
    EXPECT_TRUE(m.upcomingEvents().isEmpty());

    // The next day the weekly event is an upcoming one, the daily ones are
    // today's again.
    Clock::setNow(FixedClock::local(QStringLiteral("2025-07-05T08:00:00")));
    // Capturing has to begin before the signal is emitted, since the message is printed while the
    // signal is being handled. The wait below then covers a reload that runs later than the emit.
    testing::internal::CaptureStdout();
    emit systemEvents->dayChanged();
    ASSERT_TRUE(waitUntil([&] { return !m.upcomingEvents().isEmpty(); }));
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout())
                    .contains(QStringLiteral("AppViewModel: day changed \u2014 reloading items\n")));
    EXPECT_EQ(titles(m.upcomingEvents()), QStringList{"standup"});
    // The weekly rule steps seven days, from 4 to 11 July, and leaves today's list. The daily ones
    // step one day to 5 July, which is the new today.
    EXPECT_EQ(repository().fetchItem(weekly.id)->date, QStringLiteral("2025-07-11"));
    EXPECT_EQ(repository().fetchItem(daily.id)->date, QStringLiteral("2025-07-05"));
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"pills", "stretch"}));
    // One message counts three, so the weekly, the timed daily and the untimed daily item were
    // advanced in the same pass.
    EXPECT_TRUE(log.contains(QStringLiteral("Advanced 3 recurring item(s) to next occurrence")));
}

TEST_F(ItemsTest, ARepeatingItemUnderTodayShowsTodaysOccurrence)
{
    // A weekdays standup on a Friday: once its occurrence is over it stays
    // under Today, read as today's (time only, dimmed once past), and keeps
    // its stored day until the day is over.
    const HLVItem standup = add(Type::event, QStringLiteral("standup"), QStringLiteral("2025-07-04"), QStringLiteral("09:15"),
                                R::weekdays, QStringLiteral("09:30"));
    const HLVItem pills = add(Type::reminder, QStringLiteral("pills"), QStringLiteral("2025-07-04"), QStringLiteral("08:30"),
                              R::daily);
    AppViewModel& m = makeModel();
    // One row is a moment and the item looked at then. The same model is used throughout, so the
    // rows have to run in order of time, as they would on a real day.
    struct Case {
        QString now;
        QString title;
        QString storedDay;
        QString time;
        bool past;
    };
    // At 08:00 the standup is 75 minutes away, which adds "in 1h 15m" before its range. At 09:20
    // it is running and the range stands alone. At 09:45 it is past its 09:30 end, and the pills,
    // which have no end, are past their 08:30 start.
    const Case cases[] = {
        {"2025-07-04T08:00:00", "standup", "2025-07-04", QStringLiteral("in 1h 15m \u00B7 9:15 - 9:30 AM"), false},
        {"2025-07-04T09:20:00", "standup", "2025-07-04", "9:15 - 9:30 AM", false},
        {"2025-07-04T09:45:00", "standup", "2025-07-04", "9:15 - 9:30 AM", true},
        {"2025-07-04T09:45:00", "pills", "2025-07-04", "8:30 AM", true},
        {"2025-07-04T23:59:00", "standup", "2025-07-04", "9:15 - 9:30 AM", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.now + QLatin1Char(' ') + c.title).toStdString());
        const QDateTime now = FixedClock::local(c.now);
        // The clock is set before the reload and the same moment is passed to the text and past
        // checks, so the list and what is read from it belong to one instant.
        Clock::setNow(now);
        m.loadItems();
        const auto today = m.todayItems();
        const auto it = std::find_if(today.begin(), today.end(), [&](const HLVItemDisplay& d) { return d.title == c.title; });
        // This must stop the case, because the lines below read through the iterator and the end
        // position holds no item.
        ASSERT_NE(it, today.end());
        EXPECT_EQ(it->rawDate, c.storedDay) << "the record keeps its own day";
        EXPECT_EQ(repository().fetchItem(it->id)->date, c.storedDay);
        EXPECT_EQ(it->relativeTime(now), c.time);
        // An item under Today gets no day text at all; the absence of a value is what tells a view
        // to show the time only.
        EXPECT_EQ(it->relativeDate(now), std::nullopt);
        EXPECT_EQ(it->isPastToday(now), c.past);
    }
    EXPECT_EQ(repository().fetchItem(standup.id)->time, QStringLiteral("09:15"));
    EXPECT_EQ(repository().fetchItem(pills.id)->recurrence, R::daily);
    // The compact list leaves out today's occurrences that are over.
    EXPECT_TRUE(m.nextItems().isEmpty());
}

// Advancing changes the items one after another. If one of them is refused, the changes already
// stored must stand and the lists must show the store as it is, not as the advance meant it to be.
TEST_F(ItemsTest, AnAdvanceStoppedHalfWayListsWhatIsStored)
{
    // Daily from 1 July reaches 4 July by stepping on. The second item, weekly from Wednesday 2
    // July, would be due next on 9 July if the store let it move.
    const HLVItem moves = add(Type::todo, QStringLiteral("moves"), QStringLiteral("2025-07-01"), QStringLiteral("07:00"), R::daily);
    const HLVItem stuck = add(Type::todo, QStringLiteral("stuck"), QStringLiteral("2025-07-02"), QStringLiteral("08:00"), R::weekly);
    // The store refuses to change the second item.
    database->writer().write([](sqlite::Connection& c) {
        // The trigger fires on updates of this one title only, so inserts and the other item's
        // update pass. It is created after both items are stored and before the model, whose first
        // load runs the advance.
        c.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON hlv_items WHEN OLD.title = 'stuck' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    });
    testing::internal::CaptureStdout();
    AppViewModel& m = makeModel();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(printed.contains(QStringLiteral("Failed to advance recurring dates: "))) << qPrintable(printed);
    // The first item keeps its new day although the second one failed, so the failure did not undo
    // what was stored before it.
    EXPECT_EQ(repository().fetchItem(moves.id)->date, QStringLiteral("2025-07-04"));
    EXPECT_EQ(repository().fetchItem(stuck.id)->date, QStringLiteral("2025-07-02"));
    // The moved item is today's; the one left behind is neither overdue
    // (it repeats) nor recurring today (a Wednesday rule on a Friday).
    EXPECT_EQ(titles(m.todayItems()), QStringList{"moves"});
    EXPECT_EQ(m.todayItems().front().rawDate, QStringLiteral("2025-07-04"));
    EXPECT_TRUE(m.upcomingTodos().isEmpty());
}

// The lists are rebuilt in sequence, and a read that fails ends the rebuild at that point. Lists
// already rebuilt show the new state, the rest keep their previous contents and none is emptied.
TEST_F(ItemsTest, AFailedReadKeepsTheListsNotYetRebuilt)
{
    add(Type::todo, QStringLiteral("first"), QStringLiteral("2025-07-04"), QStringLiteral("08:00"));
    HLVItem done{.type = Type::todo, .title = QStringLiteral("done yesterday"), .date = QStringLiteral("2025-07-03")};
    done.status = Status::completed;
    done.completedAt = Clock::now().addDays(-1);
    store(done);
    AppViewModel& m = makeModel();
    ASSERT_EQ(titles(m.doneThisWeek()), QStringList{"done yesterday"});
    add(Type::todo, QStringLiteral("second"), QStringLiteral("2025-07-04"), QStringLiteral("09:00"));
    HLVItem doneToday{.type = Type::todo, .title = QStringLiteral("done today")};
    doneToday.status = Status::completed;
    doneToday.completedAt = Clock::now();
    store(doneToday);

    // Only the completions cannot be read: the lists before them are rebuilt,
    // the done list keeps what it held.
    database->writer().write([](sqlite::Connection& c) {
        c.execute(QStringLiteral("ALTER TABLE hlv_items RENAME COLUMN completedAt TO finishedAt"));
    });
    testing::internal::CaptureStdout();
    m.loadItems();
    QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The message comes first in the output, so the advance before it did not fail: it does
    // without the renamed column.
    EXPECT_TRUE(printed.startsWith(QStringLiteral("Failed to load items: "))) << qPrintable(printed);
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"first", "second"}));
    // "done today" is in the store but missing here, which shows that the done list was left alone
    // and not rebuilt in part.
    EXPECT_EQ(titles(m.doneThisWeek()), QStringList{"done yesterday"});

    // Nothing can be read: no list changes.
    database->writer().write([](sqlite::Connection& c) { c.execute(QStringLiteral("DROP TABLE hlv_items")); });
    testing::internal::CaptureStdout();
    m.loadItems();
    printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // With the table gone the advance fails as well, yet loading is still tried, so both messages
    // appear. The line break expected before the second one puts it on a line of its own.
    EXPECT_TRUE(printed.contains(QStringLiteral("Failed to advance recurring dates: "))) << qPrintable(printed);
    EXPECT_TRUE(printed.contains(QStringLiteral("\nFailed to load items: "))) << qPrintable(printed);
    EXPECT_EQ(titles(m.todayItems()), (QStringList{"first", "second"}));
    EXPECT_EQ(titles(m.doneThisWeek()), QStringList{"done yesterday"});
}

// Two kinds of entry meet in this list: completed items, chosen by the moment of completion, and
// past events, chosen by their day without ever being marked completed.
TEST_F(ItemsTest, DoneThisWeekHoldsSevenDaysOfCompletionsAndPastEvents)
{
    // 27 June is exactly seven days before 4 July and still counts; 26 June is the first day
    // outside.
    add(Type::event, QStringLiteral("a week ago"), QStringLiteral("2025-06-27"));
    add(Type::event, QStringLiteral("eight days ago"), QStringLiteral("2025-06-26"));
    add(Type::event, QStringLiteral("today"), QStringLiteral("2025-07-04"), QStringLiteral("12:00"));
    HLVItem late{.type = Type::todo, .title = QStringLiteral("too long ago"), .date = QStringLiteral("2025-07-02")};
    late.status = Status::completed;
    // Seven days of 86400 seconds and one more minute, just beyond the window. Its date, 2 July,
    // lies within the week, so this shows that the completion moment decides and not the date.
    late.completedAt = Clock::now().addSecs(-7 * 86400 - 60);
    store(late);
    HLVItem undated{.type = Type::todo, .title = QStringLiteral("undated done")};
    undated.status = Status::completed;
    undated.completedAt = Clock::now();
    store(undated);
    HLVItem dated{.type = Type::todo, .title = QStringLiteral("dated done"), .date = QStringLiteral("2025-07-01")};
    dated.status = Status::completed;
    dated.completedAt = Clock::now().addDays(-1);
    store(dated);
    AppViewModel& m = makeModel();
    // Sorted by the item's own date, newest first: 1 July, then 27 June. The undated item comes
    // last although it was completed most recently.
    EXPECT_EQ(titles(m.doneThisWeek()), (QStringList{"dated done", "a week ago", "undated done"}));
    EXPECT_EQ(titles(m.todayItems()), QStringList{"today"});
}

// The list is at most three long and is worked out from the clock when it is asked for. An item
// without an end is over at its start, one with an end only when that has passed.
TEST_F(ItemsTest, NextItemsSkipWhatIsOverAndKeepANightEventUntilItEnds)
{
    Clock::setNow(FixedClock::local(QStringLiteral("2025-07-04T10:00:00")));
    add(Type::todo, QStringLiteral("todo at nine"), QStringLiteral("2025-07-04"), QStringLiteral("09:00"));
    add(Type::event, QStringLiteral("meeting"), QStringLiteral("2025-07-04"), QStringLiteral("09:00"), std::nullopt,
        QStringLiteral("11:00"));
    // An end earlier than the start means the next day, so this runs from 23:00 on 4 July to 01:00
    // on 5 July. Taken as the same day, the event would count as over before it began.
    add(Type::event, QStringLiteral("night shift"), QStringLiteral("2025-07-04"), QStringLiteral("23:00"), std::nullopt,
        QStringLiteral("01:00"));
    add(Type::todo, QStringLiteral("u1"), QStringLiteral("2025-07-05"));
    add(Type::event, QStringLiteral("u2"), QStringLiteral("2025-07-06"));
    add(Type::reminder, QStringLiteral("u3"), QStringLiteral("2025-07-07"), QStringLiteral("08:00"));
    AppViewModel& m = makeModel();
    EXPECT_EQ(titles(m.nextItems()), (QStringList{"meeting", "night shift", "u1"}));
    // The two ends lie in different halves of the day, so each carries its own mark; the meeting
    // below shares one. Full hours are written without minutes, and thirteen hours ahead there is
    // no countdown.
    EXPECT_EQ(m.nextItems()[1].relativeTime(Clock::now()), QStringLiteral("11 PM - 1 AM"));
    EXPECT_EQ(m.nextItems()[0].relativeTime(Clock::now()), QStringLiteral("9 - 11 AM"));

    // At 23:30 the night event is running and still among the next items.
    Clock::setNow(FixedClock::local(QStringLiteral("2025-07-04T23:30:00")));
    // No reload came before this: only the clock moved. The meeting drops out, and u2 moves up to
    // fill the third place.
    EXPECT_EQ(titles(m.nextItems()), (QStringList{"night shift", "u1", "u2"}));
}

TEST_F(ItemsTest, ExpiredItemsArePurgedWithTheirCalendarEntriesAtStartUp)
{
    auto sync = calendar();
    const QDateTime now = Clock::now();
    HLVItem oldTodo{.type = Type::todo, .title = QStringLiteral("done long ago")};
    oldTodo.status = Status::completed;
    oldTodo.completedAt = now.addDays(-31);
    // The entry is written first and its identifier put on the record before storing. Without that
    // link the clean-up would have no entry to remove for this item.
    oldTodo.ekReminderIdentifier = sync->syncReminder(oldTodo);
    store(oldTodo);
    HLVItem recentTodo{.type = Type::todo, .title = QStringLiteral("done lately")};
    recentTodo.status = Status::completed;
    recentTodo.completedAt = now.addDays(-29);
    store(recentTodo);
    // The event's day is still ahead, on 1 August, so its date cannot make it expire. It goes
    // because the cancellation is 31 days old.
    HLVItem cancelled{.type = Type::event, .title = QStringLiteral("called off"), .date = QStringLiteral("2025-08-01")};
    cancelled.status = Status::cancelled;
    cancelled.updatedAt = now.addDays(-31);
    store(cancelled);
    // 3 June is 31 days before 4 July and expires, while 4 June, used below, is exactly 30 days
    // back and stays.
    HLVItem pastEvent{.type = Type::event, .title = QStringLiteral("old party"), .date = QStringLiteral("2025-06-03")};
    pastEvent.ekEventIdentifier = sync->syncEvent(pastEvent);
    store(pastEvent);
    add(Type::event, QStringLiteral("on the cut-off day"), QStringLiteral("2025-06-04"));
    // Its first day is older than the limit, but it repeats, so it has occurrences to come and
    // must not be purged.
    add(Type::event, QStringLiteral("weekly"), QStringLiteral("2025-05-25"), std::nullopt, R::weekly);
    ASSERT_EQ(reminderFiles().size(), 1);
    ASSERT_EQ(eventFiles().size(), 1);

    PipelineLog log;
    makeModel();
    // Each goes after its entries, which change on a worker.
    EXPECT_TRUE(waitUntil([&] { return !repository().fetchItem(oldTodo.id) && !repository().fetchItem(pastEvent.id); }));
    EXPECT_FALSE(repository().fetchItem(oldTodo.id));
    EXPECT_TRUE(repository().fetchItem(recentTodo.id));
    EXPECT_FALSE(repository().fetchItem(cancelled.id));
    EXPECT_FALSE(repository().fetchItem(pastEvent.id));
    QStringList left;
    for (const HLVItem& item : allItems())
        left << item.title;
    left.sort();
    EXPECT_EQ(left, (QStringList{"on the cut-off day", "weekly"}));
    EXPECT_TRUE(reminderFiles().isEmpty());
    EXPECT_TRUE(eventFiles().isEmpty());
    // A single message gives the total of three, though two of the items had to wait for their
    // entries and the cancelled one had none.
    EXPECT_EQ(log.lines().count(QStringLiteral("TTL cleanup: purged 3 expired items")), 1);

    // Nothing expired: no message on wake, the lists rebuilt once.
    testing::internal::CaptureStdout();
    QSignalSpy rebuilt(model.get(), &AppViewModel::todayItemsChanged);
    emit systemEvents->didWake();
    ASSERT_TRUE(waitUntil([&] { return rebuilt.count() == 1; }));
    // Reaching a count of one does not rule out a second rebuild just behind it. The extra wait
    // gives that one time to show before the count is checked again.
    settle();
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout())
                    .contains(QStringLiteral("AppViewModel: wake from sleep \u2014 reloading items\n")));
    EXPECT_EQ(log.lines().count(QStringLiteral("TTL cleanup: purged 3 expired items")), 1);
}

TEST_F(ItemsTest, CompletingAndDeletingReachTheCalendarFolders)
{
    auto sync = calendar();
    HLVItem todo{.type = Type::todo, .title = QStringLiteral("taxes"), .date = QStringLiteral("2025-07-04")};
    // Both entries are written before the model exists and their identifiers are stored with the
    // items, so the actions below work on items that are already synced.
    todo.ekReminderIdentifier = sync->syncReminder(todo);
    store(todo);
    HLVItem series{.type = Type::event, .title = QStringLiteral("yoga"), .date = QStringLiteral("2025-07-04"),
                   .time = QStringLiteral("18:00")};
    series.recurrence = R::weekly;
    series.ekEventIdentifier = sync->syncEvent(series);
    store(series);
    AppViewModel& m = makeModel();

    m.completeItem(todo.id);
    EXPECT_EQ(repository().fetchItem(todo.id)->status, Status::completed);
    EXPECT_EQ(ids(m.doneThisWeek()), QStringList{todo.id});
    // The todo in the folder follows on a worker.
    const QString todoPath = calendarRoot + QStringLiteral("/reminders/") + *todo.ekReminderIdentifier + QStringLiteral(".ics");
    // The file is opened afresh at each try, because the worker changes it in the meantime. A
    // moment at which it cannot be opened counts as not yet and does not fail the test.
    EXPECT_TRUE(waitUntil([&] {
        QFile todoFile(todoPath);
        return todoFile.open(QIODevice::ReadOnly) && todoFile.readAll().contains("STATUS:COMPLETED");
    }));

    m.deleteItem(series.id);
    // Off the lists at once; stored until its entry is gone.
    EXPECT_TRUE(m.todayItems().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !repository().fetchItem(series.id); }));
    EXPECT_TRUE(eventFiles().isEmpty()); // the whole series
    EXPECT_TRUE(m.todayItems().isEmpty());

    // Unknown ids still reach the store and rebuild the lists.
    QSignalSpy rebuilt(&m, &AppViewModel::todayItemsChanged);
    m.completeItem(QStringLiteral("missing"));
    m.deleteItem(QStringLiteral("missing"));
    // One rebuild for each call, and both have happened by the time the calls return; nothing is
    // waited for.
    EXPECT_EQ(rebuilt.count(), 2);
}

// The duration is derived from start and end at each edit, and the three edits take the three
// paths: both times given, an end only, and a start only.
TEST_F(ItemsTest, EditingStoresTimesDurationAndRecurrence)
{
    // With syncing off the edits stop at the store, so the results can be read right after each
    // call.
    Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
    const HLVItem item = add(Type::event, QStringLiteral("review"), QStringLiteral("2025-07-05"), QStringLiteral("09:00"),
                             std::nullopt, QStringLiteral("10:00"));
    AppViewModel& m = makeModel();
    // 22:00 to 01:00 runs past midnight and gives 3h. The blanks around the title are kept, unlike
    // in addItemManually(), which trims them.
    m.updateItem(item.id, QStringLiteral(" review "), QStringLiteral("2025-07-05"), QStringLiteral("22:00"),
                 QStringLiteral("01:00"), QStringLiteral("weekly"));
    HLVItem stored = *repository().fetchItem(item.id);
    EXPECT_EQ(stored.title, QStringLiteral(" review "));
    EXPECT_EQ(stored.duration, QStringLiteral("3h"));
    EXPECT_EQ(stored.recurrence, R::weekly);
    // "fortnightly" is no recurrence the application knows. It clears the weekly rule instead of
    // leaving it in place.
    m.updateItem(item.id, QStringLiteral("review"), QStringLiteral("2025-07-05"), std::nullopt, QStringLiteral("01:00"),
                 QStringLiteral("fortnightly"));
    stored = *repository().fetchItem(item.id);
    EXPECT_EQ(stored.duration, QStringLiteral("3h")); // an end without a start keeps it
    EXPECT_FALSE(stored.recurrence);
    m.updateItem(item.id, QStringLiteral("review"), QStringLiteral("2025-07-05"), QStringLiteral("09:00"), std::nullopt,
                 std::nullopt);
    // A start without an end says that no length is known, so the 3h kept by the previous edit is
    // dropped here.
    EXPECT_FALSE(repository().fetchItem(item.id)->duration);
    EXPECT_EQ(titles(m.upcomingEvents()), QStringList{"review"});
    // An id the store does not hold: nothing.
    m.updateItem(QStringLiteral("missing"), QStringLiteral("x"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(allItems().size(), 1u);
}

TEST_F(ItemsTest, DurationRunsPastMidnight)
{
    // An end at or before the start belongs to the next day, so 10:00 to 10:00 is a full 24h and
    // 10:30 to 10:00 is 23h30m. A time without a colon or with letters for the hour gives no
    // duration at all.
    const std::vector<std::tuple<QString, QString, std::optional<QString>>> cases = {
        {"09:00", "11:00", "2h"},  {"09:00", "10:30", "1h30m"},   {"09:00", "09:45", "45m"},
        {"23:00", "01:00", "2h"},  {"10:00", "10:00", "24h"},     {"10:30", "10:00", "23h30m"},
        {"23:30", "00:15", "45m"}, {"9", "10:00", std::nullopt}, {"ab:00", "10:00", std::nullopt},
    };
    for (const auto& [start, end, expected] : cases)
        EXPECT_EQ(AppViewModel::computeDuration(start, end), expected) << start.toStdString() << "-" << end.toStdString();
}

// Subtracting clock times is off by an hour across a clock change. Given a date, the duration
// counts elapsed time instead, which the table checks on both change days and on days without one.
TEST_F(ItemsTest, DurationOnADayTheClocksChangeCountsTheHoursThatPass)
{
    // New York: 2:00 becomes 3:00 on 14 March 2027, 2:00 becomes 1:00 on
    // 7 November 2027.
    const std::vector<std::tuple<QString, QString, QString, std::optional<QString>>> cases = {
        {"2027-03-14", "01:30", "03:30", "1h"},    {"2027-03-14", "01:00", "03:00", "1h"},
        {"2027-03-14", "01:30", "02:30", "1h"},    {"2027-03-14", "09:00", "10:30", "1h30m"},
        {"2027-03-13", "23:00", "03:00", "3h"},    {"2027-11-07", "01:30", "02:30", "1h"},
        {"2027-11-07", "00:30", "03:00", "3h30m"}, {"2027-07-04", "23:00", "01:00", "2h"},
        {"2027-07-04", "10:00", "10:00", "24h"},   {"not a day", "09:00", "10:00", "1h"},
        {"2027-03-14", "9", "10:00", std::nullopt},
    };
    // From 01:30 to 03:30 in March is 1h, as the hour from two to three is skipped. 02:30 does not
    // exist that day and is read as 03:30, again 1h. From 23:00 the evening before to 03:00 is 3h.
    // In November 00:30 to 03:00 is 3h30m, and 01:30 to 02:30 is 1h because the later 01:30 is
    // taken. An unreadable date falls back to the plain clock difference.
    for (const auto& [date, start, end, expected] : cases)
        EXPECT_EQ(AppViewModel::computeDuration(start, end, date), expected)
            << date.toStdString() << " " << start.toStdString() << "-" << end.toStdString();

    AppViewModel& m = makeModel();
    m.addItemManually(QStringLiteral("event"), QStringLiteral("Night shift"), QStringLiteral("2027-03-14"),
                      QStringLiteral("01:30"), QStringLiteral("03:30"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return allItems().size() == 1; }));
    // By the clock this shift takes two hours. The stored 1h shows that adding by hand passes the
    // date on to the calculation.
    EXPECT_EQ(allItems().front().duration, QStringLiteral("1h"));
}

// The card shows what the last command saved, and its entries are matched to stored items through
// the list of saved ids. Editing one of those items has to reach its card entry too, or the card
// would show old values.
TEST_F(ItemsTest, EditingAnItemOfTheLastCommandPatchesItsCardEntryAndDiscardRemovesThem)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"items":[{"type":"todo","title":"A"},{"type":"todo","title":"B"},{"type":"todo","title":"C"}]})"));
    type(QStringLiteral("a and b and c"));
    const QStringList saved = m.lastSavedItemIds();
    ASSERT_EQ(saved.size(), 3);
    ASSERT_EQ(reminderFiles().size(), 3);
    // The saved ids stand in the order of the command's items, so the id at position 1 belongs to
    // "B" and only the card entry at position 1 may change.
    m.updateItem(saved[1], QStringLiteral("B2"), QStringLiteral("2025-07-06"), QStringLiteral("08:00"), std::nullopt,
                 QString());
    const auto card = m.lastProcessedResult();
    ASSERT_TRUE(card && card->items);
    EXPECT_EQ((*card->items)[0].title, QStringLiteral("A"));
    EXPECT_EQ((*card->items)[1].title, QStringLiteral("B2"));
    EXPECT_EQ((*card->items)[1].recurrence, QString());
    EXPECT_EQ((*card->items)[2].title, QStringLiteral("C"));

    // An item the command did not save leaves the card alone.
    const HLVItem other = add(Type::todo, QStringLiteral("other"));
    m.updateItem(other.id, QStringLiteral("other2"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ((*m.lastProcessedResult()->items)[1].title, QStringLiteral("B2"));
    settle();

    // Discard deletes the command's items with their reminders and clears its card.
    m.discardLastItems();
    EXPECT_TRUE(m.lastSavedItemIds().isEmpty());
    EXPECT_FALSE(m.lastProcessedResult() || m.lastIntent() || m.lastInputTime());
    EXPECT_EQ(m.lastTranscription(), QString());
    // Each item goes once its reminder is gone from the folder.
    EXPECT_TRUE(waitUntil([&] {
        return std::none_of(saved.begin(), saved.end(), [&](const QString& id) { return repository().fetchItem(id); })
            && reminderFiles().size() == 1; // the other item's
    }));
    for (const QString& id : saved)
        EXPECT_FALSE(repository().fetchItem(id));
    EXPECT_EQ(reminderFiles().size(), 1);
}

// The repeat rule is part of the calendar entry. Dropping it makes a new entry with a new
// identifier, and the old one, with its later occurrences, has to go completely.
TEST_F(ItemsTest, DroppingTheRecurrenceOfASyncedEventReplacesTheWholeSeries)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"type":"event","title":"Yoga","date_raw":"tomorrow","time_raw":"6pm","recurrence":"weekly"})"));
    type(QStringLiteral("yoga every week from tomorrow at 6pm"));
    const QString id = m.lastSavedItemIds().value(0);
    const HLVItem before = *repository().fetchItem(id);
    ASSERT_TRUE(before.ekEventIdentifier);
    ASSERT_EQ(before.recurrence, R::weekly);
    ASSERT_TRUE(eventText(*before.ekEventIdentifier).contains(QStringLiteral("RRULE:FREQ=WEEKLY")));

    m.updateItem(id, QStringLiteral("Yoga"), QStringLiteral("2025-07-05"), QStringLiteral("18:00"), std::nullopt, std::nullopt);
    // A changed identifier marks the moment when the new entry is linked. Just having an
    // identifier would prove nothing, since the item keeps the old one until then.
    ASSERT_TRUE(waitUntil([&] {
        const auto now = repository().fetchItem(id);
        return now->ekEventIdentifier && now->ekEventIdentifier != before.ekEventIdentifier;
    }));
    const HLVItem after = *repository().fetchItem(id);
    EXPECT_FALSE(after.recurrence);
    // The old series goes on a worker once the new entry is linked.
    EXPECT_TRUE(waitUntil([&] { return eventFiles() == QStringList{*after.ekEventIdentifier + QStringLiteral(".ics")}; }));
    // The same comparison as in the wait, repeated because a failure here prints both lists of
    // names, where the wait can only report that it ran out of time.
    EXPECT_EQ(eventFiles(), QStringList{*after.ekEventIdentifier + QStringLiteral(".ics")});
    EXPECT_FALSE(eventText(*after.ekEventIdentifier).contains(QStringLiteral("RRULE:FREQ=WEEKLY")));
}

TEST_F(ItemsTest, AddingByHandBuildsTheItem)
{
    Settings::instance().setValue(QStringLiteral("syncToCalendar"), false);
    AppViewModel& m = makeModel();
    m.addItemManually(QStringLiteral("Todo"), QStringLiteral("  late show "), QStringLiteral("2025-07-04"),
                      QStringLiteral("23:30"), QStringLiteral("00:15"), QStringLiteral("daily"));
    ASSERT_TRUE(waitUntil([&] { return m.pipelineState().isDone(); }));
    EXPECT_EQ(m.pipelineState(), PipelineState::done(QStringLiteral("Saved event: late show")));
    const HLVItem item = allItems().front();
    EXPECT_EQ(item.type, Type::event); // the type word is compared exactly
    EXPECT_EQ(item.duration, QStringLiteral("45m"));
    EXPECT_EQ(item.recurrence, R::daily);
    EXPECT_EQ(item.originalInput, QStringLiteral("[manual]"));
    EXPECT_FALSE(item.transcriptionConfidence);
    EXPECT_EQ(titles(m.todayItems()), QStringList{"late show"});

    // A title of nothing but white space is empty once trimmed, and no item is made. There is no
    // result to wait for, so the test settles and counts the items again.
    m.addItemManually(QStringLiteral("todo"), QStringLiteral(" \n "), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(allItems().size(), 1u);
}

// The model keeps no panel of its own and hands each call on to the one it was given. Without one
// the calls must do nothing, the visible state included.
TEST_F(ItemsTest, TheOverlayIsWorkedThroughItsPanel)
{
    AppViewModel& m = makeModel();
    m.setOverlay(nullptr);
    m.toggleOverlay(); // no panel yet: nothing to work, nothing shown
    EXPECT_FALSE(m.showOverlay());
    m.setOverlay(&overlay);
    // The spy starts after the panel is set, so the three changes counted at the end are the two
    // toggles and the reset.
    QSignalSpy changes(&m, &AppViewModel::objectWillChange);
    EXPECT_FALSE(m.showOverlay());
    m.toggleOverlay();
    EXPECT_TRUE(m.showOverlay());
    m.toggleOverlay();
    EXPECT_FALSE(m.showOverlay());
    m.resetOverlayPosition();
    EXPECT_EQ(overlay.calls, (QStringList{"toggle", "toggle", "resetPosition"}));
    EXPECT_EQ(changes.count(), 3);
}

// An edit writes the new entry, links it and then removes the old one. When that last step fails
// the link must not be turned back, since the old entry no longer matches the item.
TEST_F(ItemsTest, AnEditWhoseOldEntryCannotBeRemovedKeepsTheNewEntry)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"type":"event","title":"Yoga","date_raw":"tomorrow","time_raw":"6pm","recurrence":"weekly"})"));
    type(QStringLiteral("yoga every week from tomorrow at 6pm"));
    const QString id = m.lastSavedItemIds().value(0);
    const HLVItem before = *repository().fetchItem(id);
    ASSERT_TRUE(before.ekEventIdentifier);
    // Another program added a line Kestrin cannot read: the file may not be
    // changed, so the old entry cannot be removed.
    const QString path = calendarRoot + QStringLiteral("/calendar/") + *before.ekEventIdentifier + QStringLiteral(".ics");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // The added line has no name followed by a colon, which an iCalendar content line needs. It
    // goes in before the end of the event and so belongs to the event itself.
    text.replace("END:VEVENT", "see the folder on the desk\r\nEND:VEVENT");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    testing::internal::CaptureStdout();
    m.updateItem(id, QStringLiteral("Yoga"), QStringLiteral("2025-07-05"), QStringLiteral("19:00"), std::nullopt, std::nullopt);
    settle(100);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(QStringLiteral("Failed to remove calendar entry: "))) << out.toStdString();
    const HLVItem after = *repository().fetchItem(id);
    EXPECT_EQ(after.time, QStringLiteral("19:00"));
    // The new entry, the only one that says what the item says, stays the
    // item's; the old one is left as it is and written down, to be removed
    // at a start once it can be.
    ASSERT_TRUE(after.ekEventIdentifier);
    EXPECT_NE(after.ekEventIdentifier, before.ekEventIdentifier);
    QStringList both{*before.ekEventIdentifier + QStringLiteral(".ics"), *after.ekEventIdentifier + QStringLiteral(".ics")};
    both.sort();
    EXPECT_EQ(eventFiles(), both);
    // The failed removal is kept in the store and so outlives the running model. It names the old
    // entry only, and deletesItem is false because the item itself lives on.
    std::vector<PendingRemoval> pending = repository().fetchPendingRemovals();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].identifier, *before.ekEventIdentifier);
    EXPECT_FALSE(pending[0].deletesItem);
    // No warning is shown: the item's own entry is up to date, and only a leftover remains to be
    // cleared away.
    EXPECT_FALSE(m.syncWarning());
}

// The reverse failure: the new entry cannot be written, so there is nothing to link and the old
// entry must stay. The edit itself is stored all the same, and the user is told that the calendar
// did not follow.
TEST_F(ItemsTest, AnEditWhoseNewEntryCannotBeWrittenKeepsTheOldOne)
{
    AppViewModel& m = makeModel();
    loadLLM();
    reply(QStringLiteral(R"({"type":"event","title":"Yoga","date_raw":"tomorrow","time_raw":"6pm","recurrence":"weekly"})"));
    type(QStringLiteral("yoga every week from tomorrow at 6pm"));
    const QString id = m.lastSavedItemIds().value(0);
    const HLVItem before = *repository().fetchItem(id);
    ASSERT_TRUE(before.ekEventIdentifier);
    const QString folder = calendarRoot + QStringLiteral("/calendar");
    // From here the folder accepts no new file and gives none up, so the write of the new entry
    // fails. A system where the flag cannot be set has no way to produce this failure, and the
    // case is skipped.
    if (!setImmutable(folder, true))
        KESTRIN_SKIP_UNSUPPORTED() << "the file system cannot make a folder immutable";

    testing::internal::CaptureStdout();
    m.updateItem(id, QStringLiteral("Yoga"), QStringLiteral("2025-07-05"), QStringLiteral("19:00"), std::nullopt, std::nullopt);
    settle(100);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The flag is cleared after the wait, so that the write is tried while the folder is locked,
    // and before the checks, since an assertion that ends the test early would otherwise leave a
    // folder that cannot be removed.
    setImmutable(folder, false);
    EXPECT_TRUE(out.contains(QStringLiteral("Sync error: "))) << out.toStdString();
    const HLVItem after = *repository().fetchItem(id);
    EXPECT_EQ(after.time, QStringLiteral("19:00"));
    EXPECT_EQ(after.ekEventIdentifier, before.ekEventIdentifier);
    EXPECT_EQ(eventFiles(), QStringList{*before.ekEventIdentifier + QStringLiteral(".ics")});
    ASSERT_TRUE(m.syncWarning());
    EXPECT_TRUE(m.syncWarning()->startsWith(QStringLiteral("Sync failed: "))) << m.syncWarning()->toStdString();
}

// One unreadable row must not cost the user the other items of the day, and it must not be changed
// or deleted on the way.
TEST_F(ItemsTest, AStoredRowThisVersionCannotReadHidesOnlyItself)
{
    const HLVItem lunch = add(Type::event, QStringLiteral("Lunch"), QStringLiteral("2025-07-04"), QStringLiteral("12:00"));
    const HLVItem bins = add(Type::reminder, QStringLiteral("Bins"), QStringLiteral("2025-07-04"), QStringLiteral("18:00"), R::weekly);
    const HLVItem milk = add(Type::todo, QStringLiteral("Buy milk"), QStringLiteral("2025-07-04"));
    database->writer().write([&](sqlite::Connection& c) {
        // Written past the model, because the recurrence type has no such value and an item could
        // not be stored with it.
        c.execute(QStringLiteral("UPDATE hlv_items SET recurrence = 'fortnightly' WHERE id = ?"), {bins.id});
    });
    testing::internal::CaptureStdout();
    AppViewModel& m = makeModel();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The message is expected exactly once for the row, although one load fills several lists.
    EXPECT_EQ(out.count(QStringLiteral("Skipped stored item ") + bins.id), 1) << out.toStdString();
    QStringList shown = ids(m.todayItems());
    shown.sort();
    QStringList expected{lunch.id, milk.id};
    expected.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(m.upcomingReminders().isEmpty());
    // Still stored as it was: a later version can read it again.
    EXPECT_EQ(database->reader().read([&](sqlite::Connection& c) {
        return c.fetchValue(QStringLiteral("SELECT recurrence FROM hlv_items WHERE id = ?"), {bins.id});
    }), sqlite::DatabaseValue(QStringLiteral("fortnightly")));
}

namespace {

// The desktop's calendar service stood in for by a folder store whose writes
// wait at a gate until the test opens it, as a slow service keeps them. It
// notes the changes it is asked for, in order, and every call made on the
// interface thread (where none belongs: such a call is not held, so that a
// fault shows as a failure rather than a hang).
struct WriteGate {
    // Guards the other members, which workers and the test's thread share. The accessors below
    // hand out copies made under it.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // The number of calls parked at the gate at this moment. It falls again as they pass, so it
    // has to be read while the gate is closed.
    int waiting = 0;
    // A change is noted when it gets past the gate, not when it arrives, so a held one is missing
    // here until the gate opens.
    QStringList changes;
    QStringList onInterfaceThread;
    // Makes removals and completions fail with an error once they are past the gate. Saves are
    // exempt, so entries can still be created while it is set.
    bool refuse = false;

    int held()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    // The value changes under the lock, as a worker between checking the gate and falling asleep
    // could otherwise miss the signal. The signal is sent after the lock is released, so that
    // woken workers need not queue behind it.
    void setOpen(bool value)
    {
        {
            std::lock_guard lock(mutex);
            open = value;
        }
        changed.notify_all();
    }
    QStringList changesSoFar()
    {
        std::lock_guard lock(mutex);
        return changes;
    }
    QStringList callsOnInterfaceThread()
    {
        std::lock_guard lock(mutex);
        return onInterfaceThread;
    }
    // Clears the notes only. Whether the gate is open, who is waiting and whether changes are
    // refused stay as they are, so it can be called at any stage of a case.
    void forget()
    {
        std::lock_guard lock(mutex);
        changes.clear();
        onInterfaceThread.clear();
    }
};

// Each change first passes hold() and then runs in the real folder store, so what lands on disk is
// genuine and only its moment is controlled. Stores share one gate through a shared pointer, so a
// store that outlives the model still has it.
class GatedDesktopStore : public CalendarStore {
public:
    GatedDesktopStore(QString root, std::shared_ptr<WriteGate> gate) : CalendarStore(std::move(root)), m_gate(std::move(gate)) {}
    QString saveEvent(const CalendarEvent& event, const CalendarCollection& collection, CalendarSpan span) const override
    {
        hold(QStringLiteral("saveEvent"));
        return CalendarStore::saveEvent(event, collection, span);
    }
    QString saveReminder(const CalendarReminder& reminder, const CalendarCollection& collection) const override
    {
        hold(QStringLiteral("saveReminder"));
        return CalendarStore::saveReminder(reminder, collection);
    }
    // Reads are noted but never held: a worker must be able to look an entry up while the gate is
    // closed, or it would not get as far as the change under test.
    std::optional<StoredEvent> event(const QString& identifier) const override
    {
        note(QStringLiteral("event"));
        return CalendarStore::event(identifier);
    }
    std::optional<StoredReminder> reminder(const QString& identifier) const override
    {
        note(QStringLiteral("reminder"));
        return CalendarStore::reminder(identifier);
    }
    void removeEvent(const StoredEvent& event, CalendarSpan span) const override
    {
        hold(QStringLiteral("removeEvent"));
        CalendarStore::removeEvent(event, span);
    }
    void completeReminder(const StoredReminder& reminder, const QDateTime& completedAt) const override
    {
        hold(QStringLiteral("completeReminder"));
        CalendarStore::completeReminder(reminder, completedAt);
    }
    void removeReminder(const StoredReminder& reminder) const override
    {
        hold(QStringLiteral("removeReminder"));
        CalendarStore::removeReminder(reminder);
    }

private:
    // The interface thread is the one the application object lives in, here the thread that runs
    // the tests.
    static bool onInterfaceThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    void note(const QString& call) const
    {
        if (!onInterfaceThread())
            return;
        std::lock_guard lock(m_gate->mutex);
        m_gate->onInterfaceThread << call;
    }
    void hold(const QString& change) const
    {
        // The lock has to be one that the wait can release; holding it while parked would keep the
        // test from reading the counts or opening the gate.
        std::unique_lock lock(m_gate->mutex);
        if (onInterfaceThread()) {
            m_gate->onInterfaceThread << change;
        } else {
            ++m_gate->waiting;
            // The condition is checked before sleeping and after each wake-up, so an open gate is
            // passed at once and a stray wake-up lets nothing through.
            m_gate->changed.wait(lock, [this] { return m_gate->open; });
            --m_gate->waiting;
        }
        m_gate->changes << change;
        // The refused change has been noted but not carried out: the error leaves before the
        // folder store is called, so the entry on disk is untouched.
        if (m_gate->refuse && !change.startsWith(QLatin1String("save")))
            throw CalendarStoreError(QStringLiteral("the service refused the change"));
    }
    std::shared_ptr<WriteGate> m_gate;
};

class SlowCalendarTest : public ItemsTest {
protected:
    void TearDown() override
    {
        gate->setOpen(true); // no worker stays parked behind a failed case
        ItemsTest::TearDown();
    }

    // With `desktopService` false there is no desktop store and the gate
    // stands before the folders.
    AppViewModel& start(bool desktopService = true)
    {
        // This first model is replaced at the end by one whose calendar goes through the gate. The
        // fixture's services() can then be taken over with just that one factory exchanged.
        makeModel();
        grantCalendar(true, true);
        // The default collections are made through a plain store beforehand, so the desktop store
        // has somewhere to put events and reminders and the gate sees none of this preparation.
        CalendarStore(desktopRoot).createDefaultEventCollection();
        CalendarStore(desktopRoot).createDefaultReminderCollection();
        AppViewModelServices s = services();
        const QString root = calendarRoot;
        // The paths and the gate are captured by value, so stores made later do not depend on
        // these locals. Without a desktop service the second factory is left out and the gated
        // store takes the folders' place; with one, the folders stay ungated.
        s.makeCalendarSync = [this, root, desktop = desktopRoot, g = gate, desktopService] {
            if (!desktopService)
                return std::make_unique<CalendarSyncManager>(
                    *permissions, [root, g] { return std::make_shared<GatedDesktopStore>(root, g); });
            return std::make_unique<CalendarSyncManager>(
                *permissions, [root] { return std::make_shared<CalendarStore>(root); },
                [desktop, g]() -> std::shared_ptr<CalendarStore> { return std::make_shared<GatedDesktopStore>(desktop, g); });
        };
        model = std::make_unique<AppViewModel>(s);
        return *model;
    }

    // Starts the item's calendar write and leaves it held at the gate.
    void holdWriteOf(AppViewModel& m)
    {
        // The gate closes before the sync starts, or the write could slip through. Waiting for
        // exactly one held call means that this item must be the only one without an entry when
        // the helper is used.
        gate->setOpen(false);
        m.bulkSyncUnsyncedItems();
        ASSERT_TRUE(waitUntil([this] { return gate->held() == 1; }));
    }

    QStringList desktopFiles(const QString& collection) const
    {
        return QDir(desktopRoot + u'/' + collection).entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
    }
    // An item's identifier for a desktop entry carries a prefix that the store's own file names do
    // not have. It is cut off by length without being checked, so this suits desktop identifiers
    // only; without an identifier the result is empty.
    static QString inStore(const std::optional<QString>& identifier)
    {
        return identifier ? identifier->mid(CalendarSyncManager::desktopIdentifierPrefix.size()) : QString();
    }

    // Shared with the stores, so a worker that finishes after the model is gone still finds it.
    std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
    QString desktopRoot = dir.filePath(QStringLiteral("desktop"));
};

TEST_F(SlowCalendarTest, ActionsOnAnItemWaitForItsCalendarWrite)
{
    AppViewModel& m = start();
    // A plain store on the same folder, outside the gate: the test can look at the entries while
    // writes are held, and its own reads are not noted as calls on the interface thread.
    const CalendarStore desktop(desktopRoot);

    // Deleted while its entry is being written: the entry goes with it.
    const HLVItem party = add(Type::event, QStringLiteral("party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    holdWriteOf(m);
    m.deleteItem(party.id);
    EXPECT_TRUE(repository().fetchItem(party.id)); // not before the write is over
    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return !repository().fetchItem(party.id) && !m.isBulkSyncRunning(); }));
    EXPECT_TRUE(desktopFiles(QStringLiteral("calendar")).isEmpty());

    // Completed while its entry is being written: the identifier is kept and
    // the entry is completed too.
    const HLVItem taxes = add(Type::todo, QStringLiteral("taxes"), QStringLiteral("2025-07-06"));
    holdWriteOf(m);
    m.completeItem(taxes.id);
    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return repository().fetchItem(taxes.id)->status == Status::completed; }));
    const std::optional<QString> taxesEntry = repository().fetchItem(taxes.id)->ekReminderIdentifier;
    ASSERT_TRUE(taxesEntry);
    EXPECT_EQ(desktopFiles(QStringLiteral("reminders")), QStringList{inStore(taxesEntry) + QStringLiteral(".ics")});
    // The entry is completed on a worker after the item.
    EXPECT_TRUE(waitUntil([&] { return desktop.reminder(inStore(taxesEntry))->completed; }));
    ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning(); }));

    // Edited while its entry is being written: the edit's entry replaces the
    // first one once that is linked, and only it is left.
    const HLVItem review = add(Type::event, QStringLiteral("review"), QStringLiteral("2025-07-07"), QStringLiteral("09:00"));
    holdWriteOf(m);
    m.updateItem(review.id, QStringLiteral("design review"), QStringLiteral("2025-07-07"), QStringLiteral("10:00"),
                 std::nullopt, std::nullopt);
    gate->setOpen(true);
    // The entry is looked up through the item's link, so the title matches only once the link has
    // moved from the first entry to the edit's. Until then the wait goes on.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QString> entry = repository().fetchItem(review.id)->ekEventIdentifier;
        const std::optional<StoredEvent> stored = entry ? desktop.event(inStore(entry)) : std::nullopt;
        return stored && stored->title == QStringLiteral("design review");
    }));
    // The first entry is removed on a worker once the new one is linked.
    const QStringList onlyTheEdit{inStore(repository().fetchItem(review.id)->ekEventIdentifier) + QStringLiteral(".ics")};
    // The outcome of the wait is left unused, because the comparison below fails in its place and
    // prints the files that are there.
    waitUntil([&] { return desktopFiles(QStringLiteral("calendar")) == onlyTheEdit; });
    EXPECT_EQ(desktopFiles(QStringLiteral("calendar")), onlyTheEdit);
}

} // namespace

namespace {

// The entries the service holds for an item, as the store lists them.
QList<OwnCalendarEntry> entriesOf(const CalendarStore& store, const QString& itemId)
{
    QList<OwnCalendarEntry> found;
    for (const OwnCalendarEntry& entry : store.inventory().ownEntries)
        if (entry.itemId == itemId)
            found << entry;
    return found;
}

TEST_F(SlowCalendarTest, DeleteAndCompleteLeaveTheInterfaceThreadToTheService)
{
    AppViewModel& m = start();
    const CalendarStore desktop(desktopRoot);
    const HLVItem party = add(Type::event, QStringLiteral("party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    const HLVItem taxes = add(Type::todo, QStringLiteral("taxes"), QStringLiteral("2025-07-06"));
    gate->setOpen(true);
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] {
        return !m.isBulkSyncRunning() && repository().fetchItem(party.id)->ekEventIdentifier
            && repository().fetchItem(taxes.id)->ekReminderIdentifier;
    }));
    const QString taxesEntry = inStore(repository().fetchItem(taxes.id)->ekReminderIdentifier);
    // The items were stored directly, so the lists have to be rebuilt before it can be checked
    // that they are shown at all.
    m.loadItems();
    ASSERT_TRUE(ids(m.upcomingEvents()).contains(party.id));
    ASSERT_TRUE(ids(m.upcomingTodos()).contains(taxes.id));
    // The notes of the preparing sync are cleared while the gate is still open and nothing is
    // pending. What is noted from here on belongs to the delete and the completion.
    gate->forget();
    gate->setOpen(false);

    // Both calls come back while the service still holds their changes; the
    // lists show the outcome at once.
    m.deleteItem(party.id);
    m.completeItem(taxes.id);
    EXPECT_EQ(gate->callsOnInterfaceThread().join(u' ').toStdString(), "");
    EXPECT_FALSE(ids(m.upcomingEvents()).contains(party.id));
    EXPECT_FALSE(ids(m.upcomingTodos()).contains(taxes.id));
    EXPECT_TRUE(ids(m.doneThisWeek()).contains(taxes.id));
    // The item is completed first; the deleted one is stored until its entry
    // is gone.
    EXPECT_EQ(repository().fetchItem(taxes.id)->status, Status::completed);
    EXPECT_TRUE(repository().fetchItem(party.id));
    // Both changes are at the gate together: work on different items does not queue, only work on
    // the same item does.
    ASSERT_TRUE(waitUntil([&] { return gate->held() == 2; }));
    EXPECT_EQ(entriesOf(desktop, party.id).size(), 1);
    EXPECT_FALSE(desktop.reminder(taxesEntry)->completed);
    // A rebuild of the lists meanwhile still leaves the deleted item out.
    m.loadItems();
    EXPECT_FALSE(ids(m.upcomingEvents()).contains(party.id));

    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] {
        return !repository().fetchItem(party.id) && entriesOf(desktop, party.id).isEmpty()
            && desktop.reminder(taxesEntry)->completed;
    }));
    EXPECT_EQ(gate->callsOnInterfaceThread().join(u' ').toStdString(), "");
    EXPECT_FALSE(ids(m.upcomingEvents()).contains(party.id));
    EXPECT_TRUE(ids(m.doneThisWeek()).contains(taxes.id));
    EXPECT_FALSE(m.syncWarning());
}

// The folders' files may be large, and an entry a sync tool renamed is
// searched for in all of them: their writes, edits, deletes and completions
// leave the interface thread as the desktop service's do.
TEST_F(SlowCalendarTest, FolderChangesLeaveTheInterfaceThread)
{
    AppViewModel& m = start(false);
    const CalendarStore folders(calendarRoot);
    const HLVItem party = add(Type::event, QStringLiteral("party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    const HLVItem review = add(Type::event, QStringLiteral("review"), QStringLiteral("2025-07-07"), QStringLiteral("09:00"));
    const HLVItem taxes = add(Type::todo, QStringLiteral("taxes"), QStringLiteral("2025-07-06"));
    gate->setOpen(true);
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] {
        return !m.isBulkSyncRunning() && repository().fetchItem(party.id)->ekEventIdentifier
            && repository().fetchItem(review.id)->ekEventIdentifier && repository().fetchItem(taxes.id)->ekReminderIdentifier;
    }));
    const QString taxesEntry = *repository().fetchItem(taxes.id)->ekReminderIdentifier;
    // Kept to check later that this very entry is gone, since the item's link will point to the
    // edit's entry by then.
    const QString firstReview = *repository().fetchItem(review.id)->ekEventIdentifier;
    gate->setOpen(false);

    m.deleteItem(party.id);
    m.completeItem(taxes.id);
    m.updateItem(review.id, QStringLiteral("design review"), QStringLiteral("2025-07-07"), QStringLiteral("10:00"),
                 std::nullopt, std::nullopt);
    EXPECT_FALSE(ids(m.upcomingEvents()).contains(party.id));
    EXPECT_TRUE(ids(m.doneThisWeek()).contains(taxes.id));
    // At least two and not exactly two: the edit of the third item may or may not have reached the
    // gate by now.
    ASSERT_TRUE(waitUntil([&] { return gate->held() >= 2; }));
    EXPECT_EQ(entriesOf(folders, party.id).size(), 1);
    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QString> edited = repository().fetchItem(review.id)->ekEventIdentifier;
        // Folder identifiers have no prefix and go to the store as they are, unlike those of
        // desktop entries.
        const std::optional<StoredEvent> stored = edited ? folders.event(*edited) : std::nullopt;
        return !m.isBulkSyncRunning() && !repository().fetchItem(party.id) && entriesOf(folders, party.id).isEmpty()
            && folders.reminder(taxesEntry)->completed && stored && stored->title == QStringLiteral("design review")
            && !folders.event(firstReview);
    }));
    EXPECT_EQ(gate->callsOnInterfaceThread().join(u' ').toStdString(), "");
    EXPECT_FALSE(m.syncWarning());
}

// Actions on one item form a queue: each starts after the one before it is finished, so an entry
// is never removed before it is written. The table compares the order in which changes get past
// the gate.
TEST_F(SlowCalendarTest, ActionsInARowOnOneItemReachTheServiceInTheirOrder)
{
    struct Case {
        const char* name;
        Type type;
        bool saveUnderWay; // the item's first write still held
        QString actions;   // c: complete, d: delete
        QStringList changes;
    };
    // A second delete finds the first under way and adds no change of its own, so "dd" expects a
    // single removal. The other rows expect one change for each action, after the save where that
    // is still running.
    const Case cases[] = {
        {"delete right after save", Type::event, true, QStringLiteral("d"), {QStringLiteral("saveEvent"), QStringLiteral("removeEvent")}},
        {"complete right after save", Type::todo, true, QStringLiteral("c"),
         {QStringLiteral("saveReminder"), QStringLiteral("completeReminder")}},
        {"delete right after complete", Type::todo, false, QStringLiteral("cd"),
         {QStringLiteral("completeReminder"), QStringLiteral("removeReminder")}},
        {"save, complete and delete", Type::todo, true, QStringLiteral("cd"),
         {QStringLiteral("saveReminder"), QStringLiteral("completeReminder"), QStringLiteral("removeReminder")}},
        {"delete twice", Type::event, false, QStringLiteral("dd"), {QStringLiteral("removeEvent")}},
        // A reminder's save ends with its notification queued: what follows
        // must find that too.
        {"delete right after a reminder's save", Type::reminder, true, QStringLiteral("d"),
         {QStringLiteral("saveReminder"), QStringLiteral("removeReminder")}},
        {"complete right after a reminder's save", Type::reminder, true, QStringLiteral("c"),
         {QStringLiteral("saveReminder"), QStringLiteral("completeReminder")}},
    };
    AppViewModel& m = start();
    const CalendarStore desktop(desktopRoot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HLVItem item = add(c.type, QString::fromLatin1(c.name), QStringLiteral("2025-07-08"), QStringLiteral("10:00"));
        if (c.saveUnderWay) {
            // The notes are cleared before the held save here, so that the save counts among the
            // expected changes. In the other branch they are cleared after it, because there it is
            // only preparation.
            gate->forget();
            holdWriteOf(m);
        } else {
            gate->setOpen(true);
            m.bulkSyncUnsyncedItems();
            ASSERT_TRUE(waitUntil([&] { return !m.isBulkSyncRunning() && entriesOf(desktop, item.id).size() == 1; }));
            gate->forget();
            gate->setOpen(false);
        }
        for (const QChar action : c.actions) {
            if (action == u'c')
                m.completeItem(item.id);
            else
                m.deleteItem(item.id);
        }
        // Even with two actions given, just one call may be at the gate: the save or the first
        // action. A second one there would mean that the item's changes overlap.
        ASSERT_TRUE(waitUntil([&] { return gate->held() == 1; }));
        gate->setOpen(true);
        const bool deleted = c.actions.contains(u'd');
        // The count is compared with at least, so one change too many does not hold the wait up
        // but shows as a difference in the comparison below.
        ASSERT_TRUE(waitUntil([&] {
            const QList<OwnCalendarEntry> entries = entriesOf(desktop, item.id);
            const std::optional<HLVItem> stored = repository().fetchItem(item.id);
            return !m.isBulkSyncRunning() && gate->changesSoFar().size() >= c.changes.size()
                && (deleted ? !stored && entries.isEmpty()
                            : stored && stored->status == Status::completed && entries.size() == 1 && entries[0].completed);
        }));
        EXPECT_EQ(gate->changesSoFar().join(u' ').toStdString(), c.changes.join(u' ').toStdString());
        EXPECT_EQ(gate->callsOnInterfaceThread().join(u' ').toStdString(), "");
        // No notification is left to ring for it.
        EXPECT_TRUE(waitUntil([&] {
            // A notification's identifier contains the item's id, which is how one left over from
            // the save would be recognised.
            for (const NotificationRequest& request : pendingNotifications())
                if (request.identifier.contains(item.id))
                    return false;
            return !m.isBulkSyncRunning();
        }));
    }
}

// The workers hold what they need to finish on their own. Closing the model must neither cancel a
// change that has started nor leave a deleted item in the store.
TEST_F(SlowCalendarTest, AClosingModelStillFinishesWhatTheServiceWasDoing)
{
    AppViewModel& m = start();
    const CalendarStore desktop(desktopRoot);
    const HLVItem party = add(Type::event, QStringLiteral("party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    const HLVItem taxes = add(Type::todo, QStringLiteral("taxes"), QStringLiteral("2025-07-06"));
    gate->setOpen(true);
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] {
        return !m.isBulkSyncRunning() && entriesOf(desktop, party.id).size() == 1 && entriesOf(desktop, taxes.id).size() == 1;
    }));
    gate->setOpen(false);
    m.deleteItem(party.id);
    m.completeItem(taxes.id);
    ASSERT_TRUE(waitUntil([&] { return gate->held() == 2; }));

    // The gate is still closed here, so closing the model must not wait for the two workers: the
    // line that lets them go comes only afterwards, and such a wait would never end.
    model.reset();
    gate->setOpen(true);
    // Both changes land, and the delete still takes the item with it.
    EXPECT_TRUE(waitUntil([&] {
        const QList<OwnCalendarEntry> todo = entriesOf(desktop, taxes.id);
        return !repository().fetchItem(party.id) && entriesOf(desktop, party.id).isEmpty() && todo.size() == 1
            && todo[0].completed;
    }));
    EXPECT_EQ(repository().fetchItem(taxes.id)->status, Status::completed);
}

TEST_F(SlowCalendarTest, AChangeTheServiceRefusesIsToldAndLosesNothing)
{
    AppViewModel& m = start();
    const CalendarStore desktop(desktopRoot);
    const HLVItem party = add(Type::event, QStringLiteral("party"), QStringLiteral("2025-07-12"), QStringLiteral("20:00"));
    const HLVItem taxes = add(Type::todo, QStringLiteral("taxes"), QStringLiteral("2025-07-06"));
    gate->setOpen(true);
    m.bulkSyncUnsyncedItems();
    ASSERT_TRUE(waitUntil([&] {
        return !m.isBulkSyncRunning() && entriesOf(desktop, party.id).size() == 1 && entriesOf(desktop, taxes.id).size() == 1;
    }));
    ASSERT_FALSE(m.syncWarning());
    {
        // Set under the lock because workers read it in hold(). The gate stays open, so the
        // changes below are refused at once and not held first.
        std::lock_guard lock(gate->mutex);
        gate->refuse = true;
    }

    // A completion the service refuses: the item stays completed here and
    // the user is told; the todo stays open there.
    m.completeItem(taxes.id);
    ASSERT_TRUE(waitUntil([&] { return m.syncWarning().has_value(); }));
    EXPECT_EQ(*m.syncWarning(), QStringLiteral("Sync failed: the service refused the change"));
    EXPECT_EQ(repository().fetchItem(taxes.id)->status, Status::completed);
    EXPECT_FALSE(entriesOf(desktop, taxes.id).value(0).completed);

    // A removal it refuses: the user is told, and the item goes as asked,
    // leaving its entry.
    m.setSyncWarning(std::nullopt);
    m.deleteItem(party.id);
    ASSERT_TRUE(waitUntil([&] { return m.syncWarning().has_value() && !repository().fetchItem(party.id); }));
    EXPECT_EQ(*m.syncWarning(), QStringLiteral("Sync failed: the service refused the change"));
    // The entry is still in the service although the item is gone, as the refusal came before
    // anything was removed.
    EXPECT_EQ(entriesOf(desktop, party.id).size(), 1);
    EXPECT_FALSE(ids(m.upcomingEvents()).contains(party.id));
}

} // namespace
