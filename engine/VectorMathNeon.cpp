// Four-lane loops on 64-bit ARM: NEON is part of the base architecture and
// vfmaq_f32 is a true fused multiply-add, so no run-time check is needed.

#include <arm_neon.h>

#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"
#include "engine/VectorMathSimdLoops.h"

namespace tarnwick::simd {
namespace {

struct NeonLane {
  using Vec = float32x4_t;
  using Mask = uint32x4_t;
  static constexpr std::size_t kWidth = 4;
  static uint32x4_t signMask() { return vdupq_n_u32(0x80000000u); }
  static Vec set(float v) { return vdupq_n_f32(v); }
  static Vec load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, Vec v) { vst1q_f32(p, v); }
  static void loadPairs(const float* p, Vec& re, Vec& im) {
    const float32x4x2_t pairs = vld2q_f32(p);
    re = pairs.val[0];
    im = pairs.val[1];
  }
  static Vec add(Vec a, Vec b) { return vaddq_f32(a, b); }
  static Vec sub(Vec a, Vec b) { return vsubq_f32(a, b); }
  static Vec mul(Vec a, Vec b) { return vmulq_f32(a, b); }
  static Vec div(Vec a, Vec b) { return vdivq_f32(a, b); }
  static Vec fma(Vec a, Vec b, Vec c) { return vfmaq_f32(c, a, b); }
  static Vec abs(Vec a) { return vabsq_f32(a); }
  static Vec neg(Vec a) { return vnegq_f32(a); }
  static Mask less(Vec a, Vec b) { return vcltq_f32(a, b); }
  static Mask greater(Vec a, Vec b) { return vcgtq_f32(a, b); }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) { return vbslq_f32(m, ifTrue, ifFalse); }
  static Vec copySign(Vec magnitude, Vec sign) { return vbslq_f32(signMask(), sign, magnitude); }
  static Mask greaterEqual(Vec a, Vec b) { return vcgeq_f32(a, b); }
  static Mask maskAnd(Mask a, Mask b) { return vandq_u32(a, b); }
  static unsigned maskBits(Mask m) {
    const uint32x4_t bit = {1u, 2u, 4u, 8u};
    return vaddvq_u32(vandq_u32(m, bit));
  }
  static Vec truncate(Vec a) { return vrndq_f32(a); }
  // Peaks are sparse: one step per set lane takes fewer instructions than
  // four branch-free stores.
  static std::size_t packIndices(unsigned bits, std::uint32_t first, std::uint32_t* out) {
    std::size_t n = 0;
    for (; bits != 0; bits &= bits - 1) {
      out[n++] = first + static_cast<std::uint32_t>(__builtin_ctz(bits));
    }
    return n;
  }
  static Vec loadIndices(const std::uint32_t* p) { return vcvtq_f32_u32(vld1q_u32(p)); }
  // (a0, a1, a2, a3) to (a1, a0, a3, a2), and the sign of lanes 0 and 2 flipped.
  static Vec swapPairs(Vec a) { return vrev64q_f32(a); }
  static Vec indexRamp(std::size_t i) {
    const uint32x4_t ramp = {0u, 1u, 2u, 3u};
    return vcvtq_f32_u32(vaddq_u32(vdupq_n_u32(static_cast<std::uint32_t>(i)), ramp));
  }
  // No gather on NEON: four loads of each neighbour, one vector blend.
  static Vec interpolateAt(const float* a, Vec x) {
    const uint32x4_t j = vcvtq_u32_f32(x);  // truncation towards zero
    const float32x4_t lo = {a[vgetq_lane_u32(j, 0)], a[vgetq_lane_u32(j, 1)],
                            a[vgetq_lane_u32(j, 2)], a[vgetq_lane_u32(j, 3)]};
    const float32x4_t hi = {a[vgetq_lane_u32(j, 0) + 1], a[vgetq_lane_u32(j, 1) + 1],
                            a[vgetq_lane_u32(j, 2) + 1], a[vgetq_lane_u32(j, 3) + 1]};
    return vfmaq_f32(lo, vsubq_f32(x, vcvtq_f32_u32(j)), vsubq_f32(hi, lo));
  }
  static Vec negateEven(Vec a) {
    const uint32x4_t sign = {0x80000000u, 0u, 0x80000000u, 0u};
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), sign));
  }
};

}  // namespace

const char* name() { return "neon"; }

std::size_t lanes() { return NeonLane::kWidth; }

using LoopLane = NeonLane;
TARNWICK_DEFINE_VECTOR_LOOPS()

}  // namespace tarnwick::simd
