/*
 * Runs the float inner loops over group-quantized weight matrices, dense float blocks and rows of
 * 16-bit half floats, with portable, AVX2 or AVX-512 code picked at run time from activeLevel(). A
 * quantized weight is code * scale + bias, with one scale and bias per group of columns. matVec
 * multiplies the packed codes directly, while dequantizeRows expands them to floats, the form
 * gemmBlock multiplies. For 4-bit matrices matVec needs input reordered by permuteFor4Bit, and
 * dequantized 4-bit rows come out in that same order, so their multiplicands must be permuted too.
 * The grouped functions score and blend half-float rows for several heads.
 */
#include "platform/llm/engine/Kernels.h"

#include "platform/compute/CpuTargets.h"
#include "platform/compute/Half.h"
#include "platform/llm/engine/WeightMatrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

// GCC 12 reports the intrinsics' own placeholder operands as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kestrin::engine::kernels {
namespace {

// ---------------------------------------------------------------- portable

template <DType ST>
void matVecPortable(const WeightMatrix& m, const float* xp, const float* gsum, float* y, int r0, int r1)
{
    // Each group's sum((code * scale + bias) * x) is split into scale * sum(code * x) + bias *
    // sum(x), so codes are never expanded to weights here. This requires gsum[g] to hold the sum
    // of the inputs of group g. Reordering inside a 32-column block leaves that sum unchanged in
    // exact arithmetic.
    const int groups = m.groupsPerRow();
    const int gs = m.groupSize();
    const int wpr = m.wordsPerRow();
    for (int r = r0; r < r1; ++r) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.words() + size_t(r) * wpr);
        // Scales and biases lie row by row, one per group. With 8 groups per row, row 3 group 2 is
        // entry 3 * 8 + 2 = 26.
        const size_t sbase = size_t(r) * groups;
        float total = 0;
        for (int g = 0; g < groups; ++g) {
            float d = 0;
            if (m.bits() == 4) {
                for (int c = 0; c < gs / 32; ++c) {
                    // k numbers the 32-column chunks across the whole row, 16 bytes each. With a
                    // group size of 64, g = 1 and c = 1 give k = 3: bytes 48 to 63 against inputs
                    // 96 to 127. Because gs / 32 rounds down, the 4-bit path needs group sizes
                    // that are multiples of 32.
                    const int k = g * (gs / 32) + c;
                    const uint8_t* b = w + k * 16;
                    const float* xk = xp + k * 32;
                    float lo = 0, hi = 0;
                    for (int j = 0; j < 16; ++j) {
                        // The low nibble of byte j pairs with original column 2j and the high
                        // nibble with 2j + 1, which permuteFor4Bit has moved to xk[j] and xk[16 +
                        // j]. Input in plain order would give wrong sums with no error.
                        lo += float(b[j] & 15) * xk[j];
                        hi += float(b[j] >> 4) * xk[16 + j];
                    }
                    d += lo + hi;
                }
            } else {
                // 8-bit codes are one byte per column in natural order, so here xp is the
                // unpermuted input.
                const uint8_t* b = w + size_t(g) * gs;
                const float* xg = xp + size_t(g) * gs;
                for (int j = 0; j < gs; ++j)
                    d += float(b[j]) * xg[j];
            }
            // Worked example: codes 3 and 10, inputs 1 and 2, scale 0.5, bias -1. Then d = 23 and
            // gsum = 3, giving 11.5 - 3 = 8.5, the same as 0.5 * 1 + 4 * 2 with expanded weights.
            total += floatAt<ST>(m.scales(), sbase + g) * d + floatAt<ST>(m.biases(), sbase + g) * gsum[g];
        }
        // y is indexed by the absolute row, not relative to r0, so calls over disjoint row ranges
        // can fill one shared vector.
        y[r] = total;
    }
}

