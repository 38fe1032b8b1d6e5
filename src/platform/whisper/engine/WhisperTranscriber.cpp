/*
 * Turns 16 kHz samples into timed text segments by moving a 30 s window over one spectrogram of
 * the whole recording. Each window is encoded once, its decoder state is fed the prompt, and
 * decoding then repeats on that same state at rising temperatures until the scores pass. Before
 * each token is picked, a filter masks the logits so that timestamps and text follow a fixed
 * grammar. The segment cutting relies on that grammar, and the last closing timestamp can decide
 * where the next window starts.
 */
#include "platform/whisper/engine/WhisperTranscriber.h"

#include "platform/compute/EngineError.h"
#include "platform/whisper/engine/AudioFrontEnd.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace kestrin::engine {
namespace {

// This and the next constant describe the same step in two units: two 10 ms frames make 0.02 s.
// One moves the seek position and the other gives segment times, so they must change together.
constexpr int kFramesPerTimestamp = 2;       // mel frames per encoder position
constexpr double kTimePrecision = 0.02;      // seconds per timestamp step

// Subtracting the maximum first keeps the exponentials at 1 or below. Masked entries of -INFINITY
// add nothing to the sum and stay -INFINITY: {0, 0, -INFINITY} becomes about {-0.69, -0.69,
// -INFINITY}. At least one logit must be finite.
void logSoftmax(const std::vector<float>& logits, std::vector<float>& out)
{
    out.resize(logits.size());
    float mx = -INFINITY;
    for (float v : logits)
        mx = std::max(mx, v);
    double sum = 0;
    for (float v : logits)
        sum += std::isinf(v) ? 0.0 : std::exp(double(v - mx));
    const float lse = mx + float(std::log(sum));
    for (size_t i = 0; i < logits.size(); ++i)
        out[i] = logits[i] - lse;
}

} // namespace

float compressionRatio(const std::string& text)
{
    // A ratio of 0 cannot exceed a positive threshold, so an empty text is never judged too
    // repetitive.
    if (text.empty())
        return 0.0f;
    // Goes in as the buffer's capacity and comes out of compress2 as the bytes really written. A
    // text of 480 bytes deflated to 160 gives 3.0, above the default limit of 2.4.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 6) != Z_OK || size == 0)
        return 0.0f;
    return float(text.size()) / float(size);
}

WhisperTranscriber::WhisperTranscriber(std::shared_ptr<const WhisperModel> model) : m_model(std::move(model))
{
    const WhisperTokens& t = m_model->tokens();
    // Control tokens never belong in the text; the model's own list adds the
    // symbols it should not write.
    m_alwaysSuppressed = t.suppressTokens;
    // A negative id marks a token the model lacks. The filter indexes the logits with this list
    // unchecked, so a negative id must not get in.
    for (int id : {t.sot, t.sotPrev, t.sotLm, t.noSpeech, t.translate, t.transcribe})
        if (id >= 0)
            m_alwaysSuppressed.push_back(id);
    for (const auto& [code, id] : t.languages)
        m_alwaysSuppressed.push_back(id);
    std::sort(m_alwaysSuppressed.begin(), m_alwaysSuppressed.end());
    m_alwaysSuppressed.erase(std::unique(m_alwaysSuppressed.begin(), m_alwaysSuppressed.end()), m_alwaysSuppressed.end());
}

// With a multilingual model, "en" and default options this gives start, language and task, three
// tokens. Other models get neither language nor task, so both settings are ignored there.
std::vector<int> WhisperTranscriber::prompt(const std::string& language, const WhisperDecodeOptions& options) const
{
    const WhisperTokens& t = m_model->tokens();
    std::vector<int> tokens{t.sot};
    if (t.isMultilingual()) {
        if (!language.empty()) {
            auto it = t.languages.find(language);
            if (it == t.languages.end())
                throw EngineError("The language \"" + language + "\" is not one this Whisper model knows");
            tokens.push_back(it->second);
        }
        const int task = options.translate ? t.translate : t.transcribe;
        if (task >= 0)
            tokens.push_back(task);
    }
    if (options.withoutTimestamps)
        tokens.push_back(t.noTimestamps);
    return tokens;
}

