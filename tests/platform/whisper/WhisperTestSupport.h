#pragma once

#include "platform/whisper/engine/WhisperModelWriter.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace kestrin::test {

// A tiny random Whisper model (64 wide, two layers each side, three
// languages) in the hub's folder layout.
engine::WhisperRandomShape tinyWhisperShape();

// Writes interleaved samples in [-1, 1] as a 16-bit PCM WAV file.
void writeWav16(const QString& path, const std::vector<float>& interleaved, int sampleRate, int channels);

// A few seconds of tones and noise, repeatable.
std::vector<float> testSignal(double seconds, int sampleRate = 16000, uint32_t seed = 7);

// Runs the NumPy reference with `arguments`; fails the calling test (and
// returns false) when it cannot run.
bool runWhisperReference(const QStringList& arguments);

std::vector<float> readFloats(const QString& path);

} // namespace kestrin::test