// Expands n rows from r0 on. Unlike matVec, the output is relative: row r0 lands at out[0] and
// rows follow each other every cols floats, so out must hold n * cols values.
template <DType ST>
void dequantPortable(const WeightMatrix& m, int r0, int n, float* out)
{
    const int groups = m.groupsPerRow();
    const int gs = m.groupSize();
    const int wpr = m.wordsPerRow();
    const int cols = m.cols();
    for (int i = 0; i < n; ++i) {
        const int r = r0 + i;
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.words() + size_t(r) * wpr);
        float* o = out + size_t(i) * cols;
        for (int g = 0; g < groups; ++g) {
            const float s = floatAt<ST>(m.scales(), size_t(r) * groups + g);
            const float b = floatAt<ST>(m.biases(), size_t(r) * groups + g);
            if (m.bits() == 4) {
                for (int c = 0; c < gs / 32; ++c) {
                    const int k = g * (gs / 32) + c;
                    for (int j = 0; j < 16; ++j) {
                        // Low nibbles fill the first 16 outputs of a chunk and high nibbles the
                        // last 16; the original column order is not restored. A first byte of 0xA3
                        // with scale 0.5 and bias -1 gives o[0] = 0.5 and o[16] = 4.
                        o[k * 32 + j] = float(w[k * 16 + j] & 15) * s + b;
                        o[k * 32 + 16 + j] = float(w[k * 16 + j] >> 4) * s + b;
                    }
                }
            } else {
                for (int j = 0; j < gs; ++j)
                    o[g * gs + j] = float(w[g * gs + j]) * s + b;
            }
        }
    }
}

// Writes the dot product of weight row r and token t to y[t * ldy + r]. Weight rows are packed k
// floats apart, while tokens sit ldx apart in x and ldy apart in y. Existing contents of y are
// overwritten, and k = 0 yields zeros.
void gemmPortable(const float* w, int rows, int k, const float* x, int tokens, int ldx, float* y, int ldy)
{
    for (int t = 0; t < tokens; ++t)
        for (int r = 0; r < rows; ++r) {
            const float* a = w + size_t(r) * k;
            const float* b = x + size_t(t) * ldx;
            // Eight separate partial sums let the compiler vectorize the loop without having to
            // reorder float additions, which strict floating-point rules forbid for a single
            // running sum.
            float acc[8] = {};
            int i = 0;
            for (; i + 8 <= k; i += 8)
                for (int j = 0; j < 8; ++j)
                    acc[j] += a[i + j] * b[i + j];
            float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            // Takes the columns after the last full eight: k = 20 leaves 4, and k below 8 is
            // handled entirely here.
            for (; i < k; ++i)
                s += a[i] * b[i];
            y[size_t(t) * ldy + r] = s;
        }
}

#ifdef KESTRIN_X86
// ---------------------------------------------------------------- AVX2/FMA

// How far ahead of the product the weights are requested: one core alone
// does not keep enough loads in flight to stream from memory.
#define KESTRIN_PREFETCH 4096

// Same arithmetic as matVecPortable and the same input order for each bit width. Results may
// differ in the last bits, because the additions are grouped differently and fmadd rounds once.
// The 8-bit loop steps 16 columns at a time, so the group size must be a multiple of 16 there, and
// of 32 for 4 bits.
template <DType ST>
KESTRIN_AVX2 void matVecAvx2(const WeightMatrix& m, const float* xp, const float* gsum, float* y, int r0, int r1)
{
    const int groups = m.groupsPerRow();
    const int gs = m.groupSize();
    const int wpr = m.wordsPerRow();
    const __m256i mask = _mm256_set1_epi32(15);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.words() + size_t(r) * wpr);
        const size_t sbase = size_t(r) * groups;
        __m256 acc = _mm256_setzero_ps();
        float bsum = 0;
        for (int g = 0; g < groups; ++g) {
            __m256 d0 = _mm256_setzero_ps(), d1 = _mm256_setzero_ps();
            // The offset is the group's start in bytes: 64 columns of 4 bits take 32 bytes, so the
            // request runs 128 such groups ahead. Near the end of the matrix the address lies past
            // the data, which a prefetch tolerates because it is only a hint and does not fault.
            _mm_prefetch(reinterpret_cast<const char*>(w + size_t(g) * gs * m.bits() / 8 + KESTRIN_PREFETCH), _MM_HINT_T0);
            if (m.bits() == 4) {
                for (int c = 0; c < gs / 32; ++c) {
                    const int k = g * (gs / 32) + c;
                    const uint8_t* b = w + k * 16;
                    const float* xk = xp + k * 32;
                    // Loads exactly 8 bytes and zero-extends them, since codes are unsigned. v0
                    // and v1 together cover the chunk's 16 bytes and are each used twice, for the
                    // low and then the high nibbles.
                    const __m256i v0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
                    const __m256i v1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8)));
                    d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v0, mask)), _mm256_loadu_ps(xk), d0);
                    d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v1, mask)), _mm256_loadu_ps(xk + 8), d1);
                    // No mask is needed after the shift: the lane held a zero-extended byte, so
                    // only the high nibble remains.
                    d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v0, 4)), _mm256_loadu_ps(xk + 16), d0);
                    d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v1, 4)), _mm256_loadu_ps(xk + 24), d1);
                }
            } else {
                const uint8_t* b = w + size_t(g) * gs;
                const float* xg = xp + size_t(g) * gs;
                for (int j = 0; j < gs; j += 16) {
                    const __m256i v0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j)));
                    const __m256i v1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j + 8)));
                    d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v0), _mm256_loadu_ps(xg + j), d0);
                    d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v1), _mm256_loadu_ps(xg + j + 8), d1);
                }
            }
            // The scale is applied once per group to the finished code sum, not to each code. d0
            // and d1 must start from zero in each group, or earlier groups would be scaled again.
            acc = _mm256_fmadd_ps(_mm256_set1_ps(floatAt<ST>(m.scales(), sbase + g)), _mm256_add_ps(d0, d1), acc);
            bsum += floatAt<ST>(m.biases(), sbase + g) * gsum[g];
        }
        // The bias terms are already plain scalars, so they join only after the eight lanes of acc
        // are summed.
        y[r] = hsum256(acc) + bsum;
    }
}

