/*
 * Float array kernels behind one dispatch layer: each public function asks for the active
 * processor level on every call and hands the work to an AVX-512, AVX2 or portable version. Vector
 * loads and stores are unaligned, so arrays need no special alignment, and leftover elements are
 * handled by a scalar tail or a lane mask. Softmax and GELU share a fast exponential that accepts
 * only arguments up to zero. Sums may differ in their last bits between levels, because the lanes
 * and the fused multiply-adds round differently.
 */
#include "platform/compute/VectorKernels.h"

#include "platform/compute/CpuTargets.h"
#include "platform/compute/Half.h"

#include <cmath>
#include <cstring>

// GCC 12 reports the intrinsics' own placeholder operands as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kestrin::engine::kernels {
namespace {

// ---------------------------------------------------------------- portable

float dotPortable(const float* a, const float* b, int n)
{
    // Eight separate sums let the compiler vectorize the loop without reordering float additions,
    // which it may not do by itself under strict arithmetic.
    float acc[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += a[i + j] * b[i + j];
    float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

void axpyPortable(float* y, float a, const float* x, int n)
{
    for (int i = 0; i < n; ++i)
        y[i] += a * x[i];
}

// exp(x) for x <= 0, the same steps as the vector form below: 2^n * p(r)
// with x = n ln2 + r, |r| <= ln2/2, and a degree-6 polynomial. Plain
// arithmetic (n rounded by a conversion), so loops over it vectorize.
inline float expNonPositiveScalar(float x)
{
    // At -87 the exponent n is -126, so n + 127 below is 1, the smallest exponent field of a
    // normal float. A lower x would push the field to zero or under and the bits built from it
    // would no longer mean 2^n.
    x = x < -87.0f ? -87.0f : x;
    // For x = -1 this is int(-1.94) = -1, which leaves r = -1 + 0.693 = -0.307.
    const int n = int(x * 1.44269504088896341f - 0.5f); // x <= 0: truncation rounds to nearest
    const float nf = float(n);
    // ln2 is subtracted in two parts. The first, 0.693359375, has so few significant bits that its
    // product with nf is exact; the second adds the small remainder. A single rounded ln2 would
    // lose accuracy in r as n grows.
    float r = x - nf * 0.693359375f;
    r = r - nf * -2.12194440e-4f;
    float p = 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // Builds 2^n directly as a float by placing the biased exponent above the 23 mantissa bits: n
    // = -1 gives 126 in the field, which is 0.5.
    const uint32_t bits = uint32_t(n + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// The maximum and the sum are kept in sixteen lanes so that every pass
// vectorizes (a single running sum or maximum would pin the loop to scalar
// order). Inlined into each level's function, which the compiler vectorizes
// for that level's instructions.
__attribute__((always_inline)) inline void softmaxRowBody(float* row, int visible, int size)
{
    constexpr int kLanes = 16;
    float lane[kLanes];
    for (int l = 0; l < kLanes; ++l)
        lane[l] = -INFINITY;
    int j = 0;
    for (; j + kLanes <= visible; j += kLanes)
        for (int l = 0; l < kLanes; ++l)
            lane[l] = row[j + l] > lane[l] ? row[j + l] : lane[l];
    // The maximum is subtracted before the exponential so that no argument is positive, as
    // expNonPositiveScalar requires. The largest entry becomes exp(0) = 1, so the sum is at least
    // 1 and the division is well defined. Scores 1, 2, 3 turn into 0.135, 0.368, 1 with the sum
    // 1.503, and end as 0.090, 0.245, 0.665.
    float mx = -INFINITY;
    for (int l = 0; l < kLanes; ++l)
        mx = lane[l] > mx ? lane[l] : mx;
    for (; j < visible; ++j)
        mx = row[j] > mx ? row[j] : mx;
    for (j = 0; j < visible; ++j)
        row[j] = expNonPositiveScalar(row[j] - mx);
    // The lanes held maxima until here and are cleared to be reused as partial sums.
    for (int l = 0; l < kLanes; ++l)
        lane[l] = 0.0f;
    for (j = 0; j + kLanes <= visible; j += kLanes)
        for (int l = 0; l < kLanes; ++l)
            lane[l] += row[j + l];
    float sum = 0;
    for (int l = 0; l < kLanes; ++l)
        sum += lane[l];
    for (; j < visible; ++j)
        sum += row[j];
    const float inv = 1.0f / sum;
    for (j = 0; j < visible; ++j)
        row[j] *= inv;
    // With `visible` at 0 the earlier loops touch nothing and this one clears the whole row.
    for (j = visible; j < size; ++j)
        row[j] = 0.0f;
}

// Computes 0.5 * x * (1 + erf(x / sqrt 2)). For x = 1, z is 0.707, erf about 0.683 and the result
// about 0.841.
__attribute__((always_inline)) inline void geluBody(float* x, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        const float z = x[i] * 0.707106781186547524f;
        // The polynomial holds for arguments from zero up, so it runs on the absolute value, and
        // the sign is put back afterwards because erf is odd. The exponential's argument -a * a is
        // then never positive, as it must be.
        const float a = z < 0 ? -z : z;
        const float t = 1.0f / (1.0f + 0.3275911f * a);
        const float poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
        const float e = 1.0f - poly * expNonPositiveScalar(-a * a);
        const float erf = z < 0 ? -e : e;
        x[i] = 0.5f * x[i] * (1.0f + erf);
    }
}

void softmaxRowPortable(float* row, int visible, int size)
{
    softmaxRowBody(row, visible, size);
}

void geluPortable(float* x, int64_t n)
{
    geluBody(x, n);
}

#ifdef KESTRIN_X86
// ---------------------------------------------------------------- AVX2/FMA

KESTRIN_AVX2 float dotAvx2(const float* a, const float* b, int n)
{
    // Two accumulators let one multiply-add start while the previous one is still in flight. For n
    // = 27 the first loop takes 16 elements, the second 8 and the scalar tail 3.
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= n; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float s = hsum256(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

KESTRIN_AVX2 void axpyAvx2(float* y, float a, const float* x, int n)
{
    const __m256 av = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

// The vector loop rounds to nearest even. The tail relies on floatToF16 rounding the same way, or
// a value's result would depend on its position in the array.
KESTRIN_AVX2 void toHalfAvx2(const float* x, int n, uint16_t* out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i)
        out[i] = floatToF16(x[i]);
}

KESTRIN_AVX2 void fromHalfAvx2(const uint16_t* h, int n, float* out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i))));
    for (; i < n; ++i)
        out[i] = f16ToFloat(h[i]);
}

KESTRIN_AVX2 void softmaxRowAvx2(float* row, int visible, int size)
{
    softmaxRowBody(row, visible, size);
}

KESTRIN_AVX2 void geluAvx2(float* x, int64_t n)
{
    geluBody(x, n);
}

// ---------------------------------------------------------------- AVX-512

KESTRIN_AVX512 float dotAvx512(const float* a, const float* b, int n)
{
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc0);
        acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), acc1);
    }
    for (; i + 16 <= n; i += 16)
        acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc0);
    float s = _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

