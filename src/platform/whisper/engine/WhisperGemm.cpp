/*
 * Adds matrix products to a caller's output and computes attention of one query over
 * half-precision keys and values, picking AVX-512, AVX2, portable code or the system BLAS by the
 * active CPU level. On AVX-512, products of twelve or more rows run through a packed 12 x 32
 * kernel. Half-precision products of up to four rows are done as plain dot products, and the
 * remaining ones go to cblas_sgemm, widened first where the weight is half precision. Products
 * accumulate, so their output must be initialised beforehand, while attention overwrites its
 * output. Packing and widening buffers are thread-local and kept between calls.
 */
#include "platform/whisper/engine/WhisperGemm.h"

#include "platform/compute/CpuLevel.h"
#include "platform/compute/CpuTargets.h"
#include "platform/compute/Half.h"
#include "platform/compute/VectorKernels.h"

#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// GCC 12 reports the intrinsics' own placeholder operands as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kestrin::engine::whispergemm {
namespace {

#ifdef KESTRIN_X86

// A 12 x 32 block of C lives in 24 vector registers while a strip of the
// inner dimension streams through: 24 multiply-adds per two loads of B and
// twelve broadcasts of A, enough independent chains to fill both FMA pipes.
constexpr int kRows = 12;
// Two registers of 16 floats. With the 24 accumulators, two registers for B's row and one for the
// broadcast value, the kernel needs 27 of the 32 that AVX-512 has.
constexpr int kCols = 32;
// Inner-dimension strip: a packed strip of B (32 x 256 floats) stays in L1
// while the strips of A stream from L2.
constexpr int kDepth = 256;

// Returns a 64-byte boundary inside the buffer with room for the requested floats, as the aligned
// loads and stores on packed strips fault on anything less. An address ending in 0x10 moves up to
// 0x40, skipping 48 bytes, which the 16 spare floats (64 bytes) cover. The buffer grows but does
// not shrink here, and growing it invalidates pointers taken from it earlier.
float* aligned(std::vector<float>& buffer, size_t floats)
{
    if (buffer.size() < floats + 16)
        buffer.resize(floats + 16);
    auto p = reinterpret_cast<uintptr_t>(buffer.data());
    return reinterpret_cast<float*>((p + 63) / 64 * 64);
}

// Mask of the lowest count lanes: 5 gives 0x001F. Counts outside 0 to 16 are clamped, which
// callers rely on when they pass cols - 16 for a strip narrower than 16 columns.
KESTRIN_AVX512 inline __mmask16 lanes(int count)
{
    return count >= 16 ? __mmask16(0xFFFF) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
}

// A is read in place, row r at a + r * lda: its 12 rows are broadcast one
// value at a time, so packing them would only add a pass over memory.
KESTRIN_AVX512 void kernel(int depth, const float* ap, size_t lda, const float* bp, float* c, int ldc,
                                               int rows, int cols, float alpha)
{
    // Row r of the product builds up in acc[r], so C is touched once, after the whole depth. All
    // twelve rows are computed even when fewer are stored, so twelve rows must be readable at ap;
    // that is why the caller pads a partial strip.
    __m512 acc[kRows][2];
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (int p = 0; p < depth; ++p) {
        // Aligned loads: bp must lie on a 64-byte boundary, and each depth step advances it by 128
        // bytes, which keeps it there.
        const __m512 b0 = _mm512_load_ps(bp + p * kCols);
        const __m512 b1 = _mm512_load_ps(bp + p * kCols + 16);
        const float* a = ap + p;
#pragma GCC unroll 12
        for (int r = 0; r < kRows; ++r) {
            const __m512 av = _mm512_set1_ps(a[r * lda]);
            acc[r][0] = _mm512_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(av, b1, acc[r][1]);
        }
    }
    // The masks cut the 32 columns down to cols: 20 gives a full m0 and 0x000F in m1, while 10
    // gives 0x03FF and an empty m1.
    const __mmask16 m0 = lanes(cols);
    const __mmask16 m1 = lanes(cols - 16);
    const __m512 scale = _mm512_set1_ps(alpha);
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r) {
        if (r < rows) {
            float* row = c + size_t(r) * ldc;
            // alpha scales the product and not what C already holds. Lanes outside the mask are
            // neither read nor written, so a narrow last panel leaves the memory beyond C's row
            // alone, even where row + 16 lies past its end.
            _mm512_mask_storeu_ps(row, m0, _mm512_fmadd_ps(acc[r][0], scale, _mm512_maskz_loadu_ps(m0, row)));
            _mm512_mask_storeu_ps(row + 16, m1, _mm512_fmadd_ps(acc[r][1], scale, _mm512_maskz_loadu_ps(m1, row + 16)));
        }
    }
}

