/*
 * Drives the reminder scheduler and the notification center together against a test notification
 * server on D-Bus, with a fixed clock in place of real waiting. An item goes into schedule(),
 * becomes one or more calendar requests in a queue file, and is shown on the server when the clock
 * reaches its time; button presses travel back as a signal. The fixture owns the whole chain and
 * can rebuild scheduler and center over the same file to act as a restart. Tests first register
 * the categories when they need buttons, then schedule, move the clock, and wait for calls to
 * arrive.
 */
#include "platform/notify/TestBus.h"
#include "platform/notify/TestNotificationServer.h"

#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "core/notifications/NotificationScheduler.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::TestBus;
using kestrin::test::TestNotificationServer;
using kestrin::test::waitUntil;
using R = HLVItem::Recurrence;

namespace {

// Gives the instant for a New York wall-clock time, so expected trigger dates read like the times
// in the items.
QDateTime ny(const QString& local)
{
    return FixedClock::local(local, "America/New_York");
}

// Takes the id from the caller because request identifiers are built from it: id "42" becomes
// "hlv-42". Leaving out time or date exercises the scheduler's fallbacks.
HLVItem reminder(const QString& id, std::optional<QString> time, std::optional<QString> date,
                 std::optional<R> recurrence = std::nullopt)
{
    HLVItem item;
    item.id = id;
    item.type = HLVItem::ItemType::reminder;
    item.title = QStringLiteral("Call mom");
    item.time = std::move(time);
    item.date = std::move(date);
    item.recurrence = recurrence;
    return item;
}

// Blocks on a coroutine while an event loop keeps running, so D-Bus replies that the task waits
// for can still come in.
template <typename T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// Holds the server, clock, permissions, center and scheduler for one test. The scheduler gets
// plain pointers to the center and the permission store, so both have to outlive it.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a bus the tests are skipped, not failed. googletest still runs TearDown after a
        // skip, which is fine for the pointers because resetting an empty unique_ptr does nothing.
        if (!TestBus::available())
            GTEST_SKIP() << "No D-Bus: neither a private dbus-daemon nor a session bus";
        ASSERT_TRUE(server.start());
        clock = std::make_unique<FixedClock>("2025-07-04T08:00:00"); // a Friday
        path = dir.filePath(QStringLiteral("notifications.json"));
        permissions = std::make_unique<PermissionStore>(Settings::instance());
        // Granted is set explicitly, since the store sits on the shared Settings instance and the
        // tests expect permission unless they take it away.
        permissions->setState(Permission::notifications, PermissionState::granted);
        // Comes last because it needs the path, the permission store and the running server.
        restart();
    }
    void TearDown() override
    {
        // The scheduler goes first as it points into the center, and both go before the server
        // they talk to.
        scheduler.reset();
        center.reset();
        server.stop();
    }

    // Replaces center and scheduler but keeps the queue file, permissions, server and clock, so
    // what a new center knows about earlier requests comes from the file. Pointers to the old
    // scheduler and spies on it are of no use afterwards.
    void restart()
    {
        scheduler.reset();
        center.reset();
        center = std::make_unique<DesktopNotificationCenter>(path, TestBus::client());
        scheduler = std::make_unique<NotificationScheduler>(center.get(), permissions.get());
        // Lets work that was queued during construction run before the test goes on.
        QCoreApplication::processEvents();
    }

    // Moves the clock and lets the center show what is due.
    void at(const QString& local)
    {
        // The fixed clock jumps without real time passing, so checkDue() is called directly
        // instead of waiting for a timer.
        Clock::setNow(ny(local));
        center->checkDue();
        QCoreApplication::processEvents();
        // A condition that is never true makes waitUntil use up its whole limit. Here and below
        // this serves as a short pause for D-Bus traffic, for example to show that nothing more
        // arrives.
        waitUntil([] { return false; }, 30);
    }

    std::optional<QString> schedule(const HLVItem& item) { return run(scheduler->schedule(item)); }

    // Returns the trigger of a pending request. When there is none it records a failure and hands
    // back an empty trigger, so the caller carries on. std::get throws if the request holds
    // another kind of trigger.
    CalendarNotificationTrigger triggerOf(const QString& identifier) const
    {
        for (const auto& request : center->pendingNotificationRequests())
            if (request.identifier == identifier)
                return std::get<CalendarNotificationTrigger>(request.trigger);
        ADD_FAILURE() << "no pending request " << identifier.toStdString();
        return {};
    }

    // Keeps the order of the center's queue; tests that do not care about that order sort the list
    // first.
    QStringList pendingIdentifiers() const
    {
        QStringList ids;
        for (const auto& request : center->pendingNotificationRequests())
            ids << request.identifier;
        return ids;
    }

    // Declared first and so destroyed last, after the center that uses a file inside it.
    kestrin::test::ScopedTempDir dir;
    QString path;
    TestNotificationServer server;
    std::unique_ptr<FixedClock> clock;
    std::unique_ptr<PermissionStore> permissions;
    std::unique_ptr<DesktopNotificationCenter> center;
    std::unique_ptr<NotificationScheduler> scheduler;
};

// ---------------------------------------------------------------------------
// Triggers by recurrence

