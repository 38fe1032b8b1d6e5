#pragma once

#include "core/models/STTBackend.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class AppleSpeechRecognizer;

namespace kestrin {

class SpeechRecognizer;

// The Whisper backend as the application model drives it: a speech backend
// that loads and drops one model variant.
class WhisperSpeechBackend : public STTBackend {
public:
    virtual QCoro::Task<void> loadModel(QString name, QString modelsDir) = 0;
    virtual void unloadModel() = 0;
};

// The system recognizer as the application model drives it: a speech backend
// that can ask for the user's speech-recognition consent.
class SystemSpeechBackend : public STTBackend {
public:
    virtual QCoro::Task<void> requestAuthorization() = 0;
};

// The real backends behind those interfaces.
std::unique_ptr<WhisperSpeechBackend> makeWhisperSpeechBackend(std::unique_ptr<SpeechRecognizer> recognizer);
std::unique_ptr<SystemSpeechBackend> makeSystemSpeechBackend(std::unique_ptr<AppleSpeechRecognizer> recognizer);

} // namespace kestrin