// Vector form of dequantPortable with the same output layout, including the permuted order for 4
// bits. One fmadd per eight codes computes code * scale + bias.
template <DType ST>
KESTRIN_AVX2 void dequantAvx2(const WeightMatrix& m, int r0, int n, float* out)
{
    const int groups = m.groupsPerRow();
    const int gs = m.groupSize();
    const int wpr = m.wordsPerRow();
    const int cols = m.cols();
    const __m256i mask = _mm256_set1_epi32(15);
    for (int i = 0; i < n; ++i) {
        const int r = r0 + i;
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.words() + size_t(r) * wpr);
        float* o = out + size_t(i) * cols;
        for (int g = 0; g < groups; ++g) {
            const __m256 s = _mm256_set1_ps(floatAt<ST>(m.scales(), size_t(r) * groups + g));
            const __m256 b = _mm256_set1_ps(floatAt<ST>(m.biases(), size_t(r) * groups + g));
            if (m.bits() == 4) {
                for (int c = 0; c < gs / 32; ++c) {
                    const int k = g * (gs / 32) + c;
                    const __m256i v0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k * 16)));
                    const __m256i v1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k * 16 + 8)));
                    _mm256_storeu_ps(o + k * 32, _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v0, mask)), s, b));
                    _mm256_storeu_ps(o + k * 32 + 8, _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v1, mask)), s, b));
                    _mm256_storeu_ps(o + k * 32 + 16, _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v0, 4)), s, b));
                    _mm256_storeu_ps(o + k * 32 + 24, _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v1, 4)), s, b));
                }
            } else {
                for (int j = 0; j < gs; j += 8) {
                    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + g * gs + j)));
                    _mm256_storeu_ps(o + g * gs + j, _mm256_fmadd_ps(_mm256_cvtepi32_ps(v), s, b));
                }
            }
        }
    }
}

// 4 rows x NT tokens of accumulators.
template <int NT>
KESTRIN_AVX2 void microAvx2(const float* w, int k, const float* x, int ldx, float* y, int ldy, int rows)
{
    // Four rows by two tokens use 8 accumulators, 4 weight vectors and 1 input vector: 13 of the
    // 16 registers x86-64 has with AVX2. A third token would need 17 and force spills.
    __m256 acc[4][NT];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < NT; ++j)
            acc[i][j] = _mm256_setzero_ps();
    int p = 0;
    for (; p + 8 <= k; p += 8) {
        const __m256 w0 = _mm256_loadu_ps(w + p);
        const __m256 w1 = _mm256_loadu_ps(w + k + p);
        const __m256 w2 = _mm256_loadu_ps(w + 2 * k + p);
        const __m256 w3 = _mm256_loadu_ps(w + 3 * k + p);
        // The four weight vectors stay loaded while the tokens take turns, so adding a token costs
        // one more input load but no more weight loads.
        for (int j = 0; j < NT; ++j) {
            const __m256 xv = _mm256_loadu_ps(x + size_t(j) * ldx + p);
            acc[0][j] = _mm256_fmadd_ps(w0, xv, acc[0][j]);
            acc[1][j] = _mm256_fmadd_ps(w1, xv, acc[1][j]);
            acc[2][j] = _mm256_fmadd_ps(w2, xv, acc[2][j]);
            acc[3][j] = _mm256_fmadd_ps(w3, xv, acc[3][j]);
        }
    }
    // The vector loop accumulates all four rows whatever rows says; this loop reduces and stores
    // only the first rows of them, so a short last block does not write into neighbouring outputs.
    for (int j = 0; j < NT; ++j)
        for (int i = 0; i < rows; ++i) {
            float s = hsum256(acc[i][j]);
            // p still holds the first column the vector loop did not reach, so this finishes the k
            // % 8 remainder in scalar code.
            for (int q = p; q < k; ++q)
                s += w[size_t(i) * k + q] * x[size_t(j) * ldx + q];
            y[size_t(j) * ldy + i] = s;
        }
}

