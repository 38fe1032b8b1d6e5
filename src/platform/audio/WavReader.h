#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace kestrin {

// The layout of a 16-bit integer PCM WAVE file.
struct WavInfo {
    int sampleRate = 0;
    int channelCount = 0;
    qint64 frameCount = 0;

    double durationSeconds() const { return sampleRate > 0 ? double(frameCount) / sampleRate : 0.0; }
};

// Decoded samples, interleaved by channel.
struct PcmAudio {
    WavInfo info;
    std::vector<std::int16_t> samples;
};

// Reads the header only. A data size beyond the end of the file (a recording
// whose header was never patched to its final size) counts up to the end.
// Throws AudioFileError for a missing, unreadable or unsupported file.
WavInfo readWavInfo(const QString& path);

// Reads the whole file. Throws AudioFileError like readWavInfo().
PcmAudio readWavFile(const QString& path);

} // namespace kestrin
