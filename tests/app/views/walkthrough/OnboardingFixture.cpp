/*
 * Puts the walkthrough's tests on known ground and drives the window through its navigation row.
 * Setting up swaps in a hotkey that touches no desktop, the default key combination and a light
 * palette; tearing down undoes this in the order that ownership demands. A test presets
 * permissions first, then makes the view, then clicks by title, because the view reads the
 * permissions as it opens. The hotkey manager, the settings and the application palette are shared
 * by the whole process, so what is changed here would otherwise reach the next test.
 */
#include "OnboardingFixture.h"

#include <QScrollArea>
#include <QScrollBar>

#include "support/Screenshots.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QLabel>

namespace kestrin::test {

void OnboardingTest::SetUp()
{
    AppModelTest::SetUp();
    Settings::instance().setValue(QStringLiteral("hasCompletedOnboarding"), false);
    savedPalette = QApplication::palette();
    QApplication::setPalette(lightDesktopPalette());
    auto fake = std::make_unique<OnboardingFakeHotkey>();
    // The manager takes ownership in the next line; this pointer only lets a test script refusals
    // and read the counts.
    hotkey = fake.get();
    HotkeyManager::shared().setPlatformHotkey(std::move(fake));
    HotkeyManager::shared().teardown();
    HotkeyManager::shared().updateHotKey(HotkeyManager::defaultKeyCode, HotkeyManager::defaultModifiers);
    // Removed after the default is set, so that a test finds a stored hotkey here only when a
    // capture wrote one.
    Settings::instance().remove(QStringLiteral("hotkeyKeyCode"));
    Settings::instance().remove(QStringLiteral("hotkeyModifiers"));
}

void OnboardingTest::TearDown()
{
    // The view is built on the model, so it goes before the base class tears down.
    view.reset();
    HotkeyManager::shared().teardown();
    HotkeyManager::shared().setPlatformHotkey(nullptr);
    QApplication::setPalette(savedPalette);
    AppModelTest::TearDown();
}

void OnboardingTest::presetPermissions(PermissionState state)
{
    for (const Permission p : {Permission::microphone, Permission::speechRecognition, Permission::calendarEvents,
                               Permission::reminders, Permission::notifications})
        permissions->setState(p, state);
}

OnboardingView& OnboardingTest::makeView(OnboardingView::CaptureProbe probe)
{
    if (!model)
        makeModel();
    // An empty probe means a microphone is present; a test passes its own to report none.
    if (!probe)
        probe = [] { return true; };
    view = std::make_unique<OnboardingView>(*model, std::move(probe));
    view->show();
    // The notification status arrives on a later turn.
    waitUntil([] { return false; }, 20);
    return *view;
}

bool OnboardingTest::click(const QString& title)
{
    QPushButton* button = view->navigationButton(title);
    if (!button)
        return false;
    button->click();
    return true;
}

bool OnboardingTest::waitForButtons(const QStringList& titles, int timeoutMs)
{
    return waitUntil([&] { return view->navigationTitles() == titles; }, timeoutMs);
}

void OnboardingTest::walkToReady()
{
    presetPermissions(PermissionState::granted);
    makeView();
    ASSERT_TRUE(click("Get Started"));
    ASSERT_TRUE(click("Continue"));
    ASSERT_TRUE(click("Continue"));
    ASSERT_TRUE(click("Continue"));
    // The notification status may still be on its way, so the button is waited for before it is
    // clicked.
    ASSERT_TRUE(waitForButtons({"Continue"}));
    ASSERT_TRUE(click("Continue"));
    ASSERT_EQ(view->currentStep(), OnboardingView::OnboardingStep::modelDownload);
    ASSERT_TRUE(waitForButtons({"Continue"}));
    ASSERT_TRUE(click("Continue"));
    ASSERT_EQ(view->currentStep(), OnboardingView::OnboardingStep::ready);
}

void OnboardingTest::screenshots(const QString& name)
{
    // Palette changes and new pages' layouts arrive as posted events.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    QApplication::setPalette(lightDesktopPalette());
    settle();
    // Every step fits the window as it is: nothing to scroll, no cut line.
    if (auto* area = view->findChild<QScrollArea*>()) {
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0)
            << name.toStdString() << ": the step needs " << area->widget()->minimumSizeHint().height() << " of "
            << area->viewport()->height();
    }
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("onboarding_") + name + QStringLiteral("_light")));
    QApplication::setPalette(darkDesktopPalette());
    settle();
    EXPECT_TRUE(saveScreenshots(*view, QStringLiteral("onboarding_") + name + QStringLiteral("_dark")));
    QApplication::setPalette(lightDesktopPalette());
    settle();
}

} // namespace kestrin::test