// Feeds only the start token and takes the language token with the highest raw logit; a softmax
// would not change the order. Overwrites whatever the state held, so it has to run before the
// prompt is fed.
std::string WhisperTranscriber::detectLanguage(WhisperDecoderState& state) const
{
    const WhisperTokens& t = m_model->tokens();
    if (!t.isMultilingual())
        return {};
    state.truncate(0);
    const std::vector<float> logits = state.feed({t.sot});
    std::string best;
    float bestLogit = -INFINITY;
    for (const auto& [code, id] : t.languages)
        if (logits[id] > bestLogit) {
            bestLogit = logits[id];
            best = code;
        }
    // Leaves the state empty so that the prompt starts at position 0 again.
    state.truncate(0);
    return best;
}

// Masks in place every token that may not come next. The order matters: the final comparison of
// timestamps with text must see only what the earlier rules still allow.
void WhisperTranscriber::applyFilters(std::vector<float>& logits, const std::vector<int>& sampled,
                                      const WhisperDecodeOptions& options) const
{
    const WhisperTokens& t = m_model->tokens();
    const int vocab = int(logits.size());
    if (sampled.empty() && options.suppressBlank)
        for (int id : t.beginSuppressTokens)
            logits[id] = -INFINITY;
    for (int id : m_alwaysSuppressed)
        logits[id] = -INFINITY;
    // These ids come from the caller, so unlike the model's own lists they are checked against the
    // vocabulary.
    for (int id : options.suppressTokens)
        if (id >= 0 && id < vocab)
            logits[id] = -INFINITY;
    if (options.withoutTimestamps) {
        for (int id = t.timestampBegin; id < vocab; ++id)
            logits[id] = -INFINITY;
        return;
    }

    // Timestamps come in pairs around each piece of text and never go back.
    logits[t.noTimestamps] = -INFINITY;
    const int tb = t.timestampBegin;
    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= tb;
    // With fewer than two tokens this counts as true, so the single opening timestamp is treated
    // like the second of a pair and must be followed by text or the end.
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= tb;
    // After two timestamps a third is barred. After text and one timestamp the ordinary text is
    // barred, which leaves a second timestamp or the end token.
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            std::fill(logits.begin() + tb, logits.end(), -INFINITY);
        else
            std::fill(logits.begin(), logits.begin() + t.eot, -INFINITY);
    }
    int lastTimestamp = -1;
    for (int id : sampled)
        if (id >= tb)
            lastTimestamp = id;
    // After <|0.00|> and text, the closing timestamp must be at least <|0.02|>. Once <|2.00|> has
    // closed that text, <|2.00|> is allowed again, so the next piece can start where this one
    // ended.
    if (lastTimestamp >= 0) {
        // A segment may not end where it began.
        const int lowest = (lastWasTimestamp && !penultimateWasTimestamp) ? lastTimestamp : lastTimestamp + 1;
        std::fill(logits.begin() + tb, logits.begin() + std::min(lowest, vocab), -INFINITY);
    }
    // The first token must be a timestamp, so even the end token is barred here. A
    // maxInitialTimestamp of 1.0 allows steps 0 to 50, that is up to <|1.00|>.
    if (n == 0) {
        std::fill(logits.begin(), logits.begin() + tb, -INFINITY);
        if (options.maxInitialTimestamp) {
            const int lastAllowed = tb + int(std::lround(*options.maxInitialTimestamp / kTimePrecision));
            if (lastAllowed + 1 < vocab)
                std::fill(logits.begin() + lastAllowed + 1, logits.end(), -INFINITY);
        }
    }
    // When the timestamps together outweigh every single text token, a
    // timestamp it is.
    std::vector<float> lp;
    logSoftmax(logits, lp);
    float mx = -INFINITY;
    for (int id = tb; id < vocab; ++id)
        mx = std::max(mx, lp[id]);
    // Skipped when every timestamp is masked. Otherwise their probabilities are added up: four
    // timestamps at 0.1 each total 0.4 and win over a best text token at 0.3, though each alone
    // would lose. The end token counts on the text side.
    if (mx > -INFINITY) {
        double sum = 0;
        for (int id = tb; id < vocab; ++id)
            sum += std::exp(double(lp[id] - mx));
        const float timestampLogprob = mx + float(std::log(sum));
        const float maxText = *std::max_element(lp.begin(), lp.begin() + tb);
        if (timestampLogprob > maxText)
            std::fill(logits.begin(), logits.begin() + tb, -INFINITY);
    }
}

