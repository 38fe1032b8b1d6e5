/*
 * Fits the two concrete speech recognizers to the backend interfaces the application works with.
 * Each adapter owns its recognizer and forwards calls straight to it, so readiness and model state
 * live in the recognizer alone. Callers get adapters only through the two factory functions at the
 * end.
 */
#include "app/model/SpeechBackends.h"

#include "core/speech/AppleSpeechRecognizer.h"
#include "core/whisper/SpeechRecognizer.h"

namespace kestrin {

namespace {

class WhisperAdapter final : public WhisperSpeechBackend {
public:
    // Takes sole ownership; the recognizer must not be null, since the calls below use it
    // unchecked.
    explicit WhisperAdapter(std::unique_ptr<SpeechRecognizer> recognizer) : m_recognizer(std::move(recognizer)) {}

    bool isReady() const override { return m_recognizer->isReady(); }
    QCoro::Task<void> prepare() override { return m_recognizer->prepare(); }
    void teardown() override { m_recognizer->teardown(); }
    QCoro::Task<STTResult> transcribe(QString audioPath) override { return m_recognizer->transcribe(std::move(audioPath)); }
    // The recognizer's own task is handed back, so the caller awaits the load directly.
    QCoro::Task<void> loadModel(QString name, QString modelsDir) override
    {
        return m_recognizer->loadModel(std::move(name), std::move(modelsDir));
    }
    void unloadModel() override { m_recognizer->unloadModel(); }

private:
    std::unique_ptr<SpeechRecognizer> m_recognizer;
};

class SystemAdapter final : public SystemSpeechBackend {
public:
    explicit SystemAdapter(std::unique_ptr<AppleSpeechRecognizer> recognizer) : m_recognizer(std::move(recognizer)) {}

    bool isReady() const override { return m_recognizer->isReady(); }
    QCoro::Task<void> prepare() override { return m_recognizer->prepare(); }
    void teardown() override { m_recognizer->teardown(); }
    QCoro::Task<STTResult> transcribe(QString audioPath) override { return m_recognizer->transcribe(std::move(audioPath)); }
    // A coroutine of its own, unlike the forwards above, because it awaits the recognizer's answer
    // and finishes without a value.
    QCoro::Task<void> requestAuthorization() override
    {
        // The answer is not looked at: a refusal shows when a recording starts.
        co_await m_recognizer->requestAuthorization();
    }

private:
    std::unique_ptr<AppleSpeechRecognizer> m_recognizer;
};

} // namespace

// The caller gives up the recognizer, which is destroyed together with the returned backend.
std::unique_ptr<WhisperSpeechBackend> makeWhisperSpeechBackend(std::unique_ptr<SpeechRecognizer> recognizer)
{
    return std::make_unique<WhisperAdapter>(std::move(recognizer));
}

std::unique_ptr<SystemSpeechBackend> makeSystemSpeechBackend(std::unique_ptr<AppleSpeechRecognizer> recognizer)
{
    return std::make_unique<SystemAdapter>(std::move(recognizer));
}

} // namespace kestrin