struct TriggerCase {
    // Used directly as the test name, so it may contain only letters, digits and underscores.
    const char* name;
    std::optional<QString> time;
    std::optional<QString> date;
    std::optional<R> recurrence;
    std::optional<DateComponents> expected; // none: nothing scheduled
    bool repeats = false;
};

// Arguments are year, month, day, weekday, hour and minute. A part left empty is not fixed, which
// is how a repeating trigger matches again. Weekdays count from Sunday as 1, so Wednesday is 4 and
// Friday is 6.
DateComponents comps(std::optional<int> y, std::optional<int> mo, std::optional<int> d, std::optional<int> wd, int h,
                     int mi)
{
    return DateComponents{y, mo, d, wd, h, mi};
}

// SchedulerTest is a plain fixture, so the parameter comes in through WithParamInterface.
class TriggerTable : public SchedulerTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTable, BuildsTheMatchingTrigger)
{
    const TriggerCase& c = GetParam();
    const std::optional<QString> id = schedule(reminder(QStringLiteral("42"), c.time, c.date, c.recurrence));
    // Rows without an expectation check both sides: no identifier is returned and nothing is left
    // in the queue.
    if (!c.expected) {
        EXPECT_FALSE(id.has_value());
        EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
        return;
    }
    // Has to stop the test on a mismatch, because the trigger lookup below relies on the request
    // being there.
    ASSERT_EQ(id, QStringLiteral("hlv-42"));
    const CalendarNotificationTrigger trigger = triggerOf(QStringLiteral("hlv-42"));
    EXPECT_EQ(trigger.dateComponents, *c.expected);
    EXPECT_EQ(trigger.repeats, c.repeats);
}

// Stands for "nothing may be scheduled" in the table.
const std::optional<DateComponents> kNone;

void PrintTo(const TriggerCase& c, std::ostream* out)
{
    *out << c.name;
}

