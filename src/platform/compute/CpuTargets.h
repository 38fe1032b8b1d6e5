#pragma once

// The instruction sets each processor level's code is compiled for, shared by
// every kernel file so that a level means the same instructions everywhere.
// Only kernel sources include this.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define KESTRIN_X86 1
#include <immintrin.h>

#define KESTRIN_AVX2 __attribute__((target("avx2,fma,f16c")))
#define KESTRIN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))

namespace kestrin::engine::kernels {

KESTRIN_AVX2 inline float hsum256(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

KESTRIN_AVX512 inline __m512 loadHalves(const uint16_t* h)
{
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)));
}

} // namespace kestrin::engine::kernels
#endif
