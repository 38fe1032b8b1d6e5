// The push-to-talk key: stored key, names, and holds driven with xdotool on
// an X server of this test's own, plus the portal path against a fake portal.
#include "app/services/HotkeyManager.h"
#include "foundation/Settings.h"
#include "platform/hotkey/PortalGlobalHotkey.h"
#include "platform/hotkey/X11GlobalHotkey.h"

#include "platform/hotkey/FakeGlobalShortcutsPortal.h"
#include "platform/hotkey/XKeyboard.h"
#include "platform/notify/TestBus.h"
#include "support/HotkeyOnFakePortal.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrin {
namespace {

// Grabs and key presses of this test never meet those of tests beside it.
test::UsePrivateDisplayForApplication g_display({});

using test::keyDown;
using test::keyUp;
using test::waitUntil;

// What the application model's two recording operations would see.
struct RecordingFake {
    int starts = 0;
    int stops = 0;
};

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb");
        manager().setPlatformHotkey(X11GlobalHotkey::create());
        // Back to a first start: nothing stored, the default key.
        manager().updateHotKey(HotkeyManager::defaultKeyCode, HotkeyManager::defaultModifiers);
        Settings::instance().remove(QStringLiteral("hotkeyKeyCode"));
        Settings::instance().remove(QStringLiteral("hotkeyModifiers"));
    }

    void TearDown() override { keyUp(QStringLiteral("space F1 F2 a ctrl alt shift")); }

    static HotkeyManager& manager() { return HotkeyManager::shared(); }

    void setUp()
    {
        manager().setup([this] { ++recording.starts; }, [this] { ++recording.stops; });
    }

    // One full hold: down, wait for the start, up, wait for the stop. Once it
    // is seen, every key event sent before it has been handled.
    void hold(const QString& keys, int expectedStarts, int expectedStops)
    {
        ASSERT_TRUE(keyDown(keys));
        ASSERT_TRUE(waitUntil([&] { return recording.starts == expectedStarts; }))
            << keys.toStdString() << " started " << recording.starts;
        ASSERT_TRUE(keyUp(keys));
        ASSERT_TRUE(waitUntil([&] { return recording.stops == expectedStops; }))
            << keys.toStdString() << " stopped " << recording.stops;
    }

    static void store(const QVariant& keyCode, const QVariant& modifiers)
    {
        Settings::instance().setValue(QStringLiteral("hotkeyKeyCode"), keyCode);
        Settings::instance().setValue(QStringLiteral("hotkeyModifiers"), modifiers);
    }

    RecordingFake recording;
};

TEST(HotkeyNames, DisplayStrings)
{
    const struct {
        quint32 keyCode;
        quint32 modifiers;
        const char* expected;
    } cases[] = {
        {49, 2048, "Alt+Space"},
        {122, 4096, "Ctrl+F1"},
        {40, 256 + 512, "Shift+Super+K"},
        {40, 4096 + 512, "Ctrl+Shift+K"},
        {49, 256 + 512 + 2048 + 4096, "Ctrl+Alt+Shift+Super+Space"},
        {96, 512, "Shift+F5"},
        {96, 0, "F5"},
        {0, 4096, "Ctrl+A"},
        {49, 0, "Space"},
        {36, 0, "Return"},
        {48, 0, "Tab"},
        {51, 0, "Backspace"},
        {117, 0, "Delete"},
        {53, 0, "Esc"},
        {120, 0, "F2"},
        {99, 0, "F3"},
        {118, 0, "F4"},
        {97, 0, "F6"},
        {98, 0, "F7"},
        {100, 0, "F8"},
        {101, 0, "F9"},
        {109, 0, "F10"},
        {103, 0, "F11"},
        {111, 0, "F12"},
        {105, 0, "F13"},
        {90, 0, "F20"},
        {126, 0, "Up"},
        {125, 0, "Down"},
        {123, 0, "Left"},
        {124, 0, "Right"},
        {116, 2048, "Alt+Page Up"},
        {18, 2048, "Alt+1"},     // the key of 1 on the US layout of the test server
        {43, 4096, "Ctrl+,"},
        {50, 0, "`"},
        {200, 0, "Key200"},   // no key at that position
        {0x47, 0, "Key71"},   // keypad clear (Num Lock): no character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotkeyManager::displayString(c.keyCode, c.modifiers).toStdString(), c.expected)
            << c.keyCode << " " << c.modifiers;
    }
}

