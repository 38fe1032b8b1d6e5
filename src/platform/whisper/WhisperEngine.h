#pragma once

#include "foundation/KestrinError.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin::whisper {

// A failure of the engine: loading a model or transcribing. description() is
// the readable text.
class WhisperError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

enum class DecodingTask { transcribe, translate };
enum class ChunkingStrategy { none, vad };

// How one file is decoded. The defaults are the engine's defaults, which are
// the values the recognizer passes.
struct DecodingOptions {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<QString> language;             // none: detect
    std::optional<bool> detectLanguage;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;                      // tokens: the model's text context
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    QList<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<QList<int>> promptTokens;
    std::optional<QList<int>> prefixTokens;
    bool suppressBlank = false;
    QList<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::optional<int> concurrentWorkerCount;
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;

    bool operator==(const DecodingOptions&) const = default;
};

struct TranscriptionSegment {
    QString text;
    float avgLogprob = 0.0f;

    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    QString text;
    QList<TranscriptionSegment> segments;

    bool operator==(const TranscriptionResult&) const = default;
};

enum class LogLevel { debug, info, error, none };

// How an engine is created. The model comes from `modelFolder` only: an
// engine created with download off never fetches anything.
struct EngineConfig {
    QString modelFolder;
    bool verbose = false;
    LogLevel logLevel = LogLevel::error;
    std::optional<bool> prewarm;
    std::optional<bool> load;
    bool download = false;
    bool useBackgroundDownloadSession = false;

    bool operator==(const EngineConfig&) const = default;
};

// A loaded model ready to transcribe. Blocking; call it on a worker thread.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;
    // The results of decoding the audio file, each with its segments.
    // Throws WhisperError.
    virtual QList<TranscriptionResult> transcribe(const QString& audioPath, const DecodingOptions& options) = 0;
};

using EngineLoader = std::function<std::shared_ptr<WhisperEngine>(const EngineConfig& config)>;

// Where engines come from. Until an inference engine registers its loader,
// every creation fails with "no Whisper runtime is installed".
class WhisperEngines {
public:
    // Creates an engine with the model of config.modelFolder loaded. Blocking;
    // throws WhisperError (or the loader's own KestrinError).
    static std::shared_ptr<WhisperEngine> create(const EngineConfig& config);

    static void setEngineLoader(EngineLoader loader);
    // Back to the state with no engine installed.
    static void resetEngineLoader();
};

} // namespace kestrin::whisper
