/*
 * Turns a WAV file into a log-mel spectrogram in two stages. Loading parses the chunks into
 * interleaved floats, averages the channels and resamples to kSampleRate; the spectrogram class
 * then multiplies windowed frames by a DFT matrix and a mel filter matrix. Both matrices are built
 * in the constructor and only read by compute(), which lets its blocks run on the thread pool
 * without locks. Unreadable or unsupported files and resampler failures are thrown as EngineError.
 */
#include "platform/whisper/engine/AudioFrontEnd.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/ThreadPool.h"
#include "platform/whisper/engine/WhisperModel.h"

#include <cblas.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrin::engine::whisperaudio {
namespace {

uint32_t u32(const uint8_t* p)
{
    // Little-endian whatever the host's order. The casts come before the shifts because a byte
    // promoted to int would overflow when shifted by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// The Slaney scale: linear up to 1000 Hz, logarithmic above. 500 Hz gives 7.5 mel, 1000 Hz gives
// 15, and 6400 Hz gives 15 + 27 = 42. melToHz() is its inverse and must keep the same constants.
double hzToMel(double f)
{
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return f >= minLogHz ? minLogMel + std::log(f / minLogHz) / logStep : f / fSp;
}

double melToHz(double m)
{
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return m >= minLogMel ? minLogHz * std::exp(logStep * (m - minLogMel)) : fSp * m;
}

} // namespace

PcmAudio readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EngineError("The audio file " + path + " cannot be opened");
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw EngineError("The audio file " + path + " is not a WAV file");

    int format = 0, channels = 0, rate = 0, bits = 0;
    bool haveFormat = false;
    size_t pos = 12;
    // A chunk header takes 8 bytes; with fewer left the walk ends, which also keeps the
    // subtraction for the available bytes from wrapping below zero.
    while (pos + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + pos;
        const size_t available = bytes.size() - pos - 8;
        size_t size = u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available)
                throw EngineError("The audio file " + path + " has a malformed format chunk");
            format = u16(chunk + 8);
            channels = u16(chunk + 10);
            rate = int(u32(chunk + 12));
            bits = u16(chunk + 22);
            // An extensible header keeps the real code, such as 1 for PCM or 3 for float, at
            // payload offset 24. Reading it needs 26 payload bytes, hence the size test.
            if (format == 0xFFFE && size >= 26)
                format = u16(chunk + 32); // the sub-format's leading code
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The samples cannot be interpreted without the format, and the first data chunk ends
            // the walk, so a format chunk found later would be of no use.
            if (!haveFormat)
                throw EngineError("The audio file " + path + " has its data before its format");
            size = std::min(size, available); // a size never patched reads to the end
            const bool pcm16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            if (!pcm16 && !float32)
                throw EngineError("The audio file " + path + " is not 16-bit PCM or 32-bit float (format " +
                                  std::to_string(format) + ", " + std::to_string(bits) + " bits)");
            // Checked before the division below, which needs a channel count above zero.
            if (channels < 1 || channels > 64 || rate < 1000 || rate > 768000)
                throw EngineError("The audio file " + path + " has an unsupported rate or channel count");
            PcmAudio audio;
            audio.sampleRate = rate;
            audio.channels = channels;
            const uint8_t* data = chunk + 8;
            const size_t bytesPerFrame = size_t(channels) * (bits / 8);
            // An incomplete last frame is dropped: 10 bytes of 16-bit stereo, at 4 bytes a frame,
            // give 2 frames.
            const size_t frames = size / bytesPerFrame;
            audio.samples.resize(frames * size_t(channels));
            for (size_t i = 0; i < audio.samples.size(); ++i) {
                if (pcm16) {
                    // Dividing by 32768 maps -32768 to exactly -1, while the largest positive
                    // value stays just below 1.
                    audio.samples[i] = float(int16_t(u16(data + 2 * i))) / 32768.0f;
                } else {
                    const uint32_t b = u32(data + 4 * i);
                    float v;
                    std::memcpy(&v, &b, 4);
                    // NaN and infinity become silence, as a single one would otherwise spread
                    // through the resampler and the transform.
                    audio.samples[i] = std::isfinite(v) ? v : 0.0f;
                }
            }
            return audio;
        }
        // RIFF chunks are padded to an even length that their size field leaves out: a payload of
        // 5 bytes advances by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    throw EngineError("The audio file " + path + " has no audio data");
}

