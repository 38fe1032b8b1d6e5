#pragma once

#include "platform/compute/SafeTensors.h"
#include "platform/whisper/engine/WhisperConfig.h"

#include <cstdint>
#include <string>

namespace kestrin::engine {

// Writes a Whisper model folder in the model hub's layout (config.json,
// model.safetensors, tokenizer.json, generation_config.json) with random
// weights: a tiny one for tests, one of the real shapes for the benchmark.
// The token layout follows the published checkpoints: ordinary tokens, then
// the end and start tokens, the languages, the tasks, the remaining control
// tokens and the 1501 timestamps from <|0.00|> to <|30.00|>.
struct WhisperRandomShape {
    int dModel = 64;
    int encoderLayers = 2;
    int decoderLayers = 2;
    int encoderHeads = 4;
    int decoderHeads = 4;
    int ffn = 0;                 // 0: 4 * dModel
    int melBins = 80;
    int maxTargetPositions = 448;
    int ordinaryTokens = 300;    // at least 256: the byte tokens come first
    int languages = 3;
    DType dtype = DType::F32;
    uint64_t seed = 1;
    // The decoder's output made to say "no speech" whatever it hears.
    bool forceNoSpeech = false;
    bool generationConfig = true;
};

struct WhisperWrittenModel {
    int vocabSize = 0;
    WhisperTokens tokens;
    size_t parameters = 0;
};

WhisperWrittenModel writeRandomWhisperModel(const std::string& folder, const WhisperRandomShape& shape);

// The shape of a published checkpoint: "base" or "large-v3-turbo".
WhisperRandomShape whisperShape(const std::string& name);

} // namespace kestrin::engine
