/*
 * Turns recorded speech into text with a confidence for each word. recognizeFile() reads the file
 * and brings it to 16 kHz mono, recognize() decodes it in one piece and then walks the best
 * result's segments. A decoder moves by unique_ptr between the idle pool and a single recognition,
 * so the mutex guards the pool alone and is not held while a model loads or a recording is
 * decoded. After a library failure the decoder is destroyed instead of going back. Cancellation is
 * looked at before a decoder is taken and again after decoding.
 */
#include "platform/speech/PocketSphinxEngine.h"

#include "platform/audio/AudioFileError.h"
#include "platform/audio/WavReader.h"

#include <QFile>
#include <QFileInfo>

#include <sphinxbase/err.h>
#include <pocketsphinx.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace kestrin {
namespace {

constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model/en-us";

void silenceLibraryLog()
{
    // Several workers may be loading their first decoder at once; one makes the call and the
    // others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Null is tested first because the other tests read the characters. A mark needs two plus signs,
// so a word that merely starts with one still counts as a word.
bool isFiller(const char* word)
{
    // "<s>", "</s>", "<sil>", "[NOISE]", "++BREATH++" and the like.
    return word == nullptr || word[0] == '<' || word[0] == '[' || (word[0] == '+' && word[1] == '+');
}

} // namespace

struct PocketSphinxEngine::Decoder {
    ps_decoder_t* ps = nullptr;
    ~Decoder()
    {
        if (ps)
            ps_free(ps);
    }
};

PocketSphinxEngine::ModelFiles PocketSphinxEngine::ModelFiles::usEnglish()
{
    const QString root = QString::fromLatin1(kModelRoot);
    return {root + QStringLiteral("/en-us"), root + QStringLiteral("/en-us.lm.bin"),
            root + QStringLiteral("/cmudict-en-us.dict")};
}

PocketSphinxEngine::PocketSphinxEngine(ModelFiles files)
    : m_files(std::move(files))
{
}

// Defaulted here because destroying m_idle needs the complete Decoder, which the header only
// declares.
PocketSphinxEngine::~PocketSphinxEngine() = default;

std::shared_ptr<PocketSphinxEngine> PocketSphinxEngine::forLocale(const QLocale& locale)
{
    if (locale.language() != QLocale::English && locale.language() != QLocale::C)
        return nullptr;
    // One engine per process, so that its loaded decoders serve every user.
    static const std::shared_ptr<PocketSphinxEngine> usEnglish = std::make_shared<PocketSphinxEngine>(ModelFiles::usEnglish());
    return usEnglish;
}

bool PocketSphinxEngine::isAvailable() const
{
    // Looks at the disk on each call and loads nothing, so takeDecoder() can still throw after
    // this has returned true, for example on a damaged model.
    const QFileInfo acoustic(m_files.acousticModel);
    return acoustic.isDir() && QFileInfo(m_files.acousticModel + QStringLiteral("/mdef")).isReadable()
        && QFileInfo(m_files.languageModel).isReadable() && QFileInfo(m_files.dictionary).isReadable();
}

// Hands out the most recently returned decoder, or loads a new one when none is idle. Two threads
// that both find the pool empty each load their own, so the pool grows to the largest number of
// recognitions that overlapped.
std::unique_ptr<PocketSphinxEngine::Decoder> PocketSphinxEngine::takeDecoder()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto decoder = std::move(m_idle.back());
            m_idle.pop_back();
            return decoder;
        }
    }
    silenceLibraryLog();
    // These arrays need names: the pointers from constData() must stay valid until cmd_ln_init()
    // has read them.
    const QByteArray hmm = QFile::encodeName(m_files.acousticModel);
    const QByteArray lm = QFile::encodeName(m_files.languageModel);
    const QByteArray dict = QFile::encodeName(m_files.dictionary);
    // The list of name and value pairs ends at the null pointer. The rate is passed as text and
    // has to agree with kSampleRate, which toMono16k() converts to.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-samprate", "16000", nullptr);
    if (!config)
        throw SpeechRecognitionError(QStringLiteral("The speech model could not be configured."));
    auto decoder = std::make_unique<Decoder>();
    decoder->ps = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!decoder->ps)
        throw SpeechRecognitionError(QStringLiteral("The speech model could not be loaded."));
    return decoder;
}

void PocketSphinxEngine::returnDecoder(std::unique_ptr<Decoder> decoder)
{
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(decoder));
}