// Lets one packing routine serve both weight types: uint16_t values are half-precision floats
// widened on load, and floats are loaded as they are.
template <class T>
KESTRIN_AVX512 inline __m512 loadRow16(const T* p)
{
    if constexpr (std::is_same_v<T, uint16_t>)
        return kernels::loadHalves(p);
    else
        return _mm512_loadu_ps(p);
}

template <class T>
inline float scalarAt(const T* p)
{
    if constexpr (std::is_same_v<T, uint16_t>)
        return f16ToFloat(*p);
    else
        return *p;
}

// dst[i * 32 + j] = src[j * ld + i] for a 16 x 16 block.
template <class T>
KESTRIN_AVX512 void transpose16(const T* src, size_t ld, float* dst)
{
    // The zero-masked forms with every lane kept: the plain ones start from
    // an undefined vector, which this compiler reports as uninitialised.
    const __mmask16 kAll = 0xFFFF;
    __m512 r[16], t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        r[i] = loadRow16(src + i * ld);
#pragma GCC unroll 8
    // Neighbouring rows are interleaved within each 128-bit lane: lane 0 of t[0] becomes r0[0],
    // r1[0], r0[1], r1[1], and lane 0 of t[1] takes elements 2 and 3 in the same way.
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_maskz_unpacklo_ps(kAll, r[i], r[i + 1]);
        t[i + 1] = _mm512_maskz_unpackhi_ps(kAll, r[i], r[i + 1]);
    }
#pragma GCC unroll 4
    // Joining two such pairs puts four rows of one column in each lane. r[i + 1], for instance,
    // holds columns 1, 5, 9 and 13 of rows i to i + 3.
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 2
    // Whole lanes move from here on. 0x88 takes lanes 0 and 2 of both operands and 0xdd lanes 1
    // and 3, so t[0] holds columns 0 and 8 of rows 0 to 7, and t[4] columns 4 and 12.
    for (int i = 0; i < 16; i += 8) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            t[i + j] = _mm512_maskz_shuffle_f32x4(kAll, r[i + j], r[i + j + 4], 0x88);
            t[i + j + 4] = _mm512_maskz_shuffle_f32x4(kAll, r[i + j], r[i + j + 4], 0xdd);
        }
    }
#pragma GCC unroll 8
    // The same selection joins rows 0 to 7 with rows 8 to 15 and separates the two columns still
    // sharing a vector: t[0] and t[8] give column 0 in r[0] and column 8 in r[8].
    for (int j = 0; j < 8; ++j) {
        r[j] = _mm512_maskz_shuffle_f32x4(kAll, t[j], t[j + 8], 0x88);
        r[j + 8] = _mm512_maskz_shuffle_f32x4(kAll, t[j], t[j + 8], 0xdd);
    }
#pragma GCC unroll 16
    // Rows are stored kCols apart because the block fills half the width of a packed strip; a
    // second call fills the other 16 columns. dst must be 64-byte aligned.
    for (int i = 0; i < 16; ++i)
        _mm512_store_ps(dst + i * kCols, r[i]);
}

