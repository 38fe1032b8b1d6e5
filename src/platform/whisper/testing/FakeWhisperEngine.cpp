/*
 * Stands in for the Whisper engine with scripted answers and a record of every load and
 * transcription. Constructing the runtime installs a loader whose engines all point to one shared
 * State. The setters therefore also change what engines already handed out will answer, and the
 * getters see the calls of all of them. Every access to the State goes through its mutex.
 */
#include "platform/whisper/testing/FakeWhisperEngine.h"

#include <QMutexLocker>

namespace kestrin::whisper::testing {

struct FakeWhisperRuntime::State {
    mutable QMutex mutex;
    QList<TranscriptionResult> results;
    std::optional<QString> loadFailure;
    std::optional<QString> transcribeFailure;
    QList<EngineConfig> loads;
    QList<std::pair<QString, DecodingOptions>> transcriptions;
};

namespace {

class FakeEngine : public WhisperEngine {
public:
    explicit FakeEngine(std::shared_ptr<FakeWhisperRuntime::State> state)
        : m_state(std::move(state))
    {
    }
    QList<TranscriptionResult> transcribe(const QString& audioPath, const DecodingOptions& options) override;

private:
    std::shared_ptr<FakeWhisperRuntime::State> m_state;
};

} // namespace

QList<TranscriptionResult> FakeEngine::transcribe(const QString& audioPath, const DecodingOptions& options)
{
    QMutexLocker lock(&m_state->mutex);
    // Recorded before the failure check, so failed calls count too: with a failure set, three
    // calls throw three times and transcribeCount gives 3.
    m_state->transcriptions.append({audioPath, options});
    if (m_state->transcribeFailure)
        throw WhisperError(*m_state->transcribeFailure);
    return m_state->results;
}

FakeWhisperRuntime::FakeWhisperRuntime()
    : m_state(std::make_shared<State>())
{
    // The loader captures the State and not the runtime, so neither it nor its engines hold a
    // pointer to an object that may be gone.
    WhisperEngines::setEngineLoader([state = m_state](const EngineConfig& config) -> std::shared_ptr<WhisperEngine> {
        QMutexLocker lock(&state->mutex);
        // A load that is about to fail is still recorded, as with transcriptions.
        state->loads.append(config);
        if (state->loadFailure)
            throw WhisperError(*state->loadFailure);
        return std::make_shared<FakeEngine>(state);
    });
}

FakeWhisperRuntime::~FakeWhisperRuntime()
{
    // Only later loads are affected. Engines still in use keep the State alive through their own
    // reference.
    WhisperEngines::resetEngineLoader();
}

void FakeWhisperRuntime::setResults(QList<TranscriptionResult> results)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->results = std::move(results);
}

void FakeWhisperRuntime::setLoadFailure(std::optional<QString> description)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->loadFailure = std::move(description);
}

void FakeWhisperRuntime::setTranscribeFailure(std::optional<QString> description)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->transcribeFailure = std::move(description);
}

int FakeWhisperRuntime::loadCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->loads.size());
}

QList<EngineConfig> FakeWhisperRuntime::loadConfigs() const
{
    QMutexLocker lock(&m_state->mutex);
    // The copy is made under the lock, so the caller can go through it while workers add more
    // loads.
    return m_state->loads;
}

int FakeWhisperRuntime::transcribeCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->transcriptions.size());
}

QList<std::pair<QString, DecodingOptions>> FakeWhisperRuntime::transcriptions() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->transcriptions;
}

} // namespace kestrin::whisper::testing
