/*
 * Checks the Whisper engine from audio file to transcript. Most numerical stages are compared with
 * an independent result: the NumPy reference script, a closed-form signal, or the same sums done
 * in double precision. The decoding tests use a tiny random model, whose text means nothing, and
 * so check control flow: retries, skipped windows, timestamps and offsets. The remaining tests
 * damage model folders or the half-precision copy beside the weights and check what loading does.
 * Processor levels are state shared between tests, so the tests that switch them put the earlier
 * level back.
 */
#include "WhisperTestSupport.h"

#include "platform/compute/CpuLevel.h"
#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/whisper/engine/AudioFrontEnd.h"
#include "platform/whisper/engine/WhisperGemm.h"
#include "platform/whisper/engine/WhisperHalfCopy.h"
#include "platform/whisper/engine/WhisperModel.h"
#include "platform/whisper/engine/WhisperTranscriber.h"
#include "support/Skips.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <tuple>

namespace {

using namespace kestrin::engine;
namespace audio = kestrin::engine::whisperaudio;
using kestrin::test::ScopedTempDir;

// Differing sizes are recorded as a failure, but the common part is still compared, so the caller
// also learns how far the values are apart.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    float worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The sample count is cut down to a whole number: half a second at 16000 Hz gives 8000 samples.
// The phase starts at zero.
std::vector<float> sine(double seconds, double hz, double amplitude, int rate = 16000)
{
    std::vector<float> x(size_t(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

// ---- Audio front end -------------------------------------------------------

struct MelCase {
    const char* name;
    std::vector<float> signal;
    int melBins;
};

// Both sides read the same WAV file, so rounding to 16 bits affects them equally and the remaining
// difference comes from the spectrogram itself.
TEST(WhisperAudio, MelSpectrogramMatchesTheReference)
{
    const std::vector<MelCase> cases = {
        {"silence", std::vector<float>(16000, 0.0f), 80},
        {"tone 440 Hz", sine(1.0, 440, 0.5), 80},
        {"tone 440 Hz, 128 bins", sine(1.0, 440, 0.5), 128},
        {"tones and noise", kestrin::test::testSignal(2.0), 128},
    };
    ScopedTempDir dir;
    for (const MelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = dir.filePath("signal.wav");
        kestrin::test::writeWav16(wav, c.signal, 16000, 1);
        const audio::PcmAudio pcm = audio::readWav(wav.toStdString());
        ASSERT_EQ(pcm.sampleRate, 16000);
        int frames = 0;
        const std::vector<float> ours = audio::MelSpectrogram(c.melBins).compute(pcm.samples.data(), pcm.samples.size(), frames);
        // One frame per 160 samples, with no extra frame at the end: 16000 samples give 100 frames
        // and the two-second signal gives 200.
        EXPECT_EQ(frames, int(c.signal.size() / 160));
        ASSERT_TRUE(kestrin::test::runWhisperReference({"mel", wav, QString::number(c.melBins), dir.filePath("mel.f32")}));
        const std::vector<float> reference = kestrin::test::readFloats(dir.filePath("mel.f32"));
        EXPECT_LT(maxAbsDiff(ours, reference), 2e-3f);
        // With the floor at 1e-10 the logarithm is -10, and Whisper's scaling gives (-10 + 4) / 4
        // = -1.5.
        if (std::string(c.name) == "silence") {
            // log10 of the 1e-10 floor, scaled: the value every silent frame has.
            for (float v : ours)
                ASSERT_FLOAT_EQ(v, -1.5f);
        }
        // The space in the prefix matters: it selects the two pure tones and leaves out "tones and
        // noise", which has no single loudest band to look for.
        if (std::string(c.name).rfind("tone ", 0) == 0) {
            // The loudest band of a middle frame is the one holding 440 Hz.
            const std::vector<float> filters = audio::slaneyMelFilters(c.melBins);
            int expected = 0;
            for (int m = 0; m < c.melBins; ++m)
                if (filters[size_t(m) * 201 + 11] > filters[size_t(expected) * 201 + 11])
                    expected = m;
            int loudest = 0;
            // The spectrogram is stored band by band, so band m at frame f is at m * frames + f.
            // With 100 frames this looks at frame 50, away from the edges where the tone starts
            // and stops.
            const int f = frames / 2;
            for (int m = 0; m < c.melBins; ++m)
                if (ours[size_t(m) * frames + f] > ours[size_t(loudest) * frames + f])
                    loudest = m;
            EXPECT_EQ(loudest, expected);
        }
    }
}

TEST(WhisperAudio, StereoAt44kIsMixedAndResampledTo16kMono)
{
    ScopedTempDir dir;
    const int rate = 44100;
    std::vector<float> stereo;
    // The channels carry the 1 kHz tone at 0.6 and 0.2, so averaging them must give 0.4; taking
    // one channel or the plain sum would give 0.6, 0.2 or 0.8. Without a low-pass filter the 12
    // kHz tone would appear at 16 - 12 = 4 kHz after resampling.
    for (int i = 0; i < rate; ++i) {
        const double t = double(i) / rate;
        const double high = 0.2 * std::sin(2 * M_PI * 12000 * t); // above 8 kHz: must not fold back
        stereo.push_back(float(0.6 * std::sin(2 * M_PI * 1000 * t) + high));
        stereo.push_back(float(0.2 * std::sin(2 * M_PI * 1000 * t) + high));
    }
    const QString wav = dir.filePath("stereo.wav");
    kestrin::test::writeWav16(wav, stereo, rate, 2);
    const std::vector<float> mono = audio::loadAudio16k(wav.toStdString());
    // One second of input must stay one second long; two samples of slack allow for rounding at
    // the ends.
    EXPECT_NEAR(double(mono.size()), 16000.0, 2.0);
    float worst = 0;
    // The first and last 400 samples, 25 ms each, are left out because the signal starts and stops
    // abruptly there. Writing i + 400 on the left avoids an unsigned wrap when the result is
    // shorter than 400 samples.
    for (size_t i = 400; i + 400 < mono.size(); ++i)
        worst = std::max(worst, std::abs(mono[i] - float(0.4 * std::sin(2 * M_PI * 1000 * double(i) / 16000))));
    EXPECT_LT(worst, 0.01f);
}

TEST(WhisperAudio, BrokenAudioFilesAreReportedNotCrashedOn)
{
    ScopedTempDir dir;
    const QString path = dir.filePath("broken.wav");
    // In order: an empty file, a RIFF header with no chunks, plain text, and a format chunk that
    // announces 16 bytes but ends after 4. The explicit lengths are needed because the literals
    // contain zero bytes, at which a plain conversion would stop.
    for (const QByteArray& content : {QByteArray(), QByteArray("RIFF\x10\0\0\0WAVE", 12), QByteArray("not a wav file at all"),
                                      QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24)}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        EXPECT_THROW(audio::loadAudio16k(path.toStdString()), EngineError);
    }
    EXPECT_THROW(audio::loadAudio16k(dir.filePath("absent.wav").toStdString()), EngineError);

    // A recording whose header was never patched still gives its samples.
    kestrin::test::writeWav16(path, sine(0.5, 300, 0.3), 16000, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Byte 40 is the size field of the data chunk in the 44-byte header that writeWav16 produces.
    // Setting it to the largest 32-bit value claims far more data than the file has, so the reader
    // must stop at the real end: 0.5 s is 8000 samples.
    f.seek(40);
    f.write("\xff\xff\xff\xff", 4);
    f.close();
    EXPECT_EQ(audio::loadAudio16k(path.toStdString()).size(), 8000u);
}

// ---- The model against the NumPy reference ----------------------------------

struct ReferenceCase {
    const char* name;
    int melBins;
    DType dtype;
};

// Each case runs at every processor level the engine has code for (the
// 16-bit integer level adds nothing to Whisper's), so the paths a processor
// without AVX-512 takes are checked on a machine that has it, and the
// reverse; a level this processor lacks shows as skipped.
class WhisperReference : public ::testing::TestWithParam<std::tuple<ReferenceCase, kernels::Level>> {
protected:
    // A missing level ends the test here, before setLevel is called. Otherwise the level has to be
    // set before the body runs, since the engine picks its kernels by it.
    void SetUp() override
    {
        const kernels::Level level = std::get<1>(GetParam());
        if (!kernels::processorHas(level))
            KESTRIN_SKIP_UNSUPPORTED() << "this processor has no " << kernels::levelName(level) << " level";
        ASSERT_TRUE(kernels::setLevel(level));
    }
    void TearDown() override { kernels::setLevel(original); }

    // Read while the fixture is constructed, which is before SetUp changes the level, so TearDown
    // can restore what was active before this test.
    const kernels::Level original = kernels::activeLevel();
};

// Follows one recording through mel, encoder, prompt logits and decoding, comparing each stage
// with the file the reference wrote for it. The early stages come first, so the first failed check
// points to the stage where the two part ways.
TEST_P(WhisperReference, EncoderLogitsAndGreedyDecodingMatch)
{
    const ReferenceCase& c = std::get<0>(GetParam());
    ScopedTempDir dir;
    WhisperRandomShape shape = kestrin::test::tinyWhisperShape();
    shape.melBins = c.melBins;
    shape.dtype = c.dtype;
    const QString folder = dir.filePath("model");
    writeRandomWhisperModel(folder.toStdString(), shape);
    const QString wav = dir.filePath("speech.wav");
    kestrin::test::writeWav16(wav, kestrin::test::testSignal(3.0), 16000, 1);
    // Given to both sides: the reference gets it as an argument and the engine through the
    // options. Different limits would make the token lists differ in length.
    const int sampleLength = 40;
    ASSERT_TRUE(kestrin::test::runWhisperReference({"model", folder, wav, "en", QString::number(sampleLength), dir.path()}));

    auto model = WhisperModel::load(folder.toStdString());
    const int vocab = model->config().vocabSize;

    // Mel of the first window, with the recording's silence padding.
    std::vector<float> samples = audio::loadAudio16k(wav.toStdString());
    // A full window of silence after the speech makes sure that the first window can be filled.
    // Three seconds are 48000 samples, or 300 frames; those are what is left when the window's
    // frames are taken off the total below.
    samples.resize(samples.size() + audio::kWindowSamples, 0.0f);
    int frames = 0;
    const std::vector<float> mel = audio::MelSpectrogram(shape.melBins).compute(samples.data(), samples.size(), frames);
    const std::vector<float> window = WhisperTranscriber::melWindow(mel, shape.melBins, frames, 0, frames - audio::kWindowFrames);
    const std::vector<float> refMel = kestrin::test::readFloats(dir.filePath("mel.f32"));
    EXPECT_LT(maxAbsDiff(window, refMel), 2e-3f);

    // The encoder on the reference's own mel, so each stage is judged alone.
    const std::vector<float> encoded = model->encode(refMel.data());
    EXPECT_LT(maxAbsDiff(encoded, kestrin::test::readFloats(dir.filePath("encoder.f32"))), 2e-3f);

    QFile resultFile(dir.filePath("result.json"));
    ASSERT_TRUE(resultFile.open(QIODevice::ReadOnly));
    const QJsonObject ref = QJsonDocument::fromJson(resultFile.readAll()).object();

    WhisperTranscriber transcriber(model);
    WhisperDecodeOptions options;
    options.language = "en";
    options.sampleLength = sampleLength;
    const std::vector<int> prompt = transcriber.prompt("en", options);
    std::vector<int> refPrompt;
    for (const auto& v : ref["prompt"].toArray())
        refPrompt.push_back(v.toInt());
    EXPECT_EQ(prompt, refPrompt);

    // Detection and the prompt share one state. As the prompt's logits are compared with the
    // reference afterwards, this also checks that detecting the language leaves nothing behind
    // that would change them.
    WhisperDecoderState state(*model, encoded.data());
    EXPECT_EQ(transcriber.detectLanguage(state), ref["language"].toString().toStdString());
    // With true, feed returns one row of vocabulary size for each prompt token, not just the last.
    // The first row is needed for the no-speech probability and the last one to start decoding.
    const std::vector<float> logits = state.feed(prompt, true);
    ASSERT_EQ(logits.size(), prompt.size() * size_t(vocab));
    const std::vector<float> last(logits.end() - vocab, logits.end());
    const std::vector<float> refLogits = kestrin::test::readFloats(dir.filePath("logits.f32"));
    // The tolerance grows with the logits: if the largest is 20 the limit is 0.02, while for
    // values below 1 it stays at 0.001, so that tiny logits do not demand more than float
    // arithmetic can give.
    float scale = 0;
    for (float v : refLogits)
        scale = std::max(scale, std::abs(v));
    EXPECT_LT(maxAbsDiff(last, refLogits), 1e-3f * std::max(1.0f, scale));

    // Greedy decoding under the timestamp rules, token for token.
    double noSpeech = 0;
    {
        // The no-speech probability is a softmax over the logits after the first prompt token.
        // Subtracting the maximum first makes the largest exponent 0, so exp cannot overflow, and
        // the common factor cancels in the division.
        std::vector<float> first(logits.begin(), logits.begin() + vocab);
        const float mx = *std::max_element(first.begin(), first.end());
        double sum = 0;
        for (float v : first)
            sum += std::exp(double(v - mx));
        noSpeech = std::exp(double(first[model->tokens().noSpeech] - mx)) / sum;
    }
    // decodeWindow requires a generator, but at temperature 0 the choice is the largest logit, so
    // this seed has no influence on the tokens compared below.
    std::mt19937_64 rng(1);
    const WhisperWindowResult greedy = transcriber.decodeWindow(state, last, float(noSpeech), 0.0f, options, rng);
    std::vector<int> refTokens;
    for (const auto& v : ref["tokens"].toArray())
        refTokens.push_back(v.toInt());
    EXPECT_EQ(greedy.tokens, refTokens);
    EXPECT_NEAR(greedy.avgLogprob, ref["avg_logprob"].toDouble(), 1e-3);
    EXPECT_NEAR(greedy.noSpeechProb, ref["no_speech_prob"].toDouble(), 1e-5);
    ASSERT_FALSE(greedy.tokens.empty());
    EXPECT_GE(greedy.tokens.front(), model->tokens().timestampBegin) << "a window opens with a timestamp";
}

// Two model shapes at three levels make six tests. The name function joins the case name and the
// level name, which must stay unique and free of characters that GoogleTest rejects in test names,
// such as spaces.
INSTANTIATE_TEST_SUITE_P(ShapesAndLevels, WhisperReference,
                         ::testing::Combine(::testing::Values(ReferenceCase{"mel80_f32", 80, DType::F32},
                                                              ReferenceCase{"mel128_f16", 128, DType::F16}),
                                            ::testing::Values(kernels::Level::Portable, kernels::Level::Avx2, kernels::Level::Avx512)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + kernels::levelName(std::get<1>(info.param));
                         });

// ---- Decoding behaviour on the tiny model -----------------------------------

class WhisperDecoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.filePath("model");
        writeRandomWhisperModel(folder.toStdString(), kestrin::test::tinyWhisperShape());
        model = WhisperModel::load(folder.toStdString());
        // The rates are equal, so no change of rate is asked for: the recording stays at the 16
        // kHz the model expects.
        samples = audio::resample(kestrin::test::testSignal(4.0), 16000, 16000);
    }

    static WhisperDecodeOptions quick()
    {
        WhisperDecodeOptions o;
        o.language = "en";
        o.sampleLength = 24;
        return o;
    }

    ScopedTempDir dir;
    QString folder;
    std::shared_ptr<WhisperModel> model;
    std::vector<float> samples;
};

// Each case leaves at most one quality threshold active and gives it a value no decoding can meet.
// What remains to be seen is the number of attempts and the temperature of the result that is kept
// when they run out.
TEST_F(WhisperDecoding, TemperatureFallsBackWhenAWindowLooksWrong)
{
    struct Case {
        const char* name;
        std::function<void(WhisperDecodeOptions&)> set;
        int attempts;
        float lastTemperature;
    };
    // An average log-probability cannot rise above 0, a first-token log-probability cannot reach
    // 1, and a compression ratio cannot be below -1, so these limits reject each attempt.
    // Temperature rises by 0.2 a time: six attempts are 0, 0.2, 0.4, 0.6, 0.8 and 1.0, and two
    // fallbacks end at 0.4.
    const std::vector<Case> cases = {
        {"no thresholds", [](WhisperDecodeOptions& o) { o.compressionRatioThreshold = o.logProbThreshold = o.firstTokenLogProbThreshold = o.noSpeechThreshold = std::nullopt; }, 1, 0.0f},
        {"log-probability never good enough", [](WhisperDecodeOptions& o) { o.compressionRatioThreshold = o.firstTokenLogProbThreshold = o.noSpeechThreshold = std::nullopt; o.logProbThreshold = 0.0f; }, 6, 1.0f},
        {"text always too repetitive", [](WhisperDecodeOptions& o) { o.logProbThreshold = o.firstTokenLogProbThreshold = o.noSpeechThreshold = std::nullopt; o.compressionRatioThreshold = -1.0f; }, 6, 1.0f},
        {"first token never sure enough", [](WhisperDecodeOptions& o) { o.logProbThreshold = o.compressionRatioThreshold = o.noSpeechThreshold = std::nullopt; o.firstTokenLogProbThreshold = 1.0f; }, 6, 1.0f},
        {"two fallbacks allowed", [](WhisperDecodeOptions& o) { o.compressionRatioThreshold = o.firstTokenLogProbThreshold = o.noSpeechThreshold = std::nullopt; o.logProbThreshold = 0.0f; o.fallbackCount = 2; }, 3, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperDecodeOptions o = quick();
        c.set(o);
        WhisperTranscriber transcriber(model);
        const WhisperTranscript t = transcriber.transcribe(samples, o);
        // Four seconds fit in one window, so the attempts counted next all belong to that window.
        EXPECT_EQ(t.windows, 1);
        EXPECT_EQ(t.attempts, c.attempts);
        ASSERT_FALSE(t.segments.empty());
        for (const WhisperSegment& s : t.segments)
            EXPECT_NEAR(s.temperature, c.lastTemperature, 1e-5);
    }
}

TEST_F(WhisperDecoding, SamplingIsRepeatableWithASeedAndDiffersFromGreedy)
{
    // Joins the tokens of all segments, so two runs are compared by what was decoded and not by
    // how it was divided.
    auto tokensAt = [&](float temperature, uint64_t seed) {
        WhisperDecodeOptions o = quick();
        o.temperature = temperature;
        // Without this, a result that misses a threshold would be decoded again at a higher
        // temperature, and the comparison would no longer be about the temperature passed in.
        o.fallbackCount = 0;
        o.seed = seed;
        std::vector<int> all;
        for (const WhisperSegment& s : WhisperTranscriber(model).transcribe(samples, o).segments)
            all.insert(all.end(), s.tokens.begin(), s.tokens.end());
        return all;
    };
    EXPECT_EQ(tokensAt(1.0f, 42), tokensAt(1.0f, 42));
    EXPECT_NE(tokensAt(1.0f, 42), tokensAt(0.0f, 42));
    EXPECT_EQ(tokensAt(0.0f, 1), tokensAt(0.0f, 2)) << "greedy decoding ignores the seed";
}

// Decodes the window once through the low-level calls and once through transcribe(), then checks
// that the segments are pieces of that one result. The thresholds are off so that transcribe()
// makes a single greedy attempt, as the manual path does.
TEST_F(WhisperDecoding, SegmentsAreCutAtTimestampsAndCarryTheWindowsLogProbability)
{
    WhisperTranscriber transcriber(model);
    WhisperDecodeOptions o = quick();
    o.sampleLength = 60;
    o.compressionRatioThreshold = o.logProbThreshold = o.firstTokenLogProbThreshold = o.noSpeechThreshold = std::nullopt;

    // The same window decoded by hand.
    std::vector<float> padded = samples;
    padded.resize(padded.size() + audio::kWindowSamples, 0.0f);
    int frames = 0;
    const std::vector<float> mel = audio::MelSpectrogram(80).compute(padded.data(), padded.size(), frames);
    // The vector melWindow returns is a temporary. It lives until the end of this full expression,
    // so the pointer stays valid while encode runs, but it could not be kept for a later line.
    const std::vector<float> encoded = model->encode(WhisperTranscriber::melWindow(mel, 80, frames, 0, frames - 3000).data());
    WhisperDecoderState state(*model, encoded.data());
    const std::vector<float> logits = state.feed(transcriber.prompt("en", o));
    std::mt19937_64 rng(0);
    const WhisperWindowResult window = transcriber.decodeWindow(state, logits, 0.0f, 0.0f, o, rng);
    float sum = 0;
    for (float lp : window.logprobs)
        sum += lp;
    // The divisor is one more than the number of tokens because the end token counts as well, as
    // in Whisper. A sum of -12 over 23 tokens gives -12 / 24 = -0.5.
    EXPECT_NEAR(window.avgLogprob, sum / float(window.tokens.size() + 1), 1e-5);

    const WhisperTranscript t = transcriber.transcribe(samples, o);
    ASSERT_FALSE(t.segments.empty());
    std::vector<int> joined;
    const int tb = model->tokens().timestampBegin;
    double previousEnd = 0;
    for (const WhisperSegment& s : t.segments) {
        EXPECT_FLOAT_EQ(s.avgLogprob, window.avgLogprob);
        // Segments may touch but not overlap. The small margin allows for rounding when timestamps
        // become seconds.
        EXPECT_LE(previousEnd, s.start + 1e-9);
        EXPECT_LE(s.start, s.end);
        previousEnd = s.end;
        joined.insert(joined.end(), s.tokens.begin(), s.tokens.end());
        // Every segment but a trailing unfinished one opens and closes with a timestamp.
        if (&s != &t.segments.back() || s.tokens.back() >= tb) {
            EXPECT_GE(s.tokens.front(), tb);
            EXPECT_GE(s.tokens.back(), tb);
        }
    }
    // Text after the last complete segment is left for the next window,
    // which starts at that segment's closing timestamp.
    ASSERT_LE(joined.size(), window.tokens.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), window.tokens.begin()));
}

// A window is skipped when two things hold together: the no-speech probability is above its
// threshold and the average log-probability is not above its own. Each of the last two cases takes
// away one of them.
TEST_F(WhisperDecoding, ConfidentSilenceSkipsTheWindow)
{
    ScopedTempDir other;
    WhisperRandomShape shape = kestrin::test::tinyWhisperShape();
    shape.forceNoSpeech = true;
    writeRandomWhisperModel(other.filePath("silent").toStdString(), shape);
    auto silent = WhisperModel::load(other.filePath("silent").toStdString());

    struct Case {
        const char* name;
        std::function<void(WhisperDecodeOptions&)> set;
        bool skipped;
    };
    // With the default thresholds both conditions hold. Clearing the no-speech threshold removes
    // the first. A limit of -1000 is far below the average this model reaches, so the text counts
    // as confident and is kept.
    const std::vector<Case> cases = {
        {"default thresholds", [](WhisperDecodeOptions&) {}, true},
        {"no no-speech threshold", [](WhisperDecodeOptions& o) { o.noSpeechThreshold = std::nullopt; }, false},
        {"log-probability above its threshold", [](WhisperDecodeOptions& o) { o.logProbThreshold = -1000.0f; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperDecodeOptions o = quick();
        c.set(o);
        const WhisperTranscript t = WhisperTranscriber(silent).transcribe(samples, o);
        if (c.skipped) {
            EXPECT_TRUE(t.segments.empty());
            EXPECT_EQ(t.text, "");
            EXPECT_EQ(t.attempts, 1) << "silence is not retried at higher temperatures";
        } else {
            ASSERT_FALSE(t.segments.empty());
            // Shows that the model did report silence in the cases that kept their text, so it was
            // the options that made the difference and not the probability.
            EXPECT_GT(t.segments.front().noSpeechProb, 0.99f);
        }
    }
}

TEST_F(WhisperDecoding, LongRecordingsRunWindowAfterWindow)
{
    // Whole copies of the four-second recording are appended until 75 s are reached, so the result
    // is 19 copies, or 76 s. A window covers at most 30 s, which makes three windows the least
    // that can reach the end.
    std::vector<float> longAudio;
    while (longAudio.size() < size_t(16000 * 75))
        longAudio.insert(longAudio.end(), samples.begin(), samples.end());
    WhisperDecodeOptions o = quick();
    o.sampleLength = 12;
    o.compressionRatioThreshold = o.logProbThreshold = o.firstTokenLogProbThreshold = o.noSpeechThreshold = std::nullopt;
    const WhisperTranscript t = WhisperTranscriber(model).transcribe(longAudio, o);
    EXPECT_GE(t.windows, 3);
    double previousStart = -1;
    for (const WhisperSegment& s : t.segments) {
        EXPECT_GE(s.start, previousStart);
        // The last window may be mostly padding, and a random model can put a timestamp anywhere
        // in it, so a start may lie up to one window length past the recording.
        EXPECT_LT(s.start, 75.0 + 30.0);
        previousStart = s.start;
    }
    // Timestamps within a window go up to 30 s. A larger start is possible only when the window's
    // own position is added to them.
    EXPECT_GT(t.segments.back().start, 30.0) << "later windows carry their own time offset";
}

TEST_F(WhisperDecoding, LanguageIsDetectedWhenNotGivenAndUnknownOnesRefused)
{
    WhisperDecodeOptions o = quick();
    o.language.reset();
    // A random model has no right answer here, so the test only asks that the detected language is
    // one of those the model lists.
    const WhisperTranscript t = WhisperTranscriber(model).transcribe(samples, o);
    EXPECT_TRUE(model->tokens().languages.count(t.language)) << t.language;
    o.language = "xx-unknown";
    EXPECT_THROW(WhisperTranscriber(model).transcribe(samples, o), EngineError);
}

// ---- Broken model folders ----------------------------------------------------

TEST(WhisperModelFolder, BrokenOrMissingFilesGiveAClearError)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* mentions;
    };
    auto overwrite = [](const std::filesystem::path& p, const std::string& text) {
        QFile f(QString::fromStdString(p.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), qint64(text.size()));
    };
    // Half the file keeps the start of the weights, including the header if it fits, so the loader
    // has to compare what the header promises with the actual size.
    auto truncateFile = [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); };
    const std::vector<Case> cases = {
        {"no config", [](const auto& f) { std::filesystem::remove(f / "config.json"); }, "config.json"},
        {"no weights", [](const auto& f) { std::filesystem::remove(f / "model.safetensors"); }, "model.safetensors"},
        {"no tokenizer", [](const auto& f) { std::filesystem::remove(f / "tokenizer.json"); }, "tokenizer.json"},
        {"config cut short", [&](const auto& f) { overwrite(f / "config.json", "{\"d_model\": 64, \"encoder_"); }, "config.json"},
        {"config without sizes", [&](const auto& f) { overwrite(f / "config.json", "{}"); }, "d_model"},
        {"weights cut short", [&](const auto& f) { truncateFile(f / "model.safetensors"); }, "model.safetensors"},
        {"weights empty", [&](const auto& f) { overwrite(f / "model.safetensors", ""); }, "model.safetensors"},
        {"tokenizer garbage", [&](const auto& f) { overwrite(f / "tokenizer.json", "\x01\x02 not json"); }, "tokenizer.json"},
        {"generation config garbage", [&](const auto& f) { overwrite(f / "generation_config.json", "[1, 2"); }, "generation_config.json"},
        {"sizes disagree with weights", [&](const auto& f) {
             // This config is complete and consistent in itself, 96 being divisible by 4 heads.
             // The weights were written 64 wide, so the conflict shows only when tensor shapes are
             // compared with the config.
             overwrite(f / "config.json", "{\"d_model\":96,\"encoder_layers\":2,\"decoder_layers\":2,\"encoder_attention_heads\":4,"
                                          "\"decoder_attention_heads\":4,\"num_mel_bins\":80,\"vocab_size\":1812}");
         }, "shape"},
        {"unsupported mel bins", [&](const auto& f) {
             // All sizes match the written weights except the mel count, which is 81 where the
             // model was written with 80. The message must name the setting, not just report a
             // shape that does not fit.
             overwrite(f / "config.json", "{\"d_model\":64,\"encoder_layers\":2,\"decoder_layers\":2,\"encoder_attention_heads\":4,"
                                          "\"decoder_attention_heads\":4,\"num_mel_bins\":81,\"vocab_size\":1812}");
         }, "num_mel_bins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const std::filesystem::path folder = dir.filePath("model").toStdString();
        writeRandomWhisperModel(folder.string(), kestrin::test::tinyWhisperShape());
        c.damage(folder);
        try {
            WhisperModel::load(folder.string());
            // Reached only when load returned normally, which is itself the failure.
            ADD_FAILURE() << "loaded a damaged folder";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(WhisperModel::load("/nonexistent/whisper/model"), EngineError);
}

// Token ids index the logits and the embedding: each one a model file names
// must lie in the vocabulary, or the load fails naming the file.
TEST(WhisperModelFolder, TokenIdsOutsideTheVocabularyAreRefusedAtLoad)
{
    using Edit = std::function<void(QJsonObject& generation, QJsonObject& tokenizer, int vocab)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* file;
    };
    // Qt's JSON accessors return copies, so changing the nested object alone has no effect on its
    // parent; it has to be assigned back. The first language in key order is the one changed.
    auto setLanguage = [](QJsonObject& g, double id) {
        QJsonObject langs = g["lang_to_id"].toObject();
        langs[langs.begin().key()] = id;
        g["lang_to_id"] = langs;
    };
    auto appendTo = [](QJsonObject& g, const char* key, double id) {
        QJsonArray list = g[key].toArray();
        list.append(id);
        g[key] = list;
    };
    // Valid ids run from 0 to v - 1, so v itself is the smallest id that is too large. The value
    // 1099511627776 is 2 to the power of 40, which a 32-bit int cannot hold, and 300.5 must be
    // refused and not rounded to a valid id.
    const std::vector<Case> cases = {
        {"negative language id", [&](QJsonObject& g, QJsonObject&, int) { setLanguage(g, -3); }, "generation_config.json"},
        {"language id past the vocabulary", [&](QJsonObject& g, QJsonObject&, int v) { setLanguage(g, v); }, "generation_config.json"},
        {"previous-text id past the vocabulary", [](QJsonObject& g, QJsonObject&, int v) { g["prev_sot_token_id"] = v + 7; },
         "generation_config.json"},
        {"start id far past any int", [](QJsonObject& g, QJsonObject&, int) { g["decoder_start_token_id"] = 1099511627776.0; },
         "generation_config.json"},
        {"fractional end id", [](QJsonObject& g, QJsonObject&, int) { g["eos_token_id"] = 300.5; }, "generation_config.json"},
        {"negative task id", [](QJsonObject& g, QJsonObject&, int) { g["task_to_id"] = QJsonObject{{"transcribe", -1}, {"translate", 305}}; },
         "generation_config.json"},
        {"negative suppressed token", [&](QJsonObject& g, QJsonObject&, int) { appendTo(g, "suppress_tokens", -7); }, "generation_config.json"},
        {"suppressed token past the vocabulary", [&](QJsonObject& g, QJsonObject&, int v) { appendTo(g, "begin_suppress_tokens", v); },
         "generation_config.json"},
        {"no room for timestamps", [](QJsonObject& g, QJsonObject&, int v) { g["no_timestamps_token_id"] = v - 1; }, "timestamps"},
        {"start-of-LM id past the vocabulary", [](QJsonObject&, QJsonObject& t, int v) {
             QJsonArray added = t["added_tokens"].toArray();
             for (qsizetype i = 0; i < added.size(); ++i)
                 if (added[i].toObject()["content"] == QLatin1String("<|startoflm|>")) {
                     // Two levels of copies: the changed entry goes back into the array here, and
                     // the array goes back into the tokenizer object after the loop. Missing
                     // either step would leave the file intact and the load would succeed.
                     QJsonObject a = added[i].toObject();
                     a["id"] = v + 3;
                     added[i] = a;
                 }
             t["added_tokens"] = added;
         }, "tokenizer.json"},
    };
    // Reads the file, lets the callback change the object and writes it back. The file is closed
    // in between because opening for writing truncates it, so the old content must be read first.
    auto edit = [](const std::filesystem::path& path, const std::function<void(QJsonObject&)>& change) {
        QFile f(QString::fromStdString(path.string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        change(o);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const std::filesystem::path folder = dir.filePath("model").toStdString();
        const WhisperWrittenModel written = writeRandomWhisperModel(folder.string(), kestrin::test::tinyWhisperShape());
        QJsonObject generation, tokenizer;
        // Used here only to read: the callbacks copy the object out and leave it as it is. The
        // case then edits both objects in memory, and the second pair of calls puts them back on
        // disk.
        edit(folder / "generation_config.json", [&](QJsonObject& o) { generation = o; });
        edit(folder / "tokenizer.json", [&](QJsonObject& o) { tokenizer = o; });
        c.edit(generation, tokenizer, written.vocabSize);
        edit(folder / "generation_config.json", [&](QJsonObject& o) { o = generation; });
        edit(folder / "tokenizer.json", [&](QJsonObject& o) { o = tokenizer; });
        try {
            WhisperModel::load(folder.string());
            ADD_FAILURE() << "loaded a model naming a token outside its vocabulary";
        } catch (const EngineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.file), std::string::npos) << message;
            // The message must also contain the vocabulary size, so that a user can see which
            // limit the id broke.
            EXPECT_NE(message.find(std::to_string(written.vocabSize)), std::string::npos) << message;
        }
    }
}

// The writer reports the ids it assigned, so the loaded tokens are compared with those and not
// with constants. This shows that they can be found without generation_config.json.
TEST(WhisperModelFolder, AFolderWithoutGenerationConfigStillLoads)
{
    ScopedTempDir dir;
    WhisperRandomShape shape = kestrin::test::tinyWhisperShape();
    shape.generationConfig = false;
    const WhisperWrittenModel written = writeRandomWhisperModel(dir.filePath("m").toStdString(), shape);
    auto model = WhisperModel::load(dir.filePath("m").toStdString());
    EXPECT_EQ(model->tokens().sot, written.tokens.sot);
    EXPECT_EQ(model->tokens().timestampBegin, written.tokens.timestampBegin);
    EXPECT_EQ(model->tokens().languages, written.tokens.languages);
    EXPECT_EQ(model->config().vocabSize, written.vocabSize);
}

TEST(WhisperText, CompressionRatioFlagsRepetition)
{
    // Too short for the compressor to find repetition, so ordinary speech stays well below the
    // limit used to detect loops.
    EXPECT_LT(compressionRatio("Lunch with Sam on Friday at noon."), 1.5f);
    // A phrase of 22 characters repeated 40 times gives 880. A ratio above 2.4, Whisper's usual
    // limit, means it must compress to fewer than 367 bytes.
    std::string repeated;
    for (int i = 0; i < 40; ++i)
        repeated += "remind me to call mom ";
    EXPECT_GT(compressionRatio(repeated), 2.4f);
    // Empty text has to give exactly 0, so an attempt without any text does not count as
    // repetitive.
    EXPECT_EQ(compressionRatio(""), 0.0f);
}

// ---- Half-precision kernels -------------------------------------------------

std::vector<uint16_t> randomHalves(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<uint16_t> h(n);
    for (auto& v : h)
        v = floatToF16(u(rng));
    return h;
}

std::vector<float> randomFloats(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Every level's half-precision products and attention against the same sums
// in double precision over the widened halves: the kernels may only differ
// by float rounding, whatever the sizes' remainders.
TEST(WhisperHalfKernels, ProductsAndAttentionMatchWidenedSumsAtEveryLevel)
{
    // Kept because the loop below leaves the last supported level active; the end of the test sets
    // it back for the tests that follow.
    const kernels::Level original = kernels::activeLevel();
    for (kernels::Level level : kernels::supportedLevels()) {
        ASSERT_TRUE(kernels::setLevel(level));
        SCOPED_TRACE(kernels::levelName(level));
        struct Shape {
            int n, rows, in;
        };
        // The sizes cover full vectors and leftovers: 64 is four groups of 16, 70 leaves 6, 129
        // leaves 1, and 7 does not fill a group at all. Row and batch counts vary as well, so
        // blocks and their remainders are both reached.
        for (const Shape& sh : {Shape{1, 37, 70}, Shape{2, 9, 64}, Shape{3, 5, 16}, Shape{4, 33, 7}, Shape{5, 12, 129},
                                Shape{13, 40, 70}, Shape{30, 65, 300}, Shape{1, 19, 300}, Shape{1, 3, 128}}) {
            SCOPED_TRACE(::testing::Message() << sh.n << "x" << sh.rows << "x" << sh.in);
            const auto w = randomHalves(size_t(sh.rows) * sh.in, 1);
            const auto x = randomFloats(size_t(sh.n) * sh.in, 2);
            // The output starts with random values, not zeros, because the kernel must add to what
            // is there. Their copy in start is the first term of each expected sum.
            std::vector<float> y = randomFloats(size_t(sh.n) * sh.rows, 3);
            const std::vector<float> start = y;
            whispergemm::gemmAccumulateHalf(sh.n, sh.rows, sh.in, x.data(), sh.in, w.data(), size_t(sh.in), y.data(), sh.rows);
            for (int i = 0; i < sh.n; ++i)
                for (int r = 0; r < sh.rows; ++r) {
                    double sum = start[size_t(i) * sh.rows + r];
                    for (int k = 0; k < sh.in; ++k)
                        sum += double(f16ToFloat(w[size_t(r) * sh.in + k])) * x[size_t(i) * sh.in + k];
                    // Rounding errors add up roughly with the square root of the number of terms:
                    // 7 inputs allow about 0.00036 and 300 inputs about 0.0018.
                    ASSERT_NEAR(y[size_t(i) * sh.rows + r], sum, 1e-4 * (1 + std::sqrt(double(sh.in)))) << i << "," << r;
                }
        }
        for (int hd : {16, 20, 64, 130}) {
            for (int visible : {1, 16, 37}) {
                SCOPED_TRACE(::testing::Message() << "head " << hd << ", " << visible << " positions");
                // Rows lie three values further apart than the head is wide. A kernel that used
                // the width as its stride would read the wrong row from the second position on.
                const int ld = hd + 3;
                const auto k = randomHalves(size_t(visible) * ld, 4);
                const auto v = randomHalves(size_t(visible) * ld, 5);
                const auto q = randomFloats(size_t(hd), 6);
                // The values averaged lie between -1 and 1, so an element still at 99, or one
                // added to it, cannot pass: attention has to overwrite its output.
                std::vector<float> scores(static_cast<size_t>(visible)), out(static_cast<size_t>(hd), 99.0f);
                const float scale = 0.3f;
                whispergemm::attendHalf(q.data(), hd, k.data(), v.data(), size_t(ld), visible, scale, scores.data(), out.data());
                std::vector<double> p(static_cast<size_t>(visible));
                double mx = -1e300, total = 0;
                for (int j = 0; j < visible; ++j) {
                    double dot = 0;
                    for (int c = 0; c < hd; ++c)
                        dot += double(q[size_t(c)]) * f16ToFloat(k[size_t(j) * ld + c]);
                    p[size_t(j)] = scale * dot;
                    // The maximum is taken off before exp, so the largest term is exactly 1 and
                    // the total cannot be zero or overflow.
                    mx = std::max(mx, p[size_t(j)]);
                }
                // The assignment inside the sum replaces each score with its exponential in place,
                // so p holds unnormalised weights from here on and is divided by total below.
                for (double& e : p)
                    total += (e = std::exp(e - mx));
                for (int c = 0; c < hd; ++c) {
                    double want = 0;
                    for (int j = 0; j < visible; ++j)
                        want += p[size_t(j)] / total * f16ToFloat(v[size_t(j) * ld + c]);
                    ASSERT_NEAR(out[size_t(c)], want, 1e-5) << c;
                }
            }
        }
    }
    kernels::setLevel(original);
}

// ---- The half-precision copy of a wider checkpoint --------------------------

std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoder's logits after the prompt on a fixed encoder input: what a
// model computes, compared across loads.
std::vector<float> promptLogits(const WhisperModel& model)
{
    const int d = model.config().dModel;
    std::vector<float> encoded(size_t(model.encoderPositions()) * d);
    // The values mean nothing as audio, but they are the same on each call, so two loads can
    // differ only through their weights.
    for (size_t i = 0; i < encoded.size(); ++i)
        encoded[i] = float(std::sin(double(i) * 0.37));
    WhisperDecoderState state(model, encoded.data());
    const WhisperTokens& t = model.tokens();
    // Returns the rows of all three prompt positions, so a difference at an earlier position shows
    // as well as one at the last.
    return state.feed({t.sot, t.transcribe, t.noTimestamps}, true);
}

// The bytes a model holds when its matrices are half precision and the rest
// (biases, norms, position tables) float.
size_t halfModelBytes(const std::filesystem::path& checkpoint)
{
    size_t bytes = 0;
    // Works from the checkpoint's tensor list, whatever type it was stored in. A 64 by 64 matrix
    // counts 4096 * 2 = 8192 bytes, a bias of 64 values 64 * 4 = 256.
    const auto store = TensorStore::openFiles({checkpoint.string()});
    for (const auto& [name, t] : store->tensors())
        bytes += size_t(t.elements()) * (whisperhalf::heldInHalf(t) ? 2 : 4);
    return bytes;
}

// Records the checkpoint's bytes and time before the first load, so each test can show that making
// or rebuilding the copy did not write to the weights themselves.
class WhisperHalfCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.filePath("model").toStdString();
        writeRandomWhisperModel(folder.string(), kestrin::test::tinyWhisperShape());
        checkpoint = folder / "model.safetensors";
        copy = folder / whisperhalf::kCopyName;
        original = fileBytes(checkpoint);
        originalTime = std::filesystem::last_write_time(checkpoint);
    }

    void expectCheckpointUntouched()
    {
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both files in
        // full.
        EXPECT_TRUE(fileBytes(checkpoint) == original) << "the downloaded weights changed";
        EXPECT_EQ(std::filesystem::last_write_time(checkpoint), originalTime);
    }

    ScopedTempDir dir;
    std::filesystem::path folder, checkpoint, copy;
    std::string original;
    std::filesystem::file_time_type originalTime;
};

// The first load has to create the copy and the second has to use it. An unchanged time together
// with unchanged bytes shows that it was not written a second time.
TEST_F(WhisperHalfCopyTest, AWiderCheckpointIsConvertedOnceAndLeftUntouched)
{
    const std::shared_ptr<WhisperModel> first = WhisperModel::load(folder.string());
    ASSERT_TRUE(std::filesystem::exists(copy));
    expectCheckpointUntouched();
    // Counts the model already after the first load, so the conversion must not leave the wider
    // weights held beside the halves.
    EXPECT_EQ(first->weightBytes(), halfModelBytes(checkpoint));
    const std::vector<float> logits = promptLogits(*first);

    // The next load maps the copy as it is.
    const auto copyTime = std::filesystem::last_write_time(copy);
    const std::string copyBytes = fileBytes(copy);
    const std::shared_ptr<WhisperModel> second = WhisperModel::load(folder.string());
    EXPECT_EQ(std::filesystem::last_write_time(copy), copyTime);
    EXPECT_TRUE(fileBytes(copy) == copyBytes);
    // Exact equality is intended: both loads work on the same half-precision values with the same
    // kernels, so there is no rounding to allow for.
    EXPECT_EQ(promptLogits(*second), logits);
    // A leftover .partial file would mean that an unfinished copy was not renamed or removed.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// After each kind of damage the model must compute the same logits as before and leave a usable
// copy behind. The rebuilt copy is then the intact starting point for the next case.
TEST_F(WhisperHalfCopyTest, AMissingStaleOrDamagedCopyIsRebuilt)
{
    const std::vector<float> logits = promptLogits(*WhisperModel::load(folder.string()));
    const std::string good = fileBytes(copy);
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    auto rewrite = [&](const std::string& bytes) {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    };
    // The garbage header keeps the file's length: 8 length bytes that announce 16, then 20
    // characters, then the good bytes from 28 on. A size check alone would therefore accept it.
    const std::vector<Case> cases = {
        {"deleted", [&] { std::filesystem::remove(copy); }},
        {"one bit of a weight flipped", [&] {
             std::string bytes = good;
             // The fifth byte from the end belongs to the last tensor's data. Size and header stay
             // valid, so the change can be found only by checking the contents.
             bytes[bytes.size() - 5] ^= 0x10;
             rewrite(bytes);
         }},
        {"cut short", [&] { rewrite(good.substr(0, good.size() / 2)); }},
        {"header garbage", [&] { rewrite(std::string("\x10\0\0\0\0\0\0\0", 8) + "{not a header at all" + good.substr(28)); }},
        {"empty", [&] { rewrite(""); }},
        {"the checkpoint replaced since", [&] {
             // Only the time moves; the weights stay the same, so the logits can still be
             // compared. The new time is read back into originalTime because
             // expectCheckpointUntouched would otherwise take this change for one made by the
             // load.
             std::filesystem::last_write_time(checkpoint, originalTime + std::chrono::seconds(5));
             originalTime = std::filesystem::last_write_time(checkpoint);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(promptLogits(*WhisperModel::load(folder.string())), logits);
        // Opened separately because equal logits do not prove a rebuild: a load that converts in
        // memory would give the same numbers.
        EXPECT_TRUE(whisperhalf::openCopy(folder, checkpoint) != nullptr) << "the copy was not rebuilt";
        expectCheckpointUntouched();
    }
}

// Where the copy cannot be put (a read-only folder; here its name is taken by
// a folder, which even the superuser cannot replace with a file), the model
// is converted in memory and computes the same.
TEST_F(WhisperHalfCopyTest, AFolderThatCannotTakeTheCopyStillLoads)
{
    const std::vector<float> logits = promptLogits(*WhisperModel::load(folder.string()));
    // The file from the first load has to go first, since a directory cannot be created where a
    // file of that name exists.
    std::filesystem::remove(copy);
    std::filesystem::create_directory(copy);
    const std::shared_ptr<WhisperModel> model = WhisperModel::load(folder.string());
    EXPECT_EQ(promptLogits(*model), logits);
    // Conversion in memory must end with the same storage as a mapped copy, half precision for the
    // matrices and float for the rest.
    EXPECT_EQ(model->weightBytes(), halfModelBytes(checkpoint));
    // The obstacle must still be there: the loader may not delete something it did not create in
    // order to make room.
    EXPECT_TRUE(std::filesystem::is_directory(copy));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    expectCheckpointUntouched();
}

TEST(WhisperHalfCopy, AHalfPrecisionCheckpointIsUsedAsShipped)
{
    ScopedTempDir dir;
    WhisperRandomShape shape = kestrin::test::tinyWhisperShape();
    shape.dtype = DType::F16;
    const std::filesystem::path folder = dir.filePath("model").toStdString();
    writeRandomWhisperModel(folder.string(), shape);
    const auto model = WhisperModel::load(folder.string());
    // The matrices are already in half precision, so a copy would only double the disk space. The
    // size check shows that they were not widened in memory either.
    EXPECT_FALSE(std::filesystem::exists(folder / whisperhalf::kCopyName));
    EXPECT_EQ(model->weightBytes(), halfModelBytes(folder / "model.safetensors"));
}

// The prompt's logits are computed only at the positions asked for, and are
// those of a feed that computes them all.
TEST(WhisperDecoder, LogitsOnlyAtTheAskedPositions)
{
    ScopedTempDir dir;
    const std::string folder = dir.filePath("model").toStdString();
    writeRandomWhisperModel(folder, kestrin::test::tinyWhisperShape());
    const auto model = WhisperModel::load(folder);
    const int vocab = model->config().vocabSize;
    const int d = model->config().dModel;
    std::vector<float> encoded(size_t(model->encoderPositions()) * d, 0.25f);
    const WhisperTokens& t = model->tokens();
    const std::vector<int> prompt = {t.sot, t.transcribe, t.noTimestamps, 300};
    // Computes the rows of all four positions once, as the standard for the selective feeds below.
    WhisperDecoderState all(*model, encoded.data());
    const std::vector<float> every = all.feed(prompt, true);
    ASSERT_EQ(every.size(), prompt.size() * size_t(vocab));
    // Covers first and last, last alone, and a descending pair. The pair shows that rows come back
    // in the order asked for: for {2, 1}, row 0 must equal the full result's row 2.
    for (const std::vector<int>& positions : {std::vector<int>{0, 3}, std::vector<int>{3}, std::vector<int>{2, 1}}) {
        // A new state for each list, because feeding tokens advances a state and a second prompt
        // would continue after the first.
        WhisperDecoderState some(*model, encoded.data());
        const std::vector<float> picked = some.feed(prompt, positions);
        ASSERT_EQ(picked.size(), positions.size() * size_t(vocab));
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_TRUE(std::equal(picked.begin() + i * vocab, picked.begin() + (i + 1) * vocab,
                                   every.begin() + size_t(positions[i]) * vocab))
                << "position " << positions[i];
    }
    WhisperDecoderState bad(*model, encoded.data());
    // The prompt has positions 0 to 3, so 4 is the first one past the end and -1 the first before
    // the start.
    EXPECT_THROW(bad.feed(prompt, std::vector<int>{4}), EngineError);
    EXPECT_THROW(bad.feed(prompt, std::vector<int>{-1}), EngineError);
}

} // namespace
