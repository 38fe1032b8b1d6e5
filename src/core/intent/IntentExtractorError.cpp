/*
 * Builds both extraction failures through one private constructor, which passes the description to
 * the base error and stores the reply separately.
 */
#include "core/intent/IntentExtractorError.h"

#include "core/intent/TextUnits.h"

IntentExtractorError::IntentExtractorError(Case c, const QString& description, QString reply)
    : KestrinError(description), m_case(c), m_reply(std::move(reply))
{
}

IntentExtractorError IntentExtractorError::invalidJSON(const QString& reply)
{
    // A reply of 500 characters or fewer appears whole in the description.
    return IntentExtractorError(Case::invalidJSON,
                                QStringLiteral("Failed to parse LLM output: ") + kestrin::text::prefixCharacters(reply, 500),
                                reply);
}

IntentExtractorError IntentExtractorError::modelNotLoaded()
{
    return IntentExtractorError(Case::modelNotLoaded, QStringLiteral("LLM model is not loaded"), {});
}
