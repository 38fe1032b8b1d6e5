#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrin::engine {

class Json;

// The architecture read from a model folder's config.json.
struct LlamaConfig {
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    int maxPositions = 131072;
    float rmsNormEps = 1e-5f;
    float ropeTheta = 500000.0f;
    bool tiedEmbeddings = false;
    bool attentionBias = false;
    bool mlpBias = false;

    // "llama3" rope scaling; factor 0 when the model has none.
    float ropeFactor = 0;
    float ropeLowFreqFactor = 1;
    float ropeHighFreqFactor = 4;
    int ropeOriginalContext = 8192;

    // Quantization (bits 0: not quantized), with per-layer exceptions keyed by
    // the layer's weight prefix.
    int bits = 0;
    int groupSize = 64;
    struct Quant {
        int bits;
        int groupSize;
    };
    std::map<std::string, Quant> quantOverrides;

    Quant quantFor(const std::string& prefix) const;

    static LlamaConfig fromJson(const Json& json, const std::string& where);
    static LlamaConfig fromFile(const std::string& path);

    // The rotary inverse frequencies (headDim / 2 of them), scaled.
    std::vector<float> ropeFrequencies() const;
};

} // namespace kestrin::engine
