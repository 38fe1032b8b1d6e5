#include "platform/llm/engine/LlamaModel.h"

#include "platform/llm/engine/EngineError.h"
#include "platform/llm/engine/Half.h"
#include "platform/llm/engine/Kernels.h"
#include "platform/llm/engine/LayerOps.h"
#include "platform/llm/engine/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kestrin::engine {

void KVCache::reserve(int positions)
{
    for (int l = 0; l < layers; ++l) {
        keys[l].reserve(size_t(positions) * kvDim);
        values[l].reserve(size_t(positions) * kvDim);
    }
}

KVCache KVCache::copyWithRoom(const KVCache& from, int positions)
{
    KVCache copy(from.layers, from.kvDim);
    copy.reserve(std::max(positions, from.length));
    const size_t used = size_t(from.length) * from.kvDim;
    for (int l = 0; l < from.layers; ++l) {
        copy.keys[l].assign(from.keys[l].begin(), from.keys[l].begin() + long(std::min(used, from.keys[l].size())));
        copy.values[l].assign(from.values[l].begin(), from.values[l].begin() + long(std::min(used, from.values[l].size())));
    }
    copy.length = from.length;
    return copy;
}

size_t KVCache::bytes() const
{
    size_t n = 0;
    for (int l = 0; l < layers; ++l)
        n += (keys[l].capacity() + values[l].capacity()) * sizeof(float);
    return n;
}

namespace {

std::vector<float> loadVector(const TensorStore& store, const std::string& name, int size)
{
    const Tensor& t = store.get(name);
    if (t.elements() != size || t.dtype == DType::U32)
        throw EngineError("tensor " + name + " should hold " + std::to_string(size) + " floating-point values");
    std::vector<float> out(size);
    for (int i = 0; i < size; ++i)
        out[i] = loadFloat(t.data, t.dtype, i);
    return out;
}

WeightMatrix loadMatrix(const TensorStore& store, const LlamaConfig& config, const std::string& prefix, int rows, int cols)
{
    const auto quant = config.quantFor(prefix);
    WeightMatrix m = WeightMatrix::load(store, prefix, quant.bits, quant.groupSize);
    if (m.rows() != rows || m.cols() != cols)
        throw EngineError(prefix + " is " + std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + ", the configuration needs "
                          + std::to_string(rows) + "x" + std::to_string(cols));
    return m;
}

} // namespace

std::shared_ptr<LlamaModel> LlamaModel::load(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw EngineError("model folder " + folder + " does not exist");
    auto model = std::shared_ptr<LlamaModel>(new LlamaModel);
    LlamaConfig& c = model->m_config;
    c = LlamaConfig::fromFile((fs::path(folder) / "config.json").string());
    if (c.attentionBias || c.mlpBias)
        throw EngineError("models with attention or MLP biases are not supported");
    model->m_store = TensorStore::openFolder(folder);
    const TensorStore& store = *model->m_store;

    model->m_embedding = loadMatrix(store, c, "model.embed_tokens", c.vocabSize, c.hiddenSize);
    if (store.contains("lm_head.weight"))
        model->m_head = loadMatrix(store, c, "lm_head", c.vocabSize, c.hiddenSize);
    else
        model->m_head = model->m_embedding; // tied: the embedding doubles as the output projection
    model->m_finalNorm = loadVector(store, "model.norm.weight", c.hiddenSize);

    const int qDim = c.heads * c.headDim;
    const int kvDim = c.kvHeads * c.headDim;
    model->m_layers.resize(c.layers);
    for (int l = 0; l < c.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        Layer& layer = model->m_layers[l];
        layer.inputNorm = loadVector(store, p + "input_layernorm.weight", c.hiddenSize);
        layer.postNorm = loadVector(store, p + "post_attention_layernorm.weight", c.hiddenSize);
        layer.q = loadMatrix(store, c, p + "self_attn.q_proj", qDim, c.hiddenSize);
        layer.k = loadMatrix(store, c, p + "self_attn.k_proj", kvDim, c.hiddenSize);
        layer.v = loadMatrix(store, c, p + "self_attn.v_proj", kvDim, c.hiddenSize);
        layer.o = loadMatrix(store, c, p + "self_attn.o_proj", c.hiddenSize, qDim);
        layer.gate = loadMatrix(store, c, p + "mlp.gate_proj", c.intermediateSize, c.hiddenSize);
        layer.up = loadMatrix(store, c, p + "mlp.up_proj", c.intermediateSize, c.hiddenSize);
        layer.down = loadMatrix(store, c, p + "mlp.down_proj", c.hiddenSize, c.intermediateSize);
    }
    model->m_ropeFreqs = c.ropeFrequencies();
    model->m_singleTokenLayout = model->singleTokenLayout();
    return model;
}