// A missing or unusable time becomes 09:00, and a missing day becomes today, but a day that is
// given and unusable schedules nothing. A one-shot needs a moment still ahead. A repeating rule
// keeps only the part it needs: weekly from 2 July, already past, keeps weekday 4, and monthly
// from 31 January keeps day 31. Daily fixes hour and minute alone.
INSTANTIATE_TEST_SUITE_P(
    Scheduling, TriggerTable,
    ::testing::Values(
        TriggerCase{"no_time_no_day_is_today_at_nine", {}, {}, {}, comps(2025, 7, 4, {}, 9, 0), false},
        TriggerCase{"time_and_day", "18:45", "2025-07-04", {}, comps(2025, 7, 4, {}, 18, 45), false},
        TriggerCase{"one_piece_time_is_nine", "7", "2025-07-05", {}, comps(2025, 7, 5, {}, 9, 0), false},
        TriggerCase{"time_off_the_clock_is_nine", "25:70", "2025-07-05", {}, comps(2025, 7, 5, {}, 9, 0), false},
        TriggerCase{"minute_off_the_clock_is_nine", "10:75", "2025-07-05", {}, comps(2025, 7, 5, {}, 9, 0), false},
        TriggerCase{"month_13_never_reaches_a_trigger", "10:00", "2025-13-01", {}, kNone},
        TriggerCase{"day_40_never_reaches_a_trigger", "10:00", "2025-07-40", {}, kNone},
        TriggerCase{"day_already_past", "10:00", "2025-07-03", {}, kNone},
        TriggerCase{"daily", "06:15", {}, R::daily, comps({}, {}, {}, {}, 6, 15), true},
        TriggerCase{"weekly_on_its_weekday", "10:00", "2025-07-02", R::weekly, comps({}, {}, {}, 4, 10, 0), true},
        TriggerCase{"weekly_without_day_starts_today", "10:00", {}, R::weekly, comps({}, {}, {}, 6, 10, 0), true},
        TriggerCase{"weekly_unusable_day", "10:00", "2025-13-01", R::weekly, kNone},
        TriggerCase{"monthly_on_31", "07:30", "2025-01-31", R::monthly, comps({}, {}, 31, {}, 7, 30), true},
        TriggerCase{"monthly_without_day_starts_today", {}, {}, R::monthly, comps({}, {}, 4, {}, 9, 0), true},
        TriggerCase{"monthly_impossible_day", "07:30", "2025-02-30", R::monthly, kNone},
        TriggerCase{"monthly_unreadable_day", "07:30", "soon", R::monthly, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, OneShotWhoseTimeHasPassedIsNotReportedScheduled)
{
    // Without time and day the reminder falls on today at 09:00, which is an hour ago at this
    // clock.
    Clock::setNow(ny("2025-07-04T10:00:00"));
    // The reason for a refusal is printed to standard output, so it is captured around the call
    // and checked below.
    testing::internal::CaptureStdout();
    const auto id = schedule(reminder(QStringLiteral("42"), {}, {}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(id.has_value());
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
    // rfind with position 0 tests for a prefix; the text after the colon is left open.
    EXPECT_EQ(out.rfind("Failed to schedule notification: ", 0), 0u) << out;
}

TEST_F(SchedulerTest, AReminderForTheCurrentMinuteRingsAtOnce)
{
    // The add form's default: the minute the reminder is made in.
    Clock::setNow(ny("2025-07-04T10:00:37"));
    // Comparison is by the minute: at 10:00:37 a 10:00 reminder still counts as current, while
    // 09:59 has passed. An undated reminder is taken as today's.
    EXPECT_FALSE(scheduler->timeHasPassed(reminder(QStringLiteral("now"), QStringLiteral("10:00"), QStringLiteral("2025-07-04"))));
    EXPECT_FALSE(scheduler->timeHasPassed(reminder(QStringLiteral("undated"), QStringLiteral("10:00"), {})));
    EXPECT_TRUE(scheduler->timeHasPassed(reminder(QStringLiteral("before"), QStringLiteral("09:59"), QStringLiteral("2025-07-04"))));
    EXPECT_FALSE(scheduler->timeHasPassed(reminder(QStringLiteral("daily"), QStringLiteral("09:59"), {}, R::daily)))
        << "a repeating reminder comes round again";

    const auto id = schedule(reminder(QStringLiteral("42"), QStringLiteral("10:00"), QStringLiteral("2025-07-04")));
    EXPECT_EQ(id, QStringLiteral("hlv-42"));
    // No clock step is needed, because scheduling for the current minute shows the notification by
    // itself and leaves nothing pending.
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(server.calls.front().body, QStringLiteral("Call mom"));
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
}

TEST_F(SchedulerTest, ContentOfAReminder)
{
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("18:45"), {})));
    // value(0) gives an empty request when the list is empty, so a missing request shows up as
    // failed comparisons and not as a crash.
    const NotificationRequest request = center->pendingNotificationRequests().value(0);
    EXPECT_EQ(request.content.title, QStringLiteral("Reminder"));
    EXPECT_EQ(request.content.body, QStringLiteral("Call mom"));
    EXPECT_EQ(request.content.sound, kDefaultNotificationSound);
    EXPECT_EQ(request.content.categoryIdentifier, QStringLiteral("hlv-reminder"));
    // The user info carries the bare item id, not the request identifier; it is what a button
    // press later reports back.
    EXPECT_EQ(request.content.userInfo, (QVariantMap{{QStringLiteral("itemId"), QStringLiteral("42")}}));
}

TEST_F(SchedulerTest, SchedulingTwiceKeepsOneRequestPerIdentifier)
{
    const HLVItem weekdays = reminder(QStringLiteral("7"), QStringLiteral("08:30"), {}, R::weekdays);
    // The second call must replace all five weekday requests and not add five more.
    ASSERT_TRUE(schedule(weekdays));
    ASSERT_TRUE(schedule(weekdays));
    ASSERT_TRUE(schedule(reminder(QStringLiteral("8"), QStringLiteral("09:00"), {})));
    // Same identifier with a new time: the later call wins, as the 10:00 trigger date below
    // confirms.
    ASSERT_TRUE(schedule(reminder(QStringLiteral("8"), QStringLiteral("10:00"), {})));
    EXPECT_EQ(pendingIdentifiers(), (QStringList{"hlv-7-wd2", "hlv-7-wd3", "hlv-7-wd4", "hlv-7-wd5", "hlv-7-wd6",
                                                 "hlv-8"}));
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-8")), ny("2025-07-04T10:00:00"));
}

// ---------------------------------------------------------------------------
// Due times through the notification server

TEST_F(SchedulerTest, WeekdaysBecomeFiveWeeklyRequestsShownMondayToFriday)
{
    // Registers the buttons before the first notification is shown, since the button checks below
    // look at what the server received.
    scheduler->setupCategories();
    // The base identifier is returned even though the queue holds only the suffixed requests;
    // cancelling later works from that base.
    ASSERT_EQ(schedule(reminder(QStringLiteral("7"), QStringLiteral("08:30"), {}, R::weekdays)),
              QStringLiteral("hlv-7"));
    // Monday to Friday are weekdays 2 to 6, and the same numbers form the suffixes wd2 to wd6.
    for (int weekday = 2; weekday <= 6; ++weekday) {
        const auto trigger = triggerOf(QStringLiteral("hlv-7-wd%1").arg(weekday));
        EXPECT_EQ(trigger.dateComponents, comps({}, {}, {}, weekday, 8, 30));
        EXPECT_TRUE(trigger.repeats);
    }
    QStringList shownOn;
    for (int day = 4; day <= 11; ++day) { // Friday to the next Friday
        // Remembers the count so that each day's notification is told apart from those shown
        // before.
        const int before = server.calls.size();
        at(QStringLiteral("2025-07-%1T08:30:00").arg(day, 2, 10, QLatin1Char('0')));
        // Ends early when something arrives. On Saturday and Sunday it runs to its limit, which is
        // the evidence that nothing was shown.
        waitUntil([&] { return server.calls.size() > before; }, 300);
        if (server.calls.size() > before)
            shownOn << QString::number(day);
    }
    // The 5th and 6th are the weekend. Friday the 4th counts because 08:30 was still ahead when
    // the reminder was made at 08:00.
    EXPECT_EQ(shownOn, (QStringList{"4", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(server.calls.size(), 6);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Reminder"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Call mom"));
    EXPECT_EQ(TestNotificationServer::actionKeys(server.calls[0]), (QStringList{"snooze15", "markDone", "default"}));
    // The notification protocol sends actions as a flat list that alternates key and label, so the
    // first four entries are two buttons.
    EXPECT_EQ(server.calls[0].actions.mid(0, 4), (QStringList{"snooze15", "Snooze 15 min", "markDone", "Mark Done"}));
    EXPECT_EQ(pendingIdentifiers().size(), 5) << "weekday requests repeat";
}

TEST_F(SchedulerTest, WeeklyAndMonthlyComeDueOnTheirDaysAndRepeat)
{
    ASSERT_TRUE(schedule(reminder(QStringLiteral("w"), QStringLiteral("10:00"), QStringLiteral("2025-07-02"), R::weekly)));
    ASSERT_TRUE(schedule(reminder(QStringLiteral("m"), QStringLiteral("07:30"), QStringLiteral("2025-01-31"), R::monthly)));
    ASSERT_TRUE(schedule(reminder(QStringLiteral("d"), QStringLiteral("06:15"), {}, R::daily)));
    // First dates seen from Friday 4 July, 08:00: the next Wednesday for weekly, the 31st for
    // monthly, and tomorrow for daily because 06:15 is already over.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-w")), ny("2025-07-09T10:00:00"));
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-m")), ny("2025-07-31T07:30:00"));
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-d")), ny("2025-07-05T06:15:00"));

    // Jumps over five daily times, 5 to 9 July. The daily reminder is shown once and not five
    // times, which with the weekly one makes two calls.
    at("2025-07-09T10:00:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; })); // the weekly one and the missed daily
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-w")), ny("2025-07-16T10:00:00"));
    // The next date is counted from the present clock, not from the date that was missed.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-d")), ny("2025-07-10T06:15:00"));

    // Again one call for each request, whatever was missed in between: two before plus three now
    // makes five.
    at("2025-07-31T07:30:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 5; })); // monthly, weekly, daily
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-m")), ny("2025-08-31T07:30:00"));
}

TEST_F(SchedulerTest, OneShotIsShownOnceAndDropped)
{
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("18:45"), QStringLiteral("2025-07-04"))));
    at("2025-07-04T18:45:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    // The same time a day later must bring nothing, since a one-shot leaves the queue once it has
    // been shown.
    at("2025-07-05T18:45:00");
    EXPECT_EQ(server.calls.size(), 1);
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
}

// ---------------------------------------------------------------------------
// Actions, snooze and cancel

TEST_F(SchedulerTest, ChosenActionsReachTheApplicationAndBodyClicksDoNot)
{
    scheduler->setupCategories();
    // Attached before anything is shown, so that no signal goes unrecorded.
    QSignalSpy spy(scheduler.get(), &NotificationScheduler::notificationActionReceived);
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("09:00"), {}, R::daily)));
    // Three daily showings give three notifications with separate server ids, one for each kind of
    // response below.
    at("2025-07-04T09:00:00");
    at("2025-07-05T09:00:00");
    at("2025-07-06T09:00:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 3; }));
    QCoreApplication::processEvents();

    server.invokeAction(server.calls[0].id, QStringLiteral("markDone"));
    // The key "default" is a click on the body. It sits between two real buttons, so forwarding it
    // would disturb both the count and the order of the signals.
    server.invokeAction(server.calls[1].id, QStringLiteral("default"));
    server.invokeAction(server.calls[2].id, QStringLiteral("snooze15"));
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 2; }));
    // Waiting for two signals cannot rule out a third; the extra pause gives it time to show up.
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[0][0].toMap(),
              (QVariantMap{{QStringLiteral("itemId"), QStringLiteral("42")}, {QStringLiteral("action"), QStringLiteral("markDone")}}));
    EXPECT_EQ(spy[1][0].toMap(),
              (QVariantMap{{QStringLiteral("itemId"), QStringLiteral("42")}, {QStringLiteral("action"), QStringLiteral("snooze15")}}));
}

