/*
 * Turns a model's JSON description into a checked LlamaConfig and derives per-tensor quantization
 * and rotary frequencies from it. fromFile only parses; fromJson does the checking and throws an
 * EngineError at the first value it refuses, so a caller gets a whole config or none. Sizes are
 * read first because later checks and defaults build on them. quantFor and ropeFrequencies then
 * only read the stored fields.
 */
#include "platform/llm/engine/LlamaConfig.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Json.h"

#include <cmath>

namespace kestrin::engine {

namespace {

// Bounds on the sizes a model folder may claim. Memory is set aside by
// these numbers before any tensor could contradict them, so each lies well
// past every Llama model this engine can run and far below what would
// exhaust memory (the largest published ones have 126 layers, a hidden size
// of 16384, 128 heads of 128 and a vocabulary of 256k).
constexpr int64_t kMaxLayers = 1024;
constexpr int64_t kMaxHiddenSize = int64_t(1) << 16;
constexpr int64_t kMaxIntermediateSize = int64_t(1) << 18;
constexpr int64_t kMaxHeads = 1024;
constexpr int64_t kMaxHeadDim = 1024;
// Needed beside the two separate limits: 1024 heads of 1024 would pass both and still make a width
// of 1048576, eight times this bound.
constexpr int64_t kMaxAttentionWidth = int64_t(1) << 17; // heads x head size
constexpr int64_t kMaxVocabulary = int64_t(1) << 22;

// The range is checked in 64 bits, before narrowing. The limits passed in reach at most 2^22, so
// the final cast cannot lose digits.
int positiveInt(const Json& json, const char* key, int64_t limit, const std::string& where)
{
    const Json& v = json.at(key, where);
    const int64_t n = v.integer();
    if (n <= 0)
        throw EngineError(where + ": \"" + key + "\" must be a positive integer");
    if (n > limit)
        throw EngineError(where + ": \"" + key + "\" is " + std::to_string(n) + ", more than the " + std::to_string(limit)
                          + " a model may have");
    return int(n);
}

// An optional whole-number field, checked before it becomes an int: a larger
// value would otherwise wrap into a small one.
int intOr(const Json& json, const char* key, int fallback, int64_t low, int64_t high, const std::string& where)
{
    // An absent key and an explicit null both give the fallback, which is returned without a range
    // check.
    const Json* v = json.find(key);
    if (!v || v->isNull())
        return fallback;
    const int64_t n = v->integer();
    if (n < low || n > high)
        throw EngineError(where + ": \"" + key + "\" has the unsupported value " + std::to_string(n));
    return int(n);
}

} // namespace

LlamaConfig::Quant LlamaConfig::quantFor(const std::string& prefix) const
{
    // The prefix must equal an override's key exactly; a parent's entry does not carry over to
    // names below it.
    auto it = quantOverrides.find(prefix);
    return it != quantOverrides.end() ? it->second : Quant{bits, groupSize};
}

LlamaConfig LlamaConfig::fromFile(const std::string& path)
{
    return fromJson(Json::parseFile(path), path);
}

LlamaConfig LlamaConfig::fromJson(const Json& json, const std::string& where)
{
    if (!json.isObject())
        throw EngineError(where + " is not a JSON object");
    const std::string type = json.stringOr("model_type", "llama");
    if (type != "llama")
        throw EngineError(where + ": model type \"" + type + "\" is not supported (llama only)");
    LlamaConfig c;
    c.hiddenSize = positiveInt(json, "hidden_size", kMaxHiddenSize, where);
    c.intermediateSize = positiveInt(json, "intermediate_size", kMaxIntermediateSize, where);
    c.layers = positiveInt(json, "num_hidden_layers", kMaxLayers, where);
    c.heads = positiveInt(json, "num_attention_heads", kMaxHeads, where);
    c.kvHeads = json.find("num_key_value_heads") ? positiveInt(json, "num_key_value_heads", kMaxHeads, where) : c.heads;
    // An absent or null head_dim is derived by integer division: 4096 over 32 heads gives 128,
    // while fewer hidden units than heads gives 0, caught below.
    c.headDim = json.find("head_dim") && !json.find("head_dim")->isNull() ? positiveInt(json, "head_dim", kMaxHeadDim, where)
                                                                           : c.hiddenSize / c.heads;
    c.vocabSize = positiveInt(json, "vocab_size", kMaxVocabulary, where);
    // Aimed at the derived head size, which has not been through positiveInt: a hidden size of
    // 65536 with one head is refused here.
    if (c.headDim <= 0 || c.headDim > kMaxHeadDim)
        throw EngineError(where + ": the head size " + std::to_string(c.headDim) + " is outside 1 to " + std::to_string(kMaxHeadDim));
    if (int64_t(c.heads) * c.headDim > kMaxAttentionWidth)
        throw EngineError(where + ": " + std::to_string(c.heads) + " attention heads of " + std::to_string(c.headDim)
                          + " are more than a model may have");
    c.maxPositions = intOr(json, "max_position_embeddings", c.maxPositions, 1, int64_t(1) << 30, where);
    c.rmsNormEps = float(json.numberOr("rms_norm_eps", c.rmsNormEps));
    c.ropeTheta = float(json.numberOr("rope_theta", c.ropeTheta));
    c.tiedEmbeddings = json.boolOr("tie_word_embeddings", false);
    c.attentionBias = json.boolOr("attention_bias", false);
    c.mlpBias = json.boolOr("mlp_bias", false);
    // The query heads are split evenly among the key-value heads, as 32 over 8 gives groups of 4.
    // More key-value heads than query heads also fail, since 8 % 32 is 8.
    if (c.heads % c.kvHeads != 0)
        throw EngineError(where + ": attention heads must be a multiple of key-value heads");
    // applyRope rotates value i together with value i + headDim / 2, so an odd size would leave
    // one value without a partner.
    if (c.headDim % 2 != 0)
        throw EngineError(where + ": head dimension must be even");

    if (const Json* rope = json.find("rope_scaling"); rope && rope->isObject()) {
        const std::string ropeType = rope->stringOr("rope_type", rope->stringOr("type", ""));
        if (ropeType == "llama3") {
            c.ropeFactor = float(rope->numberOr("factor", 1.0));
            c.ropeLowFreqFactor = float(rope->numberOr("low_freq_factor", 1.0));
            c.ropeHighFreqFactor = float(rope->numberOr("high_freq_factor", 4.0));
            c.ropeOriginalContext = intOr(*rope, "original_max_position_embeddings", 8192, 1, int64_t(1) << 30, where);
            // ropeFrequencies divides by the difference of the two frequency factors and takes a
            // positive ropeFactor as the sign that scaling is on.
            if (c.ropeFactor <= 0 || c.ropeHighFreqFactor <= c.ropeLowFreqFactor)
                throw EngineError(where + ": malformed llama3 rope scaling");
        } else if (ropeType != "default" && !ropeType.empty()) {
            throw EngineError(where + ": rope scaling \"" + ropeType + "\" is not supported");
        }
    }

    const Json* quant = json.find("quantization");
    if (!quant)
        quant = json.find("quantization_config");
    if (quant && quant->isObject()) {
        c.bits = intOr(*quant, "bits", 4, 1, 32, where);
        c.groupSize = intOr(*quant, "group_size", 64, 1, 1 << 20, where);
        // The defaults must be read before this loop, since an override inherits what it omits:
        // {"bits": 8} under a group size of 64 becomes 8 bits in groups of 64. Plain members, such
        // as "bits" itself, are skipped.
        for (const auto& [key, value] : quant->members()) {
            if (value.isObject())
                c.quantOverrides[key] = Quant{intOr(value, "bits", c.bits, 1, 32, where), intOr(value, "group_size", c.groupSize, 1, 1 << 20, where)};
        }
        if (c.bits != 4 && c.bits != 8)
            throw EngineError(where + ": " + std::to_string(c.bits) + "-bit quantization is not supported (4 or 8 bits)");
    }
    return c;
}

std::vector<float> LlamaConfig::ropeFrequencies() const
{
    const int half = headDim / 2;
    std::vector<float> freqs(half);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < half; ++i) {
        double f = 1.0 / std::pow(double(ropeTheta), double(2 * i) / double(headDim));
        if (ropeFactor > 0) {
            const double lowWavelen = double(ropeOriginalContext) / ropeLowFreqFactor;
            const double highWavelen = double(ropeOriginalContext) / ropeHighFreqFactor;
            // The number of positions this pair takes for one full turn. With an original context
            // of 8192 and factors 1 and 4, the limits are 8192 and 2048: slower pairs are divided
            // by ropeFactor, faster ones stay as they are.
            const double wavelen = 2 * pi / f;
            if (wavelen > lowWavelen) {
                f = f / ropeFactor;
            } else if (wavelen >= highWavelen) {
                // Blends between the limits without a jump: smooth is 0 at the long limit and 1 at
                // the short one. In the same example, a wavelength of 4096 gives (2 - 1) / 3, so a
                // third of f is kept unscaled and two thirds are divided by ropeFactor.
                const double smooth = (double(ropeOriginalContext) / wavelen - ropeLowFreqFactor)
                    / (ropeHighFreqFactor - ropeLowFreqFactor);
                f = (1 - smooth) * f / ropeFactor + smooth * f;
            }
        }
        freqs[i] = float(f);
    }
    return freqs;
}

} // namespace kestrin::engine
