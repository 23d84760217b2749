// Four-lane loops on x86_64: SSE registers with the FMA3 fused multiply-add
// (SSE itself has no fused operation). This file alone is compiled with
// -mavx -mfma; VectorMath.cpp calls it only when the processor has both.

#include <immintrin.h>

#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"
#include "engine/VectorMathSimdLoops.h"

namespace tarnwick::simd {
namespace {

struct SseLane {
  using Vec = __m128;
  using Mask = __m128;
  static constexpr std::size_t kWidth = 4;
  static Vec signMask() { return _mm_set1_ps(-0.0f); }
  static Vec set(float v) { return _mm_set1_ps(v); }
  static Vec load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
  static void loadPairs(const float* p, Vec& re, Vec& im) {
    const __m128 a = _mm_loadu_ps(p);      // r0 i0 r1 i1
    const __m128 b = _mm_loadu_ps(p + 4);  // r2 i2 r3 i3
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
  static Vec div(Vec a, Vec b) { return _mm_div_ps(a, b); }
  static Vec fma(Vec a, Vec b, Vec c) { return _mm_fmadd_ps(a, b, c); }
  static Vec abs(Vec a) { return _mm_andnot_ps(signMask(), a); }
  static Vec neg(Vec a) { return _mm_xor_ps(a, signMask()); }
  static Mask less(Vec a, Vec b) { return _mm_cmplt_ps(a, b); }
  static Mask greater(Vec a, Vec b) { return _mm_cmpgt_ps(a, b); }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) {
    return _mm_or_ps(_mm_and_ps(m, ifTrue), _mm_andnot_ps(m, ifFalse));
  }
  static Vec copySign(Vec magnitude, Vec sign) {
    return _mm_or_ps(_mm_andnot_ps(signMask(), magnitude), _mm_and_ps(signMask(), sign));
  }
};

}  // namespace

bool available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

const char* name() { return "sse-fma"; }

TARNWICK_DEFINE_SIMD_LOOPS(SseLane)

}  // namespace tarnwick::simd