TEST_F(SchedulerTest, AMissedReminderStaysOnAServerThatExpiresAndCanStillBeMarkedDone)
{
    // As dunst: ten seconds unless told otherwise, shortened here.
    server.defaultExpireMs = 50;
    // The server now claims that it can keep notifications, as well as closing them after a short
    // default time.
    server.capabilities << QStringLiteral("persistence");
    scheduler->setupCategories();
    QSignalSpy spy(scheduler.get(), &NotificationScheduler::notificationActionReceived);
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("09:00"), QStringLiteral("2025-07-04"))));
    at("2025-07-04T09:00:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    // Copied, so the values stay put if the server's list grows.
    const TestNotificationServer::Call call = server.calls[0];
    // In the notification protocol 0 means that the notification never expires, which overrides
    // the server's default.
    EXPECT_EQ(call.expireTimeout, 0);
    // The resident hint tells the server to keep the notification after an action is used. The
    // client then has to close it itself, which the last check of this test covers.
    EXPECT_TRUE(call.hints.value(QStringLiteral("resident")).toBool());

    // Waits four times the 50 of the default expiry, so a reminder shown with that default would
    // be gone by now.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(server.expired.isEmpty()) << "the reminder is still on screen";
    server.invokeAction(call.id, QStringLiteral("markDone"));
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(spy[0][0].toMap().value(QStringLiteral("action")).toString(), QStringLiteral("markDone"));
    // Closing comes from the client and may arrive after the signal, so it is waited for
    // separately.
    EXPECT_TRUE(waitUntil([&] { return server.closedByClient.contains(call.id); }));
}

