// The X11 hold key on the test's X server, driven by xdotool as a keyboard.
#include "platform/hotkey/KeyboardLayout.h"
#include "platform/hotkey/X11GlobalHotkey.h"

#include "XKeyboard.h"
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

// X keycodes of the evdev layout Xvfb uses (evdev code + 8).
constexpr quint32 kSpace = 65;
constexpr quint32 kF1 = 67;
constexpr quint32 kF2 = 68;
constexpr quint32 kA = 38;

const KeyCombination kAltSpace{kSpace, HotkeyModifier::alt};
const KeyCombination kCtrlF1{kF1, HotkeyModifier::control};

class X11GlobalHotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb") << "needs its own X server (Xvfb)";
        hotkey = X11GlobalHotkey::create();
        ASSERT_TRUE(hotkey);
        pressed = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::pressed);
        released = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::released);
    }

    void TearDown() override
    {
        // Leave no key down for the next test, whatever failed.
        keyUp(QStringLiteral("space F1 F2 a ctrl alt shift"));
        hotkey.reset();
    }

    // One full hold of `keys` ("alt+space"): down, wait for the press, up,
    // wait for the release. Also serves as a marker: once it is seen, every
    // key event sent before it has been handled.
    void hold(const QString& keys, int expectedPresses, int expectedReleases)
    {
        ASSERT_TRUE(keyDown(keys));
        ASSERT_TRUE(waitUntil([&] { return pressed->count() == expectedPresses; }));
        ASSERT_TRUE(keyUp(keys));
        ASSERT_TRUE(waitUntil([&] { return released->count() == expectedReleases; }));
    }

    std::unique_ptr<X11GlobalHotkey> hotkey;
    std::unique_ptr<QSignalSpy> pressed;
    std::unique_ptr<QSignalSpy> released;
};

TEST_F(X11GlobalHotkeyTest, PressAndReleaseGiveOneHold)
{
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    EXPECT_TRUE(hotkey->hasDetectableAutoRepeat());
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    EXPECT_TRUE(hotkey->isHeld());
    EXPECT_EQ(released->count(), 0);
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    EXPECT_FALSE(hotkey->isHeld());
    ASSERT_TRUE(keyUp(QStringLiteral("alt")));

    // The same key without Alt is not the combination.
    ASSERT_TRUE(keyDown(QStringLiteral("space")));
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    hold(QStringLiteral("alt+space"), 2, 2);
}

TEST_F(X11GlobalHotkeyTest, AutoRepeatStartsNothingMore)
{
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    // A press of a key already down is what the server's auto-repeat sends.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(keyDown(QStringLiteral("space")));
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    EXPECT_EQ(pressed->count(), 1);
    ASSERT_TRUE(keyUp(QStringLiteral("alt")));
}

TEST_F(X11GlobalHotkeyTest, TheServersOwnAutoRepeatKeepsOneHoldEitherWay)
{
    // Held long enough for the server to repeat several times, once with
    // repeats as presses only and once as release/press pairs.
    for (const bool detectable : {true, false}) {
        SCOPED_TRACE(detectable ? "detectable auto-repeat" : "release/press pairs");
        hotkey = X11GlobalHotkey::create(detectable);
        pressed = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::pressed);
        released = std::make_unique<QSignalSpy>(hotkey.get(), &GlobalHotkey::released);
        ASSERT_EQ(hotkey->hasDetectableAutoRepeat(), detectable);
        ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
        ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
        ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return hotkey->repeatsSeen() >= 3; }, 5000));
        EXPECT_EQ(released->count(), 0);
        EXPECT_TRUE(hotkey->isHeld());
        ASSERT_TRUE(keyUp(QStringLiteral("space")));
        ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
        ASSERT_TRUE(keyUp(QStringLiteral("alt")));
        EXPECT_EQ(pressed->count(), 1);
    }
}

TEST_F(X11GlobalHotkeyTest, ReleasingTheModifierFirstEndsTheHoldOnce)
{
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    // Shift pressed and let go meanwhile is not one of the combination's.
    ASSERT_TRUE(keyDown(QStringLiteral("shift")));
    ASSERT_TRUE(keyUp(QStringLiteral("shift")));
    ASSERT_TRUE(keyUp(QStringLiteral("alt")));
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    // Space still down repeats and then goes up: nothing more.
    ASSERT_TRUE(keyDown(QStringLiteral("space")));
    ASSERT_TRUE(keyUp(QStringLiteral("space")));
    hold(QStringLiteral("alt+space"), 2, 2);
    EXPECT_EQ(pressed->count(), 2);
    EXPECT_EQ(released->count(), 2);
}

TEST_F(X11GlobalHotkeyTest, WorksWithCapsLockAndNumLockOn)
{
    ASSERT_EQ(hotkey->grab(kCtrlF1, {}), GlobalHotkey::Grab::granted);
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}));
    hold(QStringLiteral("ctrl+F1"), 1, 1);
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}));
    hold(QStringLiteral("ctrl+F1"), 2, 2);
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}));
    hold(QStringLiteral("ctrl+F1"), 3, 3);
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}));
    hold(QStringLiteral("ctrl+F1"), 4, 4);
}

