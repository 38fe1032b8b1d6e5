#pragma once

// What a recording start says on a machine with no microphone to offer,
// though the user allows it. Shared by the test programs of such machines
// (each its own process: Qt Multimedia meets the sound server only once).

#include "core/recording/AudioRecorder.h"
#include "core/recording/AudioRecorderError.h"
#include "foundation/Settings.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace kestrin::test {

inline void expectStartSaysNoMicrophoneFound()
{
    ScopedTempDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    PermissionStore permissions(settings);
    permissions.setState(Permission::microphone, PermissionState::granted);

    AudioRecorder recorder(permissions);
    try {
        recorder.startRecording();
        ADD_FAILURE() << "started without a microphone";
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

} // namespace kestrin::test
