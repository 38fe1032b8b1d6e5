// The portal hold key against a fake GlobalShortcuts portal on a private bus.
#include "platform/hotkey/PortalGlobalHotkey.h"

#include "FakeGlobalShortcutsPortal.h"
#include "TestBus.h"
#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using test::FakeGlobalShortcutsPortal;
using test::TestBus;
using test::waitUntil;

constexpr quint32 kSpace = 65;
constexpr quint32 kF1 = 67;
const KeyCombination kAltSpace{kSpace, HotkeyModifier::alt};
const KeyCombination kCtrlF1{kF1, HotkeyModifier::control};

class PortalGlobalHotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestBus::available());
        portal = std::make_unique<FakeGlobalShortcutsPortal>(TestBus::connect(QStringLiteral("fake-portal")));
        ASSERT_TRUE(portal->start());
        makeHotkey();
    }

    void makeHotkey()
    {
        hotkey = std::make_unique<PortalGlobalHotkey>(TestBus::client());
        pressed = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::pressed);
        released = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::released);
        granted = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::granted);
        refused = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::refused);
        unavailable = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::unavailable);
    }

    void TearDown() override
    {
        hotkey.reset();
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    void grabAndWait(const KeyCombination& combination, int expectedGrants)
    {
        ASSERT_EQ(hotkey->grab(combination, QStringLiteral("Hold to record")), GlobalHotkey::Grab::pending);
        ASSERT_TRUE(waitUntil([&] { return granted->count() == expectedGrants; }));
    }

    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    std::unique_ptr<PortalGlobalHotkey> hotkey;
    std::unique_ptr<QSignalSpy> pressed, released, granted, refused, unavailable;
};

TEST_F(PortalGlobalHotkeyTest, ActivatedAndDeactivatedAreOneHold)
{
    QGuiApplication::setDesktopFileName(QStringLiteral("app.kestrin.Kestrin"));
    grabAndWait(kAltSpace, 1);
    // A host application names itself before anything else.
    ASSERT_FALSE(portal->calls().isEmpty());
    EXPECT_EQ(portal->calls().first(), u"org.freedesktop.host.portal.Registry.Register");
    EXPECT_EQ(portal->registeredAppId(), u"app.kestrin.Kestrin");
    EXPECT_EQ(portal->lastShortcutId(), u"push-to-talk");
    EXPECT_EQ(portal->lastPreferredTrigger(), u"ALT+space");
    EXPECT_EQ(portal->openSessions().size(), 1);

    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    // The portal repeats nothing, but a second Activated must not start twice.
    portal->activate();
    portal->deactivate();
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    EXPECT_EQ(pressed->count(), 1);
    EXPECT_FALSE(hotkey->isHeld());

    // Another shortcut id of the session is not ours.
    portal->activate(QStringLiteral("something-else"));
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 2; }));
    portal->deactivate();
    ASSERT_TRUE(waitUntil([&] { return released->count() == 2; }));
    EXPECT_EQ(refused->count(), 0);
    EXPECT_EQ(unavailable->count(), 0);
}