KESTRIN_AVX512 void axpyAvx512(float* y, float a, const float* x, int n)
{
    const __m512 av = _mm512_set1_ps(a);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(av, _mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * x[i];
}

// Each block of 16 floats is widened to two vectors of 8 doubles before squaring. The square of a
// float needs at most 48 significant bits, so it is exact in a double and cannot overflow; only
// the additions round.
KESTRIN_AVX512 double sumOfSquaresAvx512(const float* x, int n)
{
    __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d lo = _mm512_cvtps_pd(_mm256_loadu_ps(x + i));
        const __m512d hi = _mm512_cvtps_pd(_mm256_loadu_ps(x + i + 8));
        a0 = _mm512_fmadd_pd(lo, lo, a0);
        a1 = _mm512_fmadd_pd(hi, hi, a1);
    }
    double sum = _mm512_reduce_add_pd(_mm512_add_pd(a0, a1));
    for (; i < n; ++i)
        sum += double(x[i]) * x[i];
    return sum;
}

// The vector loop, its tail and the scalar fallback in scaleBy all multiply by `factor` first and
// by `weight` second. Keeping that order in all three keeps the rounding the same whichever path
// an element takes.
KESTRIN_AVX512 void scaleByAvx512(const float* x, float factor, const float* weight, int n, float* out)
{
    const __m512 f = _mm512_set1_ps(factor);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(x + i), f), _mm512_loadu_ps(weight + i)));
    for (; i < n; ++i)
        out[i] = x[i] * factor * weight[i];
}

