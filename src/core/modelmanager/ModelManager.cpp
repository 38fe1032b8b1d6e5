/*
 * Keeps the chosen speech engine and Whisper model, together with the download and lifecycle state
 * of the Whisper and language models, and signals observers on each assignment. The constructor
 * restores the choices from settings and derives the starting states from what is on disk. After
 * that, changes go through the setters, and the two selection setters also write to settings.
 * Picking an engine that names a Whisper variant runs the model setter too, which works out the
 * Whisper state afresh. Download progress and readiness are not computed here; callers report them
 * through the setters.
 */
#include "core/modelmanager/ModelManager.h"

#include "foundation/AppPaths.h"
#include "foundation/Settings.h"
#include "core/whisper/SpeechRecognizer.h"

#include <QFileInfo>

namespace kestrin {

namespace {

// Every assignment announces itself to observers, changed value or not.
template <typename T, typename Signal>
void assignAndAnnounce(ModelManager* manager, T& field, const T& value, Signal changed)
{
    // Emitted before the write, so a directly connected listener can still read the old value; the
    // second signal follows the write and carries the new one.
    emit manager->objectWillChange();
    field = value;
    emit(manager->*changed)(field);
}

} // namespace

QList<WhisperModelInfo> ModelManager::whisperModels()
{
    return {
        {QStringLiteral("openai_whisper-base"), QStringLiteral("Base"), QStringLiteral("~150 MB"),
         QStringLiteral("Good accuracy, small download")},
        {QStringLiteral("openai_whisper-large-v3_turbo"), QStringLiteral("Large V3 Turbo"), QStringLiteral("~600 MB"),
         QStringLiteral("Best accuracy, multi-language (optional download)")},
    };
}

QString ModelManager::modelsBaseDirectory()
{
    return AppPaths::appDataDir() + QStringLiteral("/Models");
}

QString ModelManager::whisperModelsDirectory()
{
    return modelsBaseDirectory() + QStringLiteral("/whisper");
}

QString ModelManager::llmCacheDirectory()
{
    // Sits under the cache root, not under modelsBaseDirectory(), so changing that base does not
    // move the language model.
    return AppPaths::caches() + QStringLiteral("/models/") + llmModelId;
}

ModelManager::ModelManager(QObject* parent)
    : QObject(parent)
{
    auto& settings = Settings::instance();
    // The stored values are taken without the follow-up of an assignment:
    // nothing is written back.
    const QVariant engine = settings.value(sttEngineKey);
    // A missing setting, a value of another type or an unknown raw value leaves the member at its
    // initial engine.
    if (engine.typeId() == QMetaType::QString) {
        if (const auto parsed = STTEngine::fromRawValue(engine.toString()))
            m_selectedSTTEngine = *parsed;
    }
    const QVariant model = settings.value(whisperModelKey);
    // A stored name is taken as it is, without checking it against whisperModels().
    m_selectedWhisperModel = model.isValid() && !model.isNull() ? model.toString() : defaultWhisperModel;

    // Files on disk give downloaded, never ready. The fields are set directly, so construction
    // emits none of this class's change signals.
    if (isWhisperModelDownloaded(m_selectedWhisperModel))
        m_whisperState = ModelLifecycleState::downloaded();
    if (isLLMModelDownloaded())
        m_llmState = ModelLifecycleState::downloaded();
}

ModelManager::~ModelManager() = default;

void ModelManager::setSelectedSTTEngine(STTEngine engine)
{
    emit objectWillChange();
    m_selectedSTTEngine = engine;
    Settings::instance().setValue(sttEngineKey, engine.rawValue());
    // An engine without a variant leaves the selected Whisper model and its state untouched.
    if (const auto variant = engine.whisperModelName())
        setSelectedWhisperModel(*variant);
    // Announced after the follow-up so that a listener sees the settings and
    // the Whisper state already matching the new engine.
    emit selectedSTTEngineChanged(engine);
}

void ModelManager::setSelectedWhisperModel(const QString& name)
{
    assignAndAnnounce(this, m_selectedWhisperModel, name, &ModelManager::selectedWhisperModelChanged);
    Settings::instance().setValue(whisperModelKey, name);
    // The state is derived again even when the same name is selected, so a ready model drops back
    // to downloaded and sttReady() is false for a Whisper engine until ready is set again.
    setWhisperState(isWhisperModelDownloaded(name) ? ModelLifecycleState::downloaded()
                                                   : ModelLifecycleState::notDownloaded());
}

void ModelManager::setWhisperDownloadProgress(double progress)
{
    assignAndAnnounce(this, m_whisperDownloadProgress, progress, &ModelManager::whisperDownloadProgressChanged);
}

void ModelManager::setWhisperDownloadState(const DownloadState& state)
{
    assignAndAnnounce(this, m_whisperDownloadState, state, &ModelManager::whisperDownloadStateChanged);
}

void ModelManager::setDownloadingWhisperModelId(const std::optional<QString>& id)
{
    assignAndAnnounce(this, m_downloadingWhisperModelId, id, &ModelManager::downloadingWhisperModelIdChanged);
}

void ModelManager::setLlmDownloadProgress(double progress)
{
    assignAndAnnounce(this, m_llmDownloadProgress, progress, &ModelManager::llmDownloadProgressChanged);
}

void ModelManager::setLlmDownloadState(const DownloadState& state)
{
    assignAndAnnounce(this, m_llmDownloadState, state, &ModelManager::llmDownloadStateChanged);
}

void ModelManager::setWhisperState(const ModelLifecycleState& state)
{
    assignAndAnnounce(this, m_whisperState, state, &ModelManager::whisperStateChanged);
}

void ModelManager::setLlmState(const ModelLifecycleState& state)
{
    assignAndAnnounce(this, m_llmState, state, &ModelManager::llmStateChanged);
}

bool ModelManager::sttReady() const
{
    // Other engines do not depend on the Whisper state at all; for Whisper, downloaded is not
    // enough.
    if (!m_selectedSTTEngine.isWhisper())
        return true;
    return m_whisperState.stateCase() == ModelLifecycleState::Case::ready;
}

bool ModelManager::isWhisperModelDownloaded(const QString& name) const
{
    return SpeechRecognizer::resolveModelPath(name, whisperModelsDirectory()).has_value();
}

bool ModelManager::isLLMModelDownloaded() const
{
    // The presence of config.json alone decides; no other file in the folder is examined.
    return QFileInfo::exists(llmCacheDirectory() + QStringLiteral("/config.json"));
}

} // namespace kestrin
