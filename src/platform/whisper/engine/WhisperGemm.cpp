#include "platform/whisper/engine/WhisperGemm.h"

#include "platform/compute/CpuLevel.h"
#include "platform/compute/CpuTargets.h"

#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrin::engine::whispergemm {
namespace {

#ifdef KESTRIN_X86

// A 12 x 32 block of C lives in 24 vector registers while a strip of the
// inner dimension streams through: 24 multiply-adds per two loads of B and
// twelve broadcasts of A, enough independent chains to fill both FMA pipes.
constexpr int kRows = 12;
constexpr int kCols = 32;
// Inner-dimension strip: a packed strip of B (32 x 256 floats) stays in L1
// while the strips of A stream from L2.
constexpr int kDepth = 256;

float* aligned(std::vector<float>& buffer, size_t floats)
{
    if (buffer.size() < floats + 16)
        buffer.resize(floats + 16);
    auto p = reinterpret_cast<uintptr_t>(buffer.data());
    return reinterpret_cast<float*>((p + 63) / 64 * 64);
}

KESTRIN_AVX512 inline __mmask16 lanes(int count)
{
    return count >= 16 ? __mmask16(0xFFFF) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
}

// A is read in place, row r at a + r * lda: its 12 rows are broadcast one
// value at a time, so packing them would only add a pass over memory.
KESTRIN_AVX512 void kernel(int depth, const float* ap, size_t lda, const float* bp, float* c, int ldc,
                                               int rows, int cols, float alpha)
{
    __m512 acc[kRows][2];
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (int p = 0; p < depth; ++p) {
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
    const __mmask16 m0 = lanes(cols);
    const __mmask16 m1 = lanes(cols - 16);
    const __m512 scale = _mm512_set1_ps(alpha);
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r) {
        if (r < rows) {
            float* row = c + size_t(r) * ldc;
            _mm512_mask_storeu_ps(row, m0, _mm512_fmadd_ps(acc[r][0], scale, _mm512_maskz_loadu_ps(m0, row)));
            _mm512_mask_storeu_ps(row + 16, m1, _mm512_fmadd_ps(acc[r][1], scale, _mm512_maskz_loadu_ps(m1, row + 16)));
        }
    }
}

// dst[i * 32 + j] = src[j * ld + i] for a 16 x 16 block.
KESTRIN_AVX512 void transpose16(const float* src, size_t ld, float* dst)
{
    // The zero-masked forms with every lane kept: the plain ones start from
    // an undefined vector, which this compiler reports as uninitialised.
    const __mmask16 kAll = 0xFFFF;
    __m512 r[16], t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        r[i] = _mm512_loadu_ps(src + i * ld);
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_maskz_unpacklo_ps(kAll, r[i], r[i + 1]);
        t[i + 1] = _mm512_maskz_unpackhi_ps(kAll, r[i], r[i + 1]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 2
    for (int i = 0; i < 16; i += 8) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            t[i + j] = _mm512_maskz_shuffle_f32x4(kAll, r[i + j], r[i + j + 4], 0x88);
            t[i + j + 4] = _mm512_maskz_shuffle_f32x4(kAll, r[i + j], r[i + j + 4], 0xdd);
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        r[j] = _mm512_maskz_shuffle_f32x4(kAll, t[j], t[j + 8], 0x88);
        r[j + 8] = _mm512_maskz_shuffle_f32x4(kAll, t[j], t[j + 8], 0xdd);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        _mm512_store_ps(dst + i * kCols, r[i]);
}

KESTRIN_AVX512 void gemmWide(int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                                                 int ldb, bool bTransposed, float* c, int ldc)
{
    // One strip of B at a time: every strip of A passes over it before the
    // next is packed, so the buffer is one strip whatever the width of C.
    thread_local std::vector<float> aBuffer, bBuffer;
    const int colPanels = (n + kCols - 1) / kCols;
    const int maxDepth = std::min(k, kDepth);
    float* ap = aligned(aBuffer, size_t(kRows) * maxDepth);
    float* dst = aligned(bBuffer, size_t(kCols) * maxDepth);
    const int fullPanels = m / kRows;
    const int tailRows = m - fullPanels * kRows;
    for (int p0 = 0; p0 < k; p0 += kDepth) {
        const int depth = std::min(kDepth, k - p0);
        // Only a last, partial strip of rows is copied, padded with zeros.
        if (tailRows) {
            for (int r = 0; r < kRows; ++r)
                for (int p = 0; p < depth; ++p)
                    ap[size_t(r) * depth + p] = r < tailRows ? a[size_t(fullPanels * kRows + r) * lda + p0 + p] : 0.0f;
        }
        for (int j = 0; j < colPanels; ++j) {
            // B's strip of 32 columns, each column's depth values 32 apart.
            const int c0 = j * kCols;
            const int cols = std::min(kCols, n - c0);
            if (bTransposed) {
                int done = 0; // depth handled in 16 x 16 register transposes
                if (cols == kCols) {
                    done = depth / 16 * 16;
                    for (int half = 0; half < 2; ++half)
                        for (int p = 0; p < done; p += 16)
                            transpose16(b + size_t(c0 + half * 16) * ldb + p0 + p, size_t(ldb), dst + p * kCols + half * 16);
                }
                for (int col = 0; col < cols; ++col) {
                    const float* src = b + size_t(c0 + col) * ldb + p0;
                    for (int p = done; p < depth; ++p)
                        dst[p * kCols + col] = src[p];
                }
                for (int col = cols; col < kCols; ++col)
                    for (int p = 0; p < depth; ++p)
                        dst[p * kCols + col] = 0.0f;
            } else {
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
            if (tailRows)
                kernel(depth, ap, size_t(depth), dst, c + size_t(fullPanels) * kRows * ldc + c0, ldc, tailRows, cols, alpha);
        }
    }
}

#endif

} // namespace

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
    cblas_sgemm(CblasRowMajor, CblasNoTrans, bTransposed ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb, 1.0f, c,
                ldc);
}

} // namespace kestrin::engine::whispergemm
