#include "core/modelmanager/ModelManager.h"

#include "core/foundation/AppPaths.h"
#include "core/foundation/Settings.h"
#include "core/whisper/SpeechRecognizer.h"

#include <QFileInfo>

namespace kestrin {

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
    return AppPaths::caches() + QStringLiteral("/models/") + llmModelId;
}

ModelManager::ModelManager(QObject* parent)
    : QObject(parent)
{
    auto& settings = Settings::instance();
    // The stored values are taken without the follow-up of an assignment:
    // nothing is written back.
    const QVariant engine = settings.value(sttEngineKey);
    if (engine.typeId() == QMetaType::QString) {
        if (const auto parsed = STTEngine::fromRawValue(engine.toString()))
            m_selectedSTTEngine = *parsed;
    }
    const QVariant model = settings.value(whisperModelKey);
    m_selectedWhisperModel = model.isValid() && !model.isNull() ? model.toString() : defaultWhisperModel;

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
    if (const auto variant = engine.whisperModelName())
        setSelectedWhisperModel(*variant);
    // Announced after the follow-up so that a listener sees the settings and
    // the Whisper state already matching the new engine.
    emit selectedSTTEngineChanged(engine);
}

void ModelManager::setSelectedWhisperModel(const QString& name)
{
    emit objectWillChange();
    m_selectedWhisperModel = name;
    emit selectedWhisperModelChanged(name);
    Settings::instance().setValue(whisperModelKey, name);
    setWhisperState(isWhisperModelDownloaded(name) ? ModelLifecycleState::downloaded()
                                                   : ModelLifecycleState::notDownloaded());
}

void ModelManager::setWhisperDownloadProgress(double progress)
{
    emit objectWillChange();
    m_whisperDownloadProgress = progress;
    emit whisperDownloadProgressChanged(progress);
}

void ModelManager::setWhisperDownloadState(const DownloadState& state)
{
    emit objectWillChange();
    m_whisperDownloadState = state;
    emit whisperDownloadStateChanged(state);
}

void ModelManager::setDownloadingWhisperModelId(const std::optional<QString>& id)
{
    emit objectWillChange();
    m_downloadingWhisperModelId = id;
    emit downloadingWhisperModelIdChanged(id);
}

void ModelManager::setLlmDownloadProgress(double progress)
{
    emit objectWillChange();
    m_llmDownloadProgress = progress;
    emit llmDownloadProgressChanged(progress);
}

void ModelManager::setLlmDownloadState(const DownloadState& state)
{
    emit objectWillChange();
    m_llmDownloadState = state;
    emit llmDownloadStateChanged(state);
}

void ModelManager::setWhisperState(const ModelLifecycleState& state)
{
    emit objectWillChange();
    m_whisperState = state;
    emit whisperStateChanged(state);
}

void ModelManager::setLlmState(const ModelLifecycleState& state)
{
    emit objectWillChange();
    m_llmState = state;
    emit llmStateChanged(state);
}

bool ModelManager::sttReady() const
{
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
    return QFileInfo::exists(llmCacheDirectory() + QStringLiteral("/config.json"));
}

} // namespace kestrin