TEST(HotkeyNames, KeyPositionsAndModifierFlags)
{
    // Carbon key codes and the X keycodes of the same positions (evdev + 8).
    const std::pair<quint32, quint32> positions[] = {
        {49, 65}, {0, 38}, {40, 45}, {122, 67}, {120, 68}, {36, 36}, {53, 9}, {126, 111}, {51, 22}, {117, 119},
    };
    for (const auto& [carbon, x] : positions) {
        EXPECT_EQ(HotkeyManager::xKeycode(carbon), x) << carbon;
        EXPECT_EQ(HotkeyManager::carbonKeyCode(x), carbon) << x;
    }
    EXPECT_EQ(HotkeyManager::carbonKeyCode(64), std::nullopt); // Alt_L: a modifier, not a hotkey key
    EXPECT_EQ(HotkeyManager::xKeycode(0x3A), std::nullopt);     // option
    EXPECT_EQ(HotkeyManager::xKeycode(200), std::nullopt);
    // Every placed key maps back to itself.
    for (quint32 carbon = 0; carbon < 128; ++carbon) {
        if (const auto x = HotkeyManager::xKeycode(carbon)) {
            EXPECT_EQ(HotkeyManager::carbonKeyCode(*x), carbon);
        }
    }

    EXPECT_EQ(HotkeyManager::carbonModifiers(Qt::MetaModifier), 256u);
    EXPECT_EQ(HotkeyManager::carbonModifiers(Qt::ShiftModifier), 512u);
    EXPECT_EQ(HotkeyManager::carbonModifiers(Qt::AltModifier), 2048u);
    EXPECT_EQ(HotkeyManager::carbonModifiers(Qt::ControlModifier), 4096u);
    EXPECT_EQ(HotkeyManager::carbonModifiers(Qt::MetaModifier | Qt::ShiftModifier | Qt::KeypadModifier), 768u);
    EXPECT_EQ(HotkeyManager::carbonModifiers(Qt::KeypadModifier | Qt::GroupSwitchModifier), 0u);
}

TEST_F(HotkeyManagerTest, NothingStoredHoldsOptionSpace)
{
    setUp();
    EXPECT_EQ(manager().keyCode(), 49u);
    EXPECT_EQ(manager().modifiers(), 2048u);
    EXPECT_EQ(manager().displayString(), u"Alt+Space");
    EXPECT_EQ(manager().backend(), HotkeyManager::Backend::x11);

    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 1; }));
    EXPECT_TRUE(manager().isHotkeyHeld());
    EXPECT_EQ(recording.stops, 0);
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 1; }));
    EXPECT_FALSE(manager().isHotkeyHeld());
    ASSERT_TRUE(keyUp(QStringLiteral("alt")));
    hold(QStringLiteral("alt+space"), 2, 2);
}

TEST_F(HotkeyManagerTest, AutoRepeatGivesOneStart)
{
    setUp();
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 1; }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(keyDown(QStringLiteral("space")));
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 1; }));
    EXPECT_EQ(recording.starts, 1);
}

TEST_F(HotkeyManagerTest, ReleasingAltFirstGivesOneStop)
{
    setUp();
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 1; }));
    ASSERT_TRUE(keyDown(QStringLiteral("shift")));
    ASSERT_TRUE(keyUp(QStringLiteral("alt")));
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 1; }));
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    ASSERT_TRUE(keyUp(QStringLiteral("shift")));
    hold(QStringLiteral("alt+space"), 2, 2);
}

TEST_F(HotkeyManagerTest, AChangedHotkeyWorksAndTheOldOneNoLonger)
{
    setUp();
    QSignalSpy changed(&manager(), &HotkeyManager::hotkeyChanged);
    ASSERT_TRUE(manager().canInstall(122, 4096));
    ASSERT_TRUE(manager().updateHotKey(122, 4096));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager().displayString(), u"Ctrl+F1");
    EXPECT_EQ(Settings::instance().intValue(QStringLiteral("hotkeyKeyCode")), 122);
    EXPECT_EQ(Settings::instance().intValue(QStringLiteral("hotkeyModifiers")), 4096);

    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    hold(QStringLiteral("ctrl+F1"), 1, 1);

    // A later start installs the stored key.
    manager().setPlatformHotkey(X11GlobalHotkey::create());
    setUp();
    EXPECT_EQ(manager().displayString(), u"Ctrl+F1");
    hold(QStringLiteral("ctrl+F1"), 2, 2);
}