// Adds alpha * A * B to C by cutting the depth into strips of 256 and C into panels of 32 columns
// and 12 rows. Each depth strip adds its share to C, so k = 600 takes passes of 256, 256 and 88.
// All three sizes must be positive.
template <class T>
KESTRIN_AVX512 void gemmWide(int m, int n, int k, float alpha, const float* a, int lda, const T* b, size_t ldb, bool bTransposed,
                             float* c, int ldc)
{
    // One strip of B at a time: every strip of A passes over it before the
    // next is packed, so the buffer is one strip whatever the width of C.
    thread_local std::vector<float> aBuffer, bBuffer;
    // Rounded up: 70 columns make three panels, the last with 6 columns.
    const int colPanels = (n + kCols - 1) / kCols;
    const int maxDepth = std::min(k, kDepth);
    float* ap = aligned(aBuffer, size_t(kRows) * maxDepth);
    float* dst = aligned(bBuffer, size_t(kCols) * maxDepth);
    // 30 rows make two full panels, read in place, and a tail of 6 rows that is copied to ap.
    const int fullPanels = m / kRows;
    const int tailRows = m - fullPanels * kRows;
    for (int p0 = 0; p0 < k; p0 += kDepth) {
        const int depth = std::min(kDepth, k - p0);
        // Only a last, partial strip of rows is copied, padded with zeros.
        if (tailRows) {
            // The copy holds its rows depth apart, so the kernel call for the tail passes depth as
            // the row stride instead of lda. It is made once per depth strip and reused for each
            // column panel.
            for (int r = 0; r < kRows; ++r)
                for (int p = 0; p < depth; ++p)
                    ap[size_t(r) * depth + p] = r < tailRows ? a[size_t(fullPanels * kRows + r) * lda + p0 + p] : 0.0f;
        }
        for (int j = 0; j < colPanels; ++j) {
            // B's strip of 32 columns, each column's depth values 32 apart.
            const int c0 = j * kCols;
            const int cols = std::min(kCols, n - c0);
            // When bTransposed is set, a column of B lies as a row in memory and packing has to
            // transpose it. The other branch packs floats only, so a half-precision b must come
            // transposed, as gemmAccumulateHalf passes it.
            if (bTransposed) {
                int done = 0; // depth handled in 16 x 16 register transposes
                if (cols == kCols) {
                    // A depth of 88 puts 80 values through the register transposes and leaves 8 to
                    // the scalar loop. A panel of fewer than 32 columns keeps done at 0, since the
                    // transposes would read rows of b past the last one.
                    done = depth / 16 * 16;
                    for (int half = 0; half < 2; ++half)
                        for (int p = 0; p < done; p += 16)
                            transpose16(b + size_t(c0 + half * 16) * ldb + p0 + p, ldb, dst + p * kCols + half * 16);
                }
                for (int col = 0; col < cols; ++col) {
                    const T* src = b + size_t(c0 + col) * ldb + p0;
                    for (int p = done; p < depth; ++p)
                        dst[p * kCols + col] = scalarAt(src + p);
                }
                // The kernel multiplies all 32 columns, so the unused ones are zeroed rather than
                // left with an earlier panel's values; its masks keep them out of C.
                for (int col = cols; col < kCols; ++col)
                    for (int p = 0; p < depth; ++p)
                        dst[p * kCols + col] = 0.0f;
            } else if constexpr (std::is_same_v<T, float>) {
                // Here B's rows already run along the strip, so packing is a masked copy that
                // reads cols values and fills the rest with zeros.
                const __mmask16 m0 = lanes(cols);
                const __mmask16 m1 = lanes(cols - 16);
                for (int p = 0; p < depth; ++p) {
                    const float* src = b + size_t(p0 + p) * ldb + c0;
                    _mm512_store_ps(dst + p * kCols, _mm512_maskz_loadu_ps(m0, src));
                    _mm512_store_ps(dst + p * kCols + 16, _mm512_maskz_loadu_ps(m1, src + 16));
                }
            }
            for (int i = 0; i < fullPanels; ++i)
                kernel(depth, a + size_t(i) * kRows * lda + p0, size_t(lda), dst, c + size_t(i) * kRows * ldc + c0, ldc, kRows,
                       cols, alpha);
            // The copied strip has twelve rows, but passing tailRows makes the kernel store the
            // real ones alone.
            if (tailRows)
                kernel(depth, ap, size_t(depth), dst, c + size_t(fullPanels) * kRows * ldc + c0, ldc, tailRows, cols, alpha);
        }
    }
}

// Rows of a half-precision weight against N inputs: B rows at a time, each
// with N accumulators, so every widened weight vector feeds N multiply-adds
// and B independent chains hide their latency.
template <int N, int B>
KESTRIN_AVX512 inline void gemvHalfBlockAvx512(const float* x, int ldx, const uint16_t* row, size_t ldw, int in, float* y, int ldy)
{
    const __mmask16 tail = lanes(in % 16);
    const int whole = in / 16 * 16;
    // With N and B both 4 this is 16 accumulators, which with four input vectors and one widened
    // weight vector takes 21 of the 32 registers.
    __m512 acc[B][N];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b)
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            acc[b][i] = _mm512_setzero_ps();
    for (int k = 0; k < whole; k += 16) {
        __m512 xv[N];
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            xv[i] = _mm512_loadu_ps(x + size_t(i) * ldx + k);
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            const __m512 wv = kernels::loadHalves(row + size_t(b) * ldw + k);
#pragma GCC unroll 8
            for (int i = 0; i < N; ++i)
                acc[b][i] = _mm512_fmadd_ps(wv, xv[i], acc[b][i]);
        }
    }
    // The last in % 16 values are loaded under the mask, so neither row is read past its end and
    // the cleared lanes add zero. With in = 20, one full vector is followed by four values under
    // 0x000F.
    if (whole < in) {
        __m512 xv[N];
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            xv[i] = _mm512_maskz_loadu_ps(tail, x + size_t(i) * ldx + whole);
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            const __m512 wv = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(tail, row + size_t(b) * ldw + whole));
#pragma GCC unroll 8
            for (int i = 0; i < N; ++i)
                acc[b][i] = _mm512_fmadd_ps(wv, xv[i], acc[b][i]);
        }
    }
