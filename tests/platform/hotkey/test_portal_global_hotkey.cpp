// The portal hold key against a fake GlobalShortcuts portal on a private bus.
#include "platform/hotkey/PortalGlobalHotkey.h"

#include "FakeGlobalShortcutsPortal.h"
#include "TestBus.h"
#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using test::FakeGlobalShortcutsPortal;
using test::FakePlasmaShortcutService;
using test::TestBus;
using test::waitUntil;

constexpr quint32 kSpace = 65;
constexpr quint32 kF1 = 67;
const KeyCombination kAltSpace{kSpace, HotkeyModifier::alt};
const KeyCombination kCtrlF1{kF1, HotkeyModifier::control};
// The same keys as Plasma's shortcut service stores them.
const int kQtAltSpace = QKeySequence(QStringLiteral("Alt+Space"))[0].toCombined();
const int kQtCtrlF1 = QKeySequence(QStringLiteral("Ctrl+F1"))[0].toCombined();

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

    // Plasma 5.27: its portal, and its shortcut service beside it.
    void startPlasma(const std::optional<QString>& portalTrigger)
    {
        plasma = std::make_unique<FakePlasmaShortcutService>(TestBus::connect(QStringLiteral("fake-kglobalaccel")));
        ASSERT_TRUE(plasma->start());
        portal->setDesktop(FakeGlobalShortcutsPortal::Desktop::plasma);
        portal->setTrigger(portalTrigger);
        portal->setShortcutService(plasma.get());
    }

    QList<int> plasmaKeys() const
    {
        return plasma->keysOf(QString::fromLatin1(PortalGlobalHotkey::sessionToken),
                              QString::fromLatin1(PortalGlobalHotkey::shortcutId));
    }

    void TearDown() override
    {
        hotkey.reset();
        portal.reset();
        plasma.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-kglobalaccel"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    void grabAndWait(const KeyCombination& combination, int expectedGrants)
    {
        ASSERT_EQ(hotkey->grab(combination, QStringLiteral("Hold to record")), GlobalHotkey::Grab::pending);
        ASSERT_TRUE(waitUntil([&] { return granted->count() == expectedGrants; }));
    }

    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    std::unique_ptr<FakePlasmaShortcutService> plasma;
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

// Desktops file the shortcut under the session's token (Plasma names its
// component after it): a new token per bind left the old shortcut holding the
// key for nobody and the new one without a key.
TEST_F(PortalGlobalHotkeyTest, ANewCombinationRebindsTheSameShortcut)
{
    portal->setDesktop(FakeGlobalShortcutsPortal::Desktop::plasma);
    grabAndWait(kAltSpace, 1);
    const QString first = portal->boundSession();
    grabAndWait(kCtrlF1, 2);
    EXPECT_EQ(portal->lastPreferredTrigger(), u"CTRL+F1");
    // One session, by one token, closed before the next opened.
    EXPECT_EQ(portal->boundSession(), first);
    EXPECT_EQ(portal->sessionTokens(),
              QStringList(2, QString::fromLatin1(PortalGlobalHotkey::sessionToken)));
    EXPECT_EQ(portal->openSessions(), QStringList{first});
    // The desktop holds one shortcut, now on the new key.
    ASSERT_EQ(portal->takenShortcuts().size(), 1);
    EXPECT_EQ(portal->takenShortcuts().at(0).preferredTrigger(), u"CTRL+F1");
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
    // The old session went before the new one opened: the old combination
    // is bound again, in a session by the same token.
    ASSERT_TRUE(waitUntil([&] { return portal->openSessions() == QStringList{first} && portal->boundSession() == first; }));
    EXPECT_EQ(portal->lastPreferredTrigger(), u"ALT+space");
    EXPECT_EQ(granted->count(), 1);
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

// What Kestrin asks each known desktop for, and what it takes from the
// answer as the key bound.
TEST_F(PortalGlobalHotkeyTest, WhatTheDesktopBound)
{
    using Desktop = FakeGlobalShortcutsPortal::Desktop;
    using Binding = GlobalHotkey::Binding;
    const QString longTrigger = QStringLiteral("Alt+\nSpace ") + QString(500, u'x');
    struct Case {
        const char* name;
        Desktop desktop;
        std::optional<QString> trigger;
        Binding binding;
        QString shown;
    };
    const Case cases[] = {
        {"Plasma binds the key asked for", Desktop::plasma, QStringLiteral("Alt+Space"), Binding::named,
         QStringLiteral("Alt+Space")},
        {"Plasma binds none (KRunner holds Alt+Space)", Desktop::plasma, std::nullopt, Binding::unassigned, {}},
        {"the interface names another key", Desktop::interface, QStringLiteral("Ctrl+Alt+K"), Binding::named,
         QStringLiteral("Ctrl+Alt+K")},
        {"the interface names no key", Desktop::interface, std::nullopt, Binding::unassigned, {}},
        {"an empty trigger", Desktop::interface, QString(), Binding::unassigned, {}},
        {"an answer without shortcuts", Desktop::silent, QStringLiteral("Alt+Space"), Binding::unassigned, {}},
        {"a trigger of many lines and characters", Desktop::interface, longTrigger, Binding::named,
         QStringLiteral("Alt+ Space ") + QString(PortalGlobalHotkey::maxTriggerLength - 12, u'x') + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        portal->setDesktop(c.desktop);
        portal->setTrigger(c.trigger);
        QSignalSpy bindingChanged(hotkey.get(), &GlobalHotkey::bindingChanged);
        EXPECT_EQ(hotkey->binding(), Binding::asRequested);
        ASSERT_EQ(hotkey->grab(kAltSpace, QStringLiteral("Hold to record a command")), GlobalHotkey::Grab::pending);
        ASSERT_TRUE(waitUntil([&] { return granted->count() == 1; }));
        EXPECT_EQ(hotkey->binding(), c.binding);
        EXPECT_EQ(hotkey->boundTrigger(), c.shown);
        EXPECT_EQ(bindingChanged.count(), 1);
        // The same list both ways: Plasma reads CreateSession's, the
        // interface BindShortcuts'; each says what the key does.
        for (const auto& sent : {portal->lastCreateSessionShortcuts(), portal->lastBindShortcuts()}) {
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent.at(0).id, u"push-to-talk");
            EXPECT_EQ(sent.at(0).description(), u"Hold to record a command");
            EXPECT_EQ(sent.at(0).preferredTrigger(), u"ALT+space");
        }
        if (c.desktop != Desktop::silent) {
            EXPECT_EQ(portal->takenShortcuts().size(), 1);
        }
        portal->activate();
        ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    }
}

TEST_F(PortalGlobalHotkeyTest, TheDesktopChangingTheKeyIsFollowed)
{
    portal->setDesktop(FakeGlobalShortcutsPortal::Desktop::plasma);
    portal->setTrigger(std::nullopt);
    grabAndWait(kAltSpace, 1);
    ASSERT_EQ(hotkey->binding(), GlobalHotkey::Binding::unassigned);
    // The user assigns a key in the desktop's settings.
    portal->changeShortcuts(QStringLiteral("Meta+R"));
    ASSERT_TRUE(waitUntil([&] { return hotkey->binding() == GlobalHotkey::Binding::named; }));
    EXPECT_EQ(hotkey->boundTrigger(), u"Meta+R");
    // ...and takes it away again.
    portal->changeShortcuts(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return hotkey->binding() == GlobalHotkey::Binding::unassigned; }));
    EXPECT_TRUE(hotkey->boundTrigger().isEmpty());
}

