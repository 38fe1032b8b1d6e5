// A machine whose sound server offers no microphone, only the monitor of its
// speakers as the default source: with the user's grant, a recording cannot
// start, and the reason given is the missing microphone, not the grant.
#include "PulseAudioServer.h"

#include "core/recording/AudioRecorder.h"
#include "core/recording/AudioRecorderError.h"
#include "foundation/Settings.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using kestrin::Permission;
using kestrin::PermissionState;
using kestrin::test::PulseAudioServer;

TEST(AudioRecorderMonitorOnly, SaysNoMicrophoneWasFoundThoughTheGrantIsThere)
{
    PulseAudioServer server(PulseAudioServer::Inputs::monitorOnly);
    const QString error = server.start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    kestrin::test::ScopedTempDir dir;
    kestrin::Settings settings(dir.filePath(QStringLiteral("settings.json")));
    kestrin::PermissionStore permissions(settings);
    permissions.setState(Permission::microphone, PermissionState::granted);

    AudioRecorder recorder(permissions);
    try {
        recorder.startRecording();
        FAIL() << "started from the speakers' monitor";
    } catch (const AudioRecorderError& e) {
        EXPECT_EQ(e.kind(), AudioRecorderError::Case::noMicrophoneFound);
        EXPECT_EQ(e.description(), QStringLiteral("No microphone found. Connect one, or choose it as the input in "
                                                  "your desktop's sound settings."));
    }
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFileInfo::exists(AudioRecorder::recordingPath()));
}
