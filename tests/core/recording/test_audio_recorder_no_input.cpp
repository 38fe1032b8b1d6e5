#include "NoMicrophone.h"

// This process points PULSE_SERVER at nothing: the system has no audio input.
TEST(AudioRecorderWithoutInput, StartFailsWithoutCreatingAFile)
{
    kestrin::test::expectStartSaysNoMicrophoneFound();
}
