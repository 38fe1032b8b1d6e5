#include "foundation/Settings.h"
#include "core/recording/AudioRecorder.h"
#include "core/recording/AudioRecorderError.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using kestrin::Permission;
using kestrin::PermissionState;

// This process points PULSE_SERVER at nothing: the system has no audio input.
TEST(AudioRecorderWithoutInput, StartFailsWithoutCreatingAFile)
{
    kestrin::test::ScopedTempDir dir;
    kestrin::Settings settings(dir.filePath(QStringLiteral("settings.json")));
    kestrin::PermissionStore permissions(settings);
    permissions.setState(Permission::microphone, PermissionState::granted);

    AudioRecorder recorder(permissions);
    try {
        recorder.startRecording();
        FAIL() << "started without an input";
    } catch (const AudioRecorderError& e) {
        // The user allowed it: what is missing is the microphone.
        EXPECT_EQ(e.kind(), AudioRecorderError::Case::noMicrophoneFound);
        EXPECT_EQ(e.description(), QStringLiteral("No microphone found. Connect one, or choose it as the input in "
                                                  "your desktop's sound settings."));
    }
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFileInfo::exists(AudioRecorder::recordingPath()));
    EXPECT_FALSE(recorder.stopRecording().has_value());
}
