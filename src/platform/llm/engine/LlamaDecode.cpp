// One decode step (a single token) as one parallel region.
//
// Run as a chain of parallel loops, a step pays for about five wake-ups and
// joins per layer, each waiting for the slowest worker, and for the serial
// work between them (norms, input quantization, the activation, attention
// set-up). Here every thread of the pool walks the same list of phases; a
// phase is cut into units (a head, a run of rows) handed out by atomic
// counters, and a thread moves on once all units of the phase are done.
// Nothing waits for a thread that holds no unit, so a worker the system
// deschedules between units holds no one back.
//
// Attention needs only its own key/value head's rows: it shares a phase with
// the q, k and v products and waits for its group alone. The small steps
// ride with the units that produce their inputs: a head's rotation and cache
// write with its rows, the activation and its quantization with the gate and
// up rows of one input group of the down projection, the residual with the
// output rows. Norms and the input quantization of the phases that read the
// residual stream are recomputed by each thread that takes a unit there,
// which costs a few microseconds and saves a join.
//
// Every number is computed by the same functions, in the same order, as the
// general forward pass, so both give the same logits bit for bit.
#include "platform/llm/engine/Kernels.h"
#include "platform/llm/engine/LayerOps.h"
#include "platform/llm/engine/LlamaModel.h"
#include "platform/compute/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestrin::engine {

namespace {

// A unit of the output projections holds about this many bytes of weights:
// long enough to stream, short enough that the thread taking the last one
// keeps the others waiting briefly. The vocabulary head ends the step, so its
// units may be longer.
constexpr size_t kUnitBytes = 96 * 1024;
constexpr int kHeadRowsPerUnit = 512;

// Rows per unit of an output projection: a multiple of the four rows the
// products take at a time.
int rowsPerUnit(const WeightMatrix& m)
{
    const size_t rowBytes = size_t(m.wordsPerRow()) * 4;
    return int(std::clamp<size_t>(kUnitBytes / rowBytes / 4 * 4, 4, 256));
}

struct Phase {
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<int> done{0};
};

// One thread's share of a phase's units.
struct Share {
    alignas(64) std::atomic<int> next{0};
    int end = 0;
};

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void waitFor(const std::atomic<int>& count, int target)
{
    // Units last tens of microseconds: poll, and give the core away only
    // when the wait is long (a descheduled thread holds the last unit).
    for (int polls = 0; count.load(std::memory_order_acquire) < target; ++polls) {
        if (polls < 4096)
            relax();
        else
            std::this_thread::yield();
    }
}

// A product's input as the integer products read it: 8-bit values, a scale
// per block of 64, a sum per group.
struct Input8 {
    std::vector<int8_t> values;
    std::vector<float> scales;
    std::vector<float> sums;

    void fit(int cols, int groupSize)
    {
        values.resize(size_t(cols));
        scales.resize(size_t(cols / kernels::kInt8Block));
        sums.resize(size_t(cols / groupSize));
    }
    void quantize(const float* x, int cols, int groupSize)
    {
        fit(cols, groupSize);
        kernels::quantizeInput8(x, cols, groupSize, values.data(), scales.data(), sums.data());
    }
    // Values [from, from + count) of the input, quantized where they belong;
    // from and count are multiples of groupSize.
    void quantizePart(const float* x, int from, int count, int groupSize)
    {
        kernels::quantizeInput8(x, count, groupSize, values.data() + from, scales.data() + from / kernels::kInt8Block,
                                sums.data() + from / groupSize);
    }
};

void product(const WeightMatrix& m, const Input8& in, float* y, int r0, int r1)
{
    kernels::matVecInt8(m, in.values.data(), in.scales.data(), in.sums.data(), y, r0, r1);
}

// Asks for rows [r0, r1) of a matrix (weights, scales, biases) to be brought
// into this core's second-level cache.
void prefetchRows(const WeightMatrix& m, int r0, int r1)
{
#if defined(__x86_64__) || defined(__i386__)
    const auto lines = [](const void* p, size_t bytes) {
        const char* c = static_cast<const char*>(p);
        for (size_t i = 0; i < bytes; i += 64)
            _mm_prefetch(c + i, _MM_HINT_T1);
    };
    const size_t rowBytes = size_t(m.wordsPerRow()) * 4;
    const size_t scaleBytes = size_t(m.groupsPerRow()) * dtypeSize(m.scaleType());
    lines(reinterpret_cast<const char*>(m.words()) + r0 * rowBytes, size_t(r1 - r0) * rowBytes);
    lines(static_cast<const char*>(m.scales()) + r0 * scaleBytes, size_t(r1 - r0) * scaleBytes);
    lines(static_cast<const char*>(m.biases()) + r0 * scaleBytes, size_t(r1 - r0) * scaleBytes);
#else
    (void)m, (void)r0, (void)r1;
#endif
}

// Rows [from, from + count) of a quantized matrix, as a matrix of their own.
WeightMatrix rowsOfMatrix(const WeightMatrix& m, int from, int count)
{
    const size_t scaleBytes = size_t(m.groupsPerRow()) * dtypeSize(m.scaleType());
    return WeightMatrix::quantized(count, m.cols(), m.bits(), m.groupSize(), m.words() + size_t(from) * m.wordsPerRow(),
                                   static_cast<const char*>(m.scales()) + from * scaleBytes,
                                   static_cast<const char*>(m.biases()) + from * scaleBytes, m.scaleType());
}

// The rows of a whole projection go in two halves read side by side, row r
// with row r + rows / 2: two streams through memory keep more loads in flight
// than one (measured: about 4% of a step). Unit u takes rows [r0, r1) of the
// top half and their partners; the last unit also takes an odd last row.
struct HalvesUnit {
    int half;
    int r0;
    int r1;
    bool oddLast;