// Reading errors are rethrown as SpeechRecognitionError, so a caller of the engine interface has
// one type to catch for them. The cancel flag is first looked at in recognize(), after the file
// has been read and resampled.
Recognition PocketSphinxEngine::recognizeFile(const QString& path, const std::atomic<bool>& cancelled)
{
    PcmAudio audio;
    try {
        audio = readWavFile(path);
    } catch (const AudioFileError& e) {
        throw SpeechRecognitionError(e.description());
    }
    return recognize(toMono16k(audio), cancelled);
}

Recognition PocketSphinxEngine::recognize(const std::vector<std::int16_t>& samples, const std::atomic<bool>& cancelled)
{
    if (cancelled.load())
        throw SpeechRecognitionError(QStringLiteral("Speech recognition was cancelled."));
    std::unique_ptr<Decoder> decoder = takeDecoder();
    // Borrowed from the decoder. It must not be used after returnDecoder(), when another thread
    // may already hold the same decoder.
    ps_decoder_t* ps = decoder->ps;
    // A new stream for every command: the noise level and the voice-activity
    // state the library keeps per stream start afresh, not from the last user.
    if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
        throw SpeechRecognitionError(QStringLiteral("Speech recognition could not start."));
    // The whole recording in one call, marked as a full utterance: the model
    // normalises each file by its own cepstral mean. Fed in pieces, the
    // library switches that decoder for good to a running estimate carried
    // from one command to the next, so a result would depend on what was
    // said before it.
    if (!samples.empty() && ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
        ps_end_utt(ps);
        throw SpeechRecognitionError(QStringLiteral("Speech recognition failed on the recording."));
    }
    if (ps_end_utt(ps) < 0)
        throw SpeechRecognitionError(QStringLiteral("Speech recognition failed on the recording."));
    // The utterance has ended properly here, so the decoder is fit for reuse and a cancellation
    // does not cost a model load next time.
    if (cancelled.load()) {
        returnDecoder(std::move(decoder));
        throw SpeechRecognitionError(QStringLiteral("Speech recognition was cancelled."));
    }

    Recognition result;
    int32 score = 0;
    // A null hypothesis means nothing was recognized and leaves the text empty. The string belongs
    // to the decoder, so it is copied before the decoder goes back.
    if (const char* hyp = ps_get_hyp(ps, &score))
        result.text = QString::fromUtf8(hyp).trimmed();
    logmath_t* logmath = ps_get_logmath(ps);
    // ps_seg_next() frees the iterator when it reaches the end. Leaving the loop early would need
    // ps_seg_free().
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        if (isFiller(ps_seg_word(seg)))
            continue;
        int32 acoustic = 0, language = 0, backoff = 0;
        const int32 posterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
        const double p = logmath_exp(logmath, posterior);
        // A log value of 0 gives 1.0. The finite test comes first because clamp would let NaN
        // through and turn infinity into full confidence; both become 0 instead.
        result.segmentConfidences.push_back(float(std::clamp(std::isfinite(p) ? p : 0.0, 0.0, 1.0)));
    }
    returnDecoder(std::move(decoder));
    return result;
}

std::vector<std::int16_t> toMono16k(const PcmAudio& audio)
{
    const int channels = audio.info.channelCount;
    const int rate = audio.info.sampleRate;
    if (channels <= 0 || rate <= 0)
        return {};
    // Whole frames only: 7 samples in 2 channels make 3 frames, and the last sample is dropped.
    const size_t frames = audio.samples.size() / size_t(channels);
    if (channels == 1 && rate == PocketSphinxEngine::kSampleRate)
        return std::vector<std::int16_t>(audio.samples.begin(), audio.samples.begin() + std::ptrdiff_t(frames));

    std::vector<float> mono(frames);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += audio.samples[f * size_t(channels) + size_t(c)];
        // Averages the channels and scales to the range -1 to 1 that soxr takes for float input:
        // 16384 on the left and 0 on the right give 0.25.
        mono[f] = sum / float(channels) / 32768.0f;
    }
    if (frames == 0)
        return {};

    const double ratio = double(PocketSphinxEngine::kSampleRate) / rate;
    // Room for the expected length, rounded up, and 16 more: 100 frames at 8000 Hz get 216 places.
    // soxr reports how many it filled, and the rest is cut off below.
    std::vector<std::int16_t> out(size_t(std::ceil(double(frames) * ratio)) + 16);
    size_t used = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(rate, PocketSphinxEngine::kSampleRate, 1, mono.data(), frames, nullptr,
                                            out.data(), out.size(), &used, &io, &quality, nullptr);
    if (error)
        throw SpeechRecognitionError(QStringLiteral("The recording could not be resampled: ") + QString::fromUtf8(error));
    out.resize(used);
    return out;
}

} // namespace kestrin
