/*
 * Builds the inputs that the Whisper tests give to both the engine and the NumPy reference, and
 * reads the reference's results back. Signals go out as WAV files, the script runs as a separate
 * process, and its raw float files are loaded for comparison. Problems are recorded as test
 * failures, not thrown.
 */
#include "WhisperTestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace kestrin::test {

engine::WhisperRandomShape tinyWhisperShape()
{
    engine::WhisperRandomShape shape;
    shape.dModel = 64;
    shape.encoderLayers = 2;
    shape.decoderLayers = 2;
    shape.encoderHeads = 4;
    shape.decoderHeads = 4;
    shape.ffn = 128;
    shape.melBins = 80;
    shape.ordinaryTokens = 300;
    shape.languages = 3;
    return shape;
}

void writeWav16(const QString& path, const std::vector<float>& interleaved, int sampleRate, int channels)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // WAV fields are little-endian; shifting the bytes out one at a time gives that order on any
    // host.
    auto u32 = [&](uint32_t v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(b, 4);
    };
    auto u16 = [&](uint16_t v) {
        const char b[2] = {char(v), char(v >> 8)};
        f.write(b, 2);
    };
    const uint32_t dataBytes = uint32_t(interleaved.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size counts what follows its own field: 36 header bytes plus the samples, so 16000
    // mono samples give 36 + 32000 = 32036.
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(sampleRate));
    u32(uint32_t(sampleRate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    // The upper clamp keeps 1.0 at 32767; 32768 would wrap to -32768 in 16 bits. -1.0 maps to
    // -32768 exactly.
    for (float v : interleaved)
        u16(uint16_t(int16_t(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f))));
}

std::vector<float> testSignal(double seconds, int sampleRate, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(size_t(seconds * sampleRate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / sampleRate;
        // The middle tone sweeps upward, from 1375 Hz at the start to 1925 Hz after two seconds.
        // The 0.7 Hz swell scales the tones but not the noise.
        x[i] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t * (1 + 0.1 * t)) +
                     0.1 * std::sin(2 * M_PI * 3100 * t)) * float(0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t)) + noise(rng);
    }
    return x;
}

bool runWhisperReference(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(KESTRIN_TEST_SOURCE_DIR "/tests/platform/whisper/reference/whisper_reference.py")} + arguments);
    // Waits up to four minutes. The conditions short-circuit, so the exit status is read only once
    // the process has finished.
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "the NumPy reference failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

std::vector<float> readFloats(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    const QByteArray bytes = f.readAll();
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

} // namespace kestrin::test