// exp(x) for x <= 0 (a softmax's shifted scores): 2^n * p(r) with
// x = n ln2 + r, |r| <= ln2/2, and a degree-6 polynomial (relative error
// below 2e-7). Inputs below -87 count as -87 (about 1.6e-38).
KESTRIN_AVX512 inline __m512 expNonPositive(__m512 x)
{
    // The same lower limit as in the scalar form, so that both treat very small inputs alike.
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.0f / 720.0f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    // Multiplies p by 2^n in one instruction, where the scalar form has to assemble the exponent
    // bits itself.
    return _mm512_scalef_ps(p, n);
}

// Overwrites `v` with the exponentials while adding them up. `shift` must be at least the largest
// entry, since expNonPositive is only meant for arguments up to zero.
KESTRIN_AVX512 float expShiftedSumAvx512(float* v, int count, float shift)
{
    const __m512 s = _mm512_set1_ps(shift);
    __m512 sum = _mm512_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 e = expNonPositive(_mm512_sub_ps(_mm512_loadu_ps(v + i), s));
        _mm512_storeu_ps(v + i, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (i < count) {
        // Here 1 to 15 entries remain, so the shift stays in range; 5 remaining give the mask
        // 0x1F. The masked load and store do not touch memory past the end of `v`.
        const __mmask16 k = __mmask16((1u << (count - i)) - 1);
        const __m512 e = expNonPositive(_mm512_sub_ps(_mm512_maskz_loadu_ps(k, v + i), s));
        _mm512_mask_storeu_ps(v + i, k, e);
        // Lanes outside the mask were loaded as 0 and now hold an exponential of -shift. They are
        // zeroed so that they do not enter the sum.
        sum = _mm512_add_ps(sum, _mm512_maskz_mov_ps(k, e));
    }
    return _mm512_reduce_add_ps(sum);
}

KESTRIN_AVX512 void toHalfAvx512(const float* x, int n, uint16_t* out)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtps_ph(_mm512_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i)
        out[i] = floatToF16(x[i]);
}

KESTRIN_AVX512 void fromHalfAvx512(const uint16_t* h, int n, float* out)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, loadHalves(h + i));
    for (; i < n; ++i)
        out[i] = f16ToFloat(h[i]);
}

// A mask with the lowest `count` lanes set, limited to 0 and 16. The callers pass the whole
// remaining length, which may be far over 16, and shifting a 32-bit value by 32 or more is
// undefined.
KESTRIN_AVX512 inline __mmask16 firstLanes(int count)
{
    return count >= 16 ? __mmask16(0xFFFF) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
}

// The softmax with explicit 512-bit vectors: the compiler leaves the
// exponential's float-to-integer steps scalar.
KESTRIN_AVX512 void softmaxRowAvx512(float* row, int visible, int size)
{
    __m512 mx = _mm512_set1_ps(-INFINITY);
    for (int j = 0; j < visible; j += 16) {
        const __mmask16 m = firstLanes(visible - j);
        // Unselected lanes keep their old maximum. The masked load fills them with 0, which would
        // otherwise win over a row of negative scores: for -3 and -1 the maximum would come out as
        // 0.
        mx = _mm512_mask_max_ps(mx, m, mx, _mm512_maskz_loadu_ps(m, row + j));
    }
    const __m512 shift = _mm512_set1_ps(_mm512_reduce_max_ps(mx));
    __m512 sum = _mm512_setzero_ps();
    for (int j = 0; j < visible; j += 16) {
        const __mmask16 m = firstLanes(visible - j);
        // Zeroes the exponentials of the unused lanes, so the sum below can add the whole vector.
        // With `visible` at 20 the second pass contributes four lanes.
        const __m512 e = _mm512_maskz_mov_ps(m, expNonPositive(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, row + j), shift)));
        _mm512_mask_storeu_ps(row + j, m, e);
        sum = _mm512_add_ps(sum, e);
    }
    const __m512 inv = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(sum));
    for (int j = 0; j < visible; j += 16) {
        const __mmask16 m = firstLanes(visible - j);
        _mm512_mask_storeu_ps(row + j, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, row + j), inv));
    }
    for (int j = visible; j < size; ++j)
        row[j] = 0.0f;
}