// Tiles the output into blocks of 4 rows by 2 tokens. The token count is a template argument, so
// an odd last token gets its own instantiation, while a short row block is passed on as nr. Five
// rows and three tokens make four calls: 4x2, 1x2, 4x1 and 1x1.
KESTRIN_AVX2 void gemmAvx2(const float* w, int rows, int k, const float* x, int tokens, int ldx, float* y, int ldy)
{
    for (int t = 0; t < tokens; t += 2) {
        const int nt = std::min(2, tokens - t);
        for (int r = 0; r < rows; r += 4) {
            const int nr = std::min(4, rows - r);
            if (nt == 2)
                microAvx2<2>(w + size_t(r) * k, k, x + size_t(t) * ldx, ldx, y + size_t(t) * ldy + r, ldy, nr);
            else
                microAvx2<1>(w + size_t(r) * k, k, x + size_t(t) * ldx, ldx, y + size_t(t) * ldy + r, ldy, nr);
        }
    }
}

// ---------------------------------------------------------------- AVX-512

template <DType ST>
KESTRIN_AVX512 void matVecAvx512(const WeightMatrix& m, const float* xp, const float* gsum, float* y, int r0, int r1)
{
    // Handles one row at a time for both bit widths. matVec sends 8-bit matrices here directly;
    // 4-bit ones arrive only as the odd row left over by matVec4Avx512.
    const int groups = m.groupsPerRow();
    const int gs = m.groupSize();
    const int wpr = m.wordsPerRow();
    const __m512i mask = _mm512_set1_epi32(15);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.words() + size_t(r) * wpr);
        const size_t sbase = size_t(r) * groups;
        __m512 acc = _mm512_setzero_ps();
        float bsum = 0;
        for (int g = 0; g < groups; ++g) {
            __m512 d0 = _mm512_setzero_ps(), d1 = _mm512_setzero_ps();
            if (m.bits() == 4) {
                for (int c = 0; c < gs / 32; ++c) {
                    const int k = g * (gs / 32) + c;
                    // Sixteen bytes widen to sixteen lanes, so a single load covers a whole
                    // 32-column chunk: low nibbles go to d0 and high nibbles to d1.
                    const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 16)));
                    d0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v, mask)), _mm512_loadu_ps(xp + k * 32), d0);
                    d1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(v, 4)), _mm512_loadu_ps(xp + k * 32 + 16), d1);
                }
            } else {
                const uint8_t* b = w + size_t(g) * gs;
                const float* xg = xp + size_t(g) * gs;
                // Each step consumes 32 codes, so 8-bit group sizes must be multiples of 32 here,
                // stricter than the 16 that the AVX2 loop needs.
                for (int j = 0; j < gs; j += 32) {
                    const __m512i v0 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)));
                    const __m512i v1 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j + 16)));
                    d0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(v0), _mm512_loadu_ps(xg + j), d0);
                    d1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(v1), _mm512_loadu_ps(xg + j + 16), d1);
                }
            }
            acc = _mm512_fmadd_ps(_mm512_set1_ps(floatAt<ST>(m.scales(), sbase + g)), _mm512_add_ps(d0, d1), acc);
            bsum += floatAt<ST>(m.biases(), sbase + g) * gsum[g];
        }
        y[r] = _mm512_reduce_add_ps(acc) + bsum;
    }
}