WhisperWindowResult WhisperTranscriber::decodeWindow(WhisperDecoderState& state, const std::vector<float>& promptLogits,
                                                     float noSpeechProb, float temperature,
                                                     const WhisperDecodeOptions& options, std::mt19937_64& rng) const
{
    const WhisperTokens& t = m_model->tokens();
    // The state must hold exactly the prompt here, since the context limit below is counted from
    // this length.
    const int promptLength = state.length();
    const int context = m_model->config().maxTargetPositions;
    // With the default sampleLength of 224 and a context of 448 both limits give 224. At least one
    // token is sampled whatever the options say.
    const int maxTokens = std::max(1, std::min(options.sampleLength, context / 2));
    WhisperWindowResult r;
    r.temperature = temperature;
    r.noSpeechProb = noSpeechProb;
    std::vector<float> logits = promptLogits;
    std::vector<float> lp;
    while (true) {
        applyFilters(logits, r.tokens, options);
        // Taken after filtering but without the temperature, so the scores of attempts at
        // different temperatures can be compared with the same thresholds.
        logSoftmax(logits, lp);
        int next = 0;
        if (temperature <= 0.0f) {
            next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            // Top-k sampling at the temperature.
            std::vector<int> ids(logits.size());
            std::iota(ids.begin(), ids.end(), 0);
            const int k = std::max(1, std::min<int>(options.topK > 0 ? options.topK : int(ids.size()), int(ids.size())));
            std::partial_sort(ids.begin(), ids.begin() + k, ids.end(), [&](int a, int b) { return logits[a] > logits[b]; });
            std::vector<double> weights;
            // Weights are relative to the best logit, which gets 1, so nothing overflows. A logit
            // 1 lower gets about 0.007 at temperature 0.2 and 0.37 at 1.0. Masked tokens that fill
            // up the top k get 0.
            for (int i = 0; i < k; ++i)
                weights.push_back(std::isinf(logits[ids[i]]) ? 0.0 : std::exp(double(logits[ids[i]] - logits[ids[0]]) / temperature));
            std::discrete_distribution<int> pick(weights.begin(), weights.end());
            next = ids[pick(rng)];
        }
        const float logprob = lp[next];
        if (r.logprobs.empty())
            r.firstTokenLogprob = logprob;
        r.logprobs.push_back(logprob);
        r.sumLogprob += logprob;
        // The end token's log probability is already in the sum, but the token itself is not
        // stored.
        if (next == t.eot) {
            r.reachedEnd = true;
            break;
        }
        r.tokens.push_back(next);
        // Stops before feeding the last token, whose logits nobody would read.
        if (int(r.tokens.size()) >= maxTokens || promptLength + int(r.tokens.size()) >= context)
            break;
        logits = state.feed({next});
    }
    // Three tokens and the end token with a sum of -2.0 give -0.5. The divisor is the same when
    // the length limit stopped the loop and no end token was scored.
    r.avgLogprob = r.sumLogprob / float(r.tokens.size() + 1);
    std::vector<int> text;
    for (int id : r.tokens)
        if (id < t.eot)
            text.push_back(id);
    r.text = m_model->tokenizer().decode(text);
    r.compressionRatio = compressionRatio(r.text);
    return r;
}

std::vector<float> WhisperTranscriber::melWindow(const std::vector<float>& mel, int melBins, int totalFrames, int seek, int frames)
{
    std::vector<float> window(size_t(melBins) * whisperaudio::kWindowFrames, 0.0f);
    // The spectrogram is stored bin by bin, so each row copies n frames from its own offset.
    // Frames past n stay zero, and a negative count becomes 0.
    const int n = std::max(0, std::min({frames, whisperaudio::kWindowFrames, totalFrames - seek}));
    for (int m = 0; m < melBins; ++m)
        std::memcpy(window.data() + size_t(m) * whisperaudio::kWindowFrames, mel.data() + size_t(m) * totalFrames + seek,
                    sizeof(float) * size_t(n));
    return window;
}

WhisperTranscript WhisperTranscriber::transcribeFile(const std::string& wavPath, const WhisperDecodeOptions& options)
{
    return transcribe(whisperaudio::loadAudio16k(wavPath), options);
}

