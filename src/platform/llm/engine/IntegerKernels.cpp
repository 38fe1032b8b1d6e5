// Products of 4-bit weights with an input quantized to 8 bits per block of
// 64 values, in integer arithmetic.
//
// A block of weights is 32 bytes; byte j holds value 2j in its low nibble and
// 2j + 1 in its high one. The input block is stored as its 32 even values,
// then its 32 odd ones, so the low nibbles (masked) and the high ones
// (shifted, masked) meet their partners byte for byte and no kernel has to
// interleave nibbles. Nibbles are unsigned and the input signed: exactly the
// operands of vpmaddubsw and vpdpbusd.
//
// Per row and block the integer sum is exact; it is scaled by the weight
// group's scale times the input block's scale, and the bias term is the
// group's bias times the exact float sum of the input over the group (the
// bias multiplies every value alike, so it needs no integer product).
#include "platform/llm/engine/Kernels.h"

#include "platform/compute/CpuTargets.h"
#include "platform/compute/Half.h"
#include "platform/llm/engine/WeightMatrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// GCC 12 reports the intrinsics' own placeholder operands as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kestrin::engine::kernels {
namespace {

constexpr int kBlock = kInt8Block;

std::atomic<bool>& integerSwitch()
{
    static std::atomic<bool> on{true};
    return on;
}

// One row of a product: its packed weights, its scales and biases (from the
// row's first group) and where its results go (token t at y[t * ldy]).
struct RowRef {
    const uint8_t* w;
    const void* scales;
    const void* biases;
    float* y;
};

struct Shape {
    int cols;
    int blocks;
    int groups;
    int blocksPerGroup;
};

Shape shapeOf(const WeightMatrix& m)
{
    return {m.cols(), m.cols() / kBlock, m.groupsPerRow(), m.groupSize() / kBlock};
}

RowRef rowOf(const WeightMatrix& m, int r, float* y)
{
    const size_t first = size_t(r) * m.groupsPerRow();
    const size_t scaleBytes = dtypeSize(m.scaleType());
    return {reinterpret_cast<const uint8_t*>(m.words()) + size_t(r) * m.wordsPerRow() * 4,
            static_cast<const char*>(m.scales()) + first * scaleBytes, static_cast<const char*>(m.biases()) + first * scaleBytes,
            y + r};
}

// Per row, every block's weight scale, times the input's block scale when
// the product has one token (so the inner loop saves a multiplication; the
// product is the same float either way).
template <DType ST>
void blockFactorsPortable(const RowRef& row, const Shape& s, const float* xs, float* out)
{
    for (int b = 0; b < s.blocks; ++b) {
        const float w = floatAt<ST>(row.scales, size_t(b / s.blocksPerGroup));
        out[b] = xs ? w * xs[b] : w;
    }
}

template <DType ST>
float biasTermPortable(const RowRef& row, const Shape& s, const float* gsum)
{
    float total = 0;
    for (int g = 0; g < s.groups; ++g)
        total += floatAt<ST>(row.biases, size_t(g)) * gsum[g];
    return total;
}

// ---------------------------------------------------------------- portable

template <DType ST, int R, int T>
void tilePortable(const RowRef* rows, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, int ldy, float* factors)
{
    for (int i = 0; i < R; ++i)
        blockFactorsPortable<ST>(rows[i], s, T == 1 ? xs : nullptr, factors + size_t(i) * s.blocks);
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t) {
            const int8_t* x = xq + size_t(t) * s.cols;
            float acc = 0;
            for (int b = 0; b < s.blocks; ++b) {
                const uint8_t* w = rows[i].w + size_t(b) * 32;
                const int8_t* xb = x + size_t(b) * kBlock;
                int32_t dot = 0;
                for (int j = 0; j < 32; ++j)
                    dot += int32_t(w[j] & 15) * xb[j] + int32_t(w[j] >> 4) * xb[32 + j];
                const float f = factors[size_t(i) * s.blocks + b];
                acc += float(dot) * (T == 1 ? f : f * xs[size_t(t) * s.blocks + b]);
            }
            rows[i].y[size_t(t) * ldy] = acc + biasTermPortable<ST>(rows[i], s, gsum + size_t(t) * s.groups);
        }
}

void quantizePortable(const float* x, int cols, int groupSize, int8_t* out, float* scales, float* sums)
{
    for (int g = 0; g < cols / groupSize; ++g) {
        float sum = 0;
        for (int i = 0; i < groupSize; ++i)
            sum += x[size_t(g) * groupSize + i];
        sums[g] = sum;
    }
    for (int b = 0; b < cols / kBlock; ++b) {
        const float* xb = x + size_t(b) * kBlock;
        float maxAbs = 0;
        for (int i = 0; i < kBlock; ++i)
            maxAbs = std::max(maxAbs, std::fabs(xb[i]));
        const float inv = maxAbs > 0 ? 127.0f / maxAbs : 0.0f;
        scales[b] = maxAbs / 127.0f;
        int8_t* o = out + size_t(b) * kBlock;
        for (int j = 0; j < 32; ++j) {
            o[j] = int8_t(std::lrint(xb[2 * j] * inv));
            o[32 + j] = int8_t(std::lrint(xb[2 * j + 1] * inv));
        }
    }
}

#ifdef KESTRIN_X86
// The integer forms with and without the VNNI dot products are compiled for
// the VNNI instruction set alike (a function's target cannot follow a
// template argument); the forms without it use none of its instructions.
#define KESTRIN_INT8_256 __attribute__((target("avx2,fma,f16c,avxvnni")))
#define KESTRIN_INT8_512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,avx2,fma,f16c")))

