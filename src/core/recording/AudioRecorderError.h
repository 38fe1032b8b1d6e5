#pragma once

#include "foundation/KestrinError.h"

// Why a recording could not start.
class AudioRecorderError : public kestrin::KestrinError {
public:
    enum class Case { alreadyRecording, noMicrophoneAccess, noMicrophoneFound };

    static AudioRecorderError alreadyRecording();
    static AudioRecorderError noMicrophoneAccess();
    // The user allows the microphone, but the sound server offers no input.
    static AudioRecorderError noMicrophoneFound();

    Case kind() const { return m_case; }
    bool operator==(const AudioRecorderError& other) const { return m_case == other.m_case; }

private:
    AudioRecorderError(Case c, const QString& description);
    Case m_case;
};
