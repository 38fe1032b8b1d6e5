/*
 * Loads a decoder from a model folder and runs tokens through it against a key-value cache. load
 * checks the configuration against the tensors and gathers the matrices layer by layer; forward
 * only reads those, so what changes from call to call lives in the KVCache and in scratch buffers.
 * A pass starts at cache.length, makes room, writes each layer's keys and values behind the
 * earlier ones, attends over all of them and moves length forward at the end. A single token is
 * offered to decodeOne first and takes the general path only when that declines.
 */
#include "platform/llm/engine/LlamaModel.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/llm/engine/Kernels.h"
#include "platform/llm/engine/LayerOps.h"
#include "platform/compute/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kestrin::engine {

namespace {

// A copy of `from` (its `length` positions) laid out for `capacity` positions.
KVCache withCapacity(const KVCache& from, int capacity)
{
    // The constructor makes the outer vectors only; each layer's storage is sized in the loop
    // below.
    KVCache copy(from.layers, from.kvHeads, from.headDim);
    copy.capacity = capacity;
    copy.length = from.length;
    // Only filled positions move. Heads lie capacity x headDim apart, so a new capacity shifts
    // every head but the first: with headDim 4, length 3 and capacity going from 4 to 8, head 1's
    // run of 12 halves moves from offset 16 to 32.
    const size_t run = size_t(from.length) * from.headDim;
    for (int l = 0; l < from.layers; ++l) {
        copy.keys[l].resize(size_t(capacity) * from.kvHeads * from.headDim);
        copy.values[l].resize(size_t(capacity) * from.kvHeads * from.headDim);
        for (int h = 0; h < from.kvHeads; ++h) {
            const size_t src = size_t(h) * from.capacity * from.headDim;
            const size_t dst = size_t(h) * capacity * from.headDim;
            std::copy_n(from.keys[l].begin() + long(src), run, copy.keys[l].begin() + long(dst));
            std::copy_n(from.values[l].begin() + long(src), run, copy.values[l].begin() + long(dst));
        }
    }
    return copy;
}

} // namespace

// May replace the storage, so pointers from keysOf and valuesOf have to be taken after this call.
// At capacity 100, asking for 101 gives 200 and asking for 300 gives 300; a request that already
// fits changes nothing.
void KVCache::reserve(int positions)
{
    // Growing moves every head's run: double, so a long generation pays for
    // it a few times only.
    if (positions > capacity)
        *this = withCapacity(*this, std::max(positions, capacity * 2));
}

// A request below from.length is raised to it, so content is never cut. Unlike reserve this does
// not double the room.
KVCache KVCache::copyWithRoom(const KVCache& from, int positions)
{
    return withCapacity(from, std::max(positions, from.length));
}

// Counts the room set aside, not just the positions in use, since the vectors are sized by
// capacity.
size_t KVCache::bytes() const
{
    size_t n = 0;
    for (int l = 0; l < layers; ++l)
        n += (keys[l].size() + values[l].size()) * sizeof(uint16_t);
    return n;
}

namespace {

// Widens a tensor of any floating-point type to floats. The element count must match exactly,
// because the norms later read `size` values from the result without checking.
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

// Rows are outputs and columns inputs. The shape is checked here because forward sizes its buffers
// from the configuration alone.
WeightMatrix loadMatrix(const TensorStore& store, const LlamaConfig& config, const std::string& prefix, int rows, int cols)
{
    const auto quant = config.quantFor(prefix);
    WeightMatrix m = WeightMatrix::load(store, prefix, quant.bits, quant.groupSize);
    if (m.rows() != rows || m.cols() != cols)
        throw EngineError(prefix + " is " + std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + ", the configuration needs "
                          + std::to_string(rows) + "x" + std::to_string(cols));
    return m;
}

// The number of decoder layers the weights hold: one more than the highest
// "model.layers.<n>." index. A layer missing below it is named when its
// tensors are loaded.
int layersInStore(const TensorStore& store, const std::string& where)
{
    static const std::string prefix = "model.layers.";
    // Stops the digit loop before a long number can overflow index, and keeps the returned count
    // within an int.
    constexpr int64_t kBeyondAnyModel = int64_t(1) << 20;
    int64_t count = 0;
    for (const auto& [name, tensor] : store.tensors()) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t end = prefix.size();
        int64_t index = 0;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9' && index < kBeyondAnyModel)
            index = index * 10 + (name[end++] - '0');
        // The number must be present and end in a dot: "model.layers.12.mlp.up_proj.weight" gives
        // index 12 and so a count of 13, while a name with no digits is refused.
        if (end == prefix.size() || end >= name.size() || name[end] != '.')
            throw EngineError(where + ": the weights hold a tensor of no layer, " + name);
        count = std::max(count, index + 1);
    }
    return int(std::min(count, kBeyondAnyModel));
}

} // namespace