// How far ahead of a single-token product the weights are requested, into
// the second-level cache: one core alone does not keep enough loads in
// flight to stream from memory.
constexpr int kPrefetch = 8192;

template <DType ST>
KESTRIN_INT8_256 inline __m256 load8(const void* p, size_t i)
{
    if constexpr (ST == DType::BF16)
        return _mm256_castsi256_ps(_mm256_slli_epi32(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i))), 16));
    else if constexpr (ST == DType::F16)
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i)));
    else
        return _mm256_loadu_ps(static_cast<const float*>(p) + i);
}

// A row's scales and biases are streams of their own beside its weights. In
// a single-token product a tile reads them from four rows at once, and the
// processor's prefetcher, which follows the weights, leaves them to miss:
// they took a sixth of a decode step for a ninth of its bytes. They are
// asked for a few tiles ahead, as the weights are.
constexpr size_t kFactorPrefetch = 1024;

template <DType ST>
inline void prefetchFactors(const RowRef& row, const Shape& s)
{
    const size_t span = size_t(s.groups) * (ST == DType::F32 ? 4 : 2);
    const char* sc = static_cast<const char*>(row.scales) + kFactorPrefetch;
    const char* bi = static_cast<const char*>(row.biases) + kFactorPrefetch;
    for (size_t o = 0; o < span; o += 64) {
        _mm_prefetch(sc + o, _MM_HINT_T1);
        _mm_prefetch(bi + o, _MM_HINT_T1);
    }
    _mm_prefetch(sc + span - 1, _MM_HINT_T1);
    _mm_prefetch(bi + span - 1, _MM_HINT_T1);
}

template <DType ST>
KESTRIN_INT8_256 void blockFactorsVector(const RowRef& row, const Shape& s, const float* xs, float* out)
{
    if (s.blocksPerGroup != 1)
        return blockFactorsPortable<ST>(row, s, xs, out);
    int b = 0;
    for (; b + 8 <= s.blocks; b += 8) {
        const __m256 w = load8<ST>(row.scales, size_t(b));
        _mm256_storeu_ps(out + b, xs ? _mm256_mul_ps(w, _mm256_loadu_ps(xs + b)) : w);
    }
    for (; b < s.blocks; ++b) {
        const float w = floatAt<ST>(row.scales, size_t(b));
        out[b] = xs ? w * xs[b] : w;
    }
}

template <DType ST>
KESTRIN_INT8_256 float biasTermVector(const RowRef& row, const Shape& s, const float* gsum)
{
    __m256 acc = _mm256_setzero_ps();
    int g = 0;
    for (; g + 8 <= s.groups; g += 8)
        acc = _mm256_fmadd_ps(load8<ST>(row.biases, size_t(g)), _mm256_loadu_ps(gsum + g), acc);
    float total = hsum256(acc);
    for (; g < s.groups; ++g)
        total += floatAt<ST>(row.biases, size_t(g)) * gsum[g];
    return total;
}

template <bool VNNI>
KESTRIN_INT8_256 inline __m256i dot256(__m256i lo, __m256i xe, __m256i hi, __m256i xo)
{
    if constexpr (VNNI) {
        return _mm256_dpbusd_avx_epi32(_mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), lo, xe), hi, xo);
    } else {
        // Two products of a nibble (at most 15) and an input (at most 127 in
        // magnitude) per 16-bit lane, two such lanes added: at most 7620, far
        // from saturating.
        const __m256i p = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo));
        return _mm256_madd_epi16(p, _mm256_set1_epi16(1));
    }
}

// R rows by T tokens, a block at a time.
template <DType ST, int R, int T, bool VNNI>
KESTRIN_INT8_256 void tile256(const RowRef* rows, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, int ldy,
                              float* factors)
{
    for (int i = 0; i < R; ++i) {
        if constexpr (T == 1)
            prefetchFactors<ST>(rows[i], s);
        blockFactorsVector<ST>(rows[i], s, T == 1 ? xs : nullptr, factors + size_t(i) * s.blocks);
    }
    const __m256i nibble = _mm256_set1_epi8(15);
    __m256 acc[R][T];
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            acc[i][t] = _mm256_setzero_ps();
    for (int b = 0; b < s.blocks; ++b) {
        __m256i xe[T], xo[T];
        for (int t = 0; t < T; ++t) {
            const int8_t* x = xq + size_t(t) * s.cols + size_t(b) * kBlock;
            xe[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
            xo[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
        }
        for (int i = 0; i < R; ++i) {
            const uint8_t* w = rows[i].w + size_t(b) * 32;
            if constexpr (T == 1)
                _mm_prefetch(reinterpret_cast<const char*>(w + kPrefetch), _MM_HINT_T1);
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            const __m256 f = _mm256_set1_ps(factors[size_t(i) * s.blocks + b]);
            for (int t = 0; t < T; ++t) {
                const __m256 scale = T == 1 ? f : _mm256_mul_ps(f, _mm256_set1_ps(xs[size_t(t) * s.blocks + b]));
                acc[i][t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot256<VNNI>(lo, xe[t], hi, xo[t])), scale, acc[i][t]);
            }
        }
    }
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            rows[i].y[size_t(t) * ldy] = hsum256(acc[i][t]) + biasTermVector<ST>(rows[i], s, gsum + size_t(t) * s.groups);
}

template <bool VNNI>
KESTRIN_INT8_512 inline __m512i dot512(__m512i lo, __m512i xe, __m512i hi, __m512i xo)
{
    if constexpr (VNNI) {
        return _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, xe), hi, xo);
    } else {
        const __m512i p = _mm512_add_epi16(_mm512_maddubs_epi16(lo, xe), _mm512_maddubs_epi16(hi, xo));
        return _mm512_madd_epi16(p, _mm512_set1_epi16(1));
    }
}