// A restart finds the shortcut the desktop keeps under the same token.
TEST_F(PortalGlobalHotkeyTest, ARestartTakesTheSameShortcut)
{
    portal->setDesktop(FakeGlobalShortcutsPortal::Desktop::plasma);
    grabAndWait(kAltSpace, 1);
    makeHotkey();
    grabAndWait(kAltSpace, 1);
    EXPECT_EQ(portal->sessionTokens(), QStringList(2, QString::fromLatin1(PortalGlobalHotkey::sessionToken)));
    EXPECT_EQ(portal->openSessions().size(), 1);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
}

// Plasma's portal keeps the key it stored first: a new combination reaches
// Plasma through its shortcut service, and the key shown is the one it holds.
TEST_F(PortalGlobalHotkeyTest, OnPlasmaANewCombinationChangesTheStoredKey)
{
    startPlasma(QStringLiteral("Alt+Space"));
    grabAndWait(kAltSpace, 1);
    EXPECT_EQ(plasmaKeys(), QList<int>{kQtAltSpace});
    EXPECT_EQ(hotkey->binding(), GlobalHotkey::Binding::named);
    EXPECT_EQ(hotkey->boundTrigger(), u"Alt+Space");
    // The first bind leaves what the user may have set in the desktop alone.
    EXPECT_FALSE(plasma->calls().contains(u"setForeignShortcut"));

    grabAndWait(kCtrlF1, 2);
    EXPECT_EQ(plasmaKeys(), QList<int>{kQtCtrlF1});
    EXPECT_EQ(hotkey->binding(), GlobalHotkey::Binding::named);
    EXPECT_EQ(hotkey->boundTrigger(), u"Ctrl+F1");
    EXPECT_EQ(refused->count(), 0);
    EXPECT_EQ(portal->sessionTokens(), QStringList(2, QString::fromLatin1(PortalGlobalHotkey::sessionToken)));
    EXPECT_EQ(portal->openSessions().size(), 1);
    // The ShortcutsChanged Plasma sends for the change says the same.
    QCoreApplication::processEvents();
    EXPECT_EQ(hotkey->boundTrigger(), u"Ctrl+F1");
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));

    // A restart asking for the stored key changes nothing.
    makeHotkey();
    const qsizetype callsBefore = plasma->calls().size();
    grabAndWait(kCtrlF1, 1);
    EXPECT_EQ(plasmaKeys(), QList<int>{kQtCtrlF1});
    EXPECT_FALSE(plasma->calls().mid(callsBefore).contains(u"setForeignShortcut"));
}

