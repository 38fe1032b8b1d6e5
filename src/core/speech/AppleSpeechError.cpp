/*
 * Builds the errors for a system recognition that cannot run or is given up, with a private
 * constructor so that case and text stay paired.
 */
#include "core/speech/AppleSpeechError.h"

#include "core/models/TranscriptionTimeLimit.h"

AppleSpeechError::AppleSpeechError(Case c, const QString& description)
    : KestrinError(description), m_case(c)
{
}

AppleSpeechError AppleSpeechError::notAuthorized()
{
    return AppleSpeechError(Case::notAuthorized, QStringLiteral("Speech recognition not authorized. Allow it in Kestrin's "
                                                                "Settings > Calendar > Permissions."));
}

AppleSpeechError AppleSpeechError::notAvailable()
{
    return AppleSpeechError(Case::notAvailable, QStringLiteral("Speech recognition is not available on this device."));
}

AppleSpeechError AppleSpeechError::timedOut()
{
    // The wording lives with the time limit, so change it there, not here.
    return AppleSpeechError(Case::timedOut, TranscriptionTimeLimit::timedOutDescription());
}
