// A machine whose sound server offers no microphone, only the monitor of its
// speakers as the default source: with the user's grant, a recording cannot
// start, and the reason given is the missing microphone, not the grant.
#include "NoMicrophone.h"
#include "PulseAudioServer.h"

TEST(AudioRecorderMonitorOnly, SaysNoMicrophoneWasFoundThoughTheGrantIsThere)
{
    kestrin::test::PulseAudioServer server(kestrin::test::PulseAudioServer::Inputs::monitorOnly);
    const QString error = server.start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    kestrin::test::expectStartSaysNoMicrophoneFound();
}
