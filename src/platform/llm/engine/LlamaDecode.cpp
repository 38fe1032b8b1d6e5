// One decode step (a single token) as one parallel region.
//
// Run as a chain of parallel loops, a step pays for about five wake-ups and
// joins per layer, each waiting for the slowest worker, and for the serial
// work between them (norms, input quantization, the activation, attention
// set-up). Here every thread of the pool walks the same list of phases; a
// phase is cut into units (a head, a run of rows) handed out by an atomic
// counter, and a thread moves on once all units of the phase are done.
// Nothing waits for a thread that holds no unit, so a worker the system
// deschedules between units holds no one back.
//
// The small steps ride with the units that produce their inputs: a head's
// rotation and cache write with its rows, the activation and its quantization
// with the gate and up rows of one input group of the down projection, the
// residual with the output rows. Norms and the input quantization of the
// phases that read the residual stream are recomputed by each thread that
// takes a unit there, which costs a few microseconds and saves a join.
//
// Every number is computed by the same functions, in the same order, as the
// general forward pass, so both give the same logits bit for bit.
#include "platform/llm/engine/Kernels.h"
#include "platform/llm/engine/LayerOps.h"
#include "platform/llm/engine/LlamaModel.h"
#include "platform/llm/engine/ThreadPool.h"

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

// Rows per unit of the output projections and of the vocabulary head: long
// enough to stream, short enough that a late thread leaves little behind.
constexpr int kRowsPerUnit = 64;
constexpr int kHeadRowsPerUnit = 512;

struct Phase {
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<int> done{0};
};

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void waitForPhase(const Phase& phase, int units)
{
    // Phases last tens of microseconds: poll, and give the core away only
    // when the wait is long (a descheduled thread holds the last unit).
    for (int polls = 0; phase.done.load(std::memory_order_acquire) < units; ++polls) {
        if (polls < 4096)
            relax();
        else
            std::this_thread::yield();
    }
}

// Hands out the units of a phase until none is left, then waits for the ones
// other threads still run. `prepare` runs once, before this thread's first
// unit: holding a unit, the thread knows the phase's inputs are complete and
// stay unchanged until the unit is done.
template <class Prepare, class Work>
void runPhase(Phase& phase, int units, Prepare&& prepare, Work&& work)
{
    bool prepared = false;
    for (int u = phase.next.fetch_add(1, std::memory_order_relaxed); u < units;
         u = phase.next.fetch_add(1, std::memory_order_relaxed)) {
        if (!prepared) {
            prepare();
            prepared = true;
        }
        work(u);
        phase.done.fetch_add(1, std::memory_order_release);
    }
    waitForPhase(phase, units);
}

// A product's input as the 16-bit products read it.
struct Input16 {
    std::vector<int16_t> values;
    std::vector<float> scales;
    std::vector<float> sums;

    void fit(int cols, int groupSize)
    {
        values.resize(size_t(cols));
        scales.resize(size_t(cols / groupSize));
        sums.resize(size_t(cols / groupSize));
    }
    void quantize(const float* x, int cols, int groupSize)
    {
        fit(cols, groupSize);
        kernels::quantizeInput16(x, cols, groupSize, values.data(), scales.data(), sums.data());
    }
};

void product(const WeightMatrix& m, const Input16& in, float* y, int r0, int r1)
{
    kernels::matVecInt16(m, in.values.data(), in.scales.data(), in.sums.data(), y, r0, r1);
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
    Input16 input;
};

} // namespace