template <bool VNNI>
KESTRIN_INT8_512 inline __m512i dot512One(__m512i w, __m512i x)
{
    if constexpr (VNNI)
        return _mm512_dpbusd_epi32(_mm512_setzero_si512(), w, x);
    else
        return _mm512_madd_epi16(_mm512_maddubs_epi16(w, x), _mm512_set1_epi16(1));
}

template <DType ST>
KESTRIN_INT8_512 inline __m512 load16(const void* p, size_t i)
{
    if constexpr (ST == DType::BF16)
        return _mm512_castsi512_ps(_mm512_slli_epi32(
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(p) + i))), 16));
    else if constexpr (ST == DType::F16)
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(p) + i)));
    else
        return _mm512_loadu_ps(static_cast<const float*>(p) + i);
}

template <DType ST>
KESTRIN_INT8_512 void blockFactors512(const RowRef& row, const Shape& s, const float* xs, float* out)
{
    if (s.blocksPerGroup != 1)
        return blockFactorsPortable<ST>(row, s, xs, out);
    int b = 0;
    for (; b + 16 <= s.blocks; b += 16) {
        const __m512 w = load16<ST>(row.scales, size_t(b));
        _mm512_storeu_ps(out + b, xs ? _mm512_mul_ps(w, _mm512_loadu_ps(xs + b)) : w);
    }
    for (; b < s.blocks; ++b) {
        const float w = floatAt<ST>(row.scales, size_t(b));
        out[b] = xs ? w * xs[b] : w;
    }
}

// Two floats spread over the halves of a vector: lanes 0-7 take p[0],
// lanes 8-15 p[1].
KESTRIN_INT8_512 inline __m512 pairOf(const float* p)
{
    const __m512i halves = _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm512_permutexvar_ps(halves, _mm512_castps128_ps512(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
}

// R rows by T tokens, two blocks at a time: the 64 weight bytes of blocks b
// and b + 1 give the low nibbles of both (lanes 0-7 block b, 8-15 block
// b + 1) and the high ones; the input's halves are regrouped to match, once
// per token for all R rows.
template <DType ST, int R, int T, bool VNNI>
KESTRIN_INT8_512 void tile512(const RowRef* rows, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, int ldy,
                              float* factors)
{
    for (int i = 0; i < R; ++i) {
        if constexpr (T == 1)
            prefetchFactors<ST>(rows[i], s);
        blockFactors512<ST>(rows[i], s, T == 1 ? xs : nullptr, factors + size_t(i) * s.blocks);
    }
    const __m512i nibble = _mm512_set1_epi8(15);
    __m512 acc[R][T];
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            acc[i][t] = _mm512_setzero_ps();
    int b = 0;
    for (; b + 2 <= s.blocks; b += 2) {
        __m512i xe[T], xo[T];
        __m512 xsPair[T];
        for (int t = 0; t < T; ++t) {
            const int8_t* x = xq + size_t(t) * s.cols + size_t(b) * kBlock;
            const __m512i x0 = _mm512_loadu_si512(x);
            const __m512i x1 = _mm512_loadu_si512(x + kBlock);
            xe[t] = _mm512_shuffle_i64x2(x0, x1, 0x44);
            xo[t] = _mm512_shuffle_i64x2(x0, x1, 0xEE);
            if constexpr (T > 1)
                xsPair[t] = pairOf(xs + size_t(t) * s.blocks + b);
        }
        for (int i = 0; i < R; ++i) {
            const uint8_t* w = rows[i].w + size_t(b) * 32;
            if constexpr (T == 1)
                _mm_prefetch(reinterpret_cast<const char*>(w + kPrefetch), _MM_HINT_T1);
            const __m512i v = _mm512_loadu_si512(w);
            const __m512i lo = _mm512_and_si512(v, nibble);
            const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
            const __m512 f = pairOf(factors + size_t(i) * s.blocks + b);
            for (int t = 0; t < T; ++t) {
                const __m512 scale = T == 1 ? f : _mm512_mul_ps(f, xsPair[t]);
                acc[i][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot512<VNNI>(lo, xe[t], hi, xo[t])), scale, acc[i][t]);
            }
        }
    }
    if (b < s.blocks) {
        // An odd last block: its low nibbles in the lower half of a vector,
        // its high ones in the upper half, against the input block as stored.
        __m512i x[T];
        for (int t = 0; t < T; ++t)
            x[t] = _mm512_loadu_si512(xq + size_t(t) * s.cols + size_t(b) * kBlock);
        for (int i = 0; i < R; ++i) {
            const __m256i half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i].w + size_t(b) * 32));
            const __m512i v = _mm512_and_si512(_mm512_inserti64x4(_mm512_castsi256_si512(half), _mm256_srli_epi16(half, 4), 1), nibble);
            const float f = factors[size_t(i) * s.blocks + b];
            for (int t = 0; t < T; ++t) {
                const __m512 scale = _mm512_set1_ps(T == 1 ? f : f * xs[size_t(t) * s.blocks + b]);
                acc[i][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot512One<VNNI>(v, x[t])), scale, acc[i][t]);
            }
        }
    }
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t)
            rows[i].y[size_t(t) * ldy] = _mm512_reduce_add_ps(acc[i][t]) + biasTermVector<ST>(rows[i], s, gsum + size_t(t) * s.groups);
}