#pragma GCC unroll 8
    // Input i's results lie at y + i * ldy, one per weight row. They are added to y, which the
    // caller has already advanced to the block's first row.
    for (int b = 0; b < B; ++b)
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            y[size_t(i) * ldy + b] += _mm512_reduce_add_ps(acc[b][i]);
}

// Weight rows go in blocks of R and the rest one at a time: 10 rows with R = 4 make two blocks and
// two single rows. Each row keeps a chain of its own either way, so the blocking does not alter
// its sum.
template <int N, int R>
KESTRIN_AVX512 void gemvHalfAvx512(const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y, int ldy)
{
    int r = 0;
    for (; r + R <= rows; r += R)
        gemvHalfBlockAvx512<N, R>(x, ldx, w + size_t(r) * ldw, ldw, in, y + r, ldy);
    for (; r < rows; ++r)
        gemvHalfBlockAvx512<N, 1>(x, ldx, w + size_t(r) * ldw, ldw, in, y + r, ldy);
}

// A single input walks the weight one row after another. One sequential
// stream is what the hardware prefetcher follows best: rows read side by
// side, as the blocks above do, streamed a quarter slower on one core. One
// chain per row is enough, as the next rows' chains run while it waits; it
// also adds in the blocks' order, so a position's logits do not depend on
// how many positions were fed with it.
KESTRIN_AVX512 void gemvHalfRowsAvx512(const float* x, const uint16_t* w, size_t ldw, int rows, int in, float* y)
{
    const int whole = in / 16 * 16;
    const __mmask16 tail = lanes(in - whole);
    for (int r = 0; r < rows; ++r) {
        const uint16_t* row = w + size_t(r) * ldw;
        __m512 acc = _mm512_setzero_ps();
#pragma GCC unroll 4
        // Unrolling repeats the body but still feeds the one accumulator in order, which the match
        // with the block kernels depends on.
        for (int k = 0; k < whole; k += 16)
            acc = _mm512_fmadd_ps(kernels::loadHalves(row + k), _mm512_loadu_ps(x + k), acc);
        if (whole < in)
            acc = _mm512_fmadd_ps(_mm512_cvtph_ps(_mm256_maskz_loadu_epi16(tail, row + whole)), _mm512_maskz_loadu_ps(tail, x + whole), acc);
        y[r] += _mm512_reduce_add_ps(acc);
    }
}

// The block kernels take the number of inputs as a template argument, so n is split at run time
// into groups of four and a remainder: 6 inputs run as 4 and 2, 5 as 4 and 1.
KESTRIN_AVX512 void gemvHalfAvx512Any(int n, const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y,
                                      int ldy)
{
    for (int i = 0; i < n;) {
        const float* xi = x + size_t(i) * ldx;
        float* yi = y + size_t(i) * ldy;
        switch (n - i) {
        case 1: gemvHalfRowsAvx512(xi, w, ldw, rows, in, yi); i += 1; break;
        case 2: gemvHalfAvx512<2, 4>(xi, ldx, w, ldw, rows, in, yi, ldy); i += 2; break;
        case 3: gemvHalfAvx512<3, 4>(xi, ldx, w, ldw, rows, in, yi, ldy); i += 3; break;
        default: gemvHalfAvx512<4, 4>(xi, ldx, w, ldw, rows, in, yi, ldy); i += 4; break;
        }
    }
}