TEST_F(HotkeyManagerTest, ARefusedCombinationIsNotStoredAndTheOldOneStays)
{
    setUp();
    // Another program holds Ctrl+F2.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    std::free(xcb_request_check(other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL, 68,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));

    EXPECT_FALSE(manager().canInstall(120, 4096));
    EXPECT_TRUE(manager().canInstall(49, 2048));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager().updateHotKey(120, 4096));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Failed to register hotkey: 10 ", 0), 0u) << printed;
    EXPECT_EQ(manager().displayString(), u"Alt+Space");
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("hotkeyKeyCode")));
    hold(QStringLiteral("alt+space"), 1, 1);

    xcb_disconnect(other);
}

TEST_F(HotkeyManagerTest, AKeyAnotherProgramHoldsIsSaidUntilAnotherIsChosen)
{
    // The window manager holds Alt+Space, as openbox's default set-up does
    // (this process lets go of the grab an earlier case left).
    manager().teardown();
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    std::free(xcb_request_check(other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_1, 65, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)));
    int changes = 0;
    const auto counting = QObject::connect(&manager(), &HotkeyManager::availabilityChanged, [&] { ++changes; });

    testing::internal::CaptureStdout();
    setUp();
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Failed to register hotkey: ", 0), 0u);
    EXPECT_TRUE(manager().isAvailable());
    EXPECT_TRUE(manager().isTaken());
    EXPECT_EQ(manager().notice(),
              u"Alt+Space is taken by another program. Choose another hotkey in Settings > General.");
    EXPECT_EQ(changes, 1);

    // Another key works, and nothing is said any more.
    ASSERT_TRUE(manager().updateHotKey(122, 4096));
    EXPECT_FALSE(manager().isTaken());
    EXPECT_TRUE(manager().notice().isEmpty());
    EXPECT_EQ(changes, 2);
    hold(QStringLiteral("ctrl+F1"), 1, 1);

    QObject::disconnect(counting);
    xcb_disconnect(other);
}

TEST_F(HotkeyManagerTest, CombinationsTheRecorderCannotInstall)
{
    setUp();
    EXPECT_FALSE(manager().canInstall(40, 0));      // no modifier
    EXPECT_FALSE(manager().canInstall(0x3A, 2048)); // the option key itself
    EXPECT_FALSE(manager().canInstall(200, 4096));  // no such position
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager().updateHotKey(200, 4096));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Failed to register hotkey: ", 0), 0u);
    EXPECT_EQ(manager().keyCode(), 49u);
    EXPECT_TRUE(manager().canInstall(49, 2048)); // the current key
}

TEST_F(HotkeyManagerTest, SettingUpTwiceKeepsOneRegistration)
{
    testing::internal::CaptureStdout();
    setUp();
    setUp(); // the walkthrough's demo, then the start-up
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    hold(QStringLiteral("alt+space"), 1, 1);
}

TEST_F(HotkeyManagerTest, StoredValues)
{
    // 0 and 0 read as nothing stored.
    store(0, 0);
    setUp();
    EXPECT_EQ(manager().displayString(), u"Alt+Space");

    // Key code 0 counts together with a mask: Control+A.
    store(0, 4096);
    setUp();
    EXPECT_EQ(manager().keyCode(), 0u);
    EXPECT_EQ(manager().displayString(), u"Ctrl+A");
    hold(QStringLiteral("ctrl+a"), 1, 1);

    // A key without modifiers, released only by its own key-up.
    store(49, 0);
    setUp();
    EXPECT_EQ(manager().displayString(), u"Space");
    ASSERT_TRUE(keyDown(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 2; }));
    ASSERT_TRUE(keyDown(QStringLiteral("shift")));
    ASSERT_TRUE(keyUp(QStringLiteral("shift")));
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 2; }));

    // Values no 32-bit key code or mask can have count as not stored.
    manager().updateHotKey(49, 2048);
    store(-5, QVariant(qlonglong(1) << 40));
    setUp();
    EXPECT_EQ(manager().displayString(), u"Alt+Space");
}