// The same formula as geluBody, but without a scalar tail: the last block runs under a partial
// lane mask, and its unused lanes are computed and then dropped by the masked store.
KESTRIN_AVX512 void geluAvx512(float* x, int64_t n)
{
    const __m512 signBit = _mm512_set1_ps(-0.0f);
    for (int64_t i = 0; i < n; i += 16) {
        // The remainder is cut to 16 while still 64 bits wide, so the conversion to int cannot
        // lose anything for a long array.
        const __mmask16 m = firstLanes(int(n - i < 16 ? n - i : 16));
        const __m512 v = _mm512_maskz_loadu_ps(m, x + i);
        const __m512 z = _mm512_mul_ps(v, _mm512_set1_ps(0.707106781186547524f));
        const __m512 a = _mm512_abs_ps(z);
        const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(a, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.0f)));
        __m512 poly = _mm512_set1_ps(1.061405429f);
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-1.453152027f));
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(1.421413741f));
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-0.284496736f));
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(0.254829592f));
        poly = _mm512_mul_ps(poly, t);
        const __m512 e = _mm512_fnmadd_ps(poly, expNonPositive(_mm512_mul_ps(_mm512_sub_ps(_mm512_setzero_ps(), a), a)),
                                          _mm512_set1_ps(1.0f));
        // erf takes the sign of z.
        const __m512 erf = _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(e),
                                                               _mm512_and_si512(_mm512_castps_si512(z), _mm512_castps_si512(signBit))));
        const __m512 y = _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), v), _mm512_add_ps(_mm512_set1_ps(1.0f), erf));
        _mm512_mask_storeu_ps(x + i, m, y);
    }
}
#endif

} // namespace

// The VNNI levels share the plain version of their vector width. A level without a case of its own
// drops through to the portable loop, as does a build without KESTRIN_X86.
float dot(const float* a, const float* b, int n)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return dotAvx512(a, b, n);
    case Level::Avx2:
    case Level::AvxVnni: return dotAvx2(a, b, n);
    default: break;
    }
#endif
    return dotPortable(a, b, n);
}

void axpy(float* y, float a, const float* x, int n)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return axpyAvx512(y, a, x, n);
    case Level::Avx2:
    case Level::AvxVnni: return axpyAvx2(y, a, x, n);
    default: break;
    }
#endif
    axpyPortable(y, a, x, n);
}

float expShiftedSum(float* v, int count, float shift)
{
#ifdef KESTRIN_X86
    // Relies on the Level enum placing its AVX-512 members at the top. Levels below them take the
    // scalar loop, as there is no AVX2 version of this kernel.
    if (activeLevel() >= Level::Avx512)
        return expShiftedSumAvx512(v, count, shift);
#endif
    float sum = 0;
    for (int i = 0; i < count; ++i) {
        // Unlike the AVX-512 path, std::exp has no limit at -87: a difference of -90 gives about
        // 8e-40 here and about 1.6e-38 there.
        v[i] = std::exp(v[i] - shift);
        sum += v[i];
    }
    return sum;
}

void toHalf(const float* x, int n, uint16_t* out)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return toHalfAvx512(x, n, out);
    case Level::Avx2:
    case Level::AvxVnni: return toHalfAvx2(x, n, out);
    default: break;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] = floatToF16(x[i]);
}

void fromHalf(const uint16_t* h, int n, float* out)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return fromHalfAvx512(h, n, out);
    case Level::Avx2:
    case Level::AvxVnni: return fromHalfAvx2(h, n, out);
    default: break;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] = f16ToFloat(h[i]);
}

double sumOfSquares(const float* x, int n)
{
#ifdef KESTRIN_X86
    if (activeLevel() >= Level::Avx512)
        return sumOfSquaresAvx512(x, n);
#endif
    // Accumulating in double keeps small squares from vanishing beside a large running sum, as
    // they soon would in a float.
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return sum;
}

void scaleBy(const float* x, float factor, const float* weight, int n, float* out)
{
#ifdef KESTRIN_X86
    if (activeLevel() >= Level::Avx512)
        return scaleByAvx512(x, factor, weight, n, out);
#endif
    for (int i = 0; i < n; ++i)
        out[i] = x[i] * factor * weight[i];
}

void softmaxRow(float* row, int visible, int size)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return softmaxRowAvx512(row, visible, size);
    case Level::Avx2:
    case Level::AvxVnni: return softmaxRowAvx2(row, visible, size);
    default: break;
    }
#endif
    softmaxRowPortable(row, visible, size);
}

void gelu(float* x, int64_t n)
{
#ifdef KESTRIN_X86
    switch (activeLevel()) {
    case Level::Avx512:
    case Level::Avx512Vnni: return geluAvx512(x, n);
    case Level::Avx2:
    case Level::AvxVnni: return geluAvx2(x, n);
    default: break;
    }
#endif
    geluPortable(x, n);
}

} // namespace kestrin::engine::kernels