// 4 bits, two rows at a time: each input vector loaded once serves both, and
// the two independent chains keep the vector units busy.
template <DType ST>
KESTRIN_AVX512 void matVec4Avx512(const WeightMatrix& m, const float* xp, const float* gsum, float* y, int r0, int r1)
{
    const int groups = m.groupsPerRow();
    const int chunks = m.groupSize() / 32;
    // Words are four bytes each, so this is the same row spacing the other kernels get by stepping
    // the word pointer by wordsPerRow().
    const size_t rowBytes = size_t(m.wordsPerRow()) * 4;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m.words());
    const __m512i mask = _mm512_set1_epi32(15);
    int r = r0;
    // Rows are paired from r0, not from an even row: the range 3 to 8 runs as 3 and 4, then 5 and
    // 6, and leaves 7 for the single-row kernel.
    for (; r + 2 <= r1; r += 2) {
        const uint8_t* w0 = base + size_t(r) * rowBytes;
        const uint8_t* w1 = w0 + rowBytes;
        const size_t s0 = size_t(r) * groups;
        const size_t s1 = s0 + groups;
        __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
        float bsum0 = 0, bsum1 = 0;
        for (int g = 0; g < groups; ++g) {
            // The first digit is the row of the pair and the second the nibble half. Four chains
            // advance per chunk, against two in matVecAvx512, which hides more of the fmadd
            // latency.
            __m512 d00 = _mm512_setzero_ps(), d01 = _mm512_setzero_ps();
            __m512 d10 = _mm512_setzero_ps(), d11 = _mm512_setzero_ps();
            _mm_prefetch(reinterpret_cast<const char*>(w0 + size_t(g) * chunks * 16 + KESTRIN_PREFETCH), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(w1 + size_t(g) * chunks * 16 + KESTRIN_PREFETCH), _MM_HINT_T0);
            for (int c = 0; c < chunks; ++c) {
                const int k = g * chunks + c;
                const __m512 xl = _mm512_loadu_ps(xp + k * 32);
                const __m512 xh = _mm512_loadu_ps(xp + k * 32 + 16);
                const __m512i v0 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + k * 16)));
                const __m512i v1 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w1 + k * 16)));
                d00 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v0, mask)), xl, d00);
                d01 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(v0, 4)), xh, d01);
                d10 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v1, mask)), xl, d10);
                d11 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(v1, 4)), xh, d11);
            }
            acc0 = _mm512_fmadd_ps(_mm512_set1_ps(floatAt<ST>(m.scales(), s0 + g)), _mm512_add_ps(d00, d01), acc0);
            acc1 = _mm512_fmadd_ps(_mm512_set1_ps(floatAt<ST>(m.scales(), s1 + g)), _mm512_add_ps(d10, d11), acc1);
            bsum0 += floatAt<ST>(m.biases(), s0 + g) * gsum[g];
            bsum1 += floatAt<ST>(m.biases(), s1 + g) * gsum[g];
        }
        y[r] = _mm512_reduce_add_ps(acc0) + bsum0;
        y[r + 1] = _mm512_reduce_add_ps(acc1) + bsum1;
    }
    // At most one row is left. matVecAvx512 performs the same steps in the same order, and it also
    // writes y by absolute row, so y is passed without an offset.
    if (r < r1)
        matVecAvx512<ST>(m, xp, gsum, y, r, r1);
}

// Sixteen-lane form of dequantPortable, with row r0 at out[0] and 4-bit rows left in permuted
// order. All stores are unaligned, so out needs no special alignment.
template <DType ST>
KESTRIN_AVX512 void dequantAvx512(const WeightMatrix& m, int r0, int n, float* out)
{
    const int groups = m.groupsPerRow();
    const int gs = m.groupSize();
    const int wpr = m.wordsPerRow();
    const int cols = m.cols();
    const __m512i mask = _mm512_set1_epi32(15);
    for (int i = 0; i < n; ++i) {
        const int r = r0 + i;
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.words() + size_t(r) * wpr);
        float* o = out + size_t(i) * cols;
        for (int g = 0; g < groups; ++g) {
            const __m512 s = _mm512_set1_ps(floatAt<ST>(m.scales(), size_t(r) * groups + g));
            const __m512 b = _mm512_set1_ps(floatAt<ST>(m.biases(), size_t(r) * groups + g));
            if (m.bits() == 4) {
                for (int c = 0; c < gs / 32; ++c) {
                    const int k = g * (gs / 32) + c;
                    const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 16)));
                    _mm512_storeu_ps(o + k * 32, _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v, mask)), s, b));
                    _mm512_storeu_ps(o + k * 32 + 16, _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(v, 4)), s, b));
                }
            } else {
                // One vector is converted per step, so a multiple of 16 is enough here, whereas
                // the 8-bit loop of matVecAvx512 needs 32.
                for (int j = 0; j < gs; j += 16) {
                    const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + g * gs + j)));
                    _mm512_storeu_ps(o + g * gs + j, _mm512_fmadd_ps(_mm512_cvtepi32_ps(v), s, b));
                }
            }
        }
    }
}

