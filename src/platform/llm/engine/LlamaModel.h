#pragma once

#include "platform/llm/engine/LlamaConfig.h"
#include "platform/compute/SafeTensors.h"
#include "platform/llm/engine/WeightMatrix.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::engine {

class ThreadPool;

// Keys and values of every layer for the positions seen so far, laid out
// [kv head][position][head dim] per layer, with room for `capacity`
// positions: attention reads each head's positions as one contiguous run.
// They are kept in half precision (kernels::toHalf): every decode step reads
// the whole cache, and half the bytes is half that traffic and half a
// session's memory, at a rounding far below the weights' own.
// Copyable: a session starts from a copy of the cached system prompt and
// never touches the original.
struct KVCache {
    int layers = 0;
    int kvHeads = 0;
    int headDim = 0;
    int length = 0;
    int capacity = 0;
    std::vector<std::vector<uint16_t>> keys;
    std::vector<std::vector<uint16_t>> values;

    KVCache() = default;
    KVCache(int layerCount, int kvHeadCount, int headSize)
        : layers(layerCount), kvHeads(kvHeadCount), headDim(headSize), keys(layerCount), values(layerCount)
    {
    }
    // Room for `positions` positions in all, keeping the content.
    void reserve(int positions);
    void truncate(int positions) { length = positions < length ? positions : length; }
    // A copy of `from` with room for `positions` positions in all.
    static KVCache copyWithRoom(const KVCache& from, int positions);
    size_t bytes() const;

    // Position 0 of one head; its positions follow headDim halves apart.
    uint16_t* keysOf(int layer, int kvHead) { return keys[layer].data() + size_t(kvHead) * capacity * headDim; }
    uint16_t* valuesOf(int layer, int kvHead) { return values[layer].data() + size_t(kvHead) * capacity * headDim; }
};

// A Llama-architecture decoder over mapped weights: RMSNorm, rotary position
// embeddings with llama3 scaling, grouped-query attention over a KV cache,
// SiLU-gated MLP, final norm, tied or separate output head.
class LlamaModel {
public:
    // Reads config.json and the weights of a model folder.
    static std::shared_ptr<LlamaModel> load(const std::string& folder);

    const LlamaConfig& config() const { return m_config; }
    KVCache newCache() const { return KVCache(m_config.layers, m_config.kvHeads, m_config.headDim); }

    // Runs `count` tokens at the positions following the cache's content,
    // appending their keys and values. Writes the logits of the last
    // `logitRows` tokens to `logits` (logitRows x vocabSize floats, in token
    // order) when it is not null: checking drafted tokens needs every
    // position's. Up to kTokensComputedOneByOne tokens, each row is bit for
    // bit the one a single-token pass at its position gives.
    void forward(const int* tokens, int count, KVCache& cache, float* logits, ThreadPool& pool, int logitRows = 1) const;

    // Bytes of weights one decode step reads.
    size_t bytesPerToken() const;
    size_t mappedBytes() const { return m_store->mappedBytes(); }

private:
    // One token on the 16-bit integer products as a single parallel region
    // (see LlamaDecode.cpp). Returns false when the model's layout or the
    // processor does not allow it, before touching anything.
    bool decodeOne(int token, KVCache& cache, float* logits, ThreadPool& pool) const;
    bool singleTokenLayout() const;

    struct Layer {
        std::vector<float> inputNorm;
        std::vector<float> postNorm;
        WeightMatrix q, k, v, o, gate, up, down;
    };

    LlamaConfig m_config;
    std::shared_ptr<TensorStore> m_store;
    WeightMatrix m_embedding;
    WeightMatrix m_head; // the embedding itself when tied
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    std::vector<float> m_ropeFreqs;
    bool m_singleTokenLayout = false;
};

} // namespace kestrin::engine
