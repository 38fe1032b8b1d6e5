/*
 * Builds the speech backend's own errors: each factory pairs a case with the sentence a user
 * reads, and the private constructor hands that sentence to KestrinError, which serves it through
 * description() and what().
 */
#include "core/whisper/SpeechRecognizerError.h"

#include "core/models/TranscriptionTimeLimit.h"

namespace kestrin {

SpeechRecognizerError::SpeechRecognizerError(Case c, QString modelName, QString description)
    : KestrinError(std::move(description))
    , m_case(c)
    , m_modelName(std::move(modelName))
{
}

SpeechRecognizerError SpeechRecognizerError::modelNotFound(const QString& name)
{
    return SpeechRecognizerError(Case::modelNotFound, name,
                                 QStringLiteral("Model '") + name + QStringLiteral("' not found. Please download it first."));
}

SpeechRecognizerError SpeechRecognizerError::timedOut()
{
    // The wording is taken from TranscriptionTimeLimit, not spelled here; no model name goes with
    // this case.
    return SpeechRecognizerError(Case::timedOut, QString(), TranscriptionTimeLimit::timedOutDescription());
}

SpeechRecognizerError SpeechRecognizerError::modelNotLoaded()
{
    return SpeechRecognizerError(Case::modelNotLoaded, QString(), QStringLiteral("Speech recognition model is not loaded"));
}

} // namespace kestrin