// Counterpart of microAvx2 with 16 lanes and up to 6 tokens. As there, four rows are accumulated
// and only the first rows of them are stored.
template <int NT>
KESTRIN_AVX512 void microAvx512(const float* w, int k, const float* x, int ldx, float* y, int ldy, int rows)
{
    __m512 acc[4][NT];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < NT; ++j)
            acc[i][j] = _mm512_setzero_ps();
    int p = 0;
    for (; p + 16 <= k; p += 16) {
        const __m512 w0 = _mm512_loadu_ps(w + p);
        const __m512 w1 = _mm512_loadu_ps(w + k + p);
        const __m512 w2 = _mm512_loadu_ps(w + 2 * k + p);
        const __m512 w3 = _mm512_loadu_ps(w + 3 * k + p);
        for (int j = 0; j < NT; ++j) {
            const __m512 xv = _mm512_loadu_ps(x + size_t(j) * ldx + p);
            acc[0][j] = _mm512_fmadd_ps(w0, xv, acc[0][j]);
            acc[1][j] = _mm512_fmadd_ps(w1, xv, acc[1][j]);
            acc[2][j] = _mm512_fmadd_ps(w2, xv, acc[2][j]);
            acc[3][j] = _mm512_fmadd_ps(w3, xv, acc[3][j]);
        }
    }
    for (int j = 0; j < NT; ++j)
        for (int i = 0; i < rows; ++i) {
            float s = _mm512_reduce_add_ps(acc[i][j]);
            // Scalar remainder of up to 15 columns: k = 100 runs six vector steps to column 96 and
            // ends with 4 here.
            for (int q = p; q < k; ++q)
                s += w[size_t(i) * k + q] * x[size_t(j) * ldx + q];
            y[size_t(j) * ldy + i] = s;
        }
}

KESTRIN_AVX512 void gemmAvx512(const float* w, int rows, int k, const float* x, int tokens, int ldx, float* y, int ldy)
{
    // Six tokens by four rows take 24 accumulators, plus 4 weight vectors and 1 input vector: 29
    // of the 32 AVX-512 registers. Seven tokens would need 33.
    constexpr int NT = 6;
    for (int t = 0; t < tokens; t += NT) {
        const int nt = std::min(NT, tokens - t);
        for (int r = 0; r < rows; r += 4) {
            const int nr = std::min(4, rows - r);
            const float* wr = w + size_t(r) * k;
            const float* xt = x + size_t(t) * ldx;
            float* yt = y + size_t(t) * ldy + r;
            // The run-time count has to be mapped to a template argument. nt lies between 1 and 6
            // inside the loop, so default stands for exactly 1. Raising NT needs a new case here,
            // or the larger counts would compute one token only.
            switch (nt) {
            case 6: microAvx512<6>(wr, k, xt, ldx, yt, ldy, nr); break;
            case 5: microAvx512<5>(wr, k, xt, ldx, yt, ldy, nr); break;
            case 4: microAvx512<4>(wr, k, xt, ldx, yt, ldy, nr); break;
            case 3: microAvx512<3>(wr, k, xt, ldx, yt, ldy, nr); break;
            case 2: microAvx512<2>(wr, k, xt, ldx, yt, ldy, nr); break;
            default: microAvx512<1>(wr, k, xt, ldx, yt, ldy, nr); break;
            }
        }
    }
}

