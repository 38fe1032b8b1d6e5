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
    float maxScore = -INFINITY;
    for (int p = 0; p < seen; ++p) {
        scores[p] = kernels::dot(q, keys + size_t(p) * stride, headDim) * scale;
        maxScore = std::max(maxScore, scores[p]);
    }
    float sum = 0;
    for (int p = 0; p < seen; ++p) {
        scores[p] = std::exp(scores[p] - maxScore);
        sum += scores[p];
    }
    std::fill(out, out + headDim, 0.0f);
    const float inv = 1.0f / sum;
    for (int p = 0; p < seen; ++p)
        kernels::axpy(out, scores[p] * inv, values + size_t(p) * stride, headDim);
}

inline float silu(float g)
{
    return g / (1.0f + std::exp(-g));
}

} // namespace kestrin::engine::ops
