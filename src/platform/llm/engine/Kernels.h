#pragma once

#include "platform/compute/VectorKernels.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::engine {

class WeightMatrix;

// The language model's numeric kernels, in one portable form and forms for
// AVX2/FMA and AVX-512, at the processor level every kernel follows
// (platform/compute/CpuLevel.h). The vector kernels both engines use are in
// platform/compute/VectorKernels.h.
namespace kernels {

// 4-bit products run on inputs reordered within every 32 values (the even
// inputs, then the odd ones) to match the nibble order of the packed words,
// so no kernel has to interleave nibbles.
void permuteFor4Bit(const float* x, int cols, float* out);

// y[r] for r in [r0, r1): the product of one (prepared) input with the
// quantized rows, reading each weight once. groupSums[g] is the sum of the
// input over group g (the bias term).
void matVec(const WeightMatrix& m, const float* xPrepared, const float* groupSums, float* y, int r0, int r1);

// Integer products: 4-bit weights (groups of a multiple of 64) against an
// input quantized to 8 bits per block of 64 values, multiplied with the
// processor's integer dot products (the 16-bit sums of vpmaddubsw and
// vpmaddwd, or vpdpbusd where AVX-VNNI or AVX-512 VNNI has it). The weights
// stay as stored: within a block, the input's even values go first (the low
// nibbles' partners), then the odd ones.
constexpr int kInt8Block = 64;
bool int8Layout(const WeightMatrix& m);
// On by default; off, every product runs in floating point, the reference
// the integer products are held to.
bool integerProducts();
void setIntegerProducts(bool on);
bool hasInt8Products(const WeightMatrix& m);
// cols / 64 blocks, each scaled so its largest magnitude becomes 127
// (blockScales[b] turns block b back into floats, rounding to nearest);
// groupSums[g] is the exact float sum of group g (the bias term).
void quantizeInput8(const float* x, int cols, int groupSize, int8_t* out, float* blockScales, float* groupSums);
// y[t * ldy + r] for r in [r0, r1) and t < tokens; token t's input is at
// xq + t * cols, xScales + t * cols / 64 and groupSums + t * groups. With
// several tokens, the x86 levels copy sixteen rows at a time into an order
// of one row per vector lane and run up to eight tokens on each copy (four
// on the 256-bit levels); the portable form loads each block of weights
// once for up to four tokens. `rowsAfter` rows past r1 are the caller's
// next: their weights may be requested ahead.
void productInt8(const WeightMatrix& m, const int8_t* xq, const float* xScales, const float* groupSums, int tokens, float* y,
                 int ldy, int r0, int r1, int rowsAfter = 0);
void matVecInt8(const WeightMatrix& m, const int8_t* xq, const float* xScales, const float* groupSums, float* y, int r0, int r1);
// Rows [r0, r1) of two matrices of one shape and scale type (a gate and an
// up projection), read side by side; each row's result is bit for bit the
// one matVecInt8 gives.
void matVecInt8Pair(const WeightMatrix& a, const WeightMatrix& b, const int8_t* xq, const float* xScales, const float* groupSums,
                    float* ya, float* yb, int r0, int r1);

// Rows [r0, r0 + n) dequantized to float, in the order of the prepared input.
void dequantizeRows(const WeightMatrix& m, int r0, int n, float* out);

// y[t * ldy + r] = dot(w[r], x[t]) for r < rows, t < tokens; w is rows x k
// and its storage must extend to a multiple of 4 rows (the extra rows are read,
// never stored).
void gemmBlock(const float* w, int rows, int k, const float* x, int tokens, int ldx, float* y, int ldy);

// Attention of `heads` query heads (q: heads x n, consecutive) over the
// cached rows of their key/value head (n halves each, `stride` apart),
// each row read once for all heads:
// out[h * count + p] = dot(q[h], rows[p]) * scale for p < count;
// out[h * n + i] = sum over p of weights[h * count + p] * weightScales[h] * rows[p][i].
void scaledDotsGroup(const float* q, int heads, const uint16_t* rows, int count, size_t stride, int n, float scale, float* out);
void weightedRowsGroup(const float* weights, const float* weightScales, int heads, const uint16_t* rows, int count, size_t stride,
                       int n, float* out);

} // namespace kernels
} // namespace kestrin::engine
