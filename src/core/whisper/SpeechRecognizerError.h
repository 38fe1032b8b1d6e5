#pragma once

#include "foundation/KestrinError.h"

namespace kestrin {

// Failures of the Whisper backend itself; the engine's own failures pass
// through unchanged.
class SpeechRecognizerError : public KestrinError {
public:
    enum class Case { modelNotFound, modelNotLoaded, timedOut };

    static SpeechRecognizerError modelNotFound(const QString& name);
    static SpeechRecognizerError modelNotLoaded();
    // The transcription did not finish within its time limit and was given up.
    static SpeechRecognizerError timedOut();

    Case errorCase() const { return m_case; }
    // The variant that was not found (modelNotFound only).
    QString modelName() const { return m_modelName; }

private:
    SpeechRecognizerError(Case c, QString modelName, QString description);

    Case m_case;
    QString m_modelName;
};

} // namespace kestrin
