// Loading the two on-device models when they are needed, and giving the
// language model's memory back when it has been idle.
#include "app/model/AppViewModel.h"

#include "core/foundation/Logging.h"
#include "core/intent/IntentExtractor.h"

#include <QCoroTimer>

namespace kestrin {

using LifecycleState = ModelLifecycleState;
using ExtractorCase = IntentExtractor::ModelState::Case;

void AppViewModel::setupPipeline()
{
    if (!m_modelManager->selectedSTTEngine().isWhisper())
        return;
    const QString name = m_modelManager->selectedWhisperModel();
    const QString folder = ModelManager::whisperModelsDirectory();
    if (!m_modelManager->isWhisperModelDownloaded(name)) {
        printLine(QStringLiteral("Speech model not downloaded: ") + name);
        return;
    }
    m_modelManager->setWhisperState(LifecycleState::loading());
    runWhisperLoad(name, folder);
}

QCoro::Task<> AppViewModel::runWhisperLoad(QString name, QString modelsDir)
{
    QPointer<AppViewModel> self(this);
    // The latest request decides the state: an earlier load that ends later
    // must not overwrite it.
    const quint64 serial = ++m_whisperLoadSerial;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    std::optional<QString> failure;
    try {
        co_await m_whisperRecognizer->loadModel(name, modelsDir);
    } catch (const KestrinError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || serial != m_whisperLoadSerial)
        co_return;
    if (failure) {
        printLine(QStringLiteral("Failed to load speech model: ") + *failure);
        m_modelManager->setWhisperState(LifecycleState::error(QStringLiteral("Failed to compile speech model")));
    } else {
        printLine(QStringLiteral("Speech model loaded: ") + name);
        m_modelManager->setWhisperState(LifecycleState::ready());
    }
}

void AppViewModel::loadModelsIfNeeded()
{
    if (m_modelManager->selectedSTTEngine().isWhisper()
        && m_modelManager->whisperState().stateCase() == LifecycleState::Case::downloaded)
        setupPipeline();
}

void AppViewModel::loadLLMModel()
{
    if (!m_modelManager->isLLMModelDownloaded()) {
        printLine(QStringLiteral("LLM model not downloaded"));
        return;
    }
    if (m_intentExtractor->modelState().kind() == ExtractorCase::ready) {
        m_modelManager->setLlmState(LifecycleState::ready());
        return;
    }
    m_modelManager->setLlmState(LifecycleState::loading());
    runLLMLoad();
}

QCoro::Task<> AppViewModel::runLLMLoad()
{
    QPointer<AppViewModel> self(this);
    const quint64 serial = ++m_llmLoadSerial;
    std::optional<QString> failure;
    try {
        // Started right here, before the first suspension: the extractor is
        // `loading` as soon as this call returns, so a wait that polls it
        // never mistakes a load about to start for no load at all.
        co_await m_intentExtractor->loadModel();
    } catch (const KestrinError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || serial != m_llmLoadSerial)
        co_return;
    if (failure) {
        printLine(QStringLiteral("Failed to load LLM model: ") + *failure);
        m_modelManager->setLlmState(LifecycleState::error(QStringLiteral("Failed to load language model")));
    } else {
        printLine(QStringLiteral("LLM model loaded"));
        m_modelManager->setLlmState(LifecycleState::ready());
    }
}

bool AppViewModel::ensureLLMLoading()
{
    switch (m_intentExtractor->modelState().kind()) {
    case ExtractorCase::ready: return true;
    case ExtractorCase::loading: return false;
    case ExtractorCase::notLoaded:
    case ExtractorCase::error:
        if (m_modelManager->isLLMModelDownloaded())
            loadLLMModel();
        return false;
    }
    return false;
}

QCoro::Task<bool> AppViewModel::awaitLLMReady()
{
    QPointer<AppViewModel> self(this);
    if (m_intentExtractor->modelState().kind() == ExtractorCase::ready)
        co_return true;
    for (int poll = 0; poll < m_timing.llmPollCount; ++poll) {
        co_await QCoro::sleepFor(m_timing.llmPollInterval);
        if (!self)
            co_return false;
        const ExtractorCase state = m_intentExtractor->modelState().kind();
        if (state == ExtractorCase::ready)
            co_return true;
        if (state == ExtractorCase::notLoaded)
            co_return false;
        if (m_modelManager->llmState().stateCase() == LifecycleState::Case::error)
            co_return false;
    }
    co_return false;
}

void AppViewModel::unloadLLMIfLoaded()
{
    if (m_intentExtractor->modelState().kind() != ExtractorCase::ready)
        return;
    // An extraction that is running keeps its own reference to the model and
    // finishes with it; only the extractor's reference goes here.
    m_intentExtractor->unloadModel();
    m_modelManager->setLlmState(LifecycleState::downloaded());
    m_llmIdleTimer.stop();
    qCInfo(lcPipeline, "LLM unloaded to free memory");
}

void AppViewModel::resetLLMIdleTimer()
{
    m_llmIdleTimer.start(int(m_timing.llmIdleTimeout.count()));
}

} // namespace kestrin
