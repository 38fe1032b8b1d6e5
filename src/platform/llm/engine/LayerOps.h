#pragma once

// The small per-token steps of a decoder layer, shared by the general forward
// pass and the single-token one so that both compute bit for bit the same.

#include "platform/llm/engine/Kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrin::engine::ops {

inline void rmsNorm(const float* x, const float* weight, float eps, int n, float* out)
{
    const float inv = float(1.0 / std::sqrt(kernels::sumOfSquares(x, n) / n + eps));
    kernels::scaleBy(x, inv, weight, n, out);
}

// Rotates `heads` consecutive heads of one position.
inline void applyRope(float* v, int heads, int headDim, int position, const std::vector<float>& freqs)
{
    const int half = headDim / 2;
    for (int i = 0; i < half; ++i) {
        const float angle = float(position) * freqs[i];
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        for (int h = 0; h < heads; ++h) {
            float* p = v + size_t(h) * headDim;
            const float a = p[i];
            const float b = p[i + half];
            p[i] = a * c - b * s;
            p[i + half] = b * c + a * s;
        }
    }
}

// The query heads [0, heads) of one key/value head against its first `seen`
// positions: softmax(q.k * scale) weighted values into out[head][headDim].
// q holds the heads consecutively; keys and values point at the key/value
// head's slice of position 0 (halves), `stride` apart. Heads go in threes, so
// each cached row is read once per three heads and the sums stay in registers.
inline void attendGroup(const float* q, int heads, const uint16_t* keys, const uint16_t* values, int seen, int stride, int headDim,
                        float scale, std::vector<float>& scores, float* out)
{
    constexpr int kChunk = 3;
    if (scores.size() < size_t(kChunk) * seen)
        scores.resize(size_t(kChunk) * seen);
    for (int h0 = 0; h0 < heads; h0 += kChunk) {
        const int n = std::min(kChunk, heads - h0);
        kernels::scaledDotsGroup(q + size_t(h0) * headDim, n, keys, seen, size_t(stride), headDim, scale, scores.data());
        float inverse[kChunk];
        for (int h = 0; h < n; ++h) {
            float* s = scores.data() + size_t(h) * seen;
            const float maxScore = *std::max_element(s, s + seen);
            inverse[h] = 1.0f / kernels::expShiftedSum(s, seen, maxScore);
        }
        kernels::weightedRowsGroup(scores.data(), inverse, n, values, seen, size_t(stride), headDim, out + size_t(h0) * headDim);
    }
}

inline float silu(float g)
{
    return g / (1.0f + std::exp(-g));
}

} // namespace kestrin::engine::ops