// Several query heads that share one key/value head read each cached row
// once. G heads, rows of 16 * C halves.
template <int G, int C>
KESTRIN_AVX512 void scaledDotsGroupFixed(const float* q, const uint16_t* rows, int count, size_t stride, float scale, float* out)
{
    // q holds the G query vectors back to back, 16 * C floats each. stride counts 16-bit elements
    // between rows, not bytes, and may exceed the row length.
    for (int p = 0; p < count; ++p) {
        const uint16_t* row = rows + size_t(p) * stride;
        __m512 acc[G];
        for (int g = 0; g < G; ++g)
            acc[g] = _mm512_setzero_ps();
        for (int c = 0; c < C; ++c) {
            // Converting the half floats once per row segment and reusing the result for all G
            // heads is the saving over scoring each head separately.
            const __m512 k = loadHalves(row + 16 * c);
            for (int g = 0; g < G; ++g)
                acc[g] = _mm512_fmadd_ps(_mm512_loadu_ps(q + size_t(g) * 16 * C + 16 * c), k, acc[g]);
        }
        // Scores are grouped by head: with count = 10, head 1 and row 3 go to out[13].
        // weightedRowsGroup reads its weights in this same layout.
        for (int g = 0; g < G; ++g)
            out[size_t(g) * count + p] = _mm512_reduce_add_ps(acc[g]) * scale;
    }
}

// Computes, per head, the sum of rows weighted by weights[g * count + p] * weightScales[g]. The
// sums are built in registers and stored once at the end, so out is overwritten, and count = 0
// leaves it all zero.
template <int G, int C>
KESTRIN_AVX512 void weightedRowsGroupFixed(const float* weights, const float* weightScales, const uint16_t* rows, int count,
                                           size_t stride, float* out)
{
    // The largest shape, 3 heads by 8 vectors, needs 24 accumulators, 3 weights and 1 row vector:
    // 28 of 32 registers. Four heads of that width would need 32 for the accumulators alone.
    __m512 acc[G][C];
    for (int g = 0; g < G; ++g)
        for (int c = 0; c < C; ++c)
            acc[g][c] = _mm512_setzero_ps();
    for (int p = 0; p < count; ++p) {
        const uint16_t* row = rows + size_t(p) * stride;
        __m512 w[G];
        for (int g = 0; g < G; ++g)
            w[g] = _mm512_set1_ps(weights[size_t(g) * count + p] * weightScales[g]);
        for (int c = 0; c < C; ++c) {
            const __m512 v = loadHalves(row + 16 * c);
            for (int g = 0; g < G; ++g)
                acc[g][c] = _mm512_fmadd_ps(w[g], v, acc[g][c]);
        }
    }
    for (int g = 0; g < G; ++g)
        for (int c = 0; c < C; ++c)
            _mm512_storeu_ps(out + size_t(g) * 16 * C + 16 * c, acc[g][c]);
}

// Calls f.template operator()<G, C>() for 1 to 3 heads and rows of 64 or
// 128 values; returns false for other shapes.
template <class F>
bool withGroupShape(int heads, int n, F&& f)
{
    // Turns the run-time shape into template arguments. C counts 16-lane vectors, so 64 values
    // give C = 4 and 128 give C = 8.
    const auto rows = [&]<int G>() {
        if (n == 64)
            return f.template operator()<G, 4>(), true;
        if (n == 128)
            return f.template operator()<G, 8>(), true;
        // f has not been called at this point, so a false result means no output was written and
        // the caller must do the work itself.
        return false;
    };
    switch (heads) {
    case 1: return rows.template operator()<1>();
    case 2: return rows.template operator()<2>();
    case 3: return rows.template operator()<3>();
    default: return false;
    }
}

#endif

} // namespace

// Splits each block of 32 inputs into its even columns, then its odd ones, matching the low and
// high nibbles of the packed bytes: x[0], x[2], x[4] go to out[0], out[1], out[2], and x[1] goes
// to out[16]. The buffers must not overlap, since out[16] is written before x[16] is read.
void permuteFor4Bit(const float* x, int cols, float* out)
{
    // Only full blocks are copied. With cols = 40, out[32] to out[39] are left untouched.
    for (int c = 0; c + 32 <= cols; c += 32)
        for (int j = 0; j < 16; ++j) {
            out[c + j] = x[c + 2 * j];
            out[c + 16 + j] = x[c + 2 * j + 1];
        }
}

