// The microphone step against a private sound server whose one input is a
// test microphone: the walkthrough finds the capture device itself.
#include "OnboardingFixture.h"

#include "PulseAudioServer.h"

#include <QPushButton>

namespace kestrin::test {
namespace {

TEST_F(OnboardingTest, AMicrophoneOnTheSoundServerIsFound)
{
    // Before anything asks Qt Multimedia, which connects to the server once.
    static PulseAudioServer* server = new PulseAudioServer;
    const QString failure = server->start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(OnboardingView::systemHasCaptureDevice());

    presetPermissions(PermissionState::notDetermined);
    makeView(&OnboardingView::systemHasCaptureDevice);
    ASSERT_TRUE(click("Get Started"));
    EXPECT_TRUE(view->microphoneFound());
    EXPECT_FALSE(view->micPermissionDenied());
    EXPECT_EQ(view->navigationTitles(), QStringList{"Grant Access"});
    ASSERT_TRUE(click("Grant Access"));
    ASSERT_TRUE(waitForButtons({"Continue"}));
    EXPECT_TRUE(view->micPermissionGranted());
    EXPECT_TRUE(view->stepTexts().contains("Microphone access granted!"));
}

} // namespace
} // namespace kestrin::test