KESTRIN_INT8_512 void quantizeAvx512(const float* x, int cols, int groupSize, int8_t* out, float* scales, float* sums)
{
    for (int g = 0; g < cols / groupSize; ++g) {
        __m512 sum = _mm512_setzero_ps();
        for (int i = 0; i < groupSize; i += 16)
            sum = _mm512_add_ps(sum, _mm512_loadu_ps(x + size_t(g) * groupSize + i));
        sums[g] = _mm512_reduce_add_ps(sum);
    }
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    for (int b = 0; b < cols / kBlock; ++b) {
        const float* xb = x + size_t(b) * kBlock;
        const __m512 a0 = _mm512_loadu_ps(xb), a1 = _mm512_loadu_ps(xb + 16);
        const __m512 a2 = _mm512_loadu_ps(xb + 32), a3 = _mm512_loadu_ps(xb + 48);
        const __m512 m = _mm512_max_ps(_mm512_max_ps(_mm512_abs_ps(a0), _mm512_abs_ps(a1)), _mm512_max_ps(_mm512_abs_ps(a2), _mm512_abs_ps(a3)));
        const float maxAbs = _mm512_reduce_max_ps(m);
        scales[b] = maxAbs / 127.0f;
        const __m512 inv = _mm512_set1_ps(maxAbs > 0 ? 127.0f / maxAbs : 0.0f);
        const __m512i v0 = _mm512_cvtps_epi32(_mm512_mul_ps(a0, inv));
        const __m512i v1 = _mm512_cvtps_epi32(_mm512_mul_ps(a1, inv));
        const __m512i v2 = _mm512_cvtps_epi32(_mm512_mul_ps(a2, inv));
        const __m512i v3 = _mm512_cvtps_epi32(_mm512_mul_ps(a3, inv));
        int8_t* o = out + size_t(b) * kBlock;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(v0, even, v1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(v2, even, v3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(v0, odd, v1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(v2, odd, v3)));
    }
}

// ---------------------------------------------------------------- panels
//
// Many tokens against the same rows: the tiles above pay a conversion, a
// scaling and an addition in floating point for every two integer dot
// products, as each vector lane holds part of one row's block. A panel of 16
// rows, copied once per product into lane order (lane r holds row r's four
// weight bytes, the input's four bytes broadcast to every lane), takes sixteen
// integer dot products per block and token before its one float scaling, and
// the bias term becomes one multiply-add per group for all sixteen rows.
// The copy is read again from the cache for every group of tokens, so the
// weights still come from memory once.
constexpr int kPanelRows = 16;
constexpr int kPanelTokens = 8;

struct Panel {
    const uint8_t* w; // per block: 8 vectors, vector k holding dword k of each row's 32 bytes
    const float* scales; // per block: the 16 rows' weight scales
    const float* biases; // per group: the 16 rows' biases
};

// The panel's scales (per block) and biases (per group), a value at a time.
template <DType ST>
void packFactors(const WeightMatrix& m, const Shape& s, int r, int n, float* scales, float* biases)
{
    const size_t first = size_t(r) * s.groups;
    for (int i = 0; i < kPanelRows; ++i)
        for (int g = 0; g < s.groups; ++g) {
            const float sc = i < n ? floatAt<ST>(m.scales(), first + size_t(i) * s.groups + g) : 0.0f;
            biases[size_t(g) * kPanelRows + i] = i < n ? floatAt<ST>(m.biases(), first + size_t(i) * s.groups + g) : 0.0f;
            for (int k = 0; k < s.blocksPerGroup; ++k)
                scales[(size_t(g) * s.blocksPerGroup + k) * kPanelRows + i] = sc;
        }
}

// Group g's scale or bias of the rows (`rowStep` bytes apart) from the one
// at index `first`; lanes outside `valid` are zero.
template <DType ST>
KESTRIN_INT8_512 inline __m512 panelColumn(const void* values, size_t first, __m512i rowStep, __mmask16 valid, int g)
{
    const char* base = static_cast<const char*>(values) + first * dtypeSize(ST);
    if constexpr (ST == DType::F32) {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), valid, rowStep, base + size_t(g) * 4, 1);
    } else {
        // 32-bit reads that end at the wanted half (or, for group 0, start
        // at it), so no read passes the end of a row.
        const bool low = g == 0;
        const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, rowStep, base + (low ? 0 : size_t(g) * 2 - 2), 1);
        const __m512i halves = low ? _mm512_and_si512(words, _mm512_set1_epi32(0xFFFF)) : _mm512_srli_epi32(words, 16);
        if constexpr (ST == DType::BF16)
            return _mm512_castsi512_ps(_mm512_slli_epi32(halves, 16));
        else
            return _mm512_cvtph_ps(_mm512_cvtepi32_epi16(halves));
    }
}

