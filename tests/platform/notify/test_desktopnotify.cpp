/*
 * These tests pin down when notification requests come due, how the center passes them to a
 * desktop notification server, and what its file keeps between runs. The clock stands still until
 * a test moves it, so due times are exact; tests then call checkDue() or rearm(), or rely on the
 * center acting by itself. Calls cross a private bus to TestNotificationServer, whose records the
 * tests poll with waitUntil, because replies and signals need turns of the event loop. Destroying
 * a center and making another on the same path stands for a restart. The last part feeds damaged
 * files and out-of-range numbers to the reading code and checks what is loaded, refused or set
 * aside.
 */
#include "TestBus.h"
#include "TestNotificationServer.h"

#include "foundation/Clock.h"
#include "platform/notify/ClockChangeWatcher.h"
#include "platform/notify/DesktopNotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <sys/stat.h>

using namespace kestrin;
using kestrin::test::FixedClock;
using kestrin::test::TestBus;
using kestrin::test::TestNotificationServer;
using kestrin::test::waitUntil;

namespace {

// Ties each written time to one zone, so that expectations do not depend on the zone of the
// machine running the tests.
QDateTime ny(const QString& local)
{
    return FixedClock::local(local, "America/New_York");
}

// ---------------------------------------------------------------------------
// Calendar matching

struct MatchCase {
    // Becomes part of the test's name through the generator below, so it must be unique in the
    // table and hold nothing but letters, digits and underscores.
    const char* name;
    // Fields left unset match any value; the ones that are set must all agree.
    DateComponents components;
    const char* after;            // local New York time
    const char* expected;         // local New York time, or nullptr for none
};

// Needs neither bus nor server: the trigger is asked directly, with the starting time passed in.
class CalendarMatching : public ::testing::TestWithParam<MatchCase> {};

// "Strictly" matters for repetition: a trigger asked at the moment it fires has to name the
// following occurrence, or a repeating request would stay due for ever.
TEST_P(CalendarMatching, FindsTheFirstMatchStrictlyAfter)
{
    const MatchCase& c = GetParam();
    // The trigger is built as repeating even for a full date, so "exact_day_passed" shows that a
    // fixed year alone is enough to end the matches.
    const CalendarNotificationTrigger trigger{c.components, true};
    const std::optional<QDateTime> next = trigger.nextTriggerDate(ny(QString::fromLatin1(c.after)));
    if (!c.expected) {
        // The message is built only when the expectation fails, that is when next holds a value,
        // so the dereference does not touch an empty optional.
        EXPECT_FALSE(next.has_value()) << next->toString(Qt::ISODate).toStdString();
        return;
    }
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, ny(QString::fromLatin1(c.expected))) << next->toString(Qt::ISODate).toStdString();
}

// Year, month, day and weekday stay unset, which makes this a time that matches every day. The
// values are not checked, so hm(25, 0) can be used to build an impossible hour.
DateComponents hm(int hour, int minute)
{
    DateComponents c;
    c.hour = hour;
    c.minute = minute;
    return c;
}

// Sets all four date fields on a copy, including those passed as {}: these become unset rather
// than keeping what c had. Only the hour and minute of c carry over.
DateComponents with(DateComponents c, std::optional<int> year, std::optional<int> month, std::optional<int> day,
                    std::optional<int> weekday = std::nullopt)
{
    c.year = year;
    c.month = month;
    c.day = day;
    c.weekday = weekday;
    return c;
}