// Sixteen vectors' sums as one vector, lane i the sum of v[i]: the
// transposing adds cost about three operations a vector where a reduction
// of its own costs eight.
KESTRIN_AVX512 inline __m512 sums16(const __m512* v)
{
    // Adding the low and high interleavings of two vectors leaves, in each 128-bit lane, two
    // partial sums of the first alternating with two of the second.
    __m512 pairs[8], quads[4];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        pairs[i] = _mm512_add_ps(_mm512_unpacklo_ps(v[2 * i], v[2 * i + 1]), _mm512_unpackhi_ps(v[2 * i], v[2 * i + 1]));
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        // The casts convert nothing; viewing two floats as one double lets the unpack move a pair
        // of partial sums together.
        const __m512d a = _mm512_castps_pd(pairs[2 * i]), b = _mm512_castps_pd(pairs[2 * i + 1]);
        quads[i] = _mm512_add_ps(_mm512_castpd_ps(_mm512_unpacklo_pd(a, b)), _mm512_castpd_ps(_mm512_unpackhi_pd(a, b)));
    }
    // Each 128-bit lane of quads[i] now holds that lane's sums of v[4i..4i+3].
    const __m512 lo = _mm512_add_ps(_mm512_shuffle_f32x4(quads[0], quads[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm512_shuffle_f32x4(quads[0], quads[1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512 hi = _mm512_add_ps(_mm512_shuffle_f32x4(quads[2], quads[3], _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm512_shuffle_f32x4(quads[2], quads[3], _MM_SHUFFLE(3, 1, 3, 1)));
    // lo holds two half sums for each of quads[0] and quads[1], and hi the same for quads[2] and
    // quads[3]. Adding their even and odd lanes completes the totals in the order v[0] to v[15].
    return _mm512_add_ps(_mm512_shuffle_f32x4(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm512_shuffle_f32x4(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Dots the query with each visible key, scales and normalises the results in scores, then writes
// the values' weighted sum to out. Keys and values are rows of hd halves, ld apart. scores needs
// room for visible floats and is left holding the weights; visible must be positive, which
// attendHalf ensures.
KESTRIN_AVX512 void attendHalfAvx512(const float* q, int hd, const uint16_t* k, const uint16_t* v, size_t ld, int visible,
                                     float scale, float* scores, float* out)
{
    const int whole = hd / 16 * 16;
    const __mmask16 tail = lanes(hd - whole);
    const __m512 scaled = _mm512_set1_ps(scale);
    // Sixteen positions at a time, one chain each, summed together at the end.
    int j = 0;
    // 37 visible positions make two groups of 16, and the loop after this one takes the remaining
    // 5 singly.
    for (; j + 16 <= visible; j += 16) {
        __m512 acc[16];
#pragma GCC unroll 16
        for (int p = 0; p < 16; ++p)
            acc[p] = _mm512_setzero_ps();
        for (int c = 0; c < whole; c += 16) {
            const __m512 qv = _mm512_loadu_ps(q + c);
#pragma GCC unroll 16
            for (int p = 0; p < 16; ++p)
                acc[p] = _mm512_fmadd_ps(qv, kernels::loadHalves(k + size_t(j + p) * ld + c), acc[p]);
        }
        if (whole < hd) {
            const __m512 qv = _mm512_maskz_loadu_ps(tail, q + whole);
#pragma GCC unroll 16
            for (int p = 0; p < 16; ++p)
                acc[p] = _mm512_fmadd_ps(qv, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(tail, k + size_t(j + p) * ld + whole)), acc[p]);
        }
        _mm512_storeu_ps(scores + j, _mm512_mul_ps(scaled, sums16(acc)));
    }
    for (; j < visible; ++j) {
        const uint16_t* kj = k + size_t(j) * ld;
        __m512 acc = _mm512_setzero_ps();
        for (int c = 0; c < whole; c += 16)
            acc = _mm512_fmadd_ps(_mm512_loadu_ps(q + c), kernels::loadHalves(kj + c), acc);
        if (whole < hd)
            acc = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, q + whole), _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(tail, kj + whole)),
                                  acc);
        scores[j] = scale * _mm512_reduce_add_ps(acc);
    }
    // Softmax divides by a sum over all visible scores, so both loops above must have finished.
    // From here on scores holds weights.
    kernels::softmaxRow(scores, visible, visible);
    // Eight vectors of the output (128 values) at a time stay in registers
    // while the positions stream past.
    for (int c0 = 0; c0 < hd; c0 += 128) {
        // A head of 200 values takes two passes: 128 in eight vectors, then 72 in five, the last
        // of them with 8 live lanes.
        const int width = std::min(128, hd - c0);
        const int vectors = (width + 15) / 16;
        __m512 acc[8];
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t)
            acc[t] = _mm512_setzero_ps();
        for (int j = 0; j < visible; ++j) {
            const __m512 p = _mm512_set1_ps(scores[j]);
            const uint16_t* vj = v + size_t(j) * ld + c0;
#pragma GCC unroll 8
            // The fixed count of eight lets the loop unroll completely, and the test drops vectors
            // beyond the width. The mask is full except in a partial last vector, where it stops
            // the load at the end of the head.
            for (int t = 0; t < 8; ++t)
                if (t < vectors)
                    acc[t] = _mm512_fmadd_ps(p, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(lanes(width - 16 * t), vj + 16 * t)), acc[t]);
        }
#pragma GCC unroll 8
        // The sums are complete in registers, so they overwrite out and it needs no clearing
        // first. The mask keeps the last store within hd values.
        for (int t = 0; t < 8; ++t)
            if (t < vectors)
                _mm512_mask_storeu_ps(out + c0 + 16 * t, lanes(width - 16 * t), acc[t]);
    }
}

// ---- AVX2 with F16C: the same products in 256-bit vectors.

template <int N, int B>
KESTRIN_AVX2 inline void gemvHalfBlockAvx2(const float* x, int ldx, const uint16_t* row, size_t ldw, int in, float* y, int ldy)
{
    const int whole = in / 8 * 8;
    // AVX2 has 16 vector registers. Two inputs against four rows use 8 accumulators, two input
    // vectors and one weight vector, 11 in all.
    __m256 acc[B][N];
    for (int b = 0; b < B; ++b)
        for (int i = 0; i < N; ++i)
            acc[b][i] = _mm256_setzero_ps();
    for (int k = 0; k < whole; k += 8) {
        __m256 xv[N];
        for (int i = 0; i < N; ++i)
            xv[i] = _mm256_loadu_ps(x + size_t(i) * ldx + k);
        for (int b = 0; b < B; ++b) {
            const __m256 wv = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(b) * ldw + k)));
            for (int i = 0; i < N; ++i)
                acc[b][i] = _mm256_fmadd_ps(wv, xv[i], acc[b][i]);
        }
    }
    // AVX2 has no masked load for 16-bit values, so the last in % 8 products are widened and added
    // one by one after the vector sum: in = 20 leaves four of them.
    for (int b = 0; b < B; ++b)
        for (int i = 0; i < N; ++i) {
            float sum = kernels::hsum256(acc[b][i]);
            for (int k = whole; k < in; ++k)
                sum += f16ToFloat(row[size_t(b) * ldw + k]) * x[size_t(i) * ldx + k];
            y[size_t(i) * ldy + b] += sum;
        }
}

