#pragma once

#include "foundation/KestrinError.h"

#include <QString>

#include <atomic>
#include <vector>

namespace kestrin {

// The best transcription of one file: its text and one confidence (0 to 1)
// per recognized word, in order.
struct Recognition {
    QString text;
    std::vector<float> segmentConfidences;

    bool operator==(const Recognition&) const = default;
};

// A recognition that could not be done: an unreadable file, a model that does
// not load, a decoder failure, or a recognition given up on.
class SpeechRecognitionError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// An on-device recognizer for one language. recognizeFile() blocks and is
// called on worker threads, possibly several at once; once `cancelled` is
// set it gives up with SpeechRecognitionError as soon as it looks (a whole
// file is decoded in one piece, so that may be at its end).
class SpeechRecognitionEngine {
public:
    virtual ~SpeechRecognitionEngine() = default;

    // The recognizer can be used now (its model is installed).
    virtual bool isAvailable() const = 0;
    virtual Recognition recognizeFile(const QString& path, const std::atomic<bool>& cancelled) = 0;
};

} // namespace kestrin