// KRunner holds Alt+Space on a fresh Plasma: the portal still names the key
// asked for, but the shortcut got none.
TEST_F(PortalGlobalHotkeyTest, OnPlasmaAKeyAnotherShortcutHoldsIsNotShownAsBound)
{
    startPlasma(QStringLiteral("Alt+Space"));
    plasma->hold(kQtAltSpace, QStringLiteral("krunner.desktop"));
    grabAndWait(kAltSpace, 1);
    EXPECT_EQ(plasmaKeys(), QList<int>{0});
    EXPECT_EQ(hotkey->binding(), GlobalHotkey::Binding::unassigned);
    EXPECT_TRUE(hotkey->boundTrigger().isEmpty());

    // Another key chosen in Kestrin works...
    grabAndWait(kCtrlF1, 2);
    EXPECT_EQ(plasmaKeys(), QList<int>{kQtCtrlF1});
    EXPECT_EQ(hotkey->boundTrigger(), u"Ctrl+F1");

    // ...and going back to the held one is refused, leaving Ctrl+F1 working.
    ASSERT_EQ(hotkey->grab(kAltSpace, QStringLiteral("Hold to record a command")), GlobalHotkey::Grab::pending);
    ASSERT_TRUE(waitUntil([&] { return refused->count() == 1; }));
    EXPECT_TRUE(refused->at(0).at(0).toString().contains(u"Alt+Space")) << refused->at(0).at(0).toString().toStdString();
    EXPECT_EQ(granted->count(), 2);
    EXPECT_EQ(plasmaKeys(), QList<int>{kQtCtrlF1});
    EXPECT_EQ(hotkey->binding(), GlobalHotkey::Binding::named);
    EXPECT_EQ(hotkey->boundTrigger(), u"Ctrl+F1");
    EXPECT_EQ(portal->openSessions().size(), 1);
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    // The combination kept is the current one: asking for it again is at once.
    EXPECT_EQ(hotkey->grab(kCtrlF1, QStringLiteral("Hold to record a command")), GlobalHotkey::Grab::granted);
}

// The desktop may end the session while Plasma's shortcut service is still
// being asked for its key: presses count from the bind, and the close ends
// the hold as it does for a session taken in.
TEST_F(PortalGlobalHotkeyTest, ASessionClosedWhileItsKeyIsAskedForEndsTheHold)
{
    startPlasma(QStringLiteral("Alt+Space"));
    plasma->pause();
    ASSERT_EQ(hotkey->grab(kAltSpace, QStringLiteral("Hold to record a command")), GlobalHotkey::Grab::pending);
    ASSERT_TRUE(waitUntil([&] { return plasma->waitingCalls() == 1; }));
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    portal->closeBoundSession();
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    plasma->resume();
    ASSERT_TRUE(waitUntil([&] { return granted->count() == 1; }));
    // Taken in and dropped at once: the same key asked for again opens a
    // new session instead of trusting the closed one.
    ASSERT_EQ(hotkey->grab(kAltSpace, QStringLiteral("Hold to record a command")), GlobalHotkey::Grab::pending);
    ASSERT_TRUE(waitUntil([&] { return granted->count() == 2; }));
    portal->activate();
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 2; }));
}

// Plasma's shortcut service may run on another desktop (a KDE program
// started it): without our component there, the portal's word stands, and
// an activatable service is never started by us.
TEST_F(PortalGlobalHotkeyTest, APlasmaServiceWithoutOurShortcutChangesNothing)
{
    const QString services = TestBus::serviceDirectory();
    ASSERT_FALSE(services.isEmpty());
    const QString marker = QDir::temp().filePath(QStringLiteral("kestrin-kglobalaccel-started-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(marker);
    QFile file(services + QStringLiteral("/org.kde.kglobalaccel.service"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[D-BUS Service]\nName=org.kde.kglobalaccel\nExec=/bin/sh -c 'touch %1; exit 1'\n")
                   .arg(marker)
                   .toUtf8());
    file.close();
    ASSERT_TRUE(TestBus::reloadConfig());
    portal->setDesktop(FakeGlobalShortcutsPortal::Desktop::interface);
    portal->setTrigger(QStringLiteral("Ctrl+Alt+K"));
    grabAndWait(kAltSpace, 1);
    EXPECT_EQ(hotkey->boundTrigger(), u"Ctrl+Alt+K");
    EXPECT_FALSE(QFile::exists(marker));
    QFile::remove(file.fileName());
    ASSERT_TRUE(TestBus::reloadConfig());

    // Now running, with other programs' shortcuts only.
    plasma = std::make_unique<FakePlasmaShortcutService>(TestBus::connect(QStringLiteral("fake-kglobalaccel")));
    ASSERT_TRUE(plasma->start());
    plasma->hold(kQtCtrlF1, QStringLiteral("someapp"));
    grabAndWait(kCtrlF1, 2);
    EXPECT_EQ(refused->count(), 0);
    EXPECT_EQ(hotkey->boundTrigger(), u"Ctrl+Alt+K");
    EXPECT_EQ(plasma->calls(), QStringList{QStringLiteral("getComponent")});
}

} // namespace
} // namespace kestrin