// Weekdays count from Sunday as 1: from Friday 4 July 2025, weekday 4 gives Wednesday the 9th. Day
// 31 asked on 15 April passes over April's 30 days to 31 May. 29 February on a Monday first comes
// in 2044, so the search must reach that far, yet give up on 30 February and on the year 2090. On
// 9 March 2025 New York skips from 02:00 to 03:00, so 02:30 is moved to 03:30 instead of being
// dropped for that day.
INSTANTIATE_TEST_SUITE_P(
    Triggers, CalendarMatching,
    ::testing::Values(
        MatchCase{"later_today", hm(9, 0), "2025-07-04T08:00:00", "2025-07-04T09:00:00"},
        MatchCase{"exactly_now_is_tomorrow", hm(9, 0), "2025-07-04T09:00:00", "2025-07-05T09:00:00"},
        MatchCase{"wednesday_from_friday", with(hm(9, 0), {}, {}, {}, 4), "2025-07-04T08:00:00",
                  "2025-07-09T09:00:00"},
        MatchCase{"day31_skips_short_months", with(hm(7, 30), {}, {}, 31), "2025-04-15T00:00:00",
                  "2025-05-31T07:30:00"},
        MatchCase{"exact_day", with(hm(18, 45), 2025, 7, 4), "2025-07-01T00:00:00", "2025-07-04T18:45:00"},
        MatchCase{"exact_day_passed", with(hm(18, 45), 2025, 7, 4), "2025-07-04T19:00:00", nullptr},
        MatchCase{"leap_day", with(hm(9, 0), {}, 2, 29), "2025-03-01T00:00:00", "2028-02-29T09:00:00"},
        MatchCase{"month_13", with(hm(9, 0), {}, 13, 1), "2025-03-01T00:00:00", nullptr},
        MatchCase{"hour_25", hm(25, 0), "2025-03-01T00:00:00", nullptr},
        MatchCase{"impossible_day", with(hm(9, 0), 2025, 2, 30), "2025-01-01T00:00:00", nullptr},
        MatchCase{"impossible_day_every_year", with(hm(9, 0), {}, 2, 30), "2025-01-01T00:00:00", nullptr},
        MatchCase{"april_31_on_a_weekday", with(hm(9, 0), {}, 4, 31, 3), "2025-01-01T00:00:00", nullptr},
        MatchCase{"leap_day_on_a_monday", with(hm(9, 0), {}, 2, 29, 2), "2025-01-01T00:00:00", "2044-02-29T09:00:00"},
        MatchCase{"year_past_the_search", with(hm(9, 0), 2090, 3, {}), "2025-01-01T00:00:00", nullptr},
        MatchCase{"spring_forward_gap", hm(2, 30), "2025-03-09T00:00:00", "2025-03-09T03:30:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no bus, so it runs even where the tests below are skipped.
TEST(ClockChange, WatchIsInPlace)
{
    // Jumping the real clock is not for tests; that the kernel watch could
    // be armed is what can be checked here.
    ClockChangeWatcher watcher;
    EXPECT_TRUE(watcher.isWatching());
}

// ---------------------------------------------------------------------------
// The center over a private bus

class RecordingDelegate : public NotificationCenterDelegate {
public:
    // Stores the response before completing, so a test that sees the list grow finds the entry
    // whole. The handler is called at once, within the callback.
    void userNotificationCenter(DesktopNotificationCenter*, const NotificationResponse& response,
                                std::function<void()> completionHandler) override
    {
        responses.append(response);
        completionHandler();
    }
    // Asked before a notification is shown. The answer is whatever options holds at that moment,
    // so a test can change it between two deliveries; the identifier is recorded even if the
    // answer hides the notification.
    void userNotificationCenter(DesktopNotificationCenter*, const DeliveredNotification& notification,
                                std::function<void(NotificationPresentationOptions)> completionHandler) override
    {
        presented.append(notification.request.identifier);
        completionHandler(options);
    }
    QList<NotificationResponse> responses;
    QStringList presented;
    // Banner and sound together, so a test that does not touch this sees the request presented in
    // full.
    NotificationPresentationOptions options = NotificationPresentationOption::banner | NotificationPresentationOption::sound;
};

// Counts running timers among all descendants of the center, as findChildren searches recursively.
// Stopped timers are left out: the center may keep its timer objects, but an idle one should have
// no more running than it needs to wake for the next due time.
int activeTimers(const DesktopNotificationCenter& center)
{
    int active = 0;
    for (const QTimer* timer : center.findChildren<QTimer*>())
        active += timer->isActive() ? 1 : 0;
    return active;
}

// A repeating request with every content field filled: title, body, sound, category "cat" and user
// info. Tests can therefore follow each of them to the bus, the delegate or the file.
NotificationRequest dailyRequest(const QString& identifier, int hour, int minute)
{
    return NotificationRequest{identifier,
                               NotificationContent{QStringLiteral("Title"), QStringLiteral("Body"),
                                                   kDefaultNotificationSound, QStringLiteral("cat"),
                                                   QVariantMap{{QStringLiteral("itemId"), QStringLiteral("42")}}},
                               CalendarNotificationTrigger{hm(hour, minute), true}};
}

// Same content as dailyRequest with a trigger that does not repeat. The 0:00 passed on is a
// placeholder, replaced as a whole by the next assignment.
NotificationRequest oneShot(const QString& identifier, DateComponents components)
{
    NotificationRequest request = dailyRequest(identifier, 0, 0);
    request.trigger = CalendarNotificationTrigger{components, false};
    return request;
}

// Each test gets a fresh folder, server and clock. A center made in a test is a local there, so it
// is destroyed before TearDown stops the server.
class DesktopNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp here, but TearDown still runs, so stop() is then called on a
        // server that was not started.
        if (!TestBus::available())
            GTEST_SKIP() << "No D-Bus: neither a private dbus-daemon nor a session bus";
        ASSERT_TRUE(server.start());
        // Most requests below are for 09:00, an hour ahead of this start. Tests that depend on the
        // weekday or on a date having passed count from it too.
        clock = std::make_unique<FixedClock>("2025-07-04T08:00:00"); // a Friday
        path = dir.filePath(QStringLiteral("notifications.json"));
    }
    void TearDown() override { server.stop(); }

    // Builds a center on the current value of path and returns it once the file is loaded and the
    // start-up check has had its turn. A test that wants another path, a prepared file or other
    // server capabilities must set them up before calling this. Calling it again after the first
    // center is gone reads back what that one stored.
    std::unique_ptr<DesktopNotificationCenter> makeCenter()
    {
        auto center = std::make_unique<DesktopNotificationCenter>(path, TestBus::client());
        // The file is read on a worker; the start-up check follows it.
        EXPECT_TRUE(waitUntil([&] { return center->isLoaded(); }));
        // One more turn of the event loop for the check that follows loading; without it a test
        // could look before requests missed earlier were handled.
        QCoreApplication::processEvents();
        return center;
    }

    // Declared first and so destroyed last: the folder outlives the other members.
    kestrin::test::ScopedTempDir dir;
    QString path;
    TestNotificationServer server;
    std::unique_ptr<FixedClock> clock;
};

// The answer has to change with the owner of the name, not be remembered from the time the center
// was made.
TEST_F(DesktopNotificationCenterTest, AvailableOnlyWhileAServerOwnsTheName)
{
    auto center = makeCenter();
    EXPECT_TRUE(center->isAvailable());
    server.stop();
    EXPECT_FALSE(center->isAvailable());
}

// Follows two requests due at the same minute from arming to delivery, then checks what each
// leaves behind: the daily one a new date, the one-shot nothing.
TEST_F(DesktopNotificationCenterTest, ShowsDueRequestWithCategoryActionsAndSound)
{
    auto center = makeCenter();
    center->setNotificationCategories({NotificationCategory{
        QStringLiteral("cat"),
        {NotificationAction{QStringLiteral("a1"), QStringLiteral("First"), false},
         NotificationAction{QStringLiteral("a2"), QStringLiteral("Second"), true}}}});
    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    center->add(oneShot(QStringLiteral("once"), with(hm(9, 0), 2025, 7, 4)));
    // secsTo drops fractions, so the armed time may differ from the due time by less than a
    // second.
    EXPECT_EQ(center->armedFor().value().secsTo(ny("2025-07-04T09:00:00")), 0);

    // One second early: a check at 08:59:59 must send nothing. The event loop runs before looking,
    // so that a call sent by mistake could arrive.
    Clock::setNow(ny("2025-07-04T08:59:59"));
    center->checkDue();
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.calls.isEmpty());

    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; }));
    // Both requests have the same content, so it does not matter which of the two arrived first.
    const auto& call = server.calls.first();
    EXPECT_EQ(call.summary, QStringLiteral("Title"));
    EXPECT_EQ(call.body, QStringLiteral("Body"));
    // The list alternates key and label, in the order of the category's actions. The "default" key
    // closes it with an empty label; by the notification specification it stands for a click on
    // the notification itself.
    EXPECT_EQ(call.actions, (QStringList{"a1", "First", "a2", "Second", "default", ""}));
    EXPECT_EQ(call.hints.value(QStringLiteral("sound-name")).toString(), kDefaultNotificationSound);

    // The repeating request re-arms for tomorrow, the one-shot is gone.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")), ny("2025-07-05T09:00:00"));
    // Three views of the same state must agree: no date for the one-shot, one request pending, and
    // the timer set for tomorrow's 09:00.
    EXPECT_FALSE(center->nextTriggerDate(QStringLiteral("once")).has_value());
    EXPECT_EQ(center->pendingNotificationRequests().size(), 1);
    EXPECT_EQ(center->armedFor().value().secsTo(ny("2025-07-05T09:00:00")), 0);
    // Idle: the file written, one timer armed, nothing polling.
    QCoreApplication::processEvents();
    // The one timer left is that of the daily request. With nothing pending the count is 0, as the
    // interval test below shows.
    EXPECT_EQ(activeTimers(*center), 1);
}