bool LlamaModel::singleTokenLayout() const
{
    const auto int16Ready = [](const WeightMatrix& m) { return m.isQuantized() && m.bits() == 4 && m.groupSize() % 64 == 0; };
    const LlamaConfig& c = m_config;
    if (!int16Ready(m_head) || c.headDim % 2 != 0)
        return false;
    for (const Layer& l : m_layers) {
        for (const WeightMatrix* m : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down})
            if (!int16Ready(*m))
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
    if (!m_singleTokenLayout || kernels::activeLevel() != kernels::Level::Avx512Vnni)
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
    Input16 attention;
    attention.fit(qDim, 64);
    Input16 activation;
    activation.fit(F, 64);

    constexpr int kPhasesPerLayer = 5;
    std::vector<Phase> phases(size_t(c.layers) * kPhasesPerLayer + 1);
    const int qkvUnits = c.heads + 2 * c.kvHeads;
    const int rowUnits = (H + kRowsPerUnit - 1) / kRowsPerUnit;
    const int headUnits = (c.vocabSize + kHeadRowsPerUnit - 1) / kHeadRowsPerUnit;

    auto member = [&] {
        thread_local Scratch s;
        s.normed.resize(size_t(H));
        s.rows.resize(size_t(std::max(H, kvDim)));
        s.gate.resize(size_t(F));
        s.up.resize(size_t(F));
        s.activation.resize(size_t(F));
        s.heads.resize(size_t(group) * hd);
        for (int l = 0; l < c.layers; ++l) {
            const Layer& layer = m_layers[l];
            Phase* phase = phases.data() + size_t(l) * kPhasesPerLayer;

            // q, k and v a head each; the head's rotation and cache entry with it.
            runPhase(
                phase[0], qkvUnits,
                [&] {
                    ops::rmsNorm(x.data(), layer.inputNorm.data(), c.rmsNormEps, H, s.normed.data());
                    s.input.quantize(s.normed.data(), H, layer.q.groupSize());
                },
                [&](int u) {
                    if (u < c.heads) {
                        product(layer.q, s.input, q.data(), u * hd, (u + 1) * hd);
                        ops::applyRope(q.data() + size_t(u) * hd, 1, hd, position, m_ropeFreqs);
                    } else if (u < c.heads + c.kvHeads) {
                        const int j = u - c.heads;
                        float* slot = cache.keysOf(l, j) + size_t(position) * hd;
                        product(layer.k, s.input, s.rows.data(), j * hd, (j + 1) * hd);
                        std::copy_n(s.rows.begin() + long(j) * hd, hd, slot);
                        ops::applyRope(slot, 1, hd, position, m_ropeFreqs);
                    } else {
                        const int j = u - c.heads - c.kvHeads;
                        product(layer.v, s.input, s.rows.data(), j * hd, (j + 1) * hd);
                        std::copy_n(s.rows.begin() + long(j) * hd, hd, cache.valuesOf(l, j) + size_t(position) * hd);
                    }
                });

            // Attention a key/value head each (its query heads together), the
            // output quantized for the output projection.
            const int gsO = layer.o.groupSize();
            runPhase(
                phase[1], c.kvHeads, [] {},
                [&](int u) {
                    const size_t first = size_t(u) * group * hd;
                    ops::attendGroup(q.data() + first, group, cache.keysOf(l, u), cache.valuesOf(l, u), seen, hd, hd, scale, s.scores,
                                     s.heads.data());
                    kernels::quantizeInput16(s.heads.data(), group * hd, gsO, attention.values.data() + first,
                                             attention.scales.data() + first / gsO, attention.sums.data() + first / gsO);
                });

            // Output projection and residual, a run of rows each.
            runPhase(
                phase[2], rowUnits, [] {},
                [&](int u) {
                    const int r0 = u * kRowsPerUnit;
                    const int r1 = std::min(H, r0 + kRowsPerUnit);
                    product(layer.o, attention, s.rows.data(), r0, r1);
                    for (int r = r0; r < r1; ++r)
                        x[r] += s.rows[r];
                });

            // Gate and up for one input group of the down projection, then the
            // activation and its quantization.
            const int gsD = layer.down.groupSize();
            runPhase(
                phase[3], F / gsD,
                [&] {
                    ops::rmsNorm(x.data(), layer.postNorm.data(), c.rmsNormEps, H, s.normed.data());
                    s.input.quantize(s.normed.data(), H, layer.gate.groupSize());
                },
                [&](int u) {
                    const int r0 = u * gsD;
                    const int r1 = r0 + gsD;
                    product(layer.gate, s.input, s.gate.data(), r0, r1);
                    product(layer.up, s.input, s.up.data(), r0, r1);
                    for (int i = r0; i < r1; ++i)
                        s.activation[i] = ops::silu(s.gate[i]) * s.up[i];
                    kernels::quantizeInput16(s.activation.data() + r0, gsD, gsD, activation.values.data() + r0,
                                             activation.scales.data() + u, activation.sums.data() + u);
                });

            // Down projection and residual.
            runPhase(
                phase[4], rowUnits, [] {},
                [&](int u) {
                    const int r0 = u * kRowsPerUnit;
                    const int r1 = std::min(H, r0 + kRowsPerUnit);
                    product(layer.down, activation, s.rows.data(), r0, r1);
                    for (int r = r0; r < r1; ++r)
                        x[r] += s.rows[r];
                });
        }
        if (!logits)
            return;
        runPhase(
            phases.back(), headUnits,
            [&] {
                ops::rmsNorm(x.data(), m_finalNorm.data(), c.rmsNormEps, H, s.normed.data());
                s.input.quantize(s.normed.data(), H, m_head.groupSize());
            },
            [&](int u) {
                const int r0 = u * kHeadRowsPerUnit;
                const int r1 = std::min(c.vocabSize, r0 + kHeadRowsPerUnit);
                product(m_head, s.input, logits, r0, r1);
            });
    };

    // Every thread of the pool runs the whole step; one that starts late
    // finds the finished phases' units gone and catches up at once.
    pool.parallelFor(pool.size(), 1, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            member();
    });
    cache.length = seen;
    return true;
}

} // namespace kestrin::engine