TEST_F(PortalGlobalHotkeyTest, SignalsFromAnotherSenderAreIgnored)
{
    grabAndWait(kAltSpace, 1);
    // A client that does not own the portal's name sends the portal's signals.
    QDBusConnection impostor = TestBus::connect(QStringLiteral("impostor"));
    const auto forge = [&](const QString& signal) {
        impostor.send(QDBusMessage::createSignal(FakeGlobalShortcutsPortal::path,
                                                 FakeGlobalShortcutsPortal::interface, signal)
                      << QVariant::fromValue(QDBusObjectPath(portal->boundSession()))
                      << QStringLiteral("push-to-talk") << qulonglong(1) << QVariantMap());
        // Once the bus has answered the impostor, it has routed the signal;
        // once the portal has answered us, we have received it.
        impostor.interface()->isServiceRegistered(FakeGlobalShortcutsPortal::service);
        // (The portal lives in this thread, so the call must not block it.)
        QDBusPendingCall ping = TestBus::client().asyncCall(
            QDBusMessage::createMethodCall(FakeGlobalShortcutsPortal::service, FakeGlobalShortcutsPortal::path,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
            << FakeGlobalShortcutsPortal::interface << QStringLiteral("version"));
        ASSERT_TRUE(waitUntil([&] { return ping.isFinished(); }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };

    forge(QStringLiteral("Activated"));
    EXPECT_EQ(pressed->count(), 0);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    forge(QStringLiteral("Deactivated"));
    EXPECT_EQ(released->count(), 0);
    EXPECT_TRUE(hotkey->isHeld());
    portal->deactivate();
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

TEST_F(PortalGlobalHotkeyTest, ANewCombinationGetsANewSessionAndTheOldCloses)
{
    grabAndWait(kAltSpace, 1);
    const QString first = portal->boundSession();
    grabAndWait(kCtrlF1, 2);
    EXPECT_EQ(portal->lastPreferredTrigger(), u"CTRL+F1");
    EXPECT_NE(portal->boundSession(), first);
    ASSERT_TRUE(waitUntil([&] { return portal->openSessions() == QStringList{portal->boundSession()}; }));
    // The same combination again needs nothing new.
    EXPECT_EQ(hotkey->grab(kCtrlF1, {}), GlobalHotkey::Grab::granted);
    EXPECT_EQ(portal->bindCount(), 2);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
}

TEST_F(PortalGlobalHotkeyTest, ADeclinedCombinationLeavesTheOldOneWorking)
{
    grabAndWait(kAltSpace, 1);
    const QString first = portal->boundSession();
    portal->setBindResponse(1); // the user cancelled the desktop's dialog
    ASSERT_EQ(hotkey->grab(kCtrlF1, {}), GlobalHotkey::Grab::pending);
    ASSERT_TRUE(waitUntil([&] { return refused->count() == 1; }));
    EXPECT_TRUE(refused->at(0).at(0).toString().startsWith(u"1 ")) << refused->at(0).at(0).toString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return portal->openSessions() == QStringList{first}; }));
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
}

TEST_F(PortalGlobalHotkeyTest, ASessionClosedByTheDesktopEndsTheHold)
{
    grabAndWait(kAltSpace, 1);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    portal->closeBoundSession();
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    EXPECT_FALSE(hotkey->isHeld());
    // Grabbing again opens a new session that works.
    grabAndWait(kAltSpace, 2);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 2; }));
}

TEST_F(PortalGlobalHotkeyTest, UngrabWhileHeldEndsTheHoldAndClosesTheSession)
{
    grabAndWait(kAltSpace, 1);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    hotkey->ungrab();
    EXPECT_EQ(released->count(), 1);
    ASSERT_TRUE(waitUntil([&] { return portal->openSessions().isEmpty(); }));
}

TEST_F(PortalGlobalHotkeyTest, APortalWithoutTheInterfaceIsUnavailable)
{
    portal.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    portal = std::make_unique<FakeGlobalShortcutsPortal>(TestBus::connect(QStringLiteral("old-portal")), false);
    ASSERT_TRUE(portal->start());
    makeHotkey();
    EXPECT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::pending);
    ASSERT_TRUE(waitUntil([&] { return unavailable->count() == 1; }));
    EXPECT_TRUE(unavailable->at(0).at(0).toString().contains(u"GlobalShortcuts"));
    EXPECT_FALSE(hotkey->canGrab(kCtrlF1));
    hotkey->grab(kCtrlF1, {});
    QCoreApplication::processEvents();
    EXPECT_EQ(unavailable->count(), 1);
    EXPECT_EQ(granted->count(), 0);
    portal.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("old-portal"));
}

TEST_F(PortalGlobalHotkeyTest, NoPortalOnTheBusIsUnavailable)
{
    portal.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    makeHotkey();
    hotkey->grab(kAltSpace, {});
    ASSERT_TRUE(waitUntil([&] { return unavailable->count() == 1; }));
    EXPECT_TRUE(unavailable->at(0).at(0).toString().contains(u"no desktop portal"));
}

} // namespace
} // namespace kestrin