TEST_F(SchedulerTest, ResponseIsHandedOverQueuedAndCompletesOnce)
{
    QSignalSpy spy(scheduler.get(), &NotificationScheduler::notificationActionReceived);
    // Each row is a response built by hand and given straight to the delegate method, with no
    // server in between.
    struct Case {
        QVariantMap userInfo;
        QString action;
        std::optional<QString> posted; // item id posted, none when nothing is
    };
    // A button press is posted even when the item id is missing. An id that is not text counts as
    // missing too: the number 42 gives an empty id and is not turned into "42". Only the body
    // click posts nothing.
    const QList<Case> cases{
        {{{"itemId", "42"}}, "markDone", QStringLiteral("42")},
        {{{"itemId", "42"}}, "snooze15", QStringLiteral("42")},
        {{{"itemId", "42"}}, "default", std::nullopt},
        {{}, "markDone", QString()},
        {{{"itemId", 42}}, "snooze15", QString()},
    };
    for (const Case& c : cases) {
        // Cleared for each row so the counts below belong to the present response alone.
        spy.clear();
        NotificationResponse response;
        response.notification.request.content.userInfo = c.userInfo;
        response.actionIdentifier = c.action;
        int completions = 0;
        scheduler->userNotificationCenter(center.get(), response, [&] { ++completions; });
        // Completion is called exactly once and before the method returns, also for the body click
        // that is not forwarded.
        EXPECT_EQ(completions, 1);
        // The signal is queued, so receivers run after the callback has returned; the
        // processEvents() that follows delivers it.
        EXPECT_EQ(spy.size(), 0) << "never delivered inside the callback";
        QCoreApplication::processEvents();
        if (!c.posted) {
            EXPECT_EQ(spy.size(), 0) << c.action.toStdString();
            continue;
        }
        ASSERT_EQ(spy.size(), 1) << c.action.toStdString();
        EXPECT_EQ(spy[0][0].toMap(), (QVariantMap{{"itemId", *c.posted}, {"action", c.action}}));
    }
}

TEST_F(SchedulerTest, ShownAsBannerWithSoundAndOneCategory)
{
    NotificationPresentationOptions options;
    // The options are read right after the call, so the completion has to be called before the
    // method returns.
    scheduler->userNotificationCenter(center.get(), DeliveredNotification{},
                                      [&](NotificationPresentationOptions o) { options = o; });
    EXPECT_EQ(options, NotificationPresentationOption::banner | NotificationPresentationOption::sound);

    // Called twice on purpose: registering again must leave a single category and not a duplicate.
    scheduler->setupCategories();
    scheduler->setupCategories();
    const QList<NotificationCategory> expected{NotificationCategory{
        QStringLiteral("hlv-reminder"),
        {NotificationAction{QStringLiteral("snooze15"), QStringLiteral("Snooze 15 min"), false},
         NotificationAction{QStringLiteral("markDone"), QStringLiteral("Mark Done"), true}},
        true}};
    EXPECT_EQ(center->notificationCategories(), expected);
    // The center reports presentations and responses to its delegate, so button presses reach the
    // scheduler only while this link stands.
    EXPECT_EQ(center->delegate(), scheduler.get());
}

TEST_F(SchedulerTest, SnoozeComesBackAfter900SecondsAndKeepsTheRepeatingRequest)
{
    scheduler->setupCategories();
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("09:00"), {}, R::daily)));
    at("2025-07-04T09:00:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));

    // Moves the clock without checking for due requests, as nothing should be shown at this point.
    Clock::setNow(ny("2025-07-04T09:02:00"));
    const auto id = run(scheduler->snooze(QStringLiteral("42"), QStringLiteral("Call mom")));
    ASSERT_EQ(id, QStringLiteral("hlv-42-snooze"));
    // The delay counts from the moment of the snooze and not from the reminder: 09:02 plus 900
    // seconds is 09:17.
    EXPECT_EQ(center->nextTriggerDate(*id), ny("2025-07-04T09:17:00"));
    // The snooze has its own identifier, "hlv-42-snooze", so it does not replace the repeating
    // request.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-42")), ny("2025-07-05T09:00:00"))
        << "the daily request survives the snooze";

    // One second early and then on the second, which fixes the boundary at exactly 900 seconds.
    at("2025-07-04T09:16:59");
    EXPECT_EQ(server.calls.size(), 1);
    at("2025-07-04T09:17:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; }));
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Reminder (snoozed)"));
    EXPECT_EQ(server.calls[1].body, QStringLiteral("Call mom"));
    EXPECT_EQ(TestNotificationServer::actionKeys(server.calls[1]), (QStringList{"snooze15", "markDone", "default"}));
    // The snooze is a one-shot and has left the queue; the daily request remains.
    EXPECT_EQ(pendingIdentifiers(), QStringList{"hlv-42"});

    // A delay of zero is refused and returns no identifier.
    EXPECT_FALSE(run(scheduler->snooze(QStringLiteral("42"), QStringLiteral("Call mom"), 0)).has_value());

    // Cancelling removes what is pending; what was shown stays shown.
    scheduler->cancel(QStringLiteral("hlv-42"));
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(pendingIdentifiers().isEmpty());
    // A close request would have reached the server during the pause; none may, since cancelling
    // touches pending requests only.
    EXPECT_TRUE(server.closedByClient.isEmpty());
}

TEST_F(SchedulerTest, CancelRemovesTheBaseItsWeekdaysAndItsSnooze)
{
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("08:30"), {}, R::weekdays)));
    ASSERT_TRUE(schedule(reminder(QStringLiteral("43"), QStringLiteral("08:30"), {}, R::daily)));
    ASSERT_TRUE(run(scheduler->snooze(QStringLiteral("42"), QStringLiteral("Call mom"))));
    // Five weekdays and one snooze for item 42, plus the daily request of item 43.
    EXPECT_EQ(pendingIdentifiers().size(), 7);
    // One weekday's identifier is enough to remove the whole family of item 42, because the base
    // is worked out from it first.
    scheduler->cancel(QStringLiteral("hlv-42-wd3"));
    EXPECT_EQ(pendingIdentifiers(), QStringList{"hlv-43"});
    // The snooze made at 08:00 was due at 08:15 and so came first. With it gone the center must
    // wait for 08:30, the daily request of item 43.
    EXPECT_EQ(center->armedFor(), ny("2025-07-04T08:30:00")) << "re-armed past the cancelled snooze";

    // Pending requests are Kestrin's own: cancel works without a server too.
    server.stop();
    scheduler->cancel(QStringLiteral("hlv-43"));
    EXPECT_TRUE(pendingIdentifiers().isEmpty());
    // With an empty queue there is no time left to wait for.
    EXPECT_FALSE(center->armedFor().has_value());
}