TEST_F(X11GlobalHotkeyTest, ANewCombinationReplacesTheOld)
{
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    ASSERT_EQ(hotkey->grab(kCtrlF1, {}), GlobalHotkey::Grab::granted);
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    hold(QStringLiteral("ctrl+F1"), 1, 1);
    EXPECT_EQ(pressed->count(), 1);

    hotkey->ungrab();
    ASSERT_TRUE(keyDown(QStringLiteral("ctrl+F1")));
    ASSERT_TRUE(keyUp(QStringLiteral("ctrl+F1")));
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    hold(QStringLiteral("alt+space"), 2, 2);
}

TEST_F(X11GlobalHotkeyTest, ACombinationAnotherClientHoldsIsRefusedAndTheOldStays)
{
    // Another X client grabs Ctrl+F2 first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    std::free(xcb_request_check(other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL, kF2,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));

    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    QSignalSpy refused(hotkey.get(), &GlobalHotkey::refused);
    const KeyCombination ctrlF2{kF2, HotkeyModifier::control};
    EXPECT_FALSE(hotkey->canGrab(ctrlF2));
    EXPECT_TRUE(hotkey->canGrab(kCtrlF1));
    EXPECT_TRUE(hotkey->canGrab(kAltSpace));
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(hotkey->grab(ctrlF2, {}), GlobalHotkey::Grab::refused);
    ASSERT_EQ(refused.count(), 1);
    EXPECT_TRUE(refused.at(0).at(0).toString().startsWith(u"10 ")) << refused.at(0).at(0).toString().toStdString();
    hold(QStringLiteral("alt+space"), 1, 1);

    xcb_disconnect(other);
    EXPECT_TRUE(hotkey->canGrab(ctrlF2));
}

TEST_F(X11GlobalHotkeyTest, LosingTheGrabEndsTheHold)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    // The keyboard grab the press activated ends without a release reaching
    // us: the release then goes to whichever window has the focus.
    xcb_ungrab_keyboard(x11->connection(), XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    ASSERT_TRUE(waitUntil([&] { return released->count() == 1; }));
    EXPECT_FALSE(hotkey->isHeld());
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    // The next hold works as ever.
    hold(QStringLiteral("alt+space"), 2, 2);
}

TEST_F(X11GlobalHotkeyTest, UngrabWhileHeldEndsTheHold)
{
    ASSERT_EQ(hotkey->grab(kAltSpace, {}), GlobalHotkey::Grab::granted);
    ASSERT_TRUE(keyDown(QStringLiteral("alt+space")));
    ASSERT_TRUE(waitUntil([&] { return pressed->count() == 1; }));
    ASSERT_EQ(hotkey->grab(kCtrlF1, {}), GlobalHotkey::Grab::granted);
    EXPECT_EQ(released->count(), 1);
    EXPECT_FALSE(hotkey->isHeld());
    ASSERT_TRUE(keyUp(QStringLiteral("alt+space")));
    hold(QStringLiteral("ctrl+F1"), 2, 2);
}

TEST(GlobalHotkeyChoice, X11UnlessTheSessionIsWayland)
{
    // Whatever session the tests were started from, the server is Xvfb.
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE");
    const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(X11GlobalHotkey::isXwayland());
    EXPECT_EQ(GlobalHotkey::createForSession(QDBusConnection::sessionBus())->name(), u"X11");
    // Qt on Xwayland in a Wayland session: X11 grabs would see only keys meant
    // for X11 windows, so the portal is asked.
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(X11GlobalHotkey::isXwayland());
    EXPECT_EQ(GlobalHotkey::createForSession(QDBusConnection::sessionBus())->name(), u"portal");
    for (const auto& [name, value] : {std::pair{"XDG_SESSION_TYPE", sessionType}, {"WAYLAND_DISPLAY", waylandDisplay}}) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

TEST(KeyboardLayoutTest, NamesTheKeysOfTheServersLayout)
{
    EXPECT_EQ(KeyboardLayout::text(kA), u"a");
    EXPECT_EQ(KeyboardLayout::keysymName(kA), u"a");
    EXPECT_EQ(KeyboardLayout::keysymName(kSpace), u"space");
    EXPECT_EQ(KeyboardLayout::keysymName(kF1), u"F1");
    EXPECT_TRUE(KeyboardLayout::text(36).isEmpty()); // Return
    EXPECT_TRUE(KeyboardLayout::text(0).isEmpty());
}

// The names Plasma's shortcut service stores keys by: a wrong one there
// binds another key than the one recorded.
TEST(KeyboardLayoutTest, NamesTheKeysAsQtDoes)
{
    const struct {
        quint32 keycode;
        int key;
    } cases[] = {
        {kA, Qt::Key_A},        {kSpace, Qt::Key_Space},       {kF1, Qt::Key_F1},
        {76, Qt::Key_F10},      {96, Qt::Key_F12},             {36, Qt::Key_Return},
        {23, Qt::Key_Tab},      {9, Qt::Key_Escape},           {22, Qt::Key_Backspace},
        {119, Qt::Key_Delete},  {112, Qt::Key_PageUp},         {117, Qt::Key_PageDown},
        {111, Qt::Key_Up},      {113, Qt::Key_Left},           {10, Qt::Key_1},
        {59, Qt::Key_Comma},    {49, Qt::Key_QuoteLeft},       {104, Qt::Key_Enter},
        {123, Qt::Key_VolumeUp},
        {87, 0}, // keypad 1: Qt's name needs the keypad modifier
        {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyboardLayout::qtKey(c.keycode), c.key) << "keycode " << c.keycode;
}

} // namespace
} // namespace kestrin
