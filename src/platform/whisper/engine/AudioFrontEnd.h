#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrin::engine::whisperaudio {

constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;       // 25 ms
constexpr int kHopLength = 160;     // 10 ms
constexpr int kWindowFrames = 3000; // 30 s of mel frames, one encoder window
constexpr int kWindowSamples = kWindowFrames * kHopLength;

// Decoded PCM, interleaved channels, in [-1, 1).
struct PcmAudio {
    std::vector<float> samples;
    int sampleRate = 0;
    int channels = 0;

    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Reads a RIFF/WAVE file of 16-bit integer or 32-bit float PCM at any rate
// and channel count. A data chunk whose size was never patched (a recording
// cut short) is read up to the end of the file. Throws EngineError.
PcmAudio readWav(const std::string& path);

// The channels averaged into one.
std::vector<float> mixToMono(const PcmAudio& audio);

// Band-limited resampling (libsoxr, high quality). Throws EngineError.
std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate);

// A WAV file as 16 kHz mono samples.
std::vector<float> loadAudio16k(const std::string& path);

// Whisper's log-mel spectrogram: a periodic Hann window of 400 samples every
// 160 samples over the reflect-padded signal, power spectrum, Slaney-scaled
// mel filters, log10 clamped to 8 below its maximum, then (x + 4) / 4.
class MelSpectrogram {
public:
    explicit MelSpectrogram(int melBins);

    int melBins() const { return m_melBins; }
    // [melBins x 201] filter weights, row-major.
    const std::vector<float>& filters() const { return m_filters; }

    // Row-major [melBins x frames] with frames = count / 160; the clamp is
    // taken over the whole signal, so callers pass the recording with its
    // trailing 30 s of silence already appended.
    std::vector<float> compute(const float* samples, size_t count, int& frames) const;

private:
    int m_melBins;
    std::vector<float> m_filters;
    std::vector<float> m_basis;  // [400 x 402]: windowed cos, sin per bin
};

// Slaney-normalised mel filters as Whisper was trained with (fmin 0, fmax
// 8 kHz), [melBins x (fftSize / 2 + 1)].
std::vector<float> slaneyMelFilters(int melBins, int sampleRate = kSampleRate, int fftSize = kFftSize);

} // namespace kestrin::engine::whisperaudio