    HalvesUnit(int rows, int rowsPerUnit, int u)
        : half(rows / 2), r0(u * rowsPerUnit), r1(std::min(half, r0 + rowsPerUnit)), oddLast(r1 == half && rows % 2 != 0)
    {
    }
    // Calls f(first, end) for each run of rows of the unit.
    template <class F> void forRuns(F&& f) const
    {
        f(r0, r1);
        f(r0 + half, r1 + half);
        if (oddLast)
            f(2 * half, 2 * half + 1);
    }
};

int unitsInHalves(int rows, int rowsPerUnit)
{
    return std::max(1, (rows / 2 + rowsPerUnit - 1) / rowsPerUnit);
}

void productInHalves(const WeightMatrix& m, const Input8& in, float* y, const HalvesUnit& unit)
{
    const WeightMatrix top = rowsOfMatrix(m, 0, unit.half);
    const WeightMatrix bottom = rowsOfMatrix(m, unit.half, m.rows() - unit.half);
    kernels::matVecInt8Pair(top, bottom, in.values.data(), in.scales.data(), in.sums.data(), y, y + unit.half, unit.r0, unit.r1);
    if (unit.oddLast)
        product(m, in, y, m.rows() - 1, m.rows());
}

// Each thread's own buffers, kept between steps.
struct Scratch {
    std::vector<float> normed;
    std::vector<float> rows;
    std::vector<float> gate;
    std::vector<float> up;
    std::vector<float> activation;
    std::vector<float> heads;
    std::vector<float> scores;
    Input8 input;
};

} // namespace

bool LlamaModel::singleTokenLayout() const
{
    const LlamaConfig& c = m_config;
    if (!kernels::int8Layout(m_head) || c.headDim % 2 != 0)
        return false;
    for (const Layer& l : m_layers) {
        for (const WeightMatrix* m : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down})
            if (!kernels::int8Layout(*m))
                return false;
        // q, k and v share one prepared input, gate and up another; the
        // attention output is quantized a head at a time.
        if (l.k.groupSize() != l.q.groupSize() || l.v.groupSize() != l.q.groupSize() || l.up.groupSize() != l.gate.groupSize()
            || c.headDim % l.o.groupSize() != 0)
            return false;
    }
    return true;
}