// Rows [r, r + n) (n <= 16) into lane order; lanes past n repeat row r with
// scale and bias zero, so they compute zeros that are never stored.
template <DType ST>
KESTRIN_INT8_512 void packPanel(const WeightMatrix& m, const Shape& s, int r, int n, uint8_t* w, float* scales, float* biases)
{
    const size_t rowBytes = size_t(m.wordsPerRow()) * 4;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m.words());
    const uint8_t* row[kPanelRows];
    for (int i = 0; i < kPanelRows; ++i)
        row[i] = base + size_t(r + (i < n ? i : 0)) * rowBytes;
    const __m512i lowPairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i highPairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    // The sixteen rows are sixteen streams through memory, more than the
    // processor's own prefetch follows: each is requested a few lines ahead.
    constexpr int kAhead = 16; // blocks, half a kilobyte per row
    for (int b = 0; b < s.blocks; ++b) {
        if (b % 2 == 0 && b + kAhead < s.blocks)
            for (int j = 0; j < kPanelRows; ++j)
                _mm_prefetch(reinterpret_cast<const char*>(row[j] + size_t(b + kAhead) * 32), _MM_HINT_T0);
        // Vector j: row j in its lower half, row j + 8 in its upper half;
        // an 8 x 8 transpose of 32-bit words within each half then gives
        // vector k = word k of rows 0-7, then of rows 8-15.
        __m512i a[8];
        for (int j = 0; j < 8; ++j)
            a[j] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[j] + size_t(b) * 32))),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[j + 8] + size_t(b) * 32)), 1);
        __m512i t[8], u[8];
        for (int j = 0; j < 8; j += 2) {
            t[j] = _mm512_unpacklo_epi32(a[j], a[j + 1]);
            t[j + 1] = _mm512_unpackhi_epi32(a[j], a[j + 1]);
        }
        for (int j = 0; j < 8; j += 4) {
            u[j] = _mm512_unpacklo_epi64(t[j], t[j + 2]);
            u[j + 1] = _mm512_unpackhi_epi64(t[j], t[j + 2]);
            u[j + 2] = _mm512_unpacklo_epi64(t[j + 1], t[j + 3]);
            u[j + 3] = _mm512_unpackhi_epi64(t[j + 1], t[j + 3]);
        }
        uint8_t* out = w + size_t(b) * 8 * 64;
        for (int k = 0; k < 4; ++k) {
            _mm512_storeu_si512(out + size_t(k) * 64, _mm512_permutex2var_epi64(u[k], lowPairs, u[k + 4]));
            _mm512_storeu_si512(out + size_t(k + 4) * 64, _mm512_permutex2var_epi64(u[k], highPairs, u[k + 4]));
        }
    }
    // Scales and biases a group at a time for all sixteen rows, gathered;
    // a row of one 16-bit group has no neighbour to read the pair with.
    if (ST != DType::F32 && s.groups == 1)
        return packFactors<ST>(m, s, r, n, scales, biases);
    const size_t first = size_t(r) * s.groups;
    const __mmask16 valid = __mmask16((1u << n) - 1);
    const __m512i rowStep = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                               _mm512_set1_epi32(s.groups * int(dtypeSize(ST))));
    for (int g = 0; g < s.groups; ++g) {
        const __m512 sc = panelColumn<ST>(m.scales(), first, rowStep, valid, g);
        _mm512_storeu_ps(biases + size_t(g) * kPanelRows, panelColumn<ST>(m.biases(), first, rowStep, valid, g));
        for (int k = 0; k < s.blocksPerGroup; ++k)
            _mm512_storeu_ps(scales + (size_t(g) * s.blocksPerGroup + k) * kPanelRows, sc);
    }
}

KESTRIN_INT8_512 inline __m512i broadcastWord(const int8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm512_set1_epi32(v);
}

// The panel's 16 rows by T tokens; y + t * ldy receives token t's rows,
// the lanes of `store` only.
// `ahead`, when set, is the packed weights of the panel to come (as many
// bytes as this one's): requested a block's share at a time, so they arrive
// while this panel computes.
template <int T, bool VNNI>
KESTRIN_INT8_512 void panelTile512(const Panel& p, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, float* y,
                                   int ldy, __mmask16 store, const char* ahead)
{
    const __m512i nibble = _mm512_set1_epi8(15);
    __m512 acc[T];
    for (int t = 0; t < T; ++t)
        acc[t] = _mm512_setzero_ps();
    for (int b = 0; b < s.blocks; ++b) {
        const uint8_t* w = p.w + size_t(b) * 8 * 64;
        const int8_t* x = xq + size_t(b) * kBlock;
        if (ahead)
            for (int line = 0; line < 8; ++line)
                _mm_prefetch(ahead + size_t(b) * 8 * 64 + size_t(line) * 64, _MM_HINT_T0);
        __m512i dot[T];
        for (int t = 0; t < T; ++t)
            dot[t] = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m512i v = _mm512_loadu_si512(w + size_t(k) * 64);
            const __m512i lo = _mm512_and_si512(v, nibble);
            const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
            if constexpr (VNNI) {
                for (int t = 0; t < T; ++t)
                    dot[t] = _mm512_dpbusd_epi32(dot[t], lo, broadcastWord(x + size_t(t) * s.cols + 4 * k));
                for (int t = 0; t < T; ++t)
                    dot[t] = _mm512_dpbusd_epi32(dot[t], hi, broadcastWord(x + size_t(t) * s.cols + 32 + 4 * k));
            } else {
                // The low and high nibbles' 16-bit sums added before widening:
                // four products of at most 15 * 127, far from saturating.
                for (int t = 0; t < T; ++t) {
                    const __m512i pairs = _mm512_add_epi16(_mm512_maddubs_epi16(lo, broadcastWord(x + size_t(t) * s.cols + 4 * k)),
                                                           _mm512_maddubs_epi16(hi, broadcastWord(x + size_t(t) * s.cols + 32 + 4 * k)));
                    dot[t] = _mm512_add_epi32(dot[t], _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
                }
            }
        }
        const __m512 scale = _mm512_loadu_ps(p.scales + size_t(b) * kPanelRows);
        for (int t = 0; t < T; ++t)
            acc[t] = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(dot[t]), _mm512_set1_ps(xs[size_t(t) * s.blocks + b])), scale, acc[t]);
    }
    for (int g = 0; g < s.groups; ++g) {
        const __m512 bias = _mm512_loadu_ps(p.biases + size_t(g) * kPanelRows);
        for (int t = 0; t < T; ++t)
            acc[t] = _mm512_fmadd_ps(bias, _mm512_set1_ps(gsum[size_t(t) * s.groups + g]), acc[t]);
    }
    for (int t = 0; t < T; ++t)
        _mm512_mask_storeu_ps(y + size_t(t) * ldy, store, acc[t]);
}