// Splits the rows as gemvHalfAvx512 does, with the leftover rows run as blocks of one.
template <int N, int R>
KESTRIN_AVX2 void gemvHalfAvx2(const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y, int ldy)
{
    int r = 0;
    for (; r + R <= rows; r += R)
        gemvHalfBlockAvx2<N, R>(x, ldx, w + size_t(r) * ldw, ldw, in, y + r, ldy);
    for (; r < rows; ++r)
        gemvHalfBlockAvx2<N, 1>(x, ldx, w + size_t(r) * ldw, ldw, in, y + r, ldy);
}

// A single input row after row, as in the AVX-512 kernel.
KESTRIN_AVX2 void gemvHalfRowsAvx2(const float* x, const uint16_t* w, size_t ldw, int rows, int in, float* y)
{
    const int whole = in / 8 * 8;
    for (int r = 0; r < rows; ++r) {
        const uint16_t* row = w + size_t(r) * ldw;
        __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int k = 0; k < whole; k += 8)
            acc = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k))), _mm256_loadu_ps(x + k), acc);
        float sum = kernels::hsum256(acc);
        for (int k = whole; k < in; ++k)
            sum += f16ToFloat(row[k]) * x[k];
        y[r] += sum;
    }
}

// Inputs go in pairs, since four inputs by four rows would fill all 16 registers with accumulators
// alone. Five inputs run as 2, 2 and 1, the last through the row-by-row kernel.
KESTRIN_AVX2 void gemvHalfAvx2Any(int n, const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y, int ldy)
{
    for (int i = 0; i < n;) {
        const float* xi = x + size_t(i) * ldx;
        float* yi = y + size_t(i) * ldy;
        if (n - i >= 2) {
            gemvHalfAvx2<2, 4>(xi, ldx, w, ldw, rows, in, yi, ldy);
            i += 2;
        } else {
            gemvHalfRowsAvx2(xi, w, ldw, rows, in, yi);
            i += 1;
        }
    }
}

// Eight vectors' sums as one vector, lane i the sum of v[i].
KESTRIN_AVX2 inline __m256 sums8(const __m256* v)
{
    // Two rounds of horizontal adds leave in each 128-bit half of a that half's sums of v[0] to
    // v[3], and in b those of v[4] to v[7].
    const __m256 a = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
    const __m256 b = _mm256_hadd_ps(_mm256_hadd_ps(v[4], v[5]), _mm256_hadd_ps(v[6], v[7]));
    // 0x20 pairs the low halves of a and b and 0x31 the high halves, so the addition joins each
    // vector's two half sums in the order v[0] to v[7].
    return _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
}