// At 08:00, a one-shot for 07:00 the same day has no match left and 30 February has none at all.
// Both are refused when added, so the caller learns of it at once instead of waiting for something
// that cannot come.
TEST_F(DesktopNotificationCenterTest, RefusesATriggerThatNeverComesAndReplacesSameIdentifier)
{
    auto center = makeCenter();
    EXPECT_THROW(center->add(oneShot(QStringLiteral("past"), with(hm(7, 0), 2025, 7, 4))), NotificationError);
    EXPECT_THROW(center->add(oneShot(QStringLiteral("never"), with(hm(9, 0), 2025, 2, 30))), NotificationError);
    center->add(dailyRequest(QStringLiteral("x"), 9, 0));
    // Replaces the request of 09:00 instead of joining it, so one request is left and its date is
    // 10:00.
    center->add(dailyRequest(QStringLiteral("x"), 10, 0));
    ASSERT_EQ(center->pendingNotificationRequests().size(), 1);
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("x")), ny("2025-07-04T10:00:00"));
}

// Triggers have no seconds, so a request for 08:00 made at 08:00:42 is taken as meant for now,
// although that minute began 42 seconds ago. Looking strictly after the present would refuse the
// one-shot and put the daily one off until tomorrow.
TEST_F(DesktopNotificationCenterTest, ARequestForTheCurrentMinuteIsShownAtOnce)
{
    Clock::setNow(ny("2025-07-04T08:00:42"));
    auto center = makeCenter();
    center->add(oneShot(QStringLiteral("now"), with(hm(8, 0), 2025, 7, 4)));
    center->add(dailyRequest(QStringLiteral("daily"), 8, 0));
    // Nothing here calls checkDue() or moves the clock: adding has to lead to delivery by itself.
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; })) << "shown without the clock moving on";
    EXPECT_FALSE(center->nextTriggerDate(QStringLiteral("now")).has_value());
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")), ny("2025-07-05T08:00:00"));
    // The minute before is past.
    EXPECT_THROW(center->add(oneShot(QStringLiteral("past"), with(hm(7, 59), 2025, 7, 4))), NotificationError);
}

// Counts from the moment of adding: 900 seconds after 08:00:00 is 08:15:00. At 899 seconds nothing
// may be shown; one second more makes it due.
TEST_F(DesktopNotificationCenterTest, IntervalRequestComesDueAfterItsSeconds)
{
    auto center = makeCenter();
    // The content is left empty, which does not keep the request from being delivered.
    center->add(NotificationRequest{QStringLiteral("soon"), {}, TimeIntervalNotificationTrigger{900, false}});
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("soon")), ny("2025-07-04T08:15:00"));
    // advance() takes milliseconds, so this moves the clock to 08:14:59.
    Clock::advance(899'000);
    center->checkDue();
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.calls.isEmpty());
    Clock::advance(1'000);
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
    EXPECT_FALSE(center->armedFor().has_value()) << "nothing pending, nothing armed";
    QCoreApplication::processEvents();
    EXPECT_EQ(activeTimers(*center), 0);
}