template <int T, bool VNNI>
void panelTokens512(const Panel& p, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, float* y, int ldy,
                    __mmask16 store, int tokens, const char* ahead)
{
    if constexpr (T > 0) {
        if (tokens == T)
            return panelTile512<T, VNNI>(p, s, xq, xs, gsum, y, ldy, store, ahead);
        return panelTokens512<T - 1, VNNI>(p, s, xq, xs, gsum, y, ldy, store, tokens, ahead);
    }
}

// Rows [r0, r1) for every token, a panel at a time.
template <DType ST, bool VNNI>
void panelProduct512(const WeightMatrix& m, const int8_t* xq, const float* xs, const float* gsum, int tokens, float* y, int ldy,
                     int r0, int r1, int rowsAfter)
{
    const Shape s = shapeOf(m);
    thread_local std::vector<uint8_t> weights;
    thread_local std::vector<float> factors;
    weights.resize(size_t(s.blocks) * 8 * 64);
    factors.resize(size_t(s.blocks + s.groups) * kPanelRows);
    const Panel p{weights.data(), factors.data(), factors.data() + size_t(s.blocks) * kPanelRows};
    for (int r = r0; r < r1; r += kPanelRows) {
        const int n = std::min(kPanelRows, r1 - r);
        packPanel<ST>(m, s, r, n, weights.data(), factors.data(), factors.data() + size_t(s.blocks) * kPanelRows);
        const __mmask16 store = __mmask16((1u << n) - 1);
        // The next panel's weights, while the first tokens run on this one.
        const int next = r + kPanelRows;
        const bool whole = next + kPanelRows <= std::min(m.rows(), r1 + rowsAfter);
        const char* ahead = whole ? reinterpret_cast<const char*>(m.words()) + size_t(next) * m.wordsPerRow() * 4 : nullptr;
        for (int t = 0; t < tokens; t += kPanelTokens) {
            const int nt = std::min(kPanelTokens, tokens - t);
            panelTokens512<kPanelTokens, VNNI>(p, s, xq + size_t(t) * s.cols, xs + size_t(t) * s.blocks, gsum + size_t(t) * s.groups,
                                                y + size_t(t) * ldy + r, ldy, store, nt, t == 0 ? ahead : nullptr);
        }
    }
}

// The same panels for the 256-bit levels: vector k of a block is stored as
// rows 0-7 then rows 8-15, so each half is one 256-bit vector, and a tile
// takes eight rows by four tokens (sixteen registers).
constexpr int kPanelTokens256 = 4;

template <DType ST>
KESTRIN_INT8_256 void packPanel256(const WeightMatrix& m, const Shape& s, int r, int n, uint8_t* w, float* scales, float* biases)
{
    const size_t rowBytes = size_t(m.wordsPerRow()) * 4;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m.words());
    const uint8_t* row[kPanelRows];
    for (int i = 0; i < kPanelRows; ++i)
        row[i] = base + size_t(r + (i < n ? i : 0)) * rowBytes;
    constexpr int kAhead = 16;
    for (int b = 0; b < s.blocks; ++b) {
        if (b % 2 == 0 && b + kAhead < s.blocks)
            for (int j = 0; j < kPanelRows; ++j)
                _mm_prefetch(reinterpret_cast<const char*>(row[j] + size_t(b + kAhead) * 32), _MM_HINT_T0);
        uint8_t* out = w + size_t(b) * 8 * 64;
        for (int half = 0; half < 2; ++half) {
            // An 8 x 8 transpose of 32-bit words: vector k = word k of each row.
            __m256i a[8], t[8], u[8];
            for (int j = 0; j < 8; ++j)
                a[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[half * 8 + j] + size_t(b) * 32));
            for (int j = 0; j < 8; j += 2) {
                t[j] = _mm256_unpacklo_epi32(a[j], a[j + 1]);
                t[j + 1] = _mm256_unpackhi_epi32(a[j], a[j + 1]);
            }
            for (int j = 0; j < 8; j += 4) {
                u[j] = _mm256_unpacklo_epi64(t[j], t[j + 2]);
                u[j + 1] = _mm256_unpackhi_epi64(t[j], t[j + 2]);
                u[j + 2] = _mm256_unpacklo_epi64(t[j + 1], t[j + 3]);
                u[j + 3] = _mm256_unpackhi_epi64(t[j + 1], t[j + 3]);
            }
            for (int k = 0; k < 4; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(k) * 64 + half * 32), _mm256_permute2x128_si256(u[k], u[k + 4], 0x20));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(k + 4) * 64 + half * 32), _mm256_permute2x128_si256(u[k], u[k + 4], 0x31));
            }
        }
    }
    packFactors<ST>(m, s, r, n, scales, biases);
}

KESTRIN_INT8_256 inline __m256i broadcastWord256(const int8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm256_set1_epi32(v);
}

