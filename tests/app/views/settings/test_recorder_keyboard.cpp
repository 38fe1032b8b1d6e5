// The hotkey recorder on a real X server of the test's own, where another
// client holds a combination with a passive grab, as a window manager does
// with its own keys (openbox's Alt+Space): the recorder, listening, still
// hears the combination and says it is taken, and gives the keyboard back
// when the capture ends.
#include "app/services/HotkeyManager.h"
#include "app/views/settings/ShortcutRecorderView.h"
#include "RecorderWindow.h"
#include "foundation/Settings.h"
#include "platform/hotkey/X11GlobalHotkey.h"

#include "platform/hotkey/XKeyboard.h"
#include "support/KeyHolder.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrin {
namespace {

test::UsePrivateDisplayForApplication g_display(test::PrivateDisplay::Options{.windowManager = true});

using test::RecorderWindow;
using test::showRecorderWindow;
using test::waitUntil;

// X keycodes of the evdev layout Xvfb uses (evdev code + 8).
constexpr std::uint8_t kK = 45;
constexpr std::uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

class RecorderKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb") << "needs its own X server (Xvfb)";
        ASSERT_TRUE(holder.holds());
        Settings::instance().clear();
        HotkeyManager::shared().setPlatformHotkey(X11GlobalHotkey::create());
        HotkeyManager::shared().updateHotKey(HotkeyManager::defaultKeyCode, HotkeyManager::defaultModifiers);

        RecorderWindow made = showRecorderWindow();
        window = std::move(made.window);
        recorder = made.recorder;
        field = made.field;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
    }
    void TearDown() override
    {
        test::keyUp(QStringLiteral("k ctrl shift alt"));
        window.reset();
        HotkeyManager::shared().setPlatformHotkey(nullptr);
        Settings::instance().clear();
    }

    // Presses and lets go of `keys` as the keyboard would.
    static bool type(const QString& keys) { return test::xdotool({QStringLiteral("key"), keys}); }

    // Another program keeps Ctrl+Shift+K for itself.
    test::KeyHolder holder{{}, kK, kCtrlShift};
    std::unique_ptr<QWidget> window;
    ShortcutRecorderView* recorder = nullptr;
    QLineEdit* field = nullptr;
};

TEST_F(RecorderKeyboardTest, HearsACombinationAnotherProgramHoldsAndSaysItIsTaken)
{
    recorder->button()->click();
    ASSERT_TRUE(recorder->isRecording());
    ASSERT_TRUE(type(QStringLiteral("ctrl+shift+k")));
    ASSERT_TRUE(waitUntil([&] { return !recorder->refusalText().isEmpty(); }))
        << "the press went to the program holding it";
    EXPECT_EQ(recorder->refusalText(), "Ctrl+Shift+K is not available. Press another combination.");
    EXPECT_EQ(holder.pressesSeen(), 0);
    EXPECT_TRUE(recorder->isRecording()) << "a taken combination does not end the capture";
    EXPECT_EQ(HotkeyManager::shared().displayString(), "Alt+Space");
    EXPECT_TRUE(field->text().isEmpty());

    // A free combination ends the capture; the keyboard is everyone's again.
    ASSERT_TRUE(type(QStringLiteral("ctrl+alt+k")));
    ASSERT_TRUE(waitUntil([&] { return !recorder->isRecording(); }));
    EXPECT_EQ(recorder->buttonText(), "Ctrl+Alt+K");
    ASSERT_TRUE(type(QStringLiteral("ctrl+shift+k")));
    EXPECT_TRUE(waitUntil([&] { return holder.pressesSeen() == 1; }));
}

TEST_F(RecorderKeyboardTest, GivesTheKeyboardBackWhenTheCaptureEnds)
{
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"clicked again", [this] { recorder->button()->click(); }},
        {"another window takes the focus",
         [this] {
             auto* other = new QWidget(window.get(), Qt::Window);
             other->resize(200, 100);
             other->show();
             other->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(other));
         }},
    };
    int presses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        recorder->button()->click();
        ASSERT_TRUE(recorder->isRecording());
        c.end();
        EXPECT_TRUE(waitUntil([&] { return !recorder->isRecording(); }));
        // Back in the event loop, as after a real click: Qt sends what it
        // queued for the X server (the ungrab) before xdotool types.
        QCoreApplication::processEvents();
        ASSERT_TRUE(type(QStringLiteral("ctrl+shift+k")));
        EXPECT_TRUE(waitUntil([&] { return holder.pressesSeen() == presses + 1; }))
            << "the program holding the key no longer gets it";
        presses = holder.pressesSeen();
        EXPECT_EQ(HotkeyManager::shared().displayString(), "Alt+Space");
    }
}

} // namespace
} // namespace kestrin