// Computes y[r] for rows r0 up to but not including r1. The caller prepares xp, permuted for 4
// bits and plain for 8, and gsum with one input sum per group.
void matVec(const WeightMatrix& m, const float* xp, const float* gsum, float* y, int r0, int r1)
{
    const Level level = activeLevel();
    // The scale type is resolved once per call, so floatAt<ST> inside the kernels needs no
    // run-time type test.
    withScaleType(m.scaleType(), [&]<DType ST>() {
#ifdef KESTRIN_X86
        // The comparison relies on the order of Level: any value placed at or above Avx512 will
        // run AVX-512 code. The AVX2 levels are matched by name, and anything else falls through
        // to the portable kernel.
        if (level >= Level::Avx512)
            return m.bits() == 4 ? matVec4Avx512<ST>(m, xp, gsum, y, r0, r1) : matVecAvx512<ST>(m, xp, gsum, y, r0, r1);
        if (level == Level::Avx2 || level == Level::AvxVnni)
            return matVecAvx2<ST>(m, xp, gsum, y, r0, r1);
#endif
        (void)level;
        matVecPortable<ST>(m, xp, gsum, y, r0, r1);
    });
}

// Level and scale type are chosen as in matVec, but the third argument is a row count, not an end
// row, and output starts at out[0].
void dequantizeRows(const WeightMatrix& m, int r0, int n, float* out)
{
    const Level level = activeLevel();
    withScaleType(m.scaleType(), [&]<DType ST>() {
#ifdef KESTRIN_X86
        if (level >= Level::Avx512)
            return dequantAvx512<ST>(m, r0, n, out);
        if (level == Level::Avx2 || level == Level::AvxVnni)
            return dequantAvx2<ST>(m, r0, n, out);
#endif
        (void)level;
        dequantPortable<ST>(m, r0, n, out);
    });
}

// The VNNI levels share the plain AVX2 and AVX-512 kernels, because this product is entirely in
// floats and has no use for integer dot instructions.
void gemmBlock(const float* w, int rows, int k, const float* x, int tokens, int ldx, float* y, int ldy)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return gemmAvx512(w, rows, k, x, tokens, ldx, y, ldy);
    case Level::Avx2:
    case Level::AvxVnni: return gemmAvx2(w, rows, k, x, tokens, ldx, y, ldy);
    default: break;
    }
#endif
    gemmPortable(w, rows, k, x, tokens, ldx, y, ldy);
}

// Scores count rows against every head, writing out[g * count + p]. The fixed kernels cover 1 to 3
// heads with n of 64 or 128; other shapes, and levels below AVX-512, take the generic loop.
void scaledDotsGroup(const float* q, int heads, const uint16_t* rows, int count, size_t stride, int n, float scale, float* out)
{
#ifdef KESTRIN_X86
    if (activeLevel() >= Level::Avx512
        && withGroupShape(heads, n, [&]<int G, int C>() { scaledDotsGroupFixed<G, C>(q, rows, count, stride, scale, out); }))
        return;
#endif
    // The scratch row is kept per thread, so concurrent calls do not share it and repeated calls
    // reuse its memory. Each row is unpacked once, before the loop over heads.
    thread_local std::vector<float> row;
    row.resize(size_t(n));
    for (int p = 0; p < count; ++p) {
        fromHalf(rows + size_t(p) * stride, n, row.data());
        for (int g = 0; g < heads; ++g)
            out[size_t(g) * count + p] = dot(q + size_t(g) * n, row.data(), n) * scale;
    }
}

// Companion of scaledDotsGroup with the same shape dispatch: it blends rows into one vector of n
// floats per head, packed back to back in out.
void weightedRowsGroup(const float* weights, const float* weightScales, int heads, const uint16_t* rows, int count, size_t stride,
                       int n, float* out)
{
#ifdef KESTRIN_X86
    if (activeLevel() >= Level::Avx512
        && withGroupShape(heads, n,
                          [&]<int G, int C>() { weightedRowsGroupFixed<G, C>(weights, weightScales, rows, count, stride, out); }))
        return;
#endif
    // axpy adds to its target, so the output has to be cleared first. This also makes the generic
    // path overwrite out as the fixed kernels do, including when count is 0.
    std::fill(out, out + size_t(heads) * n, 0.0f);
    thread_local std::vector<float> row;
    row.resize(size_t(n));
    for (int p = 0; p < count; ++p) {
        fromHalf(rows + size_t(p) * stride, n, row.data());
        for (int g = 0; g < heads; ++g)
            axpy(out + size_t(g) * n, weights[size_t(g) * count + p] * weightScales[g], row.data(), n);
    }
}

} // namespace kestrin::engine::kernels
