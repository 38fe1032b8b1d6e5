#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What a transcription returns: the transcript and how sure the engine is
// (0 to 1; kept as given).
struct STTResult {
    QString text;
    float confidence = 0.0f;

    bool operator==(const STTResult&) const = default;
};

// The one interface through which the application uses a speech-to-text
// engine, so that the system recognizer and the Whisper recognizer are
// interchangeable. The asynchronous operations throw a kestrin::KestrinError
// whose description() is shown to the user.
class STTBackend {
public:
    virtual ~STTBackend() = default;

    virtual bool isReady() const = 0;
    virtual QCoro::Task<void> prepare() = 0;
    virtual void teardown() = 0;
    virtual QCoro::Task<STTResult> transcribe(QString audioPath) = 0;
};