TEST(CancelIdentifiers, DerivesTheItemsSevenIdentifiers)
{
    const QStringList weekdays42{"hlv-42",     "hlv-42-wd2", "hlv-42-wd3",   "hlv-42-wd4",
                                 "hlv-42-wd5", "hlv-42-wd6", "hlv-42-snooze"};
    // The base, a weekday identifier and the snooze identifier all lead to the same seven: the
    // base, wd2 to wd6, and snooze.
    EXPECT_EQ(NotificationScheduler::identifiersToCancel("hlv-42"), weekdays42);
    EXPECT_EQ(NotificationScheduler::identifiersToCancel("hlv-42-wd3"), weekdays42);
    EXPECT_EQ(NotificationScheduler::identifiersToCancel("hlv-42-snooze"), weekdays42);
    // Only the suffixes the scheduler itself hands out are stripped. "wd10" is not among them, so
    // the text as a whole is taken as a base.
    EXPECT_EQ(NotificationScheduler::identifiersToCancel("hlv-42-wd10"),
              (QStringList{"hlv-42-wd10", "hlv-42-wd10-wd2", "hlv-42-wd10-wd3", "hlv-42-wd10-wd4", "hlv-42-wd10-wd5",
                           "hlv-42-wd10-wd6", "hlv-42-wd10-snooze"}));
}

// ---------------------------------------------------------------------------
// Permission and availability

TEST_F(SchedulerTest, OnlyAuthorizedSchedulesOrSnoozes)
{
    // Restricted is reported as denied, and write-only as provisional. Neither is enough to
    // schedule; only a full grant is.
    const QList<std::pair<PermissionState, NotificationAuthorizationStatus>> states{
        {PermissionState::notDetermined, NotificationAuthorizationStatus::notDetermined},
        {PermissionState::denied, NotificationAuthorizationStatus::denied},
        {PermissionState::restricted, NotificationAuthorizationStatus::denied},
        {PermissionState::writeOnly, NotificationAuthorizationStatus::provisional},
    };
    for (const auto& [state, status] : states) {
        permissions->setState(Permission::notifications, state);
        EXPECT_EQ(run(scheduler->authorizationStatus()), status);
        EXPECT_FALSE(schedule(reminder(QStringLiteral("42"), QStringLiteral("10:00"), {})).has_value());
        EXPECT_FALSE(run(scheduler->snooze(QStringLiteral("42"), QStringLiteral("t"))).has_value());
    }
    // Checked after the loop, so a request left behind by one of the four states would still be
    // found.
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
    permissions->setState(Permission::notifications, PermissionState::granted);
    EXPECT_EQ(run(scheduler->authorizationStatus()), NotificationAuthorizationStatus::authorized);
}

TEST_F(SchedulerTest, RequestAccessAsksOnceAndKeepsTheAnswer)
{
    for (const bool answer : {true, false}) {
        // Back to undecided for each round, since an answer stored earlier would keep the prompt
        // from being asked.
        permissions->setState(Permission::notifications, PermissionState::notDetermined);
        // Shared with the store so that the test can still read how often it was asked.
        auto prompt = std::make_shared<PresetConsentPrompt>(answer);
        permissions->setConsentPrompt(prompt);
        EXPECT_EQ(run(scheduler->requestAccess()), answer);
        // The second call must give the stored answer, for a refusal as much as for a grant; the
        // count of one below proves that no new question was put.
        EXPECT_EQ(run(scheduler->requestAccess()), answer);
        EXPECT_EQ(prompt->timesAsked(Permission::notifications), 1);
        EXPECT_EQ(run(scheduler->authorizationStatus()),
                  answer ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied);
    }
    permissions->setConsentPrompt(nullptr);
}

