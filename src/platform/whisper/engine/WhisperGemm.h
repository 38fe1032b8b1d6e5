#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin::engine::whispergemm {

// C[m x n] += alpha * A[m x k] * op(B), single-threaded, row-major. With
// bTransposed, B is [n x k] (a weight whose rows are the output columns),
// otherwise [k x n]. Callers fill C with the bias or zeros first.
//
// At the AVX-512 processor level this runs the engine's own packed kernel: the system BLAS may be pinned to a 256-bit code path, which
// leaves half of such a core's multiply-add width unused.
void gemmAccumulate(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, bool bTransposed,
                    float* c, int ldc);

// The same with B a weight in IEEE half precision, [n x k] (rows are the
// output columns), widened as it is packed: the weights stay at half the
// bytes in memory while the products run in single precision.
void gemmAccumulateHalf(int m, int n, int k, const float* a, int lda, const uint16_t* b, size_t ldb, float* c, int ldc);

// y[i * ldy + r] += sum_k x[i * ldx + k] * w[r * ldw + k] for the first
// `rows` rows of a half-precision weight and n inputs: a decoder step's
// product, each weight row read once for all n inputs. Any n; best up to 4.
void gemvHalf(int n, const float* x, int ldx, const uint16_t* w, size_t ldw, int rows, int in, float* y, int ldy);

// One head of attention over half-precision keys and values, position j's
// at k + j * ld and v + j * ld: out[0..hd) = softmax(scale q.k_j)_j v_j over
// the first `visible` positions. `scores` holds at least `visible` floats.
void attendHalf(const float* q, int hd, const uint16_t* k, const uint16_t* v, size_t ld, int visible, float scale, float* scores,
                float* out);

} // namespace kestrin::engine::whispergemm