// Eight rows (half `half` of the panel) by T tokens; `rows` of them stored.
template <int T, bool VNNI>
KESTRIN_INT8_256 void panelTile256(const Panel& p, int half, const Shape& s, const int8_t* xq, const float* xs, const float* gsum,
                                   float* y, int ldy, int rows)
{
    const __m256i nibble = _mm256_set1_epi8(15);
    __m256 acc[T];
    for (int t = 0; t < T; ++t)
        acc[t] = _mm256_setzero_ps();
    for (int b = 0; b < s.blocks; ++b) {
        const uint8_t* w = p.w + size_t(b) * 8 * 64 + half * 32;
        const int8_t* x = xq + size_t(b) * kBlock;
        __m256i dot[T];
        for (int t = 0; t < T; ++t)
            dot[t] = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + size_t(k) * 64));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            if constexpr (VNNI) {
                for (int t = 0; t < T; ++t)
                    dot[t] = _mm256_dpbusd_avx_epi32(dot[t], lo, broadcastWord256(x + size_t(t) * s.cols + 4 * k));
                for (int t = 0; t < T; ++t)
                    dot[t] = _mm256_dpbusd_avx_epi32(dot[t], hi, broadcastWord256(x + size_t(t) * s.cols + 32 + 4 * k));
            } else {
                for (int t = 0; t < T; ++t) {
                    const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(lo, broadcastWord256(x + size_t(t) * s.cols + 4 * k)),
                                                           _mm256_maddubs_epi16(hi, broadcastWord256(x + size_t(t) * s.cols + 32 + 4 * k)));
                    dot[t] = _mm256_add_epi32(dot[t], _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
                }
            }
        }
        const __m256 scale = _mm256_loadu_ps(p.scales + size_t(b) * kPanelRows + half * 8);
        for (int t = 0; t < T; ++t)
            acc[t] = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(dot[t]), _mm256_set1_ps(xs[size_t(t) * s.blocks + b])), scale, acc[t]);
    }
    for (int g = 0; g < s.groups; ++g) {
        const __m256 bias = _mm256_loadu_ps(p.biases + size_t(g) * kPanelRows + half * 8);
        for (int t = 0; t < T; ++t)
            acc[t] = _mm256_fmadd_ps(bias, _mm256_set1_ps(gsum[size_t(t) * s.groups + g]), acc[t]);
    }
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i store = _mm256_cmpgt_epi32(_mm256_set1_epi32(rows), lanes);
    for (int t = 0; t < T; ++t)
        _mm256_maskstore_ps(y + size_t(t) * ldy, store, acc[t]);
}

template <int T, bool VNNI>
void panelTokens256(const Panel& p, int half, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, float* y, int ldy,
                    int rows, int tokens)
{
    if constexpr (T > 0) {
        if (tokens == T)
            return panelTile256<T, VNNI>(p, half, s, xq, xs, gsum, y, ldy, rows);
        return panelTokens256<T - 1, VNNI>(p, half, s, xq, xs, gsum, y, ldy, rows, tokens);
    }
}

template <DType ST, bool VNNI>
void panelProduct256(const WeightMatrix& m, const int8_t* xq, const float* xs, const float* gsum, int tokens, float* y, int ldy,
                     int r0, int r1)
{
    const Shape s = shapeOf(m);
    thread_local std::vector<uint8_t> weights;
    thread_local std::vector<float> factors;
    weights.resize(size_t(s.blocks) * 8 * 64);
    factors.resize(size_t(s.blocks + s.groups) * kPanelRows);
    const Panel p{weights.data(), factors.data(), factors.data() + size_t(s.blocks) * kPanelRows};
    for (int r = r0; r < r1; r += kPanelRows) {
        const int n = std::min(kPanelRows, r1 - r);
        packPanel256<ST>(m, s, r, n, weights.data(), factors.data(), factors.data() + size_t(s.blocks) * kPanelRows);
        for (int half = 0; half * 8 < n; ++half)
            for (int t = 0; t < tokens; t += kPanelTokens256)
                panelTokens256<kPanelTokens256, VNNI>(p, half, s, xq + size_t(t) * s.cols, xs + size_t(t) * s.blocks,
                                                      gsum + size_t(t) * s.groups, y + size_t(t) * ldy + r + half * 8, ldy,
                                                      std::min(8, n - half * 8), std::min(kPanelTokens256, tokens - t));
    }
}
#endif

// Room for the block factors of the rows one tile takes.
float* factorScratch(int rows, const Shape& s)
{
    thread_local std::vector<float> factors;
    if (factors.size() < size_t(rows) * s.blocks)
        factors.resize(size_t(rows) * s.blocks);
    return factors.data();
}

template <DType ST, int R, int T>
void tile(Level level, const RowRef* rows, const Shape& s, const int8_t* xq, const float* xs, const float* gsum, int ldy)
{
    float* factors = factorScratch(R, s);
    switch (level) {
#ifdef KESTRIN_X86
    case Level::Avx512Vnni: return tile512<ST, R, T, true>(rows, s, xq, xs, gsum, ldy, factors);
    case Level::Avx512: return tile512<ST, R, T, false>(rows, s, xq, xs, gsum, ldy, factors);
    case Level::AvxVnni: return tile256<ST, R, T, true>(rows, s, xq, xs, gsum, ldy, factors);
    case Level::Avx2: return tile256<ST, R, T, false>(rows, s, xq, xs, gsum, ldy, factors);
#endif
    default: return tilePortable<ST, R, T>(rows, s, xq, xs, gsum, ldy, factors);
    }
}