TEST_F(SchedulerTest, WithoutANotificationServerNothingIsScheduled)
{
    server.stop();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(schedule(reminder(QStringLiteral("42"), QStringLiteral("10:00"), {})).has_value());
    // Compares the whole output, so the message must appear once and with nothing else printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Notifications unavailable (no notification server)\n");
    EXPECT_FALSE(run(scheduler->requestAccess()));
    // The stored permission is still granted, yet the status is undetermined: without a server the
    // grant is not reported.
    EXPECT_EQ(run(scheduler->authorizationStatus()), NotificationAuthorizationStatus::notDetermined);
    EXPECT_FALSE(run(scheduler->snooze(QStringLiteral("42"), QStringLiteral("t"))).has_value());
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
}

TEST_F(SchedulerTest, AServerThatAppearsAfterARefusalIsAnnouncedOnce)
{
    QSignalSpy appeared(scheduler.get(), &NotificationScheduler::notificationServerAppeared);
    server.stop();
    testing::internal::CaptureStdout();
    // The refusal is what makes the scheduler announce the next server; without it the signal
    // would not come.
    EXPECT_FALSE(schedule(reminder(QStringLiteral("42"), QStringLiteral("10:00"), {})).has_value());
    // Ends the capture that was started above; the text itself does not matter here.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return appeared.size() == 1; }));

    // Nothing was refused since: a server that comes back is not announced.
    server.stop();
    ASSERT_TRUE(server.start());
    waitUntil([] { return false; }, 100);
    // Still one: the earlier refusal was used up by the first announcement.
    EXPECT_EQ(appeared.size(), 1);
}

TEST_F(SchedulerTest, AServerStartedOnDemandIsEnoughToSchedule)
{
    server.stop();
    // Nobody owns the service name now, but the bus can start an owner on demand, and that has to
    // count as available.
    ASSERT_TRUE(server.makeActivatable());
    EXPECT_EQ(run(scheduler->authorizationStatus()), NotificationAuthorizationStatus::authorized);
    EXPECT_EQ(schedule(reminder(QStringLiteral("42"), QStringLiteral("10:00"), {})), QStringLiteral("hlv-42"));
    at("2025-07-04T10:00:00");
    // Only now does the server answer, after at() has sent the notification, so that call must
    // survive the wait for start-up.
    ASSERT_TRUE(server.serveActivation());
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Call mom"));
}

TEST_F(SchedulerTest, RemindersSurviveARestartAndKeepTheirActions)
{
    scheduler->setupCategories();
    ASSERT_TRUE(schedule(reminder(QStringLiteral("42"), QStringLiteral("09:00"), {}, R::daily)));
    restart(); // a new process: a fresh center reads the file, start-up registers again
    // The new center has to be given the categories again for the restored reminder to carry its
    // buttons.
    scheduler->setupCategories();
    // Created after restart() because it has to watch the new scheduler.
    QSignalSpy spy(scheduler.get(), &NotificationScheduler::notificationActionReceived);
    // The trigger date comes from the queue file, as nothing was scheduled since the restart.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("hlv-42")), ny("2025-07-04T09:00:00"));

    at("2025-07-04T09:00:00");
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    QCoreApplication::processEvents();
    server.invokeAction(server.calls[0].id, QStringLiteral("markDone"));
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(spy[0][0].toMap().value("action").toString(), QStringLiteral("markDone"));
}

} // namespace

namespace {

// Reads the identifiers straight from the queue file, past the center, to show what is really on
// disk. A missing file or unreadable JSON gives an empty list. The result is sorted, so callers
// compare it with sorted lists.
QStringList identifiersInFile(const QString& path)
{
    QFile file(path);
    QStringList ids;
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("requests")).toArray())
        ids << v.toObject().value(QStringLiteral("identifier")).toString();
    ids.sort();
    return ids;
}

} // namespace

TEST_F(SchedulerTest, ScheduleAnswersOnceTheRequestIsInTheQueueFile)
{
    // Nothing between the answer and the look at the file: a crash right
    // after the identifier is stored finds the request on disk.
    bool answered = false;
    QStringList onDisk;
    // A coroutine lambda reaches its captures through the lambda object, so it is kept in a named
    // variable that outlives the task. Reading the file directly after co_await leaves no turn of
    // the event loop in which a late write could hide.
    auto check = [&]() -> QCoro::Task<> {
        co_await scheduler->schedule(reminder(QStringLiteral("42"), QStringLiteral("18:45"), QStringLiteral("2025-07-04")));
        onDisk = identifiersInFile(path);
        answered = true;
    };
    // The task starts running on this call; the handle is kept while waitUntil drives the event
    // loop.
    auto task = check();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(onDisk, QStringList{QStringLiteral("hlv-42")});
}