std::vector<float> mixToMono(const PcmAudio& audio)
{
    const size_t frames = audio.frames();
    if (audio.channels == 1)
        return std::vector<float>(audio.samples.begin(), audio.samples.begin() + frames);
    std::vector<float> mono(frames);
    // Averaging rather than summing keeps the mix within the range of its channels: 0.5 and -0.1
    // give 0.2.
    const float scale = 1.0f / float(audio.channels);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < audio.channels; ++c)
            sum += audio.samples[f * audio.channels + c];
        mono[f] = sum * scale;
    }
    return mono;
}

std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate)
{
    if (fromRate == toRate || samples.empty())
        return samples;
    // Room for the expected length, rounded up, plus a small margin: 44100 samples from 44100 to
    // 16000 Hz reserve 16016. The vector is cut to the count really written afterwards.
    const size_t outCapacity = size_t(std::ceil(double(samples.size()) * toRate / fromRate)) + 16;
    std::vector<float> out(outCapacity);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    // soxr returns a message on failure and null on success.
    if (error)
        throw EngineError(std::string("Resampling the audio failed: ") + error);
    out.resize(done);
    return out;
}

std::vector<float> loadAudio16k(const std::string& path)
{
    const PcmAudio audio = readWav(path);
    return resample(mixToMono(audio), audio.sampleRate, kSampleRate);
}

// One row per mel bin, one column per DFT bin. Each filter is a triangle over three neighbouring
// edges, so melBins filters need melBins + 2 edges, evenly spaced in mel and converted back to Hz.
std::vector<float> slaneyMelFilters(int melBins, int sampleRate, int fftSize)
{
    const int bins = fftSize / 2 + 1;
    std::vector<double> fftFreqs(bins);
    for (int k = 0; k < bins; ++k)
        fftFreqs[k] = double(sampleRate) / 2.0 * k / (bins - 1);
    const double melMin = hzToMel(0.0);
    const double melMax = hzToMel(double(sampleRate) / 2.0);
    std::vector<double> melF(melBins + 2);
    for (int i = 0; i < melBins + 2; ++i)
        melF[i] = melToHz(melMin + (melMax - melMin) * i / (melBins + 1));
    std::vector<float> weights(size_t(melBins) * bins);
    for (int i = 0; i < melBins; ++i) {
        const double lowerWidth = melF[i + 1] - melF[i];
        const double upperWidth = melF[i + 2] - melF[i + 1];
        // The triangle's height is 2 divided by its width in Hz, which gives it an area of 1, so
        // the wide filters at high frequencies do not outweigh the narrow ones.
        const double norm = 2.0 / (melF[i + 2] - melF[i]);
        for (int k = 0; k < bins; ++k) {
            const double lower = (fftFreqs[k] - melF[i]) / lowerWidth;
            const double upper = (melF[i + 2] - fftFreqs[k]) / upperWidth;
            // The smaller of the rising and falling slopes is the triangle; outside its edges that
            // is negative and is cut to zero.
            weights[size_t(i) * bins + k] = float(std::max(0.0, std::min(lower, upper)) * norm);
        }
    }
    return weights;
}

MelSpectrogram::MelSpectrogram(int melBins) : m_melBins(melBins), m_filters(slaneyMelFilters(melBins))
{
    // The windowed real DFT as one matrix, so a block of frames is one sgemm.
    constexpr int bins = kFftSize / 2 + 1;
    m_basis.resize(size_t(kFftSize) * 2 * bins);
    for (int n = 0; n < kFftSize; ++n) {
        // A periodic Hann window: the divisor is the full kFftSize, not one less.
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / kFftSize);
        for (int k = 0; k < bins; ++k) {
            // The product is reduced modulo the transform size, which leaves the sine and cosine
            // unchanged but keeps the angle below one turn and so precise.
            const double angle = 2.0 * M_PI * double((int64_t(k) * n) % kFftSize) / kFftSize;
            // Row n holds the cosine parts of all bins first, then the sine parts; the power step
            // in compute() relies on this layout.
            m_basis[size_t(n) * 2 * bins + k] = float(window * std::cos(angle));
            m_basis[size_t(n) * 2 * bins + bins + k] = float(-window * std::sin(angle));
        }
    }
}