TEST_F(HotkeyManagerTest, LosingTheGrabEndsTheRecording)
{
    setUp();
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 1; }));
    // The keyboard grab ends without a release reaching Kestrin.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_ungrab_keyboard(x11->connection(), XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 1; }));
    EXPECT_FALSE(manager().isHotkeyHeld());
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    hold(QStringLiteral("alt+space"), 2, 2);
}

TEST_F(HotkeyManagerTest, ChangingTheHotkeyWhileHeldEndsTheRecording)
{
    setUp();
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 1; }));
    ASSERT_TRUE(manager().updateHotKey(122, 4096));
    EXPECT_EQ(recording.stops, 1);
    EXPECT_FALSE(manager().isHotkeyHeld());
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    hold(QStringLiteral("ctrl+F1"), 2, 2);
}

TEST_F(HotkeyManagerTest, ThePortalPath)
{
    ASSERT_TRUE(test::TestBus::available());
    test::FakeGlobalShortcutsPortal portal(test::TestBus::connect(QStringLiteral("fake-portal")));
    ASSERT_TRUE(portal.start());
    auto platform = std::make_unique<PortalGlobalHotkey>(test::TestBus::client());
    QSignalSpy granted(platform.get(), &GlobalHotkey::granted);
    manager().setPlatformHotkey(std::move(platform));
    setUp();
    EXPECT_EQ(manager().backend(), HotkeyManager::Backend::portal);
    ASSERT_TRUE(waitUntil([&] { return !portal.boundSession().isEmpty(); }));
    EXPECT_EQ(portal.lastPreferredTrigger(), u"ALT+space");

    portal.activate();
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 1; }));
    portal.activate();
    portal.deactivate();
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 1; }));
    EXPECT_EQ(recording.starts, 1);

    EXPECT_TRUE(manager().updateHotKey(122, 4096));
    ASSERT_TRUE(waitUntil([&] { return granted.count() == 2; }));
    EXPECT_EQ(portal.bindCount(), 2);
    EXPECT_EQ(portal.lastPreferredTrigger(), u"CTRL+F1");
    portal.activate();
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 2; }));
    // A key the desktop declines later (the user cancels its dialog) is
    // reported and not kept.
    portal.setBindResponse(1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(manager().updateHotKey(96, 4096));
    ASSERT_TRUE(waitUntil([&] { return manager().displayString() == u"Ctrl+F1"; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Failed to register hotkey: 1 ", 0), 0u);
    EXPECT_EQ(Settings::instance().intValue(QStringLiteral("hotkeyKeyCode")), 122);
    // The new key's session took the old one's place: the old key is bound
    // again.
    ASSERT_TRUE(waitUntil([&] { return portal.bindCount() == 4 && !portal.boundSession().isEmpty(); }));
    EXPECT_EQ(portal.lastPreferredTrigger(), u"CTRL+F1");
    // The desktop closing the session ends the recording.
    portal.activate();
    ASSERT_TRUE(waitUntil([&] { return recording.starts == 3; }));
    portal.closeBoundSession();
    ASSERT_TRUE(waitUntil([&] { return recording.stops == 3; }));

    manager().setPlatformHotkey(nullptr);
    portal.stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

// What the windows show of the key the desktop bound, and what the desktop
// lists as what the shortcut does.
TEST_F(HotkeyManagerTest, TheKeyTheDesktopBound)
{
    test::HotkeyOnFakePortal desktop(test::FakeGlobalShortcutsPortal::Desktop::plasma, QStringLiteral("Meta+Space"));
    ASSERT_TRUE(desktop.started());
    QSignalSpy changed(&manager(), &HotkeyManager::hotkeyChanged);
    ASSERT_TRUE(waitUntil([&] { return manager().shownKey() == u"Meta+Space"; }));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(manager().displayString(), u"Alt+Space");
    EXPECT_FALSE(manager().isUnassigned());
    EXPECT_TRUE(manager().notice().isEmpty());
    ASSERT_EQ(desktop.portal.takenShortcuts().size(), 1);
    EXPECT_EQ(desktop.portal.takenShortcuts().at(0).description(), u"Hold to record a command");

    // Taken away in the desktop's settings: no key is offered, and the
    // notice says where to assign one.
    QSignalSpy availability(&manager(), &HotkeyManager::availabilityChanged);
    desktop.portal.changeShortcuts(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return manager().isUnassigned(); }));
    EXPECT_GE(availability.count(), 1);
    EXPECT_EQ(manager().shownKey(), u"Not assigned");
    EXPECT_EQ(manager().notice(), HotkeyManager::unassignedNotice());
    EXPECT_TRUE(manager().notice().contains(u"keyboard shortcut settings"));

    // A new key recorded keeps the one shortcut and says what it does.
    desktop.portal.setTrigger(QStringLiteral("Ctrl+F1"));
    EXPECT_TRUE(manager().updateHotKey(122, 4096));
    ASSERT_TRUE(waitUntil([&] { return manager().shownKey() == u"Ctrl+F1"; }));
    EXPECT_TRUE(manager().notice().isEmpty());
    EXPECT_EQ(desktop.portal.takenShortcuts().size(), 1);
    EXPECT_EQ(desktop.portal.takenShortcuts().at(0).description(), u"Hold to record a command");
    QStringList tokens = desktop.portal.sessionTokens();
    tokens.removeDuplicates();
    EXPECT_EQ(tokens.size(), 1);
}

// A fresh Plasma: KRunner holds Alt+Space, and Plasma's portal still names
// it. The windows say no key is assigned; a key recorded in Kestrin reaches
// Plasma, and one that another shortcut holds is turned down.
TEST_F(HotkeyManagerTest, OnPlasmaTheKeyIsWhatItsShortcutServiceHolds)
{
    test::HotkeyOnFakePortal desktop(test::FakeGlobalShortcutsPortal::Desktop::plasma, QStringLiteral("Alt+Space"),
                                     test::HotkeyOnFakePortal::PlasmaService::withKRunnerOnAltSpace);
    ASSERT_TRUE(desktop.started());
    ASSERT_TRUE(waitUntil([&] { return manager().isUnassigned(); }));
    EXPECT_EQ(manager().shownKey(), u"Not assigned");
    EXPECT_EQ(manager().notice(), HotkeyManager::unassignedNotice());

    EXPECT_TRUE(manager().updateHotKey(122, 4096)); // Ctrl+F1
    ASSERT_TRUE(waitUntil([&] { return manager().shownKey() == u"Ctrl+F1"; }));
    EXPECT_FALSE(manager().isUnassigned());
    EXPECT_TRUE(manager().notice().isEmpty());

    QSignalSpy refusals(&manager(), &HotkeyManager::keyRefused);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(manager().updateHotKey(49, 2048)); // Alt+Space, pending
    ASSERT_TRUE(waitUntil([&] { return refusals.count() == 1; }));
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(refusals.at(0).at(0).toString(), u"Alt+Space is not available. Press another combination.");
    EXPECT_TRUE(printed.contains(u"Failed to register hotkey: the desktop gives Alt+Space to another shortcut"))
        << printed.toStdString();
    EXPECT_EQ(manager().displayString(), u"Ctrl+F1");
    EXPECT_EQ(manager().shownKey(), u"Ctrl+F1");
    EXPECT_EQ(Settings::instance().intValue(QStringLiteral("hotkeyKeyCode")), 122);
    EXPECT_FALSE(manager().isTaken());
}

TEST_F(HotkeyManagerTest, WithoutPortalOrX11ItSaysSoOnce)
{
    // A bus where no portal answers, as on Debian 12's GNOME on Wayland.
    manager().setPlatformHotkey(std::make_unique<PortalGlobalHotkey>(test::TestBus::client()));
    QSignalSpy unavailable(&manager(), &HotkeyManager::unavailable);
    testing::internal::CaptureStdout();
    setUp();
    ASSERT_TRUE(waitUntil([&] { return unavailable.count() == 1; }));
    manager().updateHotKey(122, 4096);
    setUp();
    QCoreApplication::processEvents();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(unavailable.count(), 1);
    EXPECT_EQ(printed.count(u'\n'), 1) << printed.toStdString();
    EXPECT_TRUE(printed.contains(u"hold-to-talk hotkey needs")) << printed.toStdString();
    EXPECT_TRUE(printed.contains(u"kestrin --toggle-recording")) << printed.toStdString();
    EXPECT_EQ(manager().backend(), HotkeyManager::Backend::none);
    // The chosen key is still kept for a session that can grab it.
    EXPECT_EQ(Settings::instance().intValue(QStringLiteral("hotkeyKeyCode")), 122);
    manager().setPlatformHotkey(nullptr);
}

} // namespace
} // namespace kestrin
