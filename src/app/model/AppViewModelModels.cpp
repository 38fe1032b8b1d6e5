// Loading the two on-device models when they are needed, and giving the
// language model's memory back when it has been idle.
#include "app/model/AppViewModel.h"

#include "foundation/Logging.h"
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
    // The backend takes one load at a time: a request made while one runs is
    // carried out after it, and only the last request reports its outcome.
    m_pendingWhisperLoad = std::make_pair(name, folder);
    if (!m_whisperLoadRunning)
        runWhisperLoads();
}

void AppViewModel::unloadWhisperModel()
{
    if (m_whisperLoadRunning)
        m_whisperUnloadPending = true;
    else
        m_whisperRecognizer->unloadModel();
}

QCoro::Task<> AppViewModel::runWhisperLoads()
{
    QPointer<AppViewModel> self(this);
    m_whisperLoadRunning = true;
    // Bound to the main thread: the load starts on the next turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (self && m_pendingWhisperLoad) {
        const auto [name, modelsDir] = *m_pendingWhisperLoad;
        m_pendingWhisperLoad.reset();
        if (m_whisperUnloadPending) {
            m_whisperUnloadPending = false;
            m_whisperRecognizer->unloadModel();
        }
        std::optional<QString> failure;
        try {
            co_await m_whisperRecognizer->loadModel(name, modelsDir);
        } catch (const KestrinError& error) {
            failure = error.description();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        if (m_pendingWhisperLoad || m_whisperUnloadPending)
            continue; // superseded: a later request decides the state
        if (failure) {
            printLine(QStringLiteral("Failed to load speech model: ") + *failure);
            m_modelManager->setWhisperState(LifecycleState::error(QStringLiteral("Failed to compile speech model")));
        } else {
            printLine(QStringLiteral("Speech model loaded: ") + name);
            m_modelManager->setWhisperState(LifecycleState::ready());
        }
    }
    if (!self)
        co_return;
    m_whisperLoadRunning = false;
    if (m_whisperUnloadPending) {
        m_whisperUnloadPending = false;
        m_whisperRecognizer->unloadModel();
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
    // A load already under way ends in the state this request asks for; a
    // second one would only load the same model twice.
    if (m_intentExtractor->modelState().kind() == ExtractorCase::loading && m_llmLoadRunning)
        return;
    runLLMLoad();
}

QCoro::Task<> AppViewModel::runLLMLoad()
{
    QPointer<AppViewModel> self(this);
    m_llmLoadRunning = true;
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
    if (!self)
        co_return;
    m_llmLoadRunning = false;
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
