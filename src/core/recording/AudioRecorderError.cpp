/*
 * Builds the errors for a recording that cannot start. The constructor is private, so callers go
 * through the named functions, which keep each case together with its text.
 */
#include "core/recording/AudioRecorderError.h"

AudioRecorderError::AudioRecorderError(Case c, const QString& description)
    : KestrinError(description), m_case(c)
{
}

AudioRecorderError AudioRecorderError::alreadyRecording()
{
    // Equality looks at the case alone, so this text can be reworded without changing which errors
    // compare equal.
    return AudioRecorderError(Case::alreadyRecording, QStringLiteral("Already recording"));
}

AudioRecorderError AudioRecorderError::noMicrophoneAccess()
{
    return AudioRecorderError(Case::noMicrophoneAccess,
                              QStringLiteral("No microphone access. Allow the microphone in Kestrin's Settings > "
                                             "Calendar > Permissions."));
}

AudioRecorderError AudioRecorderError::noMicrophoneFound()
{
    return AudioRecorderError(Case::noMicrophoneFound,
                              QStringLiteral("No microphone found. Connect one, or choose it as the input in your "
                                             "desktop's sound settings."));
}
