#pragma once

#include <QString>

#include <algorithm>
#include <chrono>

// How long one transcription may run before the command gives up on it: a
// base plus a share for every second of audio, the same for every speech
// backend, so that a stuck engine ends the command with an error instead of
// leaving it transcribing. Generous against the engines' speed (the system
// recognizer runs well under real time, Whisper's large model about at it):
// a transcription several times slower than the audio itself is stuck.
class TranscriptionTimeLimit {
public:
    static constexpr std::chrono::milliseconds kBase{15000};
    static constexpr std::chrono::milliseconds kPerAudioSecond{4000};

    void set(std::chrono::milliseconds base, std::chrono::milliseconds perAudioSecond)
    {
        m_base = base;
        m_perAudioSecond = perAudioSecond;
    }

    std::chrono::milliseconds forAudio(double audioSeconds) const
    {
        return m_base
            + std::chrono::milliseconds(qint64(std::max(0.0, audioSeconds) * double(m_perAudioSecond.count())));
    }

    // The user-facing text of a transcription given up on.
    static QString timedOutDescription() { return QStringLiteral("Speech recognition took too long and was stopped."); }

private:
    std::chrono::milliseconds m_base = kBase;
    std::chrono::milliseconds m_perAudioSecond = kPerAudioSecond;
};
