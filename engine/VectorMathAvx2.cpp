// Eight-lane loops on x86_64: AVX2 registers with the FMA3 fused
// multiply-add, and the scalar remainders with the same fused operation
// inline. This file alone is compiled with -mavx2 -mfma (and without GCC's
// own vectoriser, which would turn the rotation's products and sums into
// vfmaddsub despite -ffp-contract=off); VectorMath.cpp calls it only when
// the processor has both.

#include <immintrin.h>

#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"
#include "engine/VectorMathSimdLoops.h"

namespace tarnwick::simd {
namespace {

// For each 8-bit lane mask, the set lanes' numbers in ascending order, one
// byte each.
struct LaneLists {
  std::uint64_t list[256];
  constexpr LaneLists() : list() {
    for (unsigned bits = 0; bits < 256; ++bits) {
      std::uint64_t packed = 0;
      unsigned n = 0;
      for (unsigned j = 0; j < 8; ++j) {
        if ((bits >> j) & 1u) packed |= static_cast<std::uint64_t>(j) << (8 * n++);
      }
      list[bits] = packed;
    }
  }
};
constexpr LaneLists kLaneLists;

struct AvxLane {
  using Vec = __m256;
  using Mask = __m256;
  static constexpr std::size_t kWidth = 8;
  static Vec signMask() { return _mm256_set1_ps(-0.0f); }
  static Vec set(float v) { return _mm256_set1_ps(v); }
  static Vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static void loadPairs(const float* p, Vec& re, Vec& im) {
    const __m256 a = _mm256_loadu_ps(p);      // r0 i0 r1 i1 | r2 i2 r3 i3
    const __m256 b = _mm256_loadu_ps(p + 8);  // r4 i4 r5 i5 | r6 i6 r7 i7
    // Per 128-bit half: r0 r1 r4 r5 | r2 r3 r6 r7; then the middle pairs swap.
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  static Vec div(Vec a, Vec b) { return _mm256_div_ps(a, b); }
  static Vec fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
  static Vec abs(Vec a) { return _mm256_andnot_ps(signMask(), a); }
  static Vec neg(Vec a) { return _mm256_xor_ps(a, signMask()); }
  // Signalling comparisons, as C's < > >= are.
  static Mask less(Vec a, Vec b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static Mask greater(Vec a, Vec b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static Mask greaterEqual(Vec a, Vec b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
  static Mask maskAnd(Mask a, Mask b) { return _mm256_and_ps(a, b); }
  static unsigned maskBits(Mask m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) {
    return _mm256_blendv_ps(ifFalse, ifTrue, m);
  }
  static Vec copySign(Vec magnitude, Vec sign) {
    return _mm256_or_ps(_mm256_andnot_ps(signMask(), magnitude), _mm256_and_ps(signMask(), sign));
  }
  static Vec truncate(Vec a) { return _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static std::size_t packIndices(unsigned bits, std::uint32_t first, std::uint32_t* out) {
    const __m256i lanes =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kLaneLists.list[bits])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(first))));
    return static_cast<std::size_t>(__builtin_popcount(bits));
  }
  static Vec loadIndices(const std::uint32_t* p) {
    return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  // (a0, a1, a2, a3, ...) to (a1, a0, a3, a2, ...), and the sign of the
  // even lanes flipped.
  static Vec swapPairs(Vec a) { return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static Vec indexRamp(std::size_t i) {
    const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), ramp));
  }
  // Positions below 2^31: truncation to a signed index is exact. At ratios
  // up to 2 the eight positions lie within 16 entries of the first one:
  // two vectors from there (and two from one on, for the right neighbours)
  // permuted into place take the gathers' values at a fraction of their
  // cost. Positions spread wider are gathered.
  static Vec interpolateAt(const float* a, Vec x) {
    const __m256i j = _mm256_cvttps_epi32(x);
    const __m256i offset = _mm256_sub_epi32(j, _mm256_broadcastd_epi32(_mm256_castsi256_si128(j)));
    __m256 lo, hi;
    if (_mm256_testz_si256(offset, _mm256_set1_epi32(~15))) {
      const float* base = a + _mm256_cvtsi256_si32(j);
      const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(offset, _mm256_set1_epi32(7)));
      lo = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base), offset),
                            _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 8), offset), upper);
      hi = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 1), offset),
                            _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 9), offset), upper);
    } else {
      lo = _mm256_i32gather_ps(a, j, 4);
      hi = _mm256_i32gather_ps(a + 1, j, 4);
    }
    return _mm256_fmadd_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(j)), _mm256_sub_ps(hi, lo), lo);
  }
  // The same for a read-back below the ratio kNarrowRatio, whose eight
  // positions lie within 8 entries of the first: one vector of each.
  static constexpr float kNarrowRatio = 0.875f;
  static Vec interpolateNarrow(const float* a, Vec x) {
    const __m256i j = _mm256_cvttps_epi32(x);
    const __m256i offset = _mm256_sub_epi32(j, _mm256_broadcastd_epi32(_mm256_castsi256_si128(j)));
    if (!_mm256_testz_si256(offset, _mm256_set1_epi32(~7))) return interpolateAt(a, x);
    const float* base = a + _mm256_cvtsi256_si32(j);
    const __m256 lo = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base), offset);
    const __m256 hi = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 1), offset);
    return _mm256_fmadd_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(j)), _mm256_sub_ps(hi, lo), lo);
  }
  static Vec negateEven(Vec a) {
    return _mm256_xor_ps(a, _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f));
  }
};

}  // namespace

const char* name() { return "avx2-fma"; }

std::size_t lanes() { return AvxLane::kWidth; }

using LoopLane = AvxLane;
TARNWICK_DEFINE_VECTOR_LOOPS()

}  // namespace tarnwick::simd