WhisperTranscript WhisperTranscriber::transcribe(const std::vector<float>& samples16k, const WhisperDecodeOptions& options)
{
    using namespace whisperaudio;
    const WhisperTokens& t = m_model->tokens();
    const int melBins = m_model->config().numMelBins;
    WhisperTranscript transcript;

    // The spectrogram of the whole recording followed by 30 s of silence, so
    // the last window is as the model saw its training windows.
    std::vector<float> padded(samples16k);
    padded.resize(samples16k.size() + kWindowSamples, 0.0f);
    int totalFrames = 0;
    const std::vector<float> mel = MelSpectrogram(melBins).compute(padded.data(), padded.size(), totalFrames);
    // Swapping with an empty vector releases the padded copy now; clear() would keep its memory
    // through the whole decoding.
    std::vector<float>().swap(padded);
    // Leaves out the added silence, so seek never starts a window in it. If nothing remains, the
    // loop is skipped and the transcript has no segments.
    const int contentFrames = totalFrames - kWindowFrames;

    std::string language;
    if (options.language) {
        language = *options.language;
        // Strips the two characters at each end: "<|en|>" has 6, so 2 are kept from position 2,
        // giving "en".
        if (language.size() > 4 && language.rfind("<|", 0) == 0)
            language = language.substr(2, language.size() - 4);
    }
    bool languageKnown = options.language.has_value() || !t.isMultilingual();
    // Seeded once per call, so the draws run on through all windows and attempts and the same seed
    // repeats them.
    std::mt19937_64 rng(options.seed);
    std::vector<int> allText;

    int seek = 0;
    while (seek < contentFrames) {
        const int segmentFrames = std::min(kWindowFrames, contentFrames - seek);
        const double timeOffset = double(seek) * kHopLength / kSampleRate;
        // Only the decoder state outlives this: the window's mel and encoder
        // output are dropped once its cross-attention keys and values exist.
        std::optional<WhisperDecoderState> decoder;
        {
            const std::vector<float> window = melWindow(mel, melBins, totalFrames, seek, segmentFrames);
            const std::vector<float> encoded = m_model->encode(window.data());
            decoder.emplace(*m_model, encoded.data());
        }
        WhisperDecoderState& state = *decoder;
        ++transcript.windows;
        // Detection happens on the first window only, and its answer is kept for the rest of the
        // recording.
        if (!languageKnown) {
            language = detectLanguage(state);
            languageKnown = true;
        }
        const std::vector<int> start = prompt(language, options);
        // Logits only where they are read: the chance of silence right after
        // the start token, the first text token after the whole prompt.
        const int last = int(start.size()) - 1;
        // The result holds one row of vocabSize logits per requested position. With a prompt of
        // three tokens these are rows 0 and 2; with only the start token, one row serves both
        // readings below.
        const std::vector<float> all = state.feed(start, t.noSpeech >= 0 && last > 0 ? std::vector<int>{0, last} : std::vector<int>{last});
        const int vocab = m_model->config().vocabSize;
        float noSpeechProb = 0;
        if (t.noSpeech >= 0) {
            std::vector<float> first(all.begin(), all.begin() + vocab), lp;
            logSoftmax(first, lp);
            noSpeechProb = std::exp(lp[t.noSpeech]);
        }
        const std::vector<float> promptLogits(all.end() - vocab, all.end());

        WhisperWindowResult result;
        // The defaults try 0, 0.2, 0.4, 0.6, 0.8 and 1.0. Starting at 0.5 gives 0.5, 0.7 and 0.9,
        // as 1.1 is past the limit. If every attempt fails the checks, the last one is kept.
        for (int attempt = 0; attempt <= std::max(0, options.fallbackCount); ++attempt) {
            const float temperature = options.temperature + options.temperatureIncrement * float(attempt);
            if (attempt > 0 && temperature > 1.0f + 1e-6f)
                break;
            // Drops the tokens of the previous attempt but keeps the prompt, so its saved logits
            // stay valid and it need not be fed again.
            state.truncate(int(start.size()));
            result = decodeWindow(state, promptLogits, noSpeechProb, temperature, options, rng);
            ++transcript.attempts;
            bool fallback = false;
            if (options.compressionRatioThreshold && result.compressionRatio > *options.compressionRatioThreshold)
                fallback = true; // too repetitive
            if (options.logProbThreshold && result.avgLogprob < *options.logProbThreshold)
                fallback = true;
            if (options.firstTokenLogProbThreshold && result.firstTokenLogprob < *options.firstTokenLogProbThreshold)
                fallback = true;
            // Must come after the other checks, because it takes back their decision.
            if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold)
                fallback = false; // silence: no temperature will help
            if (!fallback)
                break;
        }

        // A high chance of silence is overruled by confident text: with the defaults, 0.8 and an
        // average of -1.4 skips the window, while 0.8 and -0.4 keeps it.
        if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold &&
            !(options.logProbThreshold && result.avgLogprob > *options.logProbThreshold)) {
            seek += segmentFrames; // nothing said in this window
            continue;
        }

        const std::vector<int>& tokens = result.tokens;
        const int tb = t.timestampBegin;
        auto isTs = [&](size_t i) { return tokens[i] >= tb; };
        // Takes the half-open token range from..to. The segment's tokens keep their timestamps,
        // the text does not, and the scores are those of the whole window.
        auto addSegment = [&](size_t from, size_t to, double startTime, double endTime) {
            WhisperSegment s;
            s.tokens.assign(tokens.begin() + from, tokens.begin() + to);
            std::vector<int> text;
            for (int id : s.tokens)
                if (id < t.eot)
                    text.push_back(id);
            s.text = m_model->tokenizer().decode(text);
            allText.insert(allText.end(), text.begin(), text.end());
            s.start = startTime;
            s.end = endTime;
            s.avgLogprob = result.avgLogprob;
            s.noSpeechProb = result.noSpeechProb;
            s.temperature = result.temperature;
            s.compressionRatio = result.compressionRatio;
            transcript.segments.push_back(std::move(s));
        };
        const int before = seek;
        std::vector<size_t> cuts; // positions after each pair of adjacent timestamps
        // A cut falls between the two timestamps, so the first closes one segment and the second
        // opens the next. For <|0.00|> a <|2.00|><|2.00|> b <|5.00|> the only cut is 3; the lone
        // final timestamp then adds 6, giving 0 to 2 s and 2 to 5 s.
        for (size_t i = 1; i < tokens.size(); ++i)
            if (isTs(i - 1) && isTs(i))
                cuts.push_back(i);
        const bool singleTimestampEnding = tokens.size() >= 2 && !isTs(tokens.size() - 2) && isTs(tokens.size() - 1);
        if (!cuts.empty()) {
            if (singleTimestampEnding)
                cuts.push_back(tokens.size());
            size_t last = 0;
            for (size_t cut : cuts) {
                addSegment(last, cut, timeOffset + (tokens[last] - tb) * kTimePrecision,
                           timeOffset + (tokens[cut - 1] - tb) * kTimePrecision);
                last = cut;
            }
            // A lone closing timestamp means nothing more was heard, so the whole window is done.
            // Otherwise the next window starts at the last closed segment: <|2.00|> is step 100,
            // or 200 frames. Tokens after that cut are dropped here and their audio is decoded
            // again.
            if (singleTimestampEnding)
                seek += segmentFrames;
            else
                seek += (tokens[last - 1] - tb) * kFramesPerTimestamp;
        } else {
            // Without a pair the window becomes one segment from its start. It ends at the last
            // timestamp, so <|4.20|> gives 210 steps or 4.2 s; if that is <|0.00|> or there is
            // none, the window's full length stands.
            double duration = double(segmentFrames) * kHopLength / kSampleRate;
            for (size_t i = tokens.size(); i-- > 0;)
                if (isTs(i)) {
                    if (tokens[i] != tb)
                        duration = (tokens[i] - tb) * kTimePrecision;
                    break;
                }
            if (!tokens.empty())
                addSegment(0, tokens.size(), timeOffset, timeOffset + duration);
            seek += segmentFrames;
        }
        if (seek <= before)
            seek = before + segmentFrames; // a window that ends where it began must not repeat forever
    }
    transcript.language = language;
    // Decodes the text tokens of all segments as one sequence instead of joining the segments'
    // strings.
    transcript.text = m_model->tokenizer().decode(allText);
    return transcript;
}

} // namespace kestrin::engine