size_t LlamaModel::bytesPerToken() const
{
    size_t n = m_head.bytesPerProduct();
    for (const Layer& l : m_layers)
        n += l.q.bytesPerProduct() + l.k.bytesPerProduct() + l.v.bytesPerProduct() + l.o.bytesPerProduct()
            + l.gate.bytesPerProduct() + l.up.bytesPerProduct() + l.down.bytesPerProduct();
    return n;
}

void LlamaModel::forward(const int* tokens, int count, KVCache& cache, float* logits, ThreadPool& pool) const
{
    if (count <= 0)
        return;
    const LlamaConfig& c = m_config;
    const int H = c.hiddenSize;
    const int qDim = c.heads * c.headDim;
    const int kvDim = c.kvHeads * c.headDim;
    const int F = c.intermediateSize;
    const int start = cache.length;
    if (start + count > c.maxPositions)
        throw EngineError("the context is longer than the model's " + std::to_string(c.maxPositions) + " positions");
    for (int t = 0; t < count; ++t)
        if (tokens[t] < 0 || tokens[t] >= c.vocabSize)
            throw EngineError("token id " + std::to_string(tokens[t]) + " is outside the vocabulary");
    if (count == 1 && decodeOne(tokens[0], cache, logits, pool))
        return;

    std::vector<float> x(size_t(count) * H), h(size_t(count) * H), q(size_t(count) * qDim), k(size_t(count) * kvDim),
        v(size_t(count) * kvDim), attn(size_t(count) * qDim), gate(size_t(count) * F), up(size_t(count) * F),
        proj(size_t(count) * std::max(H, 1));

    for (int t = 0; t < count; ++t)
        m_embedding.dequantizeRow(tokens[t], x.data() + size_t(t) * H);

    const int group = c.heads / c.kvHeads;
    const float scale = 1.0f / std::sqrt(float(c.headDim));
    const int total = start + count;

    for (int l = 0; l < c.layers; ++l) {
        const Layer& layer = m_layers[l];
        for (int t = 0; t < count; ++t)
            ops::rmsNorm(x.data() + size_t(t) * H, layer.inputNorm.data(), c.rmsNormEps, H, h.data() + size_t(t) * H);
        multiplyShared({{&layer.q, q.data(), qDim}, {&layer.k, k.data(), kvDim}, {&layer.v, v.data(), kvDim}}, h.data(), count, H,
                       pool);
        for (int t = 0; t < count; ++t) {
            ops::applyRope(q.data() + size_t(t) * qDim, c.heads, c.headDim, start + t, m_ropeFreqs);
            ops::applyRope(k.data() + size_t(t) * kvDim, c.kvHeads, c.headDim, start + t, m_ropeFreqs);
        }
        std::vector<float>& keys = cache.keys[l];
        std::vector<float>& values = cache.values[l];
        keys.resize(size_t(start) * kvDim);
        values.resize(size_t(start) * kvDim);
        keys.insert(keys.end(), k.begin(), k.end());
        values.insert(values.end(), v.begin(), v.end());

        // Causal attention: token t sees positions [0, start + t].
        pool.parallelFor(int64_t(count) * c.heads, 1, [&](int64_t begin, int64_t end) {
            thread_local std::vector<float> scores;
            for (int64_t job = begin; job < end; ++job) {
                const int t = int(job / c.heads);
                const int head = int(job % c.heads);
                const size_t kvOffset = size_t(head / group) * c.headDim;
                ops::attendHead(q.data() + size_t(t) * qDim + size_t(head) * c.headDim, keys.data() + kvOffset,
                                values.data() + kvOffset, start + t + 1, kvDim, c.headDim, scale, scores,
                                attn.data() + size_t(t) * qDim + size_t(head) * c.headDim);
            }
        });

        layer.o.multiply(attn.data(), count, qDim, proj.data(), H, pool);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += proj[i];

        for (int t = 0; t < count; ++t)
            ops::rmsNorm(x.data() + size_t(t) * H, layer.postNorm.data(), c.rmsNormEps, H, h.data() + size_t(t) * H);
        multiplyShared({{&layer.gate, gate.data(), F}, {&layer.up, up.data(), F}}, h.data(), count, H, pool);
        for (size_t i = 0; i < gate.size(); ++i) {
            gate[i] = ops::silu(gate[i]) * up[i];
        }
        layer.down.multiply(gate.data(), count, F, proj.data(), H, pool);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += proj[i];
    }
    cache.length = total;

    if (logits) {
        std::vector<float> last(H);
        ops::rmsNorm(x.data() + size_t(count - 1) * H, m_finalNorm.data(), c.rmsNormEps, H, last.data());
        m_head.multiply(last.data(), 1, H, logits, c.vocabSize, pool);
    }
}

} // namespace kestrin::engine
