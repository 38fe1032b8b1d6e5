#pragma once

#include "core/models/STTBackend.h"
#include "core/models/TranscriptionTimeLimit.h"
#include "platform/permissions/PermissionStore.h"

#include <QLocale>

#include <chrono>
#include <memory>

namespace kestrin {
class SpeechRecognitionEngine;
}

// The speech backend of the "apple" engine choice: the system's on-device
// recognizer (PocketSphinx) for the user's locale. It needs no download, only
// the user's speech-recognition consent and a recognizer for the locale.
//
// A recognition runs on a worker thread and is given up after the time limit
// of every speech backend (TranscriptionTimeLimit), which grows with the
// recording's length.
class AppleSpeechRecognizer : public STTBackend {
public:
    explicit AppleSpeechRecognizer(const QLocale& locale = QLocale::system());
    // `recognizer` may be null: the locale has no recognizer.
    AppleSpeechRecognizer(std::shared_ptr<kestrin::SpeechRecognitionEngine> recognizer,
                          kestrin::PermissionStore& permissions);
    ~AppleSpeechRecognizer() override;

    bool isReady() const override;
    static kestrin::PermissionState authorizationStatus();
    QCoro::Task<kestrin::PermissionState> requestAuthorization();
    QCoro::Task<void> prepare() override;
    void teardown() override {}
    QCoro::Task<STTResult> transcribe(QString audioPath) override;

    // How long a recognition may run: `base` plus `perAudioSecond` for every
    // second of audio in the file.
    void setTimeLimit(std::chrono::milliseconds base, std::chrono::milliseconds perAudioSecond)
    {
        m_timeLimit.set(base, perAudioSecond);
    }
    std::chrono::milliseconds timeLimitFor(double audioSeconds) const { return m_timeLimit.forAudio(audioSeconds); }

private:
    std::shared_ptr<kestrin::SpeechRecognitionEngine> m_recognizer;
    kestrin::PermissionStore& m_permissions;
    TranscriptionTimeLimit m_timeLimit;
};