// Covers both kinds of trigger, repeating and not, since each must come back equal to what was
// added.
TEST_F(DesktopNotificationCenterTest, PendingRequestsAndCategoriesSurviveARestart)
{
    const NotificationCategory category{QStringLiteral("cat"),
                                        {NotificationAction{QStringLiteral("a"), QStringLiteral("A"), true}}};
    QList<NotificationRequest> added{dailyRequest(QStringLiteral("daily"), 9, 0),
                                     oneShot(QStringLiteral("once"), with(hm(18, 45), 2025, 7, 4)),
                                     NotificationRequest{QStringLiteral("soon"), {}, TimeIntervalNotificationTrigger{900, false}}};
    {
        // This center goes at the end of the block without an explicit flush(), so whatever it
        // still had to write must be in the file by the time the next one reads it.
        auto center = makeCenter();
        center->setNotificationCategories({category});
        for (const auto& r : added)
            center->add(r);
    }
    auto center = makeCenter();
    EXPECT_EQ(center->pendingNotificationRequests(), added); // kept in identifier order
    EXPECT_EQ(center->notificationCategories(), QList<NotificationCategory>{category});
    // The interval request keeps its fixed due time of 08:15.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("soon")), ny("2025-07-04T08:15:00"));
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("once")), ny("2025-07-04T18:45:00"));
    EXPECT_TRUE(server.calls.isEmpty());
}

// However many times a repeating request was missed, a start shows it once, then moves it to the
// next date after the present.
TEST_F(DesktopNotificationCenterTest, RequestMissedWhileNotRunningIsShownOnceAtStart)
{
    {
        auto center = makeCenter();
        center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
        center->add(oneShot(QStringLiteral("once"), with(hm(9, 30), 2025, 7, 4)));
    }
    // Two days later: the daily one was missed twice, the one-shot once.
    Clock::setNow(ny("2025-07-06T12:00:00"));
    auto center = makeCenter();
    // No checkDue() before this: the start-up check alone must deliver both.
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; }));
    // Checking and arming again must find nothing due, or each wake-up would repeat what was
    // missed.
    center->checkDue();
    center->rearm();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.calls.size(), 2);
    // At noon on the 6th that day's 09:00 has passed, so the next one is on the 7th.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")), ny("2025-07-07T09:00:00"));
    EXPECT_FALSE(center->nextTriggerDate(QStringLiteral("once")).has_value());

    // ... and the file now says so: another start shows nothing.
    center.reset();
    // The earlier center was destroyed first, so two centers do not work on the same file at once.
    auto again = makeCenter();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.calls.size(), 2);
}

// Without a server the check must not use up the request. The appearance of a server is then
// enough to deliver it: the test does not call checkDue() a second time.
TEST_F(DesktopNotificationCenterTest, DueRequestWaitsForAServer)
{
    auto center = makeCenter();
    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    server.stop();
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")), ny("2025-07-04T09:00:00")) << "still due";
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")), ny("2025-07-05T09:00:00"));
}

// The name has no owner here, but the bus can start one. Availability must count that, and the
// notification itself is the call that makes the bus start the server.
TEST_F(DesktopNotificationCenterTest, ServerStartedOnDemandCountsAsAvailableAndIsStartedByTheNotification)
{
    server.stop();
    ASSERT_TRUE(server.makeActivatable());
    auto center = makeCenter();
    // Set up before anything is sent, so that a signal sent while the server comes up is counted.
    QSignalSpy appeared(center.get(), &DesktopNotificationCenter::serverAppeared);
    EXPECT_TRUE(center->isAvailable()) << "activatable, though nobody owns the name yet";
    center->add(oneShot(QStringLiteral("once"), with(hm(9, 0), 2025, 7, 4)));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    // checkDue() has already sent the call; this waits for the bus to ask for a server, then
    // starts one that receives the waiting call.
    ASSERT_TRUE(server.serveActivation());
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Body"));
    EXPECT_FALSE(center->nextTriggerDate(QStringLiteral("once")).has_value());
    // At least one: the test asks that the appearance is announced, not how often.
    EXPECT_GE(appeared.count(), 1);
}

// Sending is not delivery. If the start fails, the request must be due again with its original
// time, so that a later server can still show it.
TEST_F(DesktopNotificationCenterTest, NotificationTheServerNeverTookIsDueAgainUntilOneDoes)
{
    server.stop();
    ASSERT_TRUE(server.makeActivatable());
    auto center = makeCenter();
    center->add(oneShot(QStringLiteral("once"), with(hm(9, 0), 2025, 7, 4)));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    // The server that was to be started never comes.
    ASSERT_TRUE(waitUntil([&] { return server.activationRequested(); }));
    // Called after the helper is known to be running, so the failure hits a call already on its
    // way rather than preventing the attempt.
    server.failActivation();
    ASSERT_TRUE(waitUntil([&] { return center->nextTriggerDate(QStringLiteral("once")).has_value(); }))
        << "the one-shot is lost";
    // The time is still 09:00, not the moment of the failure.
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("once")), ny("2025-07-04T09:00:00"));

    // A server that starts later shows it, once.
    Clock::setNow(ny("2025-07-04T09:20:00"));
    // The server appears twenty minutes late, and without a checkDue() from the test.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_FALSE(center->nextTriggerDate(QStringLiteral("once")).has_value());
    // A condition that is never true makes this a plain pause of 100 ms, time enough for a second
    // delivery to show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.calls.size(), 1);
}

// A failed delivery puts its request back, as the test before shows. This one removes the request
// while the call is still waiting: the failure must then not bring it back.
TEST_F(DesktopNotificationCenterTest, RemovedWhileTheServerWasStartingStaysRemoved)
{
    server.stop();
    ASSERT_TRUE(server.makeActivatable());
    auto center = makeCenter();
    center->add(oneShot(QStringLiteral("once"), with(hm(9, 0), 2025, 7, 4)));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.activationRequested(); }));
    center->removePendingNotificationRequests({QStringLiteral("once")});
    server.failActivation();
    // The failure arrives through the event loop, so the list is looked at after a pause; an
    // immediate look could pass before anything was put back.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
}

