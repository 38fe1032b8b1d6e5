/*
 * Maps each speech engine to its stored text and to the fixed labels a picker shows, and turns
 * stored text back into an engine. The switch in rawValue() is the one place where the stored text
 * is spelled: fromRawValue() searches through it, and whisperModelName() hands the same text on as
 * the variant name. Changing a raw value therefore changes both what is read back and which model
 * is asked for.
 */
#include "core/modelmanager/STTEngine.h"

namespace kestrin {

std::optional<STTEngine> STTEngine::fromRawValue(const QString& rawValue)
{
    // An engine left out of allCases() could still be written by rawValue() but would not be found
    // here.
    for (const STTEngine engine : allCases()) {
        if (engine.rawValue() == rawValue)
            return engine;
    }
    return std::nullopt;
}

QList<STTEngine> STTEngine::allCases()
{
    return {apple, whisperBase, whisperTurbo};
}

QString STTEngine::rawValue() const
{
    switch (m_value) {
    case apple:
        return QStringLiteral("apple");
    case whisperBase:
        return QStringLiteral("openai_whisper-base");
    case whisperTurbo:
        return QStringLiteral("openai_whisper-large-v3_turbo");
    }
    // Reached only if m_value holds none of the enumerators; the result is then a null string.
    return {};
}

QString STTEngine::displayName() const
{
    switch (m_value) {
    case apple:
        return QStringLiteral("System speech");
    case whisperBase:
        return QStringLiteral("Whisper Base");
    case whisperTurbo:
        return QStringLiteral("Whisper Large V3 Turbo");
    }
    return {};
}

QString STTEngine::sizeDescription() const
{
    switch (m_value) {
    case apple:
        return QStringLiteral("Built-in");
    case whisperBase:
        return QStringLiteral("~150 MB");
    case whisperTurbo:
        return QStringLiteral("~600 MB");
    }
    return {};
}

QString STTEngine::description() const
{
    switch (m_value) {
    case apple:
        return QStringLiteral("Comes with Kestrin, no download needed");
    case whisperBase:
        return QStringLiteral("OpenAI Whisper, good accuracy (optional download)");
    case whisperTurbo:
        return QStringLiteral("OpenAI Whisper, best accuracy, multi-language (optional download)");
    }
    return {};
}

std::optional<QString> STTEngine::whisperModelName() const
{
    if (!isWhisper())
        return std::nullopt;
    return rawValue();
}

} // namespace kestrin
