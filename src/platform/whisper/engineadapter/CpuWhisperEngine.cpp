/*
 * Bridges the application's WhisperEngine interface to the CPU engine's own model and transcriber.
 * Loading turns a model folder into an engine that holds the weights as a shared read-only model,
 * and each transcription builds a fresh transcriber over that model while holding the engine's
 * mutex. Options are copied field by field on the way in, and the transcript is turned into Qt
 * types on the way out. Exceptions from engine calls are rethrown as WhisperError, so callers need
 * to know only that type. Registration hands the loading function to WhisperEngines.
 */
#include "platform/whisper/engineadapter/CpuWhisperEngine.h"

#include "platform/compute/EngineError.h"
#include "platform/whisper/engine/WhisperModel.h"
#include "platform/whisper/engine/WhisperTranscriber.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <new>

namespace kestrin::whisper {

struct CpuWhisperEngine::Private {
    QMutex mutex; // one transcription at a time: the engine's threads are all in use
};

CpuWhisperEngine::CpuWhisperEngine(std::shared_ptr<const engine::WhisperModel> model)
    : m_model(std::move(model))
    , d(std::make_unique<Private>())
{
}

CpuWhisperEngine::~CpuWhisperEngine() = default;

std::shared_ptr<CpuWhisperEngine> CpuWhisperEngine::load(const EngineConfig& config)
{
    if (config.modelFolder.isEmpty())
        throw WhisperError(QStringLiteral("No Whisper model folder was given"));
    try {
        // encodeName gives the path in the bytes the file system uses, so folder names with
        // non-ASCII characters still open.
        return std::make_shared<CpuWhisperEngine>(engine::WhisperModel::load(QFile::encodeName(config.modelFolder).toStdString()));
    } catch (const engine::EngineError& e) {
        throw WhisperError(QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise take the error and lose the memory message.
        throw WhisperError(QStringLiteral("There is not enough memory to load the Whisper model from %1").arg(config.modelFolder));
    } catch (const std::exception& e) {
        // The two-argument arg fills both places in one pass, so a folder named "a%2" is shown as
        // it is and does not swallow the error text.
        throw WhisperError(QStringLiteral("The Whisper model in %1 could not be loaded: %2").arg(config.modelFolder, QString::fromUtf8(e.what())));
    }
}

engine::WhisperDecodeOptions CpuWhisperEngine::engineOptions(const DecodingOptions& options)
{
    engine::WhisperDecodeOptions o;
    // A missing or empty language leaves the engine's own default in place.
    if (options.language && !options.language->isEmpty())
        o.language = options.language->toStdString();
    o.translate = options.task == DecodingTask::translate;
    o.temperature = options.temperature;
    o.temperatureIncrement = options.temperatureIncrementOnFallback;
    o.fallbackCount = options.temperatureFallbackCount;
    o.sampleLength = options.sampleLength;
    o.topK = options.topK;
    o.withoutTimestamps = options.withoutTimestamps;
    o.suppressBlank = options.suppressBlank;
    o.suppressTokens.assign(options.suppressTokens.begin(), options.suppressTokens.end());
    o.maxInitialTimestamp = options.maxInitialTimestamp;
    o.compressionRatioThreshold = options.compressionRatioThreshold;
    o.logProbThreshold = options.logProbThreshold;
    o.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    o.noSpeechThreshold = options.noSpeechThreshold;
    return o;
}

QList<TranscriptionResult> CpuWhisperEngine::transcribe(const QString& audioPath, const DecodingOptions& options)
{
    // Held until the function is left, by return or by exception. A second caller waits here
    // before it has built a transcriber.
    QMutexLocker lock(&d->mutex);
    engine::WhisperTranscript transcript;
    try {
        engine::WhisperTranscriber transcriber(m_model);
        transcript = transcriber.transcribeFile(QFile::encodeName(audioPath).toStdString(), engineOptions(options));
    } catch (const engine::EngineError& e) {
        throw WhisperError(QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        throw WhisperError(QStringLiteral("There is not enough memory to transcribe %1").arg(audioPath));
    } catch (const std::exception& e) {
        throw WhisperError(QStringLiteral("The recording %1 could not be transcribed: %2").arg(audioPath, QString::fromUtf8(e.what())));
    }
    TranscriptionResult result;
    result.text = QString::fromUtf8(transcript.text);
    for (const engine::WhisperSegment& s : transcript.segments)
        result.segments.append(TranscriptionSegment{QString::fromUtf8(s.text), s.avgLogprob});
    // The whole recording gives one result, so the list has exactly one entry even when the
    // transcript has no segments.
    return {result};
}

void registerCpuWhisperEngine()
{
    // The lambda captures nothing, so it can stay installed for the life of the process. A
    // WhisperError from load passes through it to whoever asked for the engine.
    WhisperEngines::setEngineLoader([](const EngineConfig& config) -> std::shared_ptr<WhisperEngine> {
        return CpuWhisperEngine::load(config);
    });
}

} // namespace kestrin::whisper