struct MarkupCase {
    const char* name;
    // Whether the server announces "body-markup" among its capabilities.
    bool serverReadsMarkup;
    const char* body;
    // What must arrive in the body argument of Notify.
    const char* sent;
};

// Adds the parameter through WithParamInterface, because the fixture already derives from
// ::testing::Test and TestWithParam would bring that base in a second time.
class BodyMarkup : public DesktopNotificationCenterTest, public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(BodyMarkup, BodyIsEscapedOnlyForServersThatReadMarkup)
{
    const MarkupCase& c = GetParam();
    // Done before the center exists, so it finds the right answer whenever it asks for
    // capabilities.
    if (c.serverReadsMarkup)
        server.capabilities << QStringLiteral("body-markup");
    auto center = makeCenter();
    NotificationRequest request = oneShot(QStringLiteral("once"), with(hm(9, 0), 2025, 7, 4));
    // Has characters that escaping would change; they must arrive untouched in every case, even
    // when the body is escaped.
    request.content.title = QStringLiteral("Reminder <1> & more");
    request.content.body = QString::fromUtf8(c.body);
    center->add(request);
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(server.calls[0].body, QString::fromUtf8(c.sent));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Reminder <1> & more")) << "the summary is never markup";
}

// Text that already looks like an entity is escaped again: "&amp;" is sent as "&amp;amp;", so the
// user reads exactly what was typed. A server that does not read markup gets the body unchanged,
// since it would show the entities as they are.
INSTANTIATE_TEST_SUITE_P(
    Servers, BodyMarkup,
    ::testing::Values(MarkupCase{"markup_tags", true, "Buy <cake> and <b>milk</b>",
                                 "Buy &lt;cake&gt; and &lt;b&gt;milk&lt;/b&gt;"},
                      MarkupCase{"markup_ampersand", true, "Tom & Jerry &amp; co", "Tom &amp; Jerry &amp;amp; co"},
                      MarkupCase{"plain_server", false, "Buy <cake> & <b>milk</b>", "Buy <cake> & <b>milk</b>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A click travels back as a signal carrying just the server's id. The center has to find its own
// request by that id and hand the delegate the action key together with the original request.
TEST_F(DesktopNotificationCenterTest, ActionsOfShownNotificationsReachTheDelegate)
{
    auto center = makeCenter();
    RecordingDelegate delegate;
    center->setDelegate(&delegate);
    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(delegate.presented, QStringList{QStringLiteral("daily")});
    // The reply carrying the id must be in before the click.
    QCoreApplication::processEvents();

    server.invokeAction(server.calls[0].id, QStringLiteral("a1"));
    // The signal is broadcast for ids of other programs too, so one that is unknown here must be
    // ignored.
    server.invokeAction(999, QStringLiteral("a1")); // never shown by this center
    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 1; }));
    // Gives a wrong second response the chance to arrive before counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.responses.size(), 1);
    EXPECT_EQ(delegate.responses[0].actionIdentifier, QStringLiteral("a1"));
    EXPECT_EQ(delegate.responses[0].notification.request.identifier, QStringLiteral("daily"));
    // User info does not come back from the server; it has to be taken from the center's own
    // record.
    EXPECT_EQ(delegate.responses[0].notification.request.content.userInfo.value("itemId").toString(), "42");

    // Closed notifications answer no more.
    server.invokeAction(server.calls[0].id, QStringLiteral("a1"));
    QCoreApplication::processEvents();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(delegate.responses.size(), 1);
    // The delegate is declared after the center and so is destroyed before it; the center must not
    // keep the pointer.
    center->setDelegate(nullptr);
}

// Both kinds of server must keep the notification on screen; they differ in whether the "resident"
// hint is sent.
struct StayCase {
    const char* name;
    bool serverKeepsHistory; // announces "persistence"
};

class NotificationThatStays : public DesktopNotificationCenterTest, public ::testing::WithParamInterface<StayCase> {};

