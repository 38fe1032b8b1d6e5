#include "core/whisper/SpeechRecognizer.h"

#include "foundation/FutureWithTimeout.h"
#include "foundation/KestrinError.h"
#include "foundation/Logging.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/WavReader.h"
#include "platform/hub/BlockingTask.h"
#include "platform/whisper/WhisperModelStore.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>

namespace kestrin {
namespace {

using whisper::WhisperModelStore;

// Kept out of the coroutines: their lambdas capture by value in a plain
// function, never in a coroutine frame.
QCoro::Task<std::shared_ptr<whisper::WhisperEngine>> createEngine(const QString& name, const QString& modelsDir)
{
    return runBlocking([name, modelsDir]() -> std::shared_ptr<whisper::WhisperEngine> {
        const auto folder = SpeechRecognizer::resolveModelPath(name, modelsDir);
        if (!folder)
            throw SpeechRecognizerError::modelNotFound(name);
        whisper::EngineConfig config;
        config.modelFolder = *folder;
        config.verbose = false;
        config.logLevel = whisper::LogLevel::error;
        config.download = false;
        config.useBackgroundDownloadSession = false;
        return whisper::WhisperEngines::create(config);
    });
}

// Keeps the engine's exception type through the future: QFuture rethrows
// only QException subclasses faithfully, so the outcome travels as a value.
struct Outcome {
    QList<whisper::TranscriptionResult> results;
    std::exception_ptr error;
};

QFuture<Outcome> startTranscription(const std::shared_ptr<whisper::WhisperEngine>& engine, const QString& audioPath,
                                    const whisper::DecodingOptions& options)
{
    // The work keeps its own reference: an unload meanwhile only drops ours,
    // and a transcription given up on finishes with an engine still alive.
    return QtConcurrent::run([engine, audioPath, options] {
        Outcome outcome;
        try {
            outcome.results = engine->transcribe(audioPath, options);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

double audioSeconds(const QString& audioPath)
{
    // Only the header is read; an unreadable file gets the base limit and
    // fails in the engine with its own error.
    try {
        return readWavInfo(audioPath).durationSeconds();
    } catch (const AudioFileError&) {
        return 0;
    }
}

} // namespace

SpeechRecognizer::SpeechRecognizer() = default;
SpeechRecognizer::~SpeechRecognizer() = default;

bool SpeechRecognizer::isReady() const
{
    return m_modelState.stateCase() == ModelState::Case::ready;
}

QCoro::Task<void> SpeechRecognizer::loadModel(QString name, QString modelsDir)
{
    if (m_currentModelName == name && isReady())
        co_return;
    m_modelState = ModelState::loading();
    std::shared_ptr<whisper::WhisperEngine> engine;
    try {
        engine = co_await createEngine(name, modelsDir);
    } catch (const SpeechRecognizerError& e) {
        if (e.errorCase() == SpeechRecognizerError::Case::modelNotFound)
            m_modelState = ModelState::error(QStringLiteral("Model not downloaded: ") + name);
        else
            m_modelState = ModelState::error(e.description());
        throw;
    } catch (const std::exception& e) {
        m_modelState = ModelState::error(describeError(e));
        throw;
    }
    m_pipe = std::move(engine);
    m_currentModelName = name;
    m_modelState = ModelState::ready();
}

void SpeechRecognizer::unloadModel()
{
    m_pipe.reset();
    m_currentModelName.reset();
    m_modelState = ModelState::notLoaded();
}

QCoro::Task<STTResult> SpeechRecognizer::transcribe(QString audioPath)
{
    return transcribe(std::move(audioPath), std::nullopt);
}

QCoro::Task<STTResult> SpeechRecognizer::transcribe(QString audioPath, std::optional<QString> language)
{
    const std::shared_ptr<whisper::WhisperEngine> engine = m_pipe;
    if (!engine)
        throw SpeechRecognizerError::modelNotLoaded();
    const std::chrono::milliseconds limit = m_timeLimit.forAudio(audioSeconds(audioPath));
    QFuture<Outcome> future = startTranscription(engine, audioPath, decodingOptions(language));
    // Named and awaited as a statement of its own: GCC 12 destroys an
    // awaiter made inside a condition twice.
    FutureWithTimeout<Outcome> finished(future, limit);
    const bool inTime = co_await finished;
    if (!inTime) {
        qCWarning(lcPipeline) << "Speech recognition timed out after" << limit.count() << "ms";
        throw SpeechRecognizerError::timedOut();
    }
    const Outcome outcome = future.result();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    const QList<whisper::TranscriptionResult>& results = outcome.results;
    if (results.isEmpty())
        co_return STTResult{QString(), 0.0f};
    const whisper::TranscriptionResult& first = results.first();
    co_return STTResult{first.text.trimmed(), confidence(first)};
}

QCoro::Task<void> SpeechRecognizer::prepare()
{
    co_return;
}

void SpeechRecognizer::teardown()
{
    unloadModel();
}

std::optional<QString> SpeechRecognizer::resolveModelPath(const QString& model, const QString& modelsDir)
{
    // The stored choice is outside input: only variants the application
    // knows become part of a path.
    if (!WhisperModelStore::isKnownVariant(model))
        return std::nullopt;

    QStringList candidates;
    if (const auto resources = WhisperModelStore::resourceFolder())
        candidates << *resources + QStringLiteral("/WhisperModels/") + model;
    // Only the variant's own folder: a folder whose name merely contains the
    // variant ("openai_whisper-base.en") holds another model.
    candidates << WhisperModelStore::modelsFolder(modelsDir) + u'/' + model;

    for (const QString& candidate : candidates) {
        if (validateModelDirectory(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool SpeechRecognizer::validateModelDirectory(const QString& path)
{
    if (!QFileInfo(path).isDir())
        return false;
    for (const QString& file : WhisperModelStore::requiredFiles()) {
        if (!QFileInfo::exists(path + u'/' + file))
            return false;
    }
    return true;
}

whisper::DecodingOptions SpeechRecognizer::decodingOptions(const std::optional<QString>& language)
{
    whisper::DecodingOptions options;
    options.task = whisper::DecodingTask::transcribe;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.usePrefillCache = true;
    options.skipSpecialTokens = false;
    options.withoutTimestamps = false;
    options.wordTimestamps = false;
    options.clipTimestamps = {};
    options.suppressBlank = false;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    options.chunkingStrategy = whisper::ChunkingStrategy::none;
    options.verbose = false;
    if (language)
        options.language = *language;
    return options;
}

float SpeechRecognizer::confidence(const whisper::TranscriptionResult& result)
{
    if (result.segments.isEmpty())
        return 0.8f;
    float sum = 0.0f;
    for (const auto& segment : result.segments)
        sum += segment.avgLogprob;
    const float mean = sum / float(result.segments.size());
    return std::min(1.0f, std::max(0.0f, std::exp(mean)));
}

} // namespace kestrin