TEST(RequestIdentifiers, NameTheirItem)
{
    // Item ids may contain dashes themselves, so only the "hlv-" prefix and a known suffix are
    // removed. "wd7" is not a weekday request and stays part of the id; a text without the prefix
    // gives an empty id.
    EXPECT_EQ(NotificationScheduler::itemIdOfRequest(QStringLiteral("hlv-AB-12")), QStringLiteral("AB-12"));
    EXPECT_EQ(NotificationScheduler::itemIdOfRequest(QStringLiteral("hlv-AB-12-wd4")), QStringLiteral("AB-12"));
    EXPECT_EQ(NotificationScheduler::itemIdOfRequest(QStringLiteral("hlv-AB-12-snooze")), QStringLiteral("AB-12"));
    EXPECT_EQ(NotificationScheduler::itemIdOfRequest(QStringLiteral("hlv-AB-12-wd7")), QStringLiteral("AB-12-wd7"));
    EXPECT_EQ(NotificationScheduler::itemIdOfRequest(QStringLiteral("other")), QString());
}

TEST_F(SchedulerTest, ReconcileBringsTheQueueInLineWithTheItems)
{
    // Links the item to its request the way a stored item is linked: the base identifier that
    // schedule() returns.
    auto withId = [](HLVItem item) {
        item.notificationIdentifier = QStringLiteral("hlv-") + item.id;
        return item;
    };
    const HLVItem daily = withId(reminder(QStringLiteral("daily"), QStringLiteral("07:00"), std::nullopt, R::daily));
    const HLVItem tomorrow = withId(reminder(QStringLiteral("tomorrow"), QStringLiteral("09:00"), QStringLiteral("2025-07-05")));
    // At 08:00 its time is still ahead, and schedule() would take it as today's. Reconciling does
    // not restore it, as the expected list below shows.
    const HLVItem undated = withId(reminder(QStringLiteral("undated"), QStringLiteral("18:00"), std::nullopt));
    const HLVItem past = withId(reminder(QStringLiteral("past"), QStringLiteral("09:00"), QStringLiteral("2025-07-03")));
    const HLVItem nowWeekdays = withId(reminder(QStringLiteral("wd"), QStringLiteral("08:30"), std::nullopt, R::weekdays));
    HLVItem renamed = withId(reminder(QStringLiteral("renamed"), QStringLiteral("20:00"), QStringLiteral("2025-07-04")));
    HLVItem done = withId(reminder(QStringLiteral("done"), QStringLiteral("20:00"), QStringLiteral("2025-07-04")));
    // Has a request in the queue but no stored identifier; its request must be left alone.
    const HLVItem unlinked = reminder(QStringLiteral("unlinked"), QStringLiteral("20:00"), QStringLiteral("2025-07-04"));

    // The queue as a crash left it: the weekday item still has its daily
    // request, the renamed one its old title, the completed and the deleted
    // ones their requests, and requests of the first four are lost.
    schedule(reminder(QStringLiteral("wd"), QStringLiteral("08:30"), std::nullopt, R::daily));
    schedule(renamed);
    schedule(done);
    schedule(reminder(QStringLiteral("deleted"), QStringLiteral("20:00"), QStringLiteral("2025-07-04")));
    schedule(reminder(QStringLiteral("unknown"), QStringLiteral("20:00"), QStringLiteral("2025-07-04")));
    schedule(unlinked);
    // The snooze of the daily item stays although its base request is lost, while the snooze of
    // the completed item must go.
    run(scheduler->snooze(QStringLiteral("daily"), QStringLiteral("Call mom")));
    run(scheduler->snooze(QStringLiteral("done"), QStringLiteral("Call mom")));
    // Changed only after scheduling, so the queue still holds the old title and the old state.
    renamed.title = QStringLiteral("Call dad");
    done.status = HLVItem::ItemStatus::completed;

    // Deleted items are named by id in the second argument. "unknown" appears in neither argument,
    // so its request stays.
    const int changes = run(scheduler->reconcile({daily, tomorrow, undated, past, nowWeekdays, renamed, done, unlinked},
                                                 {QStringLiteral("deleted")}));
    // Listed in sorted order, to match the sorted pending list and the sorted list from the file.
    const QStringList expected{QStringLiteral("hlv-daily"),      QStringLiteral("hlv-daily-snooze"),
                               QStringLiteral("hlv-renamed"),    QStringLiteral("hlv-tomorrow"),
                               QStringLiteral("hlv-unknown"),    QStringLiteral("hlv-unlinked"),
                               QStringLiteral("hlv-wd-wd2"),     QStringLiteral("hlv-wd-wd3"),
                               QStringLiteral("hlv-wd-wd4"),     QStringLiteral("hlv-wd-wd5"),
                               QStringLiteral("hlv-wd-wd6")};
    QStringList pending = pendingIdentifiers();
    pending.sort();
    EXPECT_EQ(pending, expected);
    // The file has to agree with the queue in memory, or a restart would bring the old state back.
    EXPECT_EQ(identifiersInFile(path), expected);
    // Added: daily, tomorrow, five weekdays; replaced: renamed; removed: the
    // daily "wd", done and its snooze, deleted.
    EXPECT_EQ(changes, 2 + 5 + 1 + 4);
    // The identifier is the same before and after, so only the body shows that the renamed request
    // was really replaced.
    for (const auto& request : center->pendingNotificationRequests())
        if (request.identifier == QStringLiteral("hlv-renamed"))
            EXPECT_EQ(request.content.body, QStringLiteral("Call dad"));

    // A second run finds nothing to do.
    EXPECT_EQ(run(scheduler->reconcile({daily, tomorrow, undated, past, nowWeekdays, renamed, done, unlinked}, {})), 0);
}