// Shows a staying notification next to an ordinary one, so that each check on the first has its
// counterpart in the second.
TEST_P(NotificationThatStays, OutlivesTheServersDefaultAndKeepsItsActions)
{
    const StayCase& c = GetParam();
    // Real milliseconds, not the fixed clock: the server's own default expiry runs while the test
    // waits.
    server.defaultExpireMs = 100;
    if (c.serverKeepsHistory)
        server.capabilities << QStringLiteral("persistence");
    auto center = makeCenter();
    RecordingDelegate delegate;
    center->setDelegate(&delegate);
    NotificationCategory staying{QStringLiteral("stays"),
                                 {NotificationAction{QStringLiteral("done"), QStringLiteral("Done"), true}}};
    // Off unless set, so the category "cat" below shows the ordinary behaviour.
    staying.staysUntilActedOn = true;
    center->setNotificationCategories(
        {staying, NotificationCategory{QStringLiteral("cat"),
                                       {NotificationAction{QStringLiteral("a1"), QStringLiteral("First"), false}}}});
    NotificationRequest reminder = oneShot(QStringLiteral("reminder"), with(hm(9, 0), 2025, 7, 4));
    reminder.content.categoryIdentifier = QStringLiteral("stays");
    center->add(reminder);
    center->add(oneShot(QStringLiteral("plain"), with(hm(9, 0), 2025, 7, 4)));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; }));
    QCoreApplication::processEvents();
    // Finds a call by one of its action keys, since the two requests are due together and the test
    // does not rely on their order. Returns a copy; if nothing matches, the default Call with id 0
    // makes the later checks fail.
    const auto call = [&](const QString& title) {
        for (const auto& call : server.calls)
            if (TestNotificationServer::actionKeys(call).contains(title))
                return call;
        return TestNotificationServer::Call{};
    };
    const TestNotificationServer::Call stays = call(QStringLiteral("done"));
    const TestNotificationServer::Call plain = call(QStringLiteral("a1"));

    // By the notification specification an expire timeout of 0 means that it does not expire, and
    // -1 leaves the time to the server.
    EXPECT_EQ(stays.expireTimeout, 0);
    // 1 is the normal level: staying is asked for through the timeout, not by raising the urgency.
    EXPECT_EQ(stays.hints.value(QStringLiteral("urgency")).toInt(), 1);
    // A missing hint reads as false, so on a server without "persistence" this accepts an absent
    // hint.
    EXPECT_EQ(stays.hints.value(QStringLiteral("resident")).toBool(), c.serverKeepsHistory);
    EXPECT_EQ(plain.expireTimeout, -1) << "others keep the server's own choice";
    EXPECT_FALSE(plain.hints.contains(QStringLiteral("resident")));

    // Long past the server's default, only the ordinary one has gone.
    ASSERT_TRUE(waitUntil([&] { return server.expired.contains(plain.id); }));
    // The ordinary notification has expired after about 100 ms; another 150 ms would show the
    // staying one expiring as well.
    waitUntil([] { return false; }, 150);
    EXPECT_EQ(server.expired, QList<uint>{plain.id});

    // Both still answer: the expired one from the server's history.
    server.invokeAction(plain.id, QStringLiteral("a1"));
    // Sent second, which is why the reminder is looked for at index 1 below.
    server.invokeAction(stays.id, QStringLiteral("done"));
    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 2; }));
    EXPECT_EQ(delegate.responses[1].notification.request.identifier, QStringLiteral("reminder"));
    EXPECT_EQ(delegate.responses[1].actionIdentifier, QStringLiteral("done"));
    // Acted on, the one that stayed is closed by Kestrin, resident or not.
    ASSERT_TRUE(waitUntil([&] { return server.closedByClient.contains(stays.id); }));
    // The ordinary click came first, so a close for it would have been sent before the one just
    // waited for.
    EXPECT_FALSE(server.closedByClient.contains(plain.id));
    center->setDelegate(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, NotificationThatStays,
                         ::testing::Values(StayCase{"with_history", true}, StayCase{"without_history", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Written and read back with both values of the flag, so neither the default nor the changed one
// may be lost on the way.
TEST(StoredCategory, KeepsWhetherItsNotificationsStay)
{
    NotificationCategory category{QStringLiteral("c"), {NotificationAction{QStringLiteral("a"), QStringLiteral("A")}}};
    EXPECT_EQ(categoryFromJson(toJson(category)), category);
    category.staysUntilActedOn = true;
    EXPECT_EQ(categoryFromJson(toJson(category)), category);
}

// The delegate's answer decides per delivery: a banner without sound still reaches the server but
// has no sound hint, and empty options send nothing at all.
TEST_F(DesktopNotificationCenterTest, DelegateCanSilenceOrHide)
{
    auto center = makeCenter();
    RecordingDelegate delegate;
    delegate.options = NotificationPresentationOption::banner;
    center->setDelegate(&delegate);
    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_FALSE(server.calls[0].hints.contains(QStringLiteral("sound-name")));

    delegate.options = {};
    // The repeating request comes due again the next day, this time with the empty options.
    Clock::setNow(ny("2025-07-05T09:00:00"));
    center->checkDue();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.calls.size(), 1);
    // Both deliveries asked the delegate, so the hidden one was due and was held back by the
    // answer, not forgotten.
    EXPECT_EQ(delegate.presented.size(), 2);
    center->setDelegate(nullptr);
}

// A calendar trigger means the wall clock of the current zone. At 14:00 in Berlin that day's 09:00
// has passed, so the next match is 09:00 Berlin time on the 5th; the one skipped by the change is
// not shown as missed.
TEST_F(DesktopNotificationCenterTest, ZoneChangeMovesWallClockMatches)
{
    auto center = makeCenter();
    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    Clock::setTimeZone(QTimeZone("Europe/Berlin")); // 08:00 New York is 14:00 here
    center->checkDue();
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")),
              QDateTime(QDate(2025, 7, 5), QTime(9, 0), QTimeZone("Europe/Berlin")));
    EXPECT_TRUE(server.calls.isEmpty());
}

// After delivery the next date is tomorrow. With the clock back at 08:30, today's 09:00 lies ahead
// again, and rearm() must return to it rather than wait a day.
TEST_F(DesktopNotificationCenterTest, ClockSetBackRearmsEarlier)
{
    auto center = makeCenter();
    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    Clock::setNow(ny("2025-07-04T09:00:00"));
    center->checkDue();
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    Clock::setNow(ny("2025-07-04T08:30:00"));
    center->rearm();
    EXPECT_EQ(center->nextTriggerDate(QStringLiteral("daily")), ny("2025-07-04T09:00:00"));
}

// A file that is no JSON gives an empty center, but its bytes must survive: the next write would
// otherwise destroy the only copy.
TEST_F(DesktopNotificationCenterTest, UnreadableFileIsKeptAsideNotOverwritten)
{
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    auto center = makeCenter();
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
    QFile aside(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));

    center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
    // Forces the write now, so the file can be read on the next lines without waiting.
    center->flush();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(written.readAll()).isObject());
}

// ---------------------------------------------------------------------------
// The pending-requests file when part of it cannot be read

