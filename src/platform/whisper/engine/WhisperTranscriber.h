#pragma once

#include "platform/whisper/engine/WhisperModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrin::engine {

struct WhisperDecodeOptions {
    std::optional<std::string> language; // "en" or "<|en|>"; absent: detected from the first window
    bool translate = false;
    float temperature = 0.0f;
    float temperatureIncrement = 0.2f;
    int fallbackCount = 5;
    int sampleLength = 224;              // tokens sampled per window at most
    int topK = 5;                        // when sampling at a temperature above 0
    bool withoutTimestamps = false;
    bool suppressBlank = false;          // the generation config's begin-suppress list at the first token
    std::vector<int> suppressTokens;     // on top of the generation config's own list
    std::optional<float> maxInitialTimestamp; // seconds
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    uint64_t seed = 0;                   // of the sampler used on fallback
};

// One window decoded at one temperature.
struct WhisperWindowResult {
    std::vector<int> tokens;        // sampled, without the end token
    std::vector<float> logprobs;    // of each sampled token (the end token's last, when reached)
    float sumLogprob = 0;
    float avgLogprob = 0;           // sum over (tokens + 1), as Whisper reports it
    float firstTokenLogprob = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    bool reachedEnd = false;
    std::string text;
};

struct WhisperSegment {
    std::string text;
    std::vector<int> tokens;
    double start = 0;
    double end = 0;
    float avgLogprob = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
};

struct WhisperTranscript {
    std::string text;
    std::string language;
    std::vector<WhisperSegment> segments;
    int windows = 0;       // encoder windows run
    int attempts = 0;      // window decodings, fallbacks included
};

// Gzip-style compression ratio of a text: its bytes over its deflated bytes.
float compressionRatio(const std::string& text);

// Transcribes 16 kHz audio with a loaded model: 30 s windows one after the
// other, each seeking from the last timestamp of the one before; per window a
// decoding at temperature 0 and, when it looks wrong, again at rising
// temperatures. Not for use from two threads at once.
class WhisperTranscriber {
public:
    explicit WhisperTranscriber(std::shared_ptr<const WhisperModel> model);

    WhisperTranscript transcribeFile(const std::string& wavPath, const WhisperDecodeOptions& options);
    WhisperTranscript transcribe(const std::vector<float>& samples16k, const WhisperDecodeOptions& options);

    // The decoder's opening tokens for a language (empty: none) and task.
    std::vector<int> prompt(const std::string& language, const WhisperDecodeOptions& options) const;
    // The most likely language of an encoded window.
    std::string detectLanguage(WhisperDecoderState& state) const;
    // One decoding of an encoded window whose state holds the prompt (its
    // logits given), at one temperature.
    WhisperWindowResult decodeWindow(WhisperDecoderState& state, const std::vector<float>& promptLogits, float noSpeechProb,
                                     float temperature, const WhisperDecodeOptions& options, std::mt19937_64& rng) const;
    // The mel window at `seek` of the whole spectrogram (frames beyond the
    // recording are zero), [melBins x 3000].
    static std::vector<float> melWindow(const std::vector<float>& mel, int melBins, int totalFrames, int seek, int frames);

private:
    void applyFilters(std::vector<float>& logits, const std::vector<int>& sampled, const WhisperDecodeOptions& options) const;

    std::shared_ptr<const WhisperModel> m_model;
    std::vector<int> m_alwaysSuppressed;
};

} // namespace kestrin::engine
