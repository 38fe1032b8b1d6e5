// The walkthrough's hotkey capture on a real X server of the test's own,
// where another program keeps a combination for itself with a passive grab
// (as openbox does with Alt+Space): the capture still hears it and says it is
// not available, and gives the keyboard back while another window has the
// focus and when it ends.
#include "OnboardingFixture.h"

#include "platform/hotkey/X11GlobalHotkey.h"
#include "platform/hotkey/XKeyboard.h"
#include "support/KeyHolder.h"
#include "support/PrivateDisplay.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>

namespace kestrin::test {
namespace {

UsePrivateDisplayForApplication g_display(PrivateDisplay::Options{.windowManager = true});

TEST_F(OnboardingTest, TheReadyStepHearsACombinationAnotherProgramHolds)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb") << "needs its own X server (Xvfb)";
    // Ctrl+Shift+K (X keycode 45) kept by another program.
    KeyHolder holder({}, 45, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    ASSERT_TRUE(holder.holds());
    walkToReady();
    // The real X11 layer in place of the fixture's stand-in.
    HotkeyManager::shared().setPlatformHotkey(X11GlobalHotkey::create());
    hotkey = nullptr;
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    view->changeHotkeyButton()->click();
    ASSERT_TRUE(view->isRecordingHotkey());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+k")}));
    const auto saysTaken = [&] {
        const QStringList texts = view->stepTexts();
        return std::any_of(texts.begin(), texts.end(), [](const QString& t) {
            return t.contains(QStringLiteral("Ctrl+Shift+K is not available"));
        });
    };
    EXPECT_TRUE(waitUntil(saysTaken)) << "the press went to the program holding it";
    EXPECT_EQ(holder.pressesSeen(), 0);
    EXPECT_TRUE(view->isRecordingHotkey());

    // Another window takes the focus: the keyboard is the user's again, and
    // the capture waits for the walkthrough to come back.
    {
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        QCoreApplication::processEvents();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+k")}));
        EXPECT_TRUE(waitUntil([&] { return holder.pressesSeen() == 1; })) << "kept while another window had the focus";
        EXPECT_TRUE(view->isRecordingHotkey());
    }
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    view->changeHotkeyButton()->click();
    ASSERT_FALSE(view->isRecordingHotkey());
    // Back in the event loop, as after a real click: Qt sends what it queued
    // for the X server (the ungrab) before xdotool types.
    QCoreApplication::processEvents();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+k")}));
    EXPECT_TRUE(waitUntil([&] { return holder.pressesSeen() == 2; })) << "the keyboard was not given back";
    EXPECT_EQ(view->hotkeyDisplay(), "Alt+Space");
}

} // namespace
} // namespace kestrin::test