std::vector<float> MelSpectrogram::compute(const float* samples, size_t count, int& frames) const
{
    constexpr int bins = kFftSize / 2 + 1;
    constexpr int pad = kFftSize / 2;
    // One frame per full hop; a remainder shorter than a hop adds none, and input shorter than a
    // hop gives an empty result.
    frames = int(count / kHopLength);
    std::vector<float> mel(size_t(m_melBins) * frames);
    if (frames == 0)
        return mel;
    const int64_t n = int64_t(count);
    // With n = 5, index -2 reads sample 2 and index 6 reads 2 * 4 - 6 = 2. Short input may need
    // several reflections: with n = 3, -5 becomes 5, then -1, then 1. A single sample is handled
    // first, because its reflections would never end.
    auto at = [&](int64_t j) -> float {
        // Reflection at both ends, as the centred STFT pads.
        if (n == 1)
            return samples[0];
        while (j < 0 || j >= n) {
            if (j < 0)
                j = -j;
            if (j >= n)
                j = 2 * (n - 1) - j;
        }
        return samples[j];
    };

    whisperops::useSingleThreadedBlas();
    constexpr int block = 256;
    // Rounded up, so 600 frames make 3 blocks, the last with 88 frames.
    const int blocks = (frames + block - 1) / block;
    ThreadPool::shared().parallelFor(blocks, 1, [&](int64_t b0, int64_t b1) {
        // The buffers belong to one pool call and are reused for its blocks; sized for a full
        // block, they also fit the shorter last one.
        std::vector<float> frameBlock(size_t(block) * kFftSize);
        std::vector<float> spectrum(size_t(block) * 2 * bins);
        std::vector<float> power(size_t(block) * bins);
        std::vector<float> melBlock(size_t(m_melBins) * block);
        for (int64_t bi = b0; bi < b1; ++bi) {
            const int f0 = int(bi) * block;
            const int nb = std::min(block, frames - f0);
            for (int b = 0; b < nb; ++b) {
                // Frame f is centred on sample f * kHopLength, so the first frames begin before
                // the audio. Frames lying wholly inside are copied at once, and only those at the
                // edges go through the reflection.
                const int64_t start = int64_t(f0 + b) * kHopLength - pad;
                float* row = frameBlock.data() + size_t(b) * kFftSize;
                if (start >= 0 && start + kFftSize <= n)
                    std::memcpy(row, samples + start, sizeof(float) * kFftSize);
                else
                    for (int i = 0; i < kFftSize; ++i)
                        row[i] = at(start + i);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, nb, 2 * bins, kFftSize, 1.0f, frameBlock.data(), kFftSize,
                        m_basis.data(), 2 * bins, 0.0f, spectrum.data(), 2 * bins);
            for (int b = 0; b < nb; ++b) {
                const float* s = spectrum.data() + size_t(b) * 2 * bins;
                float* p = power.data() + size_t(b) * bins;
                for (int k = 0; k < bins; ++k)
                    p[k] = s[k] * s[k] + s[bins + k] * s[bins + k];
            }
            // mel[m][f] = sum_k filters[m][k] * power[f][k]
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m_melBins, nb, bins, 1.0f, m_filters.data(), bins,
                        power.data(), bins, 0.0f, melBlock.data(), nb);
            // The result is stored by mel bin, then by frame. A block writes only its own range of
            // frames in each row, so blocks never touch the same element.
            for (int m = 0; m < m_melBins; ++m)
                std::memcpy(mel.data() + size_t(m) * frames + f0, melBlock.data() + size_t(m) * nb, sizeof(float) * nb);
        }
    });
    float maxLog = -INFINITY;
    for (float& v : mel) {
        v = std::log10(std::max(v, 1e-10f));
        maxLog = std::max(maxLog, v);
    }
    // Values are limited to 8 decades below the peak of the whole input, then scaled. A peak of 2
    // puts the floor at -6 and maps the range to -0.5 to 1.5. Pure silence sits at -10 throughout,
    // from the 1e-10 lower bound, and becomes -1.5. The peak must be known first, hence the second
    // pass.
    const float floor = maxLog - 8.0f;
    for (float& v : mel)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

} // namespace kestrin::engine::whisperaudio
