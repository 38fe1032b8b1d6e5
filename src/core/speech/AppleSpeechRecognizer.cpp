#include "core/speech/AppleSpeechRecognizer.h"

#include "foundation/FutureWithTimeout.h"
#include "foundation/Logging.h"
#include "core/speech/AppleSpeechError.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/WavReader.h"
#include "platform/speech/PocketSphinxEngine.h"

#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

using kestrin::Permission;
using kestrin::PermissionState;

namespace {

// Keeps the recognizer's exception type through the future: QFuture rethrows
// only QException subclasses faithfully, so the outcome travels as a value.
struct Outcome {
    kestrin::Recognition recognition;
    std::exception_ptr error;
};

} // namespace

AppleSpeechRecognizer::AppleSpeechRecognizer(const QLocale& locale)
    : AppleSpeechRecognizer(kestrin::PocketSphinxEngine::forLocale(locale), kestrin::PermissionStore::instance())
{
}

AppleSpeechRecognizer::AppleSpeechRecognizer(std::shared_ptr<kestrin::SpeechRecognitionEngine> recognizer,
                                             kestrin::PermissionStore& permissions)
    : m_recognizer(std::move(recognizer))
    , m_permissions(permissions)
{
}

AppleSpeechRecognizer::~AppleSpeechRecognizer() = default;

bool AppleSpeechRecognizer::isReady() const
{
    return m_recognizer && m_permissions.state(Permission::speechRecognition) == PermissionState::granted
        && m_recognizer->isAvailable();
}

PermissionState AppleSpeechRecognizer::authorizationStatus()
{
    return kestrin::PermissionStore::instance().state(Permission::speechRecognition);
}

QCoro::Task<PermissionState> AppleSpeechRecognizer::requestAuthorization()
{
    co_return co_await m_permissions.request(Permission::speechRecognition);
}

QCoro::Task<void> AppleSpeechRecognizer::prepare()
{
    const PermissionState status = co_await requestAuthorization();
    if (status != PermissionState::granted)
        throw AppleSpeechError::notAuthorized();
    if (!m_recognizer || !m_recognizer->isAvailable())
        throw AppleSpeechError::notAvailable();
}

QCoro::Task<STTResult> AppleSpeechRecognizer::transcribe(QString audioPath)
{
    if (!m_recognizer || !m_recognizer->isAvailable())
        throw AppleSpeechError::notAvailable();

    // Only the header is read here; an unreadable file gets the base limit
    // and fails on the worker with the reader's own error.
    double seconds = 0;
    try {
        seconds = kestrin::readWavInfo(audioPath).durationSeconds();
    } catch (const kestrin::AudioFileError&) {
    }
    const std::chrono::milliseconds limit = timeLimitFor(seconds);

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<kestrin::SpeechRecognitionEngine> recognizer = m_recognizer;
    QFuture<Outcome> future = QtConcurrent::run([recognizer, audioPath, cancelled] {
        Outcome outcome;
        try {
            outcome.recognition = recognizer->recognizeFile(audioPath, *cancelled);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });

    // Named and awaited as a statement of its own: GCC 12 destroys an
    // awaiter made inside a condition twice.
    kestrin::FutureWithTimeout<Outcome> finished(future, limit);
    const bool inTime = co_await finished;
    if (!inTime) {
        // The worker may be stuck inside the recognizer; ask it to stop and
        // let it finish on its own. The caller hears of it now.
        cancelled->store(true);
        qCWarning(lcPipeline) << "Speech recognition timed out after" << limit.count() << "ms";
        throw AppleSpeechError::timedOut();
    }

    const Outcome outcome = future.result();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    const kestrin::Recognition& best = outcome.recognition;
    float confidence = 0.8f;
    if (!best.segmentConfidences.empty()) {
        float sum = 0;
        for (float c : best.segmentConfidences)
            sum += c;
        confidence = sum / float(best.segmentConfidences.size());
    }
    co_return STTResult{best.text.trimmed(), confidence};
}
