#pragma once

#include "platform/compute/CpuLevel.h"

#include <cstdint>

namespace kestrin::engine::kernels {

// Vector kernels both engines use, each at the active processor level.

float dot(const float* a, const float* b, int n);
// y += a * x
void axpy(float* y, float a, const float* x, int n);
// The sum of x[i]^2 in double precision.
double sumOfSquares(const float* x, int n);
// out[i] = x[i] * factor * weight[i]
void scaleBy(const float* x, float factor, const float* weight, int n, float* out);

// IEEE half precision (binary16), rounded to nearest even: the key/value
// cache's storage, half the bytes a decode step's attention reads.
void toHalf(const float* x, int n, uint16_t* out);
void fromHalf(const uint16_t* h, int n, float* out);

// Replaces v[i] by exp(v[i] - shift), shift being at least every v[i], and
// returns their sum.
float expShiftedSum(float* v, int count, float shift);
// Softmax of the first `visible` entries of a row, zeros after them up to
// `size` (a causal row sees only the positions before it).
void softmaxRow(float* row, int visible, int size);
// The exact (erf) GELU in place, erf to within 2e-7 (Abramowitz and Stegun
// 7.1.26).
void gelu(float* x, int64_t n);

} // namespace kestrin::engine::kernels
