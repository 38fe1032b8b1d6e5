// The microphone step on a system without any sound input: this process
// points PULSE_SERVER at nothing before Qt Multimedia is first asked.
#include "OnboardingFixture.h"

#include <QPushButton>

namespace kestrin::test {
namespace {

const bool noSoundServer = qputenv("PULSE_SERVER", "unix:/nonexistent/kestrin-no-sound-server");

TEST_F(OnboardingTest, WithoutACaptureDeviceTheMicrophoneStepSaysNoneWasFound)
{
    ASSERT_TRUE(noSoundServer);
    // Granted by the user, but there is nothing to record from.
    presetPermissions(PermissionState::granted);
    makeView(&OnboardingView::systemHasCaptureDevice);
    ASSERT_TRUE(click("Get Started"));
    EXPECT_FALSE(view->microphoneFound());
    EXPECT_FALSE(view->micPermissionGranted());
    EXPECT_TRUE(view->micPermissionDenied());
    EXPECT_EQ(view->navigationTitles(), QStringList{"Continue Anyway"});
    const QStringList texts = view->stepTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const QString& t) { return t.startsWith("No microphone was found."); }));
    ASSERT_TRUE(click("Continue Anyway"));
    EXPECT_EQ(view->currentStep(), OnboardingView::OnboardingStep::speechPermission);
}

} // namespace
} // namespace kestrin::test