// Follows the steps of attendHalfAvx512 with groups of eight positions and scalar tails, and has
// the same needs for scores and visible.
KESTRIN_AVX2 void attendHalfAvx2(const float* q, int hd, const uint16_t* k, const uint16_t* v, size_t ld, int visible, float scale,
                                 float* scores, float* out)
{
    const int whole = hd / 8 * 8;
    int j = 0;
    for (; j + 8 <= visible; j += 8) {
        __m256 acc[8];
        for (int p = 0; p < 8; ++p)
            acc[p] = _mm256_setzero_ps();
        for (int c = 0; c < whole; c += 8) {
            const __m256 qv = _mm256_loadu_ps(q + c);
            for (int p = 0; p < 8; ++p)
                acc[p] = _mm256_fmadd_ps(qv, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + size_t(j + p) * ld + c))),
                                         acc[p]);
        }
        __m256 dots = sums8(acc);
        // The values past the last full vector are summed per position in rest and added before
        // scaling, so scale applies to the complete dot product.
        if (whole < hd) {
            alignas(32) float rest[8] = {};
            for (int p = 0; p < 8; ++p)
                for (int c = whole; c < hd; ++c)
                    rest[p] += q[c] * f16ToFloat(k[size_t(j + p) * ld + c]);
            dots = _mm256_add_ps(dots, _mm256_load_ps(rest));
        }
        _mm256_storeu_ps(scores + j, _mm256_mul_ps(_mm256_set1_ps(scale), dots));
    }
    for (; j < visible; ++j) {
        const uint16_t* kj = k + size_t(j) * ld;
        __m256 acc = _mm256_setzero_ps();
        for (int c = 0; c < whole; c += 8)
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(q + c), _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kj + c))), acc);
        float dot = kernels::hsum256(acc);
        for (int c = whole; c < hd; ++c)
            dot += q[c] * f16ToFloat(kj[c]);
        scores[j] = scale * dot;
    }
    kernels::softmaxRow(scores, visible, visible);
    // The loop below adds each position into out in memory instead of holding sums in registers,
    // so out has to start at zero.
    std::fill_n(out, hd, 0.0f);
    for (int j = 0; j < visible; ++j) {
        const __m256 p = _mm256_set1_ps(scores[j]);
        const uint16_t* vj = v + size_t(j) * ld;
        for (int c = 0; c < whole; c += 8)
            _mm256_storeu_ps(out + c, _mm256_fmadd_ps(p, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vj + c))),
                                                      _mm256_loadu_ps(out + c)));
        for (int c = whole; c < hd; ++c)
            out[c] += scores[j] * f16ToFloat(vj[c]);
    }
}

#endif

// ---- Portable: each weight row widened once, then dotted with every input.

void gemvHalfPortable(int n, const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y, int ldy)
{
    // Holds one widened weight row, so each half is converted once however many inputs there are.
    // It is thread-local, so calls on different threads do not share it.
    thread_local std::vector<float> row;
    row.resize(size_t(in));
    for (int r = 0; r < rows; ++r) {
        const uint16_t* src = w + size_t(r) * ldw;
        for (int k = 0; k < in; ++k)
            row[size_t(k)] = f16ToFloat(src[k]);
        for (int i = 0; i < n; ++i) {
            const float* xi = x + size_t(i) * ldx;
            // Eight separate partial sums are joined below in a fixed order. This gives the
            // compiler independent chains to vectorise without reordering float additions, which
            // would change the rounding.
            float acc[8] = {};
            int k = 0;
            for (; k + 8 <= in; k += 8)
                for (int j = 0; j < 8; ++j)
                    acc[j] += row[size_t(k + j)] * xi[k + j];
            float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            for (; k < in; ++k)
                sum += row[size_t(k)] * xi[k];
            y[size_t(i) * ldy + r] += sum;
        }
    }
}

// The same calculation in plain loops. Its additions run in a different order from the vector
// versions, so the last bits of the result can differ between CPU levels.
void attendHalfPortable(const float* q, int hd, const uint16_t* k, const uint16_t* v, size_t ld, int visible, float scale,
                        float* scores, float* out)
{
    for (int j = 0; j < visible; ++j) {
        const uint16_t* kj = k + size_t(j) * ld;
        float dot = 0;
        for (int c = 0; c < hd; ++c)
            dot += q[c] * f16ToFloat(kj[c]);
        scores[j] = scale * dot;
    }
    kernels::softmaxRow(scores, visible, visible);
    std::fill_n(out, hd, 0.0f);
    for (int j = 0; j < visible; ++j) {
        const uint16_t* vj = v + size_t(j) * ld;
        for (int c = 0; c < hd; ++c)
            out[c] += scores[j] * f16ToFloat(vj[c]);
    }
}

} // namespace