QStringList g_warnings;

// Collects the warnings of logging categories with "notifications" in their name. All other
// messages are dropped while it is installed, and a missing category counts as empty.
void recordWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && QByteArray(context.category ? context.category : "").contains("notifications"))
        g_warnings << message;
}

struct FileCase {
    const char* name;
    // The word GOOD stands for the request in kGood and is replaced wherever it occurs.
    const char* contents;
    QStringList loaded;   // identifiers read
    bool keptAside;       // a copy of the file as it was
};

// Adds the capture of warnings to the fixture; the list is global because a Qt message handler is
// a plain function without a place for state.
class DamagedFile : public DesktopNotificationCenterTest, public ::testing::WithParamInterface<FileCase> {
protected:
    void SetUp() override
    {
        // A skip or failure in there ends just that function; the lines below still run, so
        // TearDown has a handler to put back.
        DesktopNotificationCenterTest::SetUp();
        g_warnings.clear();
        m_previous = qInstallMessageHandler(recordWarning);
    }
    void TearDown() override
    {
        // Restored before the server stops, so messages from then on go to the usual handler.
        qInstallMessageHandler(m_previous);
        DesktopNotificationCenterTest::TearDown();
    }
    QtMessageHandler m_previous = nullptr;
};

const char kGood[] = R"({"identifier":"good","content":{"title":"T"},"trigger":{"timeInterval":900,"repeats":false}})";

// One damaged entry must not cost the sound ones beside it: these are loaded, the whole original
// goes into a copy, and a single warning names that copy.
TEST_P(DamagedFile, WhatCannotBeReadIsKeptInACopyAndSaidOnce)
{
    const FileCase& c = GetParam();
    // Kept as bytes for the comparison with the copy further down.
    const QByteArray original = QByteArray(c.contents).replace("GOOD", kGood);
    ASSERT_TRUE(kestrin::test::writeFile(path, original));
    {
        auto center = makeCenter();
        QStringList loaded;
        for (const auto& request : center->pendingNotificationRequests())
            loaded << request.identifier;
        EXPECT_EQ(loaded, c.loaded);
        // The next write replaces the file with what could be read ...
        center->add(dailyRequest(QStringLiteral("later"), 9, 0));
        // Ensures that the file has been rewritten before the copy is examined.
        center->flush();
    }
    const QString copy = path + QStringLiteral(".unreadable");
    if (!c.keptAside) {
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
        return;
    }
    // ... and the copy keeps everything, for the user and for support.
    EXPECT_EQ(kestrin::test::readFile(copy), original);
    // The copy holds the same personal content as the file, so neither group nor others may read
    // it.
    EXPECT_EQ(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join('\n').toStdString();
    EXPECT_TRUE(g_warnings[0].contains(copy)) << g_warnings[0].toStdString();
    // A restart reads the rewritten file whole: nothing more is said or copied.
    g_warnings.clear();
    auto again = makeCenter();
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
    // "-2" is the suffix of a second copy, so its absence shows that the restart found nothing
    // damaged.
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-2")));
}

// Two requests with the same identifier count as damage although one is loaded: the other would be
// lost at the next write. Likewise a bad "categories" value leads to a copy but does not stop the
// requests from loading. An absent or mistyped "requests" loads nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(
        FileCase{"whole", R"({"version":1,"timeZone":"America/New_York","categories":[],"requests":[GOOD]})",
                 {"good"}, false},
        FileCase{"requests_missing", R"({"version":1,"timeZone":"America/New_York"})", {}, true},
        FileCase{"requests_not_a_list", R"({"version":1,"timeZone":"America/New_York","requests":{"a":GOOD}})", {},
                 true},
        FileCase{"one_request_without_identifier",
                 R"({"version":1,"timeZone":"America/New_York","requests":[GOOD,{"trigger":{"timeInterval":60}}]})",
                 {"good"}, true},
        FileCase{"one_request_with_a_huge_interval",
                 R"({"version":1,"timeZone":"America/New_York","requests":[{"identifier":"huge","trigger":{"timeInterval":1e300}},GOOD]})",
                 {"good"}, true},
        FileCase{"a_request_that_is_no_object", R"({"version":1,"timeZone":"America/New_York","requests":[GOOD,7]})",
                 {"good"}, true},
        FileCase{"two_requests_sharing_an_identifier",
                 R"({"version":1,"timeZone":"America/New_York","requests":[GOOD,GOOD]})", {"good"}, true},
        FileCase{"categories_not_a_list",
                 R"({"version":1,"timeZone":"America/New_York","categories":"x","requests":[GOOD]})", {"good"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file far larger than Kestrin writes would hold the start for seconds:
// it is kept aside whole, unread, and the start goes on without it.
TEST_F(DamagedFile, AnAbsurdlyLargeFileIsKeptAsideUnread)
{
    QByteArray huge = R"({"version":1,"timeZone":"America/New_York","requests":[)";
    // A title of 1000 characters makes each entry about a kilobyte, so the limit is passed in far
    // fewer rounds.
    const QByteArray one = QByteArray(kGood).replace("\"T\"", "\"" + QByteArray(1000, 't') + "\"");
    while (huge.size() <= QueueFile::kMaxQueueFileBytes)
        huge += one + ',';
    // The last entry has no comma and the brackets are closed, so the text is valid JSON: its size
    // is the one reason to set it aside.
    huge += QByteArray(kGood) + "]}";
    ASSERT_TRUE(kestrin::test::writeFile(path, huge));
    {
        auto center = makeCenter();
        // Not even the readable requests are taken from it, unlike in the cases above.
        EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
        center->add(dailyRequest(QStringLiteral("later"), 9, 0));
        center->flush();
    }
    EXPECT_EQ(kestrin::test::readFile(path + QStringLiteral(".unreadable")), huge);
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join('\n').toStdString();
    EXPECT_TRUE(g_warnings[0].contains(QStringLiteral("larger than"))) << g_warnings[0].toStdString();
    auto again = makeCenter();
    // The rewritten file is small again and is read as usual, with just the request added since.
    ASSERT_EQ(again->pendingNotificationRequests().size(), 1);
    EXPECT_EQ(again->pendingNotificationRequests().front().identifier, QStringLiteral("later"));
}

// Notification texts are private, so folder and file must be closed to others whatever the
// process's umask allows.
TEST_F(DesktopNotificationCenterTest, TheFileAndAFolderMadeForItAreTheUsersAlone)
{
    // Under this common umask, files would by default be 0644 and folders 0755, so the stricter
    // modes checked below cannot come from the environment. The old value is put back because it
    // belongs to the whole process.
    const mode_t previous = ::umask(022);
    // The folder does not exist yet, so the center has to create it.
    path = dir.filePath(QStringLiteral("Kestrin/notifications.json"));
    {
        auto center = makeCenter();
        center->add(dailyRequest(QStringLiteral("daily"), 9, 0));
        center->flush();
    }
    ::umask(previous);
    const auto modeOf = [](const QString& where) {
        struct stat st {};
        // The mask removes the file type and leaves the permission bits. If stat fails, the result
        // matches neither expected mode.
        return ::stat(QFile::encodeName(where).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
    };
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("Kestrin"))), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));
}

