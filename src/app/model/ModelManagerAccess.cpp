/*
 * Keeps the speech engine choice, the Whisper variant and the lifecycle states of the Whisper and
 * language models, and ties them to the settings and the disk. Choosing a Whisper engine also
 * selects its variant, which in turn resets the Whisper state from what is on disk. Setters
 * announce a change before making it, while restoring at startup writes the fields silently.
 */
#include "app/model/ModelManagerAccess.h"

#include "core/foundation/AppPaths.h"
#include "core/foundation/Settings.h"
#include "core/whisper/SpeechRecognizer.h"

#include <QFileInfo>

namespace kestrin {

// These texts are stored in the settings and also serve as Whisper model names, so changing one
// loses saved choices and the model lookup.
QString ModelManagerAccess::rawValue(STTEngine engine)
{
    switch (engine) {
    case STTEngine::apple: return QStringLiteral("apple");
    case STTEngine::whisperBase: return QStringLiteral("openai_whisper-base");
    case STTEngine::whisperTurbo: return QStringLiteral("openai_whisper-large-v3_turbo");
    }
    return QString();
}

std::optional<ModelManagerAccess::STTEngine> ModelManagerAccess::engineFromRawValue(const QString& text)
{
    // A new engine must be added to this list too, or its stored text will not be recognised.
    for (STTEngine e : {STTEngine::apple, STTEngine::whisperBase, STTEngine::whisperTurbo})
        if (rawValue(e) == text)
            return e;
    return std::nullopt;
}

std::optional<QString> ModelManagerAccess::whisperModelName(STTEngine engine)
{
    if (!isWhisper(engine))
        return std::nullopt;
    return rawValue(engine);
}

ModelManagerAccess::ModelManagerAccess(QObject* parent)
    : QObject(parent)
{
}

ModelManagerAccess::~ModelManagerAccess() = default;

// A Whisper engine announces objectWillChange three times in all: here, for the variant and for
// the state. The system engine announces once and leaves variant and state alone.
void ModelManagerAccess::setSelectedSTTEngine(STTEngine engine)
{
    emit objectWillChange();
    m_engine = engine;
    Settings::instance().setValue(QStringLiteral("sttEngine"), rawValue(engine));
    if (const auto name = whisperModelName(engine))
        setSelectedWhisperModel(*name);
    // Emitted last, so receivers already find the variant and its state updated.
    emit selectedSTTEngineAssigned(engine);
}

void ModelManagerAccess::setSelectedWhisperModel(const QString& name)
{
    emit objectWillChange();
    m_whisperModel = name;
    Settings::instance().setValue(QStringLiteral("whisperModel"), name);
    // Even a ready model drops back to downloaded here, also when the same name is chosen again,
    // so sttReady() is false for a Whisper engine until the state is moved to ready.
    setWhisperState(isWhisperModelDownloaded(name) ? ModelLifecycleState::downloaded()
                                                   : ModelLifecycleState::notDownloaded());
}

QString ModelManagerAccess::whisperModelsDirectory() const
{
    return AppPaths::appDataDir() + QStringLiteral("/Models/whisper");
}

bool ModelManagerAccess::isWhisperModelDownloaded(const QString& name) const
{
    return SpeechRecognizer::resolveModelPath(name, whisperModelsDirectory()).has_value();
}

bool ModelManagerAccess::isLLMModelDownloaded() const
{
    // The presence of this one file counts as the model being downloaded.
    return QFileInfo::exists(AppPaths::caches()
                             + QStringLiteral("/models/mlx-community/Llama-3.2-3B-Instruct-4bit/config.json"));
}

void ModelManagerAccess::setWhisperState(const ModelLifecycleState& state)
{
    emit objectWillChange();
    m_whisperState = state;
}

void ModelManagerAccess::setLLMState(const ModelLifecycleState& state)
{
    emit objectWillChange();
    m_llmState = state;
}

// The system engine counts as ready without any model; a Whisper engine needs the ready state, and
// downloaded is not enough.
bool ModelManagerAccess::sttReady() const
{
    if (!isWhisper(selectedSTTEngine()))
        return true;
    return m_whisperState.kind() == ModelLifecycleState::Case::ready;
}

void ModelManagerAccess::restoreFromSettings()
{
    Settings& settings = Settings::instance();
    // Text that matches no engine leaves the current choice in place.
    if (const auto engine = engineFromRawValue(settings.stringValue(QStringLiteral("sttEngine"))))
        m_engine = *engine;
    m_whisperModel = settings.stringValue(QStringLiteral("whisperModel"), defaultWhisperModel);
    // A missing model leaves the state as it was, which is notDownloaded on a fresh object.
    if (isWhisperModelDownloaded(m_whisperModel))
        m_whisperState = ModelLifecycleState::downloaded();
    if (isLLMModelDownloaded())
        m_llmState = ModelLifecycleState::downloaded();
}

} // namespace kestrin