std::shared_ptr<LlamaModel> LlamaModel::load(const std::string& folder)
{
    namespace fs = std::filesystem;
    // With an error code is_directory does not throw, so a path that cannot be examined is
    // reported like a missing one.
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw EngineError("model folder " + folder + " does not exist");
    auto model = std::shared_ptr<LlamaModel>(new LlamaModel);
    LlamaConfig& c = model->m_config;
    c = LlamaConfig::fromFile((fs::path(folder) / "config.json").string());
    // forward adds no bias to any product, so such a model would run but give wrong numbers.
    if (c.attentionBias || c.mlpBias)
        throw EngineError("models with attention or MLP biases are not supported");
    model->m_store = TensorStore::openFolder(folder);
    const TensorStore& store = *model->m_store;
    // The configuration decides how much is set aside below: it must agree
    // with the weights before anything is.
    if (const int held = layersInStore(store, folder); held != c.layers)
        throw EngineError((fs::path(folder) / "config.json").string() + ": \"num_hidden_layers\" is "
                          + std::to_string(c.layers) + " but the weights hold " + std::to_string(held) + " layers");

    model->m_embedding = loadMatrix(store, c, "model.embed_tokens", c.vocabSize, c.hiddenSize);
    // The presence of the tensor decides, not the configuration's word on tied embeddings.
    if (store.contains("lm_head.weight"))
        model->m_head = loadMatrix(store, c, "lm_head", c.vocabSize, c.hiddenSize);
    else
        model->m_head = model->m_embedding; // tied: the embedding doubles as the output projection
    model->m_finalNorm = loadVector(store, "model.norm.weight", c.hiddenSize);

    // Need not equal hiddenSize, as headDim is a setting of its own; o_proj brings the heads'
    // output back to hiddenSize.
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

// The embedding table is left out as a lookup, since a step reads one row of it; the head is
// counted in full even when it is the same matrix. Norm vectors are not counted.
size_t LlamaModel::bytesPerToken() const
{
    size_t n = m_head.bytesPerProduct();
    for (const Layer& l : m_layers)
        n += l.q.bytesPerProduct() + l.k.bytesPerProduct() + l.v.bytesPerProduct() + l.o.bytesPerProduct()
            + l.gate.bytesPerProduct() + l.up.bytesPerProduct() + l.down.bytesPerProduct();
    return n;
}

void LlamaModel::forward(const int* tokens, int count, KVCache& cache, float* logits, ThreadPool& pool, int logitRows) const
{
    if (count <= 0)
        return;
    // Asking for more rows than there are tokens yields one row per token, so the caller's buffer
    // is then filled only in part.
    logitRows = std::clamp(logitRows, 1, count);
    const LlamaConfig& c = m_config;
    const int H = c.hiddenSize;
    const int qDim = c.heads * c.headDim;
    const int kvDim = c.kvHeads * c.headDim;
    const int F = c.intermediateSize;
    const int start = cache.length;
    // Both this check and the token check come before the cache is touched, so a throw here leaves
    // the conversation as it was.
    if (start + count > c.maxPositions)
        throw EngineError("the context is longer than the model's " + std::to_string(c.maxPositions) + " positions");
    for (int t = 0; t < count; ++t)
        if (tokens[t] < 0 || tokens[t] >= c.vocabSize)
            throw EngineError("token id " + std::to_string(tokens[t]) + " is outside the vocabulary");
    // Only as many threads as the processors others leave free: on a busy
    // machine every extra thread shares a core and holds up each loop.
    const ThreadPool::FittedTeam team(pool);
    if (count == 1 && decodeOne(tokens[0], cache, logits, pool))
        return;

    // One row per token in each buffer: x carries the running sum through the layers, h its
    // normalized copy that feeds the products, proj the output about to be added to x.
    std::vector<float> x(size_t(count) * H), h(size_t(count) * H), q(size_t(count) * qDim), k(size_t(count) * kvDim),
        v(size_t(count) * kvDim), attn(size_t(count) * qDim), gate(size_t(count) * F), up(size_t(count) * F),
        proj(size_t(count) * std::max(H, 1));

    for (int t = 0; t < count; ++t)
        m_embedding.dequantizeRow(tokens[t], x.data() + size_t(t) * H);

    // Query heads that share one key/value head: 32 heads over 8 give groups of 4.
    const int group = c.heads / c.kvHeads;
    const float scale = 1.0f / std::sqrt(float(c.headDim));
    const int total = start + count;
    // Must come before the loops: workers write through pointers into this storage, which growing
    // would move.
    cache.reserve(total);

    // The steps between the products go a token at a time over the pool:
    // on the calling thread alone they kept the workers waiting for a good
    // share of a long prefill. Each token's numbers are the same either way.
    const auto eachToken = [&](auto&& step) {
        pool.parallelFor(count, 1, [&](int64_t begin, int64_t end) {
            for (int64_t t = begin; t < end; ++t)
                step(int(t));
        });
    };
    // Only the first layer's input norm is done here; the last step of each layer prepares the
    // next one's.
    eachToken([&](int t) { ops::rmsNorm(x.data() + size_t(t) * H, m_layers[0].inputNorm.data(), c.rmsNormEps, H, h.data() + size_t(t) * H); });

    for (int l = 0; l < c.layers; ++l) {
        const Layer& layer = m_layers[l];
        // The three products read the same input, so they are handed over together.
        multiplyShared({{&layer.q, q.data(), qDim}, {&layer.k, k.data(), kvDim}, {&layer.v, v.data(), kvDim}}, h.data(), count, H,
                       pool);
        // Positions are absolute, counted from the start of the cache. Keys are stored already
        // rotated, so later passes use them as they are; values are not rotated. Each token writes
        // its own positions, so no lock is needed. All tokens must be stored before attention
        // starts, as a token also reads the earlier ones of its own batch.
        eachToken([&](int t) {
            ops::applyRope(q.data() + size_t(t) * qDim, c.heads, c.headDim, start + t, m_ropeFreqs);
            ops::applyRope(k.data() + size_t(t) * kvDim, c.kvHeads, c.headDim, start + t, m_ropeFreqs);
            for (int h = 0; h < c.kvHeads; ++h) {
                const size_t from = size_t(t) * kvDim + size_t(h) * c.headDim;
                const size_t to = size_t(start + t) * c.headDim;
                kernels::toHalf(k.data() + from, c.headDim, cache.keysOf(l, h) + to);
                kernels::toHalf(v.data() + from, c.headDim, cache.valuesOf(l, h) + to);
            }
        });

        // Causal attention: token t sees positions [0, start + t]; the query
        // heads of one key/value head go together.
        pool.parallelFor(int64_t(count) * c.kvHeads, 1, [&](int64_t begin, int64_t end) {
            thread_local std::vector<float> scores;
            for (int64_t job = begin; job < end; ++job) {
                // A job is a token and key/value head pair: with 8 such heads, job 19 is token 2,
                // head 3, and with groups of 4 its queries begin at head 12.
                const int t = int(job / c.kvHeads);
                const int kvHead = int(job % c.kvHeads);
                const size_t first = size_t(t) * qDim + size_t(kvHead) * group * c.headDim;
                // The length start + t + 1 is the causal mask: later tokens' keys are in the cache
                // already but lie beyond it.
                ops::attendGroup(q.data() + first, group, cache.keysOf(l, kvHead), cache.valuesOf(l, kvHead), start + t + 1, c.headDim,
                                 c.headDim, scale, scores, attn.data() + first);
            }
        });

        layer.o.multiply(attn.data(), count, qDim, proj.data(), H, pool);
        eachToken([&](int t) {
            float* xt = x.data() + size_t(t) * H;
            const float* pt = proj.data() + size_t(t) * H;
            for (int i = 0; i < H; ++i)
                xt[i] += pt[i];
            ops::rmsNorm(xt, layer.postNorm.data(), c.rmsNormEps, H, h.data() + size_t(t) * H);
        });
        multiplyShared({{&layer.gate, gate.data(), F}, {&layer.up, up.data(), F}}, h.data(), count, H, pool);
        // The gated product is formed in place in gate, which down then reads.
        eachToken([&](int t) {
            float* gt = gate.data() + size_t(t) * F;
            const float* ut = up.data() + size_t(t) * F;
            for (int i = 0; i < F; ++i)
                gt[i] = ops::silu(gt[i]) * ut[i];
        });
        layer.down.multiply(gate.data(), count, F, proj.data(), H, pool);
        // The residual, and the next layer's input norm with it.
        eachToken([&](int t) {
            float* xt = x.data() + size_t(t) * H;
            const float* pt = proj.data() + size_t(t) * H;
            for (int i = 0; i < H; ++i)
                xt[i] += pt[i];
            if (l + 1 < c.layers)
                ops::rmsNorm(xt, m_layers[l + 1].inputNorm.data(), c.rmsNormEps, H, h.data() + size_t(t) * H);
        });
    }
    // Moved only once all layers are written. If a pass throws earlier, the length still marks the
    // old content and the next pass overwrites what was left behind it.
    cache.length = total;

    // A null pointer skips the final norm and the vocabulary-wide product, which suits prompt
    // chunks whose logits nobody reads.
    if (logits) {
        std::vector<float> last(size_t(logitRows) * H);
        // Rows come from the end of the batch: 5 tokens and 2 rows give tokens 3 and 4.
        for (int r = 0; r < logitRows; ++r)
            ops::rmsNorm(x.data() + size_t(count - logitRows + r) * H, m_finalNorm.data(), c.rmsNormEps, H, last.data() + size_t(r) * H);
        m_head.multiply(last.data(), logitRows, H, logits, c.vocabSize, pool);
    }
}

} // namespace kestrin::engine