// Adds A times the transpose of b to C: b holds n rows of k halves, and row r of it produces
// column r of C. With any size at zero or below, C stays as it was.
void gemmAccumulateHalf(int m, int n, int k, const float* a, int lda, const uint16_t* b, size_t ldb, float* c, int ldc)
{
    if (m <= 0 || n <= 0 || k <= 0)
        return;
    // Few rows do not repay the packing or widening of the whole weight. The sizes change names in
    // the call: the m rows of A become the inputs, n the weight rows and k their length.
    if (m <= 4) {
        gemvHalf(m, a, lda, b, ldb, n, k, c, ldc);
        return;
    }
#ifdef KESTRIN_X86
    if (m >= kRows && kernels::activeLevel() >= kernels::Level::Avx512) {
        gemmWide(m, n, k, 1.0f, a, lda, b, ldb, true, c, ldc);
        return;
    }
#endif
    // Elsewhere the weight's rows are widened in pieces for the system BLAS;
    // the widening is small beside the product it feeds.
    thread_local std::vector<float> wide;
    // Caps the widened copy at about a million floats (4 MB) but at no less than one row. With k =
    // 1280 a piece is 819 rows, so 5120 rows take seven pieces, the last of 206. A buffer for the
    // whole weight would grow with n.
    const int piece = int(std::max<int64_t>(1, std::min<int64_t>(n, (int64_t(1) << 20) / k)));
    wide.resize(size_t(piece) * size_t(k));
    for (int c0 = 0; c0 < n; c0 += piece) {
        const int cols = std::min(piece, n - c0);
        for (int r = 0; r < cols; ++r)
            kernels::fromHalf(b + size_t(c0 + r) * ldb, k, wide.data() + size_t(r) * k);
        // A piece of the weight's rows yields the columns of C from c0 on, hence the offset. The
        // second 1.0f is beta, which keeps what C already holds.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, cols, k, 1.0f, a, lda, wide.data(), k, 1.0f, c + c0, ldc);
    }
}

// Adds to y[i * ldy + r] the dot product of input i with half-precision weight row r. Sizes of
// zero or below leave y unchanged.
void gemvHalf(int n, const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y, int ldy)
{
    if (n <= 0 || rows <= 0 || in <= 0)
        return;
#ifdef KESTRIN_X86
    // The VNNI levels share the kernels of their base level, as VNNI adds integer instructions and
    // these products are in floating point.
    switch (kernels::activeLevel()) {
    case kernels::Level::Avx512:
    case kernels::Level::Avx512Vnni: return gemvHalfAvx512Any(n, x, ldx, w, ldw, rows, in, y, ldy);
    case kernels::Level::Avx2:
    case kernels::Level::AvxVnni: return gemvHalfAvx2Any(n, x, ldx, w, ldw, rows, in, y, ldy);
    default: break;
    }
#endif
    gemvHalfPortable(n, x, ldx, w, ldw, rows, in, y, ldy);
}

void attendHalf(const float* q, int hd, const uint16_t* k, const uint16_t* v, size_t ld, int visible, float scale, float* scores,
                float* out)
{
    // With nothing to attend to, the output is zeros and scores is not written. Returning here
    // also keeps softmax from running over an empty row.
    if (visible <= 0) {
        std::fill_n(out, hd, 0.0f);
        return;
    }
#ifdef KESTRIN_X86
    switch (kernels::activeLevel()) {
    case kernels::Level::Avx512:
    case kernels::Level::Avx512Vnni: return attendHalfAvx512(q, hd, k, v, ld, visible, scale, scores, out);
    case kernels::Level::Avx2:
    case kernels::Level::AvxVnni: return attendHalfAvx2(q, hd, k, v, ld, visible, scale, scores, out);
    default: break;
    }
#endif
    attendHalfPortable(q, hd, k, v, ld, visible, scale, scores, out);
}

// Adds alpha * A * B to C, with b read as B's transpose when bTransposed is set. With any size at
// zero or below, C is left unchanged.
void gemmAccumulate(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, bool bTransposed,
                    float* c, int ldc)
{
    if (m <= 0 || n <= 0 || k <= 0)
        return;
#ifdef KESTRIN_X86
    // A handful of rows (a decoder step) gains nothing from packing B.
    if (m >= kRows && kernels::activeLevel() >= kernels::Level::Avx512) {
        gemmWide(m, n, k, alpha, a, lda, b, ldb, bTransposed, c, ldc);
        return;
    }
#endif
    // Takes products of fewer than twelve rows and CPUs below AVX-512. Beta is 1.0f, so C
    // accumulates just as it does through gemmWide.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, bTransposed ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb, 1.0f, c,
                ldc);
}

} // namespace kestrin::engine::whispergemm
