#pragma once

#include "platform/compute/SafeTensors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::engine {

// Writes a model folder in the layout the engine reads (config.json,
// safetensors weights quantized as MLX stores them, tokenizer.json,
// generation_config.json) with random weights of a chosen shape. Tests use a
// tiny one; the benchmark one of the real size.
struct RandomModelShape {
    int layers = 2;
    int hiddenSize = 64;
    int intermediateSize = 96;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 16;
    int vocabSize = 0;         // 0: just large enough for the tokenizer
    int bits = 4;              // 0: dense weights
    int groupSize = 32;
    DType dtype = DType::BF16; // scales, biases, norms (and dense weights)
    bool tiedEmbeddings = true;
    bool llama3RopeScaling = true;
    float ropeTheta = 500000.0f;
    int ropeOriginalContext = 8192;
    int shards = 1;            // more than one: an index file and shards
    bool alignedData = true;   // false: headers of odd length leave every tensor unaligned
    int merges = 48;           // BPE merges learnt from a built-in text
    int specialBase = 0;       // id of the first special token; 0: after the merges
    uint64_t seed = 1;
};

struct WrittenModel {
    int vocabSize = 0;
    int specialBase = 0;
};

WrittenModel writeRandomModel(const std::string& folder, const RandomModelShape& shape);

// Quantizes rows x cols floats as MLX does (per group: scale = (max - min) /
// (2^bits - 1), bias = min), for tools and tests.
struct QuantizedData {
    std::vector<uint32_t> words;
    std::vector<uint16_t> scales; // in `type`
    std::vector<uint16_t> biases;
};
QuantizedData quantize(const float* values, int rows, int cols, int bits, int groupSize, DType type);

} // namespace kestrin::engine