bool LlamaModel::decodeOne(int token, KVCache& cache, float* logits, ThreadPool& pool) const
{
    if (!m_singleTokenLayout || !kernels::integerProducts())
        return false;
    const LlamaConfig& c = m_config;
    const int H = c.hiddenSize;
    const int hd = c.headDim;
    const int qDim = c.heads * hd;
    const int kvDim = c.kvHeads * hd;
    const int F = c.intermediateSize;
    const int position = cache.length;
    const int seen = position + 1;
    const int group = c.heads / c.kvHeads;
    const float scale = 1.0f / std::sqrt(float(hd));

    cache.reserve(seen);
    std::vector<float> x(H);
    m_embedding.dequantizeRow(token, x.data());
    std::vector<float> q(qDim);
    // The inputs of the output and down projections, written a unit at a
    // time by the phases before them (the smallest group size is 64).
    Input8 attention;
    attention.fit(qDim, kernels::kInt8Block);
    Input8 activation;
    activation.fit(F, kernels::kInt8Block);

    // The phases of every layer, then the vocabulary head. Attention shares
    // its phase with q, k and v: the units of one key/value head's group (its
    // query heads, its key, its value) come together, the attention units
    // after all of them, and an attention unit waits only for its own group.
    enum Kind { Attention, Output, Mlp, Down, Head };
    constexpr int kPhasesPerLayer = 4;
    const int groupUnits = group + 2;
    const int qkvUnits = c.kvHeads * groupUnits;
    std::vector<std::atomic<int>> groupsDone(static_cast<size_t>(c.layers) * c.kvHeads);
    const int phaseCount = c.layers * kPhasesPerLayer + (logits ? 1 : 0);
    std::vector<Phase> phases(static_cast<size_t>(phaseCount));
    const auto kindOf = [&](int p) { return p == c.layers * kPhasesPerLayer ? Head : Kind(p % kPhasesPerLayer); };
    const auto unitsOf = [&](int p) {
        const int l = std::min(p / kPhasesPerLayer, c.layers - 1);
        switch (kindOf(p)) {
        case Attention: return qkvUnits + c.kvHeads;
        case Output: return unitsInHalves(H, rowsPerUnit(m_layers[l].o));
        case Down: return unitsInHalves(H, rowsPerUnit(m_layers[l].down));
        case Mlp: return F / m_layers[l].down.groupSize();
        case Head: return unitsInHalves(c.vocabSize, kHeadRowsPerUnit);
        }
        return 0;
    };

    // Norms and input quantization, once per thread and phase, before its
    // first unit there: holding a unit, the thread knows the phase's inputs
    // are complete and stay unchanged until the unit is done.
    const auto prepare = [&](Scratch& s, int p) {
        switch (kindOf(p)) {
        case Attention: {
            const Layer& layer = m_layers[p / kPhasesPerLayer];
            ops::rmsNorm(x.data(), layer.inputNorm.data(), c.rmsNormEps, H, s.normed.data());
            s.input.quantize(s.normed.data(), H, layer.q.groupSize());
            break;
        }
        case Mlp: {
            const Layer& layer = m_layers[p / kPhasesPerLayer];
            ops::rmsNorm(x.data(), layer.postNorm.data(), c.rmsNormEps, H, s.normed.data());
            s.input.quantize(s.normed.data(), H, layer.gate.groupSize());
            break;
        }
        case Head:
            ops::rmsNorm(x.data(), m_finalNorm.data(), c.rmsNormEps, H, s.normed.data());
            s.input.quantize(s.normed.data(), H, m_head.groupSize());
            break;
        default: break;
        }
    };

    const auto work = [&](Scratch& s, int p, int u) {
        const int l = p / kPhasesPerLayer;
        switch (kindOf(p)) {
        case Attention: {
            const Layer& layer = m_layers[l];
            if (u < qkvUnits) {
                // A query head, or the key or the value of a key/value head;
                // the rotation and the cache entry with it.
                const int j = u / groupUnits;
                const int i = u % groupUnits;
                if (i < group) {
                    const int head = j * group + i;
                    product(layer.q, s.input, q.data(), head * hd, (head + 1) * hd);
                    ops::applyRope(q.data() + size_t(head) * hd, 1, hd, position, m_ropeFreqs);
                } else if (i == group) {
                    float* key = s.rows.data() + size_t(j) * hd;
                    product(layer.k, s.input, s.rows.data(), j * hd, (j + 1) * hd);
                    ops::applyRope(key, 1, hd, position, m_ropeFreqs);
                    kernels::toHalf(key, hd, cache.keysOf(l, j) + size_t(position) * hd);
                } else {
                    product(layer.v, s.input, s.rows.data(), j * hd, (j + 1) * hd);
                    kernels::toHalf(s.rows.data() + size_t(j) * hd, hd, cache.valuesOf(l, j) + size_t(position) * hd);
                }
                groupsDone[size_t(l) * c.kvHeads + j].fetch_add(1, std::memory_order_release);
                break;
            }
            // A key/value head with its query heads, once their rows are in;
            // the output quantized for the output projection.
            const int j = u - qkvUnits;
            waitFor(groupsDone[size_t(l) * c.kvHeads + j], groupUnits);
            const int gsO = layer.o.groupSize();
            const size_t first = size_t(j) * group * hd;
            ops::attendGroup(q.data() + first, group, cache.keysOf(l, j), cache.valuesOf(l, j), seen, hd, hd, scale, s.scores,
                             s.heads.data());
            attention.quantizePart(s.heads.data(), int(first), group * hd, gsO);
            break;
        }
        case Output:
        case Down: {
            // Runs of output rows and their residual.
            const Layer& layer = m_layers[l];
            const WeightMatrix& m = kindOf(p) == Output ? layer.o : layer.down;
            const HalvesUnit unit(H, rowsPerUnit(m), u);
            productInHalves(m, kindOf(p) == Output ? attention : activation, s.rows.data(), unit);
            unit.forRuns([&](int r0, int r1) {
                for (int r = r0; r < r1; ++r)
                    x[r] += s.rows[r];
            });
            break;
        }
        case Mlp: {
            // Gate and up for one input group of the down projection, then
            // the activation and its quantization.
            const Layer& layer = m_layers[l];
            const int gsD = layer.down.groupSize();
            const int r0 = u * gsD;
            const int r1 = r0 + gsD;
            // Gate and up side by side: two streams through memory keep more
            // loads in flight than one (measured: about 2% of a step).
            kernels::matVecInt8Pair(layer.gate, layer.up, s.input.values.data(), s.input.scales.data(), s.input.sums.data(),
                                     s.gate.data(), s.up.data(), r0, r1);
            for (int i = r0; i < r1; ++i)
                s.activation[i] = ops::silu(s.gate[i]) * s.up[i];
            activation.quantizePart(s.activation.data() + r0, r0, gsD, gsD);
            break;
        }
        case Head:
            productInHalves(m_head, s.input, logits, HalvesUnit(c.vocabSize, kHeadRowsPerUnit, u));
            break;
        }
    };

    // Every thread starts a phase on its own share of consecutive units, so
    // it streams through one long run of weights (the processor's prefetch
    // follows a run, and restarts at every jump), and then helps with the
    // others' shares. Attention keeps one counter: its units must be handed
    // out after all the q, k and v units they wait for.
    const int team = pool.team();
    std::vector<Share> shares(static_cast<size_t>(phaseCount) * team);
    for (int p = 0; p < phaseCount; ++p)
        for (int t = 0; t < team; ++t) {
            Share& share = shares[size_t(p) * team + t];
            share.next.store(unitsOf(p) * t / team, std::memory_order_relaxed);
            share.end = unitsOf(p) * (t + 1) / team;
        }

    // While others finish a phase, the first rows of this thread's share of
    // the next one are brought in, so the wait overlaps memory traffic.
    const auto prefetchShareStart = [&](int p, int me) {
        const Layer& layer = m_layers[std::min(p / kPhasesPerLayer, c.layers - 1)];
        const int u = unitsOf(p) * me / team;
        switch (kindOf(p)) {
        case Attention: break; // its units are not shared out ahead
        case Output:
        case Down: {
            const WeightMatrix& m = kindOf(p) == Output ? layer.o : layer.down;
            HalvesUnit(H, rowsPerUnit(m), u).forRuns([&](int r0, int r1) { prefetchRows(m, r0, r1); });
            break;
        }
        case Mlp: {
            const int gsD = layer.down.groupSize();
            prefetchRows(layer.gate, u * gsD, (u + 1) * gsD);
            prefetchRows(layer.up, u * gsD, (u + 1) * gsD);
            break;
        }
        case Head:
            // The start of the first unit: the vocabulary's units are long.
            HalvesUnit(c.vocabSize, kHeadRowsPerUnit, u).forRuns([&](int r0, int r1) { prefetchRows(m_head, r0, std::min(r1, r0 + 64)); });
            break;
        }
    };

    auto member = [&](int me) {
        thread_local Scratch s;
        s.normed.resize(size_t(H));
        s.rows.resize(size_t(std::max(H, kvDim)));
        s.gate.resize(size_t(F));
        s.up.resize(size_t(F));
        s.activation.resize(size_t(F));
        s.heads.resize(size_t(group) * hd);
        for (int p = 0; p < phaseCount; ++p) {
            Phase& phase = phases[p];
            const int units = unitsOf(p);
            bool prepared = false;
            const bool shared = kindOf(p) == Attention;
            int from = 0;
            const auto grab = [&]() -> int {
                if (shared)
                    return phase.next.fetch_add(1, std::memory_order_relaxed);
                for (; from < team; ++from) {
                    Share& share = shares[size_t(p) * team + (me + from) % team];
                    if (share.next.load(std::memory_order_relaxed) >= share.end)
                        continue;
                    const int u = share.next.fetch_add(1, std::memory_order_relaxed);
                    if (u < share.end)
                        return u;
                }
                return units;
            };
            for (int u = grab(); u < units; u = grab()) {
                if (!prepared) {
                    prepare(s, p);
                    prepared = true;
                }
                work(s, p, u);
                phase.done.fetch_add(1, std::memory_order_release);
            }
            if (p + 1 < phaseCount && phase.done.load(std::memory_order_acquire) < units)
                prefetchShareStart(p + 1, me);
            waitFor(phase.done, units);
        }
    };

    // Every thread of the pool runs the whole step; one that starts late
    // finds the finished phases' units gone and catches up at once.
    pool.parallelFor(team, 1, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            member(int(i));
    });
    cache.length = seen;
    return true;
}

} // namespace kestrin::engine