// A second damage must not overwrite the copy of the first, so it goes under the next free name.
TEST_F(DesktopNotificationCenterTest, EveryUnreadableFileKeepsItsOwnCopy)
{
    ASSERT_TRUE(kestrin::test::writeFile(path, "{ first damage"));
    // The temporary center lives until the end of this statement, so it is gone before the file is
    // damaged again.
    makeCenter()->flush();
    ASSERT_TRUE(kestrin::test::writeFile(path, "{ second damage"));
    makeCenter()->flush();
    EXPECT_EQ(kestrin::test::readFile(path + QStringLiteral(".unreadable")), QByteArray("{ first damage"));
    EXPECT_EQ(kestrin::test::readFile(path + QStringLiteral(".unreadable-2")), QByteArray("{ second damage"));
}

// ---------------------------------------------------------------------------
// Numbers read from the file

struct IntervalCase {
    // The values go straight into requestFromJson, so no center or bus is needed.
    const char* name;
    double seconds;
    bool readable;
};

class StoredInterval : public ::testing::TestWithParam<IntervalCase> {};

// A number outside the range makes the whole request unreadable; it is not clamped to the nearest
// limit.
TEST_P(StoredInterval, IsASecondCountInRangeOrNothing)
{
    const IntervalCase& c = GetParam();
    const QJsonObject object{
        {QStringLiteral("identifier"), QStringLiteral("x")},
        {QStringLiteral("trigger"), QJsonObject{{QStringLiteral("timeInterval"), c.seconds}}},
    };
    const std::optional<NotificationRequest> request = requestFromJson(object);
    // Fatal, so the request is read below only if it is there.
    ASSERT_EQ(request.has_value(), c.readable);
    if (c.readable) {
        // Converted only for readable cases: turning 1e300, infinity or a NaN into a 64-bit
        // integer is undefined in C++.
        EXPECT_EQ(std::get<TimeIntervalNotificationTrigger>(request->trigger).timeInterval, qint64(c.seconds));
    }
}

// The longest interval is still accepted and one second more is not. Zero, negative and fractional
// values are refused, as are those that no 64-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredInterval,
    ::testing::Values(IntervalCase{"fifteen_minutes", 900, true},
                      IntervalCase{"longest", double(kLongestTimeInterval), true},
                      IntervalCase{"past_longest", double(kLongestTimeInterval) + 1, false},
                      IntervalCase{"beyond_64_bits", 1e19, false}, IntervalCase{"huge", 1e300, false},
                      IntervalCase{"infinite", std::numeric_limits<double>::infinity(), false},
                      IntervalCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), false},
                      IntervalCase{"negative", -60, false}, IntervalCase{"zero", 0, false},
                      IntervalCase{"half_a_second", 0.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A fraction, a number too large for an int and a digit in quotes are all refused. Treating such
// an hour as unset would turn the request into one that matches at other times than the stored
// one.
TEST(StoredDateComponents, AFieldThatIsNoWholeNumberMakesTheRequestUnreadable)
{
    for (const QJsonValue& hour : {QJsonValue(9.5), QJsonValue(1e12), QJsonValue(QStringLiteral("9"))}) {
        const QJsonObject object{
            {QStringLiteral("identifier"), QStringLiteral("x")},
            {QStringLiteral("trigger"),
             QJsonObject{{QStringLiteral("dateComponents"), QJsonObject{{QStringLiteral("hour"), hour}}}}},
        };
        EXPECT_FALSE(requestFromJson(object).has_value()) << QJsonDocument(object).toJson().toStdString();
    }
}

// Adding has the same upper limit as reading. Otherwise a request could be accepted now and found
// unreadable at the next start.
TEST_F(DesktopNotificationCenterTest, AnIntervalPastTheLongestIsRefused)
{
    auto center = makeCenter();
    EXPECT_THROW(center->add(NotificationRequest{QStringLiteral("far"), {},
                                                 TimeIntervalNotificationTrigger{kLongestTimeInterval + 1, false}}),
                 NotificationError);
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
}

} // namespace
