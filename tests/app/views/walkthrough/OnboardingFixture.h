#pragma once

// The walkthrough over the real application model (AppModelTest): the
// permission store preset, the hotkey's system side faked, the window shown
// on the test platform. Shared by the walkthrough's test programs.

#include "AppModelFixture.h"

#include "app/services/HotkeyManager.h"
#include "app/views/walkthrough/OnboardingView.h"
#include "platform/hotkey/GlobalHotkey.h"
#include "support/DesktopPalettes.h"

#include <QPalette>

#include <memory>

namespace kestrin::test {

// The desktop's side of the hotkey: takes every combination but those
// listed, and counts what it was asked.
class OnboardingFakeHotkey : public GlobalHotkey {
public:
    QList<KeyCombination> refused;
    int grabs = 0;
    int ungrabs = 0;
    QString name() const override { return QStringLiteral("fake"); }
    Grab grab(const KeyCombination& c, const QString&) override
    {
        ++grabs;
        return refused.contains(c) ? Grab::refused : Grab::granted;
    }
    void ungrab() override { ++ungrabs; }
    bool canGrab(const KeyCombination& c) override { return !refused.contains(c); }
    bool isHeld() const override { return false; }
};

class OnboardingTest : public AppModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Presets all four permissions (calendar: events and reminders alike).
    void presetPermissions(PermissionState state);
    // The walkthrough over the model (made on first use), shown.
    OnboardingView& makeView(OnboardingView::CaptureProbe probe = {});
    // Clicks the navigation row's button of that title; false when absent.
    bool click(const QString& title);
    // Waits until the navigation row holds exactly these buttons.
    bool waitForButtons(const QStringList& titles, int timeoutMs = 5000);
    // From the welcome step to the ready step with everything granted.
    void walkToReady();
    // Pictures of the view in the light and the dark palette.
    void screenshots(const QString& name);

    std::unique_ptr<OnboardingView> view;
    OnboardingFakeHotkey* hotkey = nullptr;
    QPalette savedPalette;
};

} // namespace kestrin::test