constexpr int kTileRows = 4;
constexpr int kTileTokens = 4;

template <DType ST>
void productRows(const WeightMatrix& m, const int8_t* xq, const float* xs, const float* gsum, int tokens, float* y, int ldy, int r0,
                 int r1, int rowsAfter)
{
    const Level level = activeLevel();
#ifdef KESTRIN_X86
    if (tokens > 1 && level == Level::Avx512Vnni)
        return panelProduct512<ST, true>(m, xq, xs, gsum, tokens, y, ldy, r0, r1, rowsAfter);
    if (tokens > 1 && level == Level::Avx512)
        return panelProduct512<ST, false>(m, xq, xs, gsum, tokens, y, ldy, r0, r1, rowsAfter);
    if (tokens > 1 && level == Level::AvxVnni)
        return panelProduct256<ST, true>(m, xq, xs, gsum, tokens, y, ldy, r0, r1);
    if (tokens > 1 && level == Level::Avx2)
        return panelProduct256<ST, false>(m, xq, xs, gsum, tokens, y, ldy, r0, r1);
#else
    (void)rowsAfter;
#endif
    const Shape s = shapeOf(m);
    // Tokens in fours, rows in fours within them: a tile's weights (a few
    // kilobytes) stay in the first-level cache for every group of tokens.
    for (int r = r0; r < r1; r += kTileRows) {
        const int nr = std::min(kTileRows, r1 - r);
        RowRef rows[kTileRows];
        for (int i = 0; i < nr; ++i)
            rows[i] = rowOf(m, r + i, y);
        int t = 0;
        for (; t + kTileTokens <= tokens; t += kTileTokens) {
            const int8_t* x = xq + size_t(t) * s.cols;
            const float* sc = xs + size_t(t) * s.blocks;
            const float* sm = gsum + size_t(t) * s.groups;
            RowRef shifted[kTileRows];
            for (int i = 0; i < nr; ++i)
                shifted[i] = {rows[i].w, rows[i].scales, rows[i].biases, rows[i].y + size_t(t) * ldy};
            if (nr == kTileRows) {
                tile<ST, kTileRows, kTileTokens>(level, shifted, s, x, sc, sm, ldy);
            } else {
                for (int i = 0; i < nr; ++i)
                    tile<ST, 1, kTileTokens>(level, shifted + i, s, x, sc, sm, ldy);
            }
        }
        for (; t < tokens; ++t) {
            const int8_t* x = xq + size_t(t) * s.cols;
            const float* sc = xs + size_t(t) * s.blocks;
            const float* sm = gsum + size_t(t) * s.groups;
            RowRef shifted[kTileRows];
            for (int i = 0; i < nr; ++i)
                shifted[i] = {rows[i].w, rows[i].scales, rows[i].biases, rows[i].y + size_t(t) * ldy};
            if (nr == kTileRows) {
                tile<ST, kTileRows, 1>(level, shifted, s, x, sc, sm, ldy);
            } else {
                for (int i = 0; i < nr; ++i)
                    tile<ST, 1, 1>(level, shifted + i, s, x, sc, sm, ldy);
            }
        }
    }
}

} // namespace

bool int8Layout(const WeightMatrix& m)
{
    return m.isQuantized() && m.bits() == 4 && m.groupSize() % kBlock == 0;
}

bool integerProducts()
{
    return integerSwitch().load(std::memory_order_relaxed);
}

void setIntegerProducts(bool on)
{
    integerSwitch().store(on);
}

bool hasInt8Products(const WeightMatrix& m)
{
    return integerProducts() && int8Layout(m);
}

void quantizeInput8(const float* x, int cols, int groupSize, int8_t* out, float* blockScales, float* groupSums)
{
#ifdef KESTRIN_X86
    if (activeLevel() >= Level::Avx512)
        return quantizeAvx512(x, cols, groupSize, out, blockScales, groupSums);
#endif
    quantizePortable(x, cols, groupSize, out, blockScales, groupSums);
}

void productInt8(const WeightMatrix& m, const int8_t* xq, const float* xScales, const float* groupSums, int tokens, float* y,
                 int ldy, int r0, int r1, int rowsAfter)
{
    withScaleType(m.scaleType(), [&]<DType ST>() { productRows<ST>(m, xq, xScales, groupSums, tokens, y, ldy, r0, r1, rowsAfter); });
}

void matVecInt8(const WeightMatrix& m, const int8_t* xq, const float* xScales, const float* groupSums, float* y, int r0, int r1)
{
    productInt8(m, xq, xScales, groupSums, 1, y, 0, r0, r1);
}

void matVecInt8Pair(const WeightMatrix& a, const WeightMatrix& b, const int8_t* xq, const float* xScales, const float* groupSums,
                    float* ya, float* yb, int r0, int r1)
{
    const Level level = activeLevel();
    const Shape s = shapeOf(a);
    withScaleType(a.scaleType(), [&]<DType ST>() {
        int r = r0;
        for (; r + 2 <= r1; r += 2) {
            const RowRef rows[4] = {rowOf(a, r, ya), rowOf(a, r + 1, ya), rowOf(b, r, yb), rowOf(b, r + 1, yb)};
            tile<ST, 4, 1>(level, rows, s, xq, xScales, groupSums, 0);
        }
        if (r < r1) {
            const RowRef rows[2] = {rowOf(a, r, ya), rowOf(b, r, yb)};
            tile<ST, 2, 1>(level, rows, s, xq, xScales, groupSums, 0);
        }
    });
}

} // namespace kestrin::engine::kernels
