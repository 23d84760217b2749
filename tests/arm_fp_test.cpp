// What only a 64-bit ARM build can show: PFFFT compiled with its NEON
// code, and flush-to-zero reaching the NEON four-lane loops (FPCR.FZ governs
// the vector unit as well as the scalar one, so the engine's SIMD path is
// flushed inside run too). Under emulation (qemu-user) this also checks
// that the emulator honours FZ for vector instructions.
//
// The load-time FPCR, the save/set/restore of every run path and the
// flushing of scalar results through run are in fp_state_test, which runs
// on aarch64 as well. Elsewhere this file holds a single skipped test.

#include <gtest/gtest.h>

#if defined(__aarch64__)

#include <pffft.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/VectorMath.h"
#include "plugin/FlushToZero.h"

namespace tarnwick::test {
namespace {

TEST(ArmNeon, PffftUsesItsNeonCode) {
  // 1 would mean PFFFT fell back to its scalar code on this target.
  EXPECT_EQ(pffft_simd_size(), 4);
}

bool isSubnormal(float x) {
  return x != 0.0f && x > -std::numeric_limits<float>::min() &&
         x < std::numeric_limits<float>::min();
}

// Each loop once with flush-to-zero off and once inside the guard. 11
// elements: two whole vectors and a scalar remainder of three.
constexpr std::size_t kCount = 11;

struct LoopOutputs {
  std::vector<float> product, power, accumulator;
};

// Operands whose products are subnormal (1e-20 x 1e-20 = 1e-40, below the
// smallest normal float, 1.18e-38).
LoopOutputs runLoops() {
  std::vector<float> tiny(2 * kCount + 2), other(kCount);
  for (std::size_t i = 0; i < tiny.size(); ++i) tiny[i] = 1e-20f * (1.0f + 0.125f * i);
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = 1e-20f * (2.0f - 0.0625f * i);
  LoopOutputs out;
  out.product.assign(kCount, 1.0f);
  multiplyElements(tiny.data(), other.data(), out.product.data(), kCount);
  out.power.assign(kCount + 1, 1.0f);
  powerSpectrum(tiny.data(), out.power.data(), kCount + 1);
  out.accumulator.assign(kCount, 0.0f);
  overlapAdd(out.accumulator.data(), tiny.data(), other.data(), 1.0f, kCount);
  return out;
}

TEST(ArmNeon, FlushToZeroReachesTheFourLaneLoops) {
  ASSERT_STREQ(vectorMathPath(), "neon");
  const std::uint64_t saved = readFpControl();
  writeFpControl(saved & ~kFlushToZeroBits);
  const LoopOutputs kept = runLoops();
  LoopOutputs flushed;
  {
    const ScopedFlushToZero guard;
    flushed = runLoops();
  }
  writeFpControl(saved);

  // Without FZ every lane and the remainder keep their subnormal results,
  // so the zeros below are the guard's doing.
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_TRUE(isSubnormal(kept.product[i])) << "product " << i << ": " << kept.product[i];
    EXPECT_TRUE(isSubnormal(kept.power[i + 1])) << "power " << i + 1 << ": " << kept.power[i + 1];
    EXPECT_TRUE(isSubnormal(kept.accumulator[i])) << "overlap-add " << i;
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(flushed.product[i], 0.0f) << "product " << i;
    EXPECT_EQ(flushed.power[i + 1], 0.0f) << "power " << i + 1;
    EXPECT_EQ(flushed.accumulator[i], 0.0f) << "overlap-add " << i;
  }
}

}  // namespace
}  // namespace tarnwick::test

#else

TEST(ArmNeon, OnlyOnAarch64) { GTEST_SKIP() << "NEON checks need a 64-bit ARM build"; }

#endif
