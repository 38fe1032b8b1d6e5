#pragma once

namespace kestrin::engine::whispergemm {

// C[m x n] += alpha * A[m x k] * op(B), single-threaded, row-major. With
// bTransposed, B is [n x k] (a weight whose rows are the output columns),
// otherwise [k x n]. Callers fill C with the bias or zeros first.
//
// At the AVX-512 processor level this runs the engine's own packed kernel: the system BLAS may be pinned to a 256-bit code path, which
// leaves half of such a core's multiply-add width unused.
void gemmAccumulate(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, bool bTransposed,
                    float* c, int ldc);

} // namespace kestrin::engine::whispergemm
