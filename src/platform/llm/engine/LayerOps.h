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
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    const float inv = float(1.0 / std::sqrt(sum / n + eps));
    for (int i = 0; i < n; ++i)
        out[i] = x[i] * inv * weight[i];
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

// One query head against the first `seen` positions of its key/value head:
// softmax(q.k * scale) weighted values into out[headDim]. keys and values
// point at the head's slice of position 0, `stride` floats apart.
inline void attendHead(const float* q, const float* keys, const float* values, int seen, int stride, int headDim, float scale,
                       std::vector<float>& scores, float* out)
{
    if (scores.size() < size_t(seen))
        scores.resize(seen);
    kernels::scaledDots(q, keys, seen, size_t(stride), headDim, scale, scores.data());
    const float maxScore = *std::max_element(scores.begin(), scores.begin() + seen);
    const float sum = kernels::expShiftedSum(scores.data(), seen, maxScore);
    kernels::weightedRows(scores.data(), 1.0f / sum, values, seen, size_t(stride), headDim, out);
}

inline float silu(float g)
{
    return g / (1.0f + std::exp(-g));
}

} // namespace kestrin::engine::ops
