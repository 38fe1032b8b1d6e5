#include "platform/llm/engine/WeightMatrix.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/llm/engine/Kernels.h"
#include "platform/compute/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>

namespace kestrin::engine {

namespace {

std::string shapeText(const Tensor& t)
{
    std::string s = "[";
    for (size_t i = 0; i < t.shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(t.shape[i]);
    return s + "]";
}

bool isFloatType(DType t)
{
    return t == DType::F32 || t == DType::F16 || t == DType::BF16;
}

} // namespace

WeightMatrix WeightMatrix::load(const TensorStore& store, const std::string& prefix, int bits, int groupSize)
{
    const Tensor& w = store.get(prefix + ".weight");
    if (w.shape.size() != 2)
        throw EngineError("tensor " + w.name + " has shape " + shapeText(w) + ", expected a matrix");
    const Tensor* scales = store.find(prefix + ".scales");
    if (!scales) {
        if (!isFloatType(w.dtype))
            throw EngineError("tensor " + w.name + " is packed but " + prefix + ".scales is missing");
        return dense(int(w.shape[0]), int(w.shape[1]), w.data, w.dtype);
    }
    const Tensor& biases = store.get(prefix + ".biases");
    if (w.dtype != DType::U32)
        throw EngineError("tensor " + w.name + " is quantized but not stored as U32");
    if (bits != 4 && bits != 8)
        throw EngineError(prefix + ": " + std::to_string(bits) + "-bit quantization is not supported (4 or 8 bits)");
    if (groupSize <= 0 || groupSize % 32 != 0)
        throw EngineError(prefix + ": quantization group size " + std::to_string(groupSize) + " is not supported");
    const int64_t rows = w.shape[0];
    const int64_t cols = w.shape[1] * 32 / bits;
    if (scales->shape.size() != 2 || scales->shape[0] != rows || scales->shape[1] * groupSize != cols
        || biases.shape != scales->shape)
        throw EngineError(prefix + ": scales " + shapeText(*scales) + " and biases " + shapeText(biases) + " do not fit weight "
                          + shapeText(w) + " at " + std::to_string(bits) + " bits, group size " + std::to_string(groupSize));
    if (!isFloatType(scales->dtype) || biases.dtype != scales->dtype)
        throw EngineError(prefix + ": scales and biases must share one floating-point type");
    return quantized(int(rows), int(cols), bits, groupSize, static_cast<const uint32_t*>(w.data), scales->data, biases.data,
                     scales->dtype);
}

WeightMatrix WeightMatrix::quantized(int rows, int cols, int bits, int groupSize, const uint32_t* weight, const void* scales,
                                     const void* biases, DType scaleType)
{
    if (rows <= 0 || cols <= 0 || cols % groupSize != 0 || groupSize % 32 != 0 || (bits != 4 && bits != 8))
        throw EngineError("unsupported quantized matrix layout");
    WeightMatrix m;
    m.m_rows = rows;
    m.m_cols = cols;
    m.m_bits = bits;
    m.m_groupSize = groupSize;
    m.m_words = weight;
    m.m_scales = scales;
    m.m_biases = biases;
    m.m_scaleType = scaleType;
    return m;
}

WeightMatrix WeightMatrix::dense(int rows, int cols, const void* data, DType type)
{
    if (rows <= 0 || cols <= 0 || !isFloatType(type))
        throw EngineError("unsupported dense matrix layout");
    WeightMatrix m;
    m.m_rows = rows;
    m.m_cols = cols;
    m.m_dense = data;
    m.m_denseType = type;
    return m;
}

size_t WeightMatrix::bytesPerProduct() const
{
    if (!isQuantized())
        return size_t(m_rows) * m_cols * dtypeSize(m_denseType);
    return size_t(m_rows) * (size_t(wordsPerRow()) * 4 + size_t(groupsPerRow()) * 2 * dtypeSize(m_scaleType));
}

float WeightMatrix::scale(int row, int group) const
{
    return loadFloat(m_scales, m_scaleType, size_t(row) * groupsPerRow() + group);
}

float WeightMatrix::bias(int row, int group) const
{
    return loadFloat(m_biases, m_scaleType, size_t(row) * groupsPerRow() + group);
}

void WeightMatrix::dequantizeRow(int row, float* out) const
{
    if (!isQuantized()) {
        for (int i = 0; i < m_cols; ++i)
            out[i] = loadFloat(m_dense, m_denseType, size_t(row) * m_cols + i);
        return;
    }
    const uint32_t* w = m_words + size_t(row) * wordsPerRow();
    const int perWord = 32 / m_bits;
    const uint32_t mask = (1u << m_bits) - 1;
    for (int g = 0; g < groupsPerRow(); ++g) {
        const float s = scale(row, g);
        const float b = bias(row, g);
        for (int j = 0; j < m_groupSize; ++j) {
            const int i = g * m_groupSize + j;
            const uint32_t q = (loadUnaligned<uint32_t>(w, size_t(i / perWord)) >> ((i % perWord) * m_bits)) & mask;
            out[i] = s * float(q) + b;
        }
    }
}

namespace {

// The input of one matrix in the order its kernel reads it, with the sums
// over each group for the bias term.
struct PreparedInput {
    const float* x = nullptr;
    int ldx = 0;
    std::vector<float> buffer;
    std::vector<float> groupSums;
    bool int8 = false;
    std::vector<int8_t> quantized;
    std::vector<float> quantScales;
};

// Tokens are quantized on the pool when one is given: with a few dozen
// tokens, doing it on the calling thread kept the workers waiting.
void prepare(const WeightMatrix& m, const float* x, int tokens, int ldx, PreparedInput& p, ThreadPool* pool = nullptr)
{
    if (kernels::hasInt8Products(m)) {
        const int blocks = m.cols() / kernels::kInt8Block;
        p.int8 = true;
        p.quantized.resize(size_t(tokens) * m.cols());
        p.quantScales.resize(size_t(tokens) * blocks);
        p.groupSums.resize(size_t(tokens) * m.groupsPerRow());
        const auto quantize = [&](int64_t begin, int64_t end) {
            for (int64_t t = begin; t < end; ++t)
                kernels::quantizeInput8(x + size_t(t) * ldx, m.cols(), m.groupSize(), p.quantized.data() + size_t(t) * m.cols(),
                                        p.quantScales.data() + size_t(t) * blocks, p.groupSums.data() + size_t(t) * m.groupsPerRow());
        };
        if (pool)
            pool->parallelFor(tokens, 1, quantize);
        else
            quantize(0, tokens);
        return;
    } else if (m.isQuantized() && m.bits() == 4) {
        p.buffer.resize(size_t(tokens) * m.cols());
        for (int t = 0; t < tokens; ++t)
            kernels::permuteFor4Bit(x + size_t(t) * ldx, m.cols(), p.buffer.data() + size_t(t) * m.cols());
        p.x = p.buffer.data();
        p.ldx = m.cols();
    } else {
        p.x = x;
        p.ldx = ldx;
    }
    if (m.isQuantized() && tokens == 1) {
        p.groupSums.assign(m.groupsPerRow(), 0.0f);
        for (int g = 0; g < m.groupsPerRow(); ++g) {
            float s = 0;
            for (int j = 0; j < m.groupSize(); ++j)
                s += x[g * m.groupSize() + j];
            p.groupSums[g] = s;
        }
    }
}

constexpr int kRowBlock = 16;

// Rows [r0, r1) for one prepared input: the single-token product reads the
// packed weights directly; several tokens dequantize a block of rows once and
// reuse it for every token.
void runRows(const WeightMatrix& m, const PreparedInput& p, int tokens, float* y, int ldy, int r0, int r1, int rowsAfter = 0)
{
    thread_local std::vector<float> scratch;
    if (p.int8) {
        kernels::productInt8(m, p.quantized.data(), p.quantScales.data(), p.groupSums.data(), tokens, y, ldy, r0, r1, rowsAfter);
        return;
    }
    if (tokens == 1 && m.isQuantized()) {
        kernels::matVec(m, p.x, p.groupSums.data(), y, r0, r1);
        return;
    }
    const size_t need = size_t(kRowBlock) * m.cols();
    if (scratch.size() < need)
        scratch.resize(need);
    for (int r = r0; r < r1; r += kRowBlock) {
        const int n = std::min(kRowBlock, r1 - r);
        if (m.isQuantized()) {
            kernels::dequantizeRows(m, r, n, scratch.data());
        } else {
            for (int i = 0; i < n; ++i)
                m.dequantizeRow(r + i, scratch.data() + size_t(i) * m.cols());
        }
        const int padded = (n + 3) / 4 * 4;
        std::fill(scratch.begin() + size_t(n) * m.cols(), scratch.begin() + size_t(padded) * m.cols(), 0.0f);
        kernels::gemmBlock(scratch.data(), n, m.cols(), p.x, tokens, p.ldx, y + r, ldy);
    }
}

} // namespace

void WeightMatrix::multiply(const float* x, int tokens, int ldx, float* y, int ldy, ThreadPool& pool) const
{
    multiplyShared({{this, y, ldy}}, x, tokens, ldx, pool);
}

namespace {

// Whether two matrices read their input prepared the same way.
bool sameInputLayout(const WeightMatrix& a, const WeightMatrix& b)
{
    return a.cols() == b.cols() && a.bits() == b.bits() && a.groupSize() == b.groupSize()
        && kernels::hasInt8Products(a) == kernels::hasInt8Products(b);
}

// One token: each worker streams through a few long contiguous runs of rows.
// Short interleaved pieces cost a shared counter update per few kilobytes and
// break the processor's sequential prefetch; a few pieces per worker still let
// the others absorb one that the system deschedules.
void multiplyOneToken(const std::vector<ProductTarget>& targets, const float* x, int ldx, ThreadPool& pool)
{
    std::vector<PreparedInput> prepared;
    std::vector<size_t> inputOf(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        size_t j = 0;
        while (j < i && !sameInputLayout(*targets[j].matrix, *targets[i].matrix))
            ++j;
        if (j < i) {
            inputOf[i] = inputOf[j];
            continue;
        }
        inputOf[i] = prepared.size();
        prepared.emplace_back();
        prepare(*targets[i].matrix, x, 1, ldx, prepared.back());
    }
    // Rows go in pairs (the kernels' unit); every row of one call costs about
    // the same when the matrices share their input width, as they do here.
    constexpr int unit = 2;
    std::vector<int64_t> firstUnit(targets.size() + 1, 0);
    for (size_t i = 0; i < targets.size(); ++i)
        firstUnit[i + 1] = firstUnit[i] + (targets[i].matrix->rows() + unit - 1) / unit;
    const int64_t units = firstUnit.back();
    const int64_t pieces = std::min<int64_t>(units, int64_t(pool.team()) * 4);
    pool.parallelFor(pieces, 1, [&](int64_t begin, int64_t end) {
        const int64_t u0 = units * begin / pieces;
        const int64_t u1 = units * end / pieces;
        for (size_t i = 0; i < targets.size(); ++i) {
            const int64_t a = std::max(u0, firstUnit[i]);
            const int64_t b = std::min(u1, firstUnit[i + 1]);
            if (a >= b)
                continue;
            const WeightMatrix& m = *targets[i].matrix;
            const int r0 = int((a - firstUnit[i]) * unit);
            const int r1 = std::min(m.rows(), int((b - firstUnit[i]) * unit));
            runRows(m, prepared[inputOf[i]], 1, targets[i].out, targets[i].ldy, r0, r1);
        }
    });
}

// A few tokens, each computed exactly as the single-token product computes
// it: a pass that checks drafted tokens must give each position the logits
// one decode step would, or greedy answers would change with drafting. Each
// worker takes a short run of rows, which stays in its cache while every
// token's product reads it, so the weights still come from memory once.
void multiplyEachToken(const std::vector<ProductTarget>& targets, const float* x, int tokens, int ldx, ThreadPool& pool)
{
    std::vector<PreparedInput> prepared(targets.size() * size_t(tokens));
    for (size_t i = 0; i < targets.size(); ++i)
        for (int t = 0; t < tokens; ++t)
            prepare(*targets[i].matrix, x + size_t(t) * ldx, 1, ldx, prepared[i * tokens + t]);
    constexpr int unit = kRowBlock;
    std::vector<int64_t> firstPiece(targets.size() + 1, 0);
    for (size_t i = 0; i < targets.size(); ++i)
        firstPiece[i + 1] = firstPiece[i] + (targets[i].matrix->rows() + unit - 1) / unit;
    const int64_t pieces = firstPiece.back();
    const int64_t grain = std::max<int64_t>(1, pieces / (int64_t(pool.team()) * 16));
    pool.parallelFor(pieces, grain, [&](int64_t begin, int64_t end) {
        for (int64_t piece = begin; piece < end; ++piece) {
            const size_t i = size_t(std::upper_bound(firstPiece.begin(), firstPiece.end(), piece) - firstPiece.begin() - 1);
            const WeightMatrix& m = *targets[i].matrix;
            const int r0 = int((piece - firstPiece[i]) * unit);
            const int r1 = std::min(m.rows(), r0 + unit);
            for (int t = 0; t < tokens; ++t)
                runRows(m, prepared[i * tokens + t], 1, targets[i].out + size_t(t) * targets[i].ldy, targets[i].ldy, r0, r1);
        }
    });
}

} // namespace

void multiplyShared(const std::vector<ProductTarget>& targets, const float* x, int tokens, int ldx, ThreadPool& pool)
{
    if (tokens <= 0 || targets.empty())
        return;
    if (tokens == 1)
        return multiplyOneToken(targets, x, ldx, pool);
    if (tokens <= kTokensComputedOneByOne)
        return multiplyEachToken(targets, x, tokens, ldx, pool);
    // Matrices that read their input alike share one prepared copy.
    std::vector<PreparedInput> prepared;
    prepared.reserve(targets.size());
    std::vector<size_t> inputOf(targets.size());
    // Pieces of rows: small enough to balance the workers, large enough to
    // keep each one streaming through contiguous weights.
    const int unit = kRowBlock;
    std::vector<int64_t> firstPiece(targets.size() + 1, 0);
    for (size_t i = 0; i < targets.size(); ++i) {
        size_t j = 0;
        while (j < i && !sameInputLayout(*targets[j].matrix, *targets[i].matrix))
            ++j;
        if (j < i) {
            inputOf[i] = inputOf[j];
        } else {
            inputOf[i] = prepared.size();
            prepared.emplace_back();
            prepare(*targets[i].matrix, x, tokens, ldx, prepared.back(), &pool);
        }
        firstPiece[i + 1] = firstPiece[i] + (targets[i].matrix->rows() + unit - 1) / unit;
    }
    const int64_t pieces = firstPiece.back();
    // Every thread starts on its own share of consecutive pieces, so the
    // weights of its next piece can be requested while it computes one, then
    // helps with the others' shares: a thread the system deschedules holds
    // back one piece at most.
    struct alignas(64) Share {
        std::atomic<int64_t> next{0};
        int64_t end = 0;
    };
    const int team = pool.team();
    std::unique_ptr<Share[]> shares(new Share[size_t(team)]);
    for (int t = 0; t < team; ++t) {
        shares[t].next.store(pieces * t / team, std::memory_order_relaxed);
        shares[t].end = pieces * (t + 1) / team;
    }
    pool.parallelFor(team, 1, [&](int64_t begin, int64_t end) {
        for (int64_t me = begin; me < end; ++me)
            for (int from = 0; from < team; ++from) {
                Share& share = shares[size_t((me + from) % team)];
                while (share.next.load(std::memory_order_relaxed) < share.end) {
                    const int64_t piece = share.next.fetch_add(1, std::memory_order_relaxed);
                    if (piece >= share.end)
                        break;
                    const size_t i = size_t(std::upper_bound(firstPiece.begin(), firstPiece.end(), piece) - firstPiece.begin() - 1);
                    const WeightMatrix& m = *targets[i].matrix;
                    const int r0 = int((piece - firstPiece[i]) * unit);
                    const int r1 = std::min(m.rows(), r0 + unit);
                    const bool nextIsOurs = piece + 1 < share.end && piece + 1 < firstPiece[i + 1];
                    runRows(m, prepared[inputOf[i]], tokens, targets[i].out, targets[i].ldy, r0, r1, nextIsOurs ? unit : 0);
                }
            }
    });
}

} // namespace kestrin::engine
