// Sleep/wake through a stand-in for logind on the private session bus that
// scripts/test provides, and the day change with a pinned clock.
#include "foundation/Clock.h"
#include "foundation/EventHub.h"
#include "platform/system/SystemEvents.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using kestrin::SystemEvents;
using kestrin::test::FixedClock;
using kestrin::test::waitUntil;

namespace {

bool sessionBusAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}

// send() only queues the signal on the bus and returns, so a caller has to wait on the event loop
// until the SystemEvents under test has reacted.
void emitPrepareForSleep(bool sleeping)
{
    auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                              QStringLiteral("org.freedesktop.login1.Manager"),
                                              QStringLiteral("PrepareForSleep"));
    message << sleeping;
    QDBusConnection::sessionBus().send(message);
}

} // namespace

TEST(SystemEventsTest, SleepAndWakeFollowLogind)
{
    if (!sessionBusAvailable())
        GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
    // Signals are matched by sender name: own logind's name on the private bus.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.login1")));
    // Starts at 22:00, so the ten hours added below land at 08:00 on the next date and cross
    // exactly one midnight.
    FixedClock clock(QStringLiteral("2026-03-05T22:00:00"));
    SystemEvents events(QDBusConnection::sessionBus());
    ASSERT_TRUE(events.isConnectedToLogind());
    QSignalSpy sleeps(&events, &SystemEvents::willSleep);
    QSignalSpy wakes(&events, &SystemEvents::didWake);
    QSignalSpy days(&events, &SystemEvents::dayChanged);

    emitPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return sleeps.count() == 1; }));
    EXPECT_EQ(wakes.count(), 0);

    // The night passes while suspended: the wake announces the new day.
    kestrin::Clock::advance(10 * 3600 * 1000);
    emitPrepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return wakes.count() == 1; }));
    // Checked without a further wait, so dayChanged has to be out by the time the wait for the
    // wake ends. A count of 2 would mean that the same midnight was announced twice.
    EXPECT_EQ(days.count(), 1);
    EXPECT_EQ(sleeps.count(), 1);
    QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.freedesktop.login1"));
}

TEST(SystemEventsTest, DayChangeOnlyWhenTheDateTurns)
{
    FixedClock clock(QStringLiteral("2026-03-07T23:59:00"), "Europe/Berlin");
    // A connection name that was never opened gives a disconnected bus, so this test needs no
    // session bus and drives the day check by hand.
    SystemEvents events(QDBusConnection(QStringLiteral("none")));
    QSignalSpy days(&events, &SystemEvents::dayChanged);
    EXPECT_EQ(events.nextDayChange(), FixedClock::local(QStringLiteral("2026-03-08T00:00:00"), "Europe/Berlin"));

    events.checkDayChange();
    EXPECT_EQ(days.count(), 0);
    // 23:59 plus two minutes is 00:01 on 8 March, one minute past the expected change.
    kestrin::Clock::advance(2 * 60 * 1000);
    events.checkDayChange();
    EXPECT_EQ(days.count(), 1);
    // A second check on the same date must stay silent, so the check before it has to move the
    // remembered day forward.
    events.checkDayChange();
    EXPECT_EQ(days.count(), 1);
}

TEST(SystemEventsTest, MidnightAcrossDaylightSavingChange)
{
    // 2026-03-29 in Berlin: clocks jump from 02:00 to 03:00; midnight still exists.
    FixedClock clock(QStringLiteral("2026-03-28T12:00:00"), "Europe/Berlin");
    SystemEvents events(QDBusConnection(QStringLiteral("none")));
    // From noon on the 28th, midnight is 12 hours away and still in winter time; the jump comes
    // two hours after it and must not shift it.
    EXPECT_EQ(events.nextDayChange(), FixedClock::local(QStringLiteral("2026-03-29T00:00:00"), "Europe/Berlin"));
}

TEST(EventHubTest, PostsAreDeliveredLater)
{
    auto& hub = kestrin::EventHub::instance();
    int received = 0;
    QVariantMap info;
    auto c1 = QObject::connect(&hub, &kestrin::EventHub::notificationActionReceived, [&](const QVariantMap& m) {
        ++received;
        info = m;
    });
    hub.postNotificationActionReceived({{QStringLiteral("itemId"), QStringLiteral("A")}, {QStringLiteral("action"), QStringLiteral("markDone")}});
    EXPECT_EQ(received, 0) << "a handler must never run inside the post";
    ASSERT_TRUE(waitUntil([&] { return received == 1; }));
    EXPECT_EQ(info.value(QStringLiteral("action")).toString(), QStringLiteral("markDone"));
    // The hub is a shared instance and the lambda holds references to this test's locals, so the
    // connection has to end before they go out of scope.
    QObject::disconnect(c1);
}
