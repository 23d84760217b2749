// Flush-to-zero on 64-bit ARM, observed on the built plugin: the FZ bit of
// FPCR that the library sets when it is loaded, the save/set/restore around
// every run, denormals really flushed inside run, and the NEON paths of the
// vector maths and of PFFFT being the ones compiled in. Under emulation
// (qemu-user) this checks that the emulator honours FZ as the hardware does.
//
// Elsewhere the file holds a single skipped test.

#include <gtest/gtest.h>

#if defined(__aarch64__)

#include <dlfcn.h>
#include <pffft.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/VectorMath.h"
#include "plugin/FlushToZero.h"
#include "plugin/PitchDelayPlugin.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

constexpr std::uint64_t kFz = std::uint64_t{1} << 24;
constexpr std::uint64_t kDefaultNan = std::uint64_t{1} << 25;
constexpr std::uint64_t kAlternativeHalf = std::uint64_t{1} << 26;
constexpr std::uint64_t kRoundTowardZero = std::uint64_t{3} << 22;
constexpr std::uint64_t kRoundTowardPlus = std::uint64_t{1} << 22;

// A multiplication that the compiler can neither fold nor move across the
// FPCR writes: both are volatile asm, so they stay in program order.
float multiplyNow(float a, float b) {
  float product;
  __asm__ __volatile__("fmul %s0, %s1, %s2" : "=w"(product) : "w"(a), "w"(b));
  return product;
}

// Puts the thread's FPCR back as the test found it.
class FpcrRestorer {
 public:
  FpcrRestorer() : saved_(readFpControl()) {}
  ~FpcrRestorer() { writeFpControl(saved_); }

 private:
  std::uint64_t saved_;
};

// Must run before anything else in this program loads the plugin: the
// static initialiser runs only on the first load.
TEST(ArmLoad, StaticInitialiserSetsExactlyFzOnTheLoadingThread) {
  const std::string path = pluginBinaryPath();
  ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr)
      << "the plugin is already loaded; this test must run first";
  const std::uint64_t mainBefore = readFpControl();

  std::uint64_t afterLoad = 0;
  std::string error;
  std::thread loader([&] {
    // Not zero: the initialiser must write the whole register, not only
    // set FZ in what it finds.
    writeFpControl(kRoundTowardZero | kDefaultNan);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    afterLoad = readFpControl();
    if (library == nullptr) error = dlerror();
    // The library stays loaded: the later tests use it.
  });
  loader.join();

  ASSERT_TRUE(error.empty()) << error;
  // Only FZ: round to nearest, default NaN off, no traps.
  EXPECT_EQ(afterLoad, kFz);
  // The setting belongs to the thread that loaded the library.
  EXPECT_EQ(readFpControl(), mainBefore);
}

TEST(ArmFlushToZero, GuardFlushesDenormalResultsAndInputsThenRestores) {
  const FpcrRestorer restorer;
  const std::uint64_t before = kRoundTowardPlus | kDefaultNan;
  writeFpControl(before);
  // 1e-20 squared is 1e-40, below the smallest normal float (1.18e-38).
  const float tiny = 1e-20f;
  const float subnormal = 1e-40f;
  ASSERT_NE(multiplyNow(tiny, tiny), 0.0f) << "subnormals exist without FZ";
  ASSERT_NE(multiplyNow(subnormal, 1e10f), 0.0f);
  {
    const ScopedFlushToZero flush;
    EXPECT_EQ(readFpControl(), before | kFz);
    EXPECT_EQ(multiplyNow(tiny, tiny), 0.0f) << "denormal result flushed";
    // FZ on AArch64 also reads a denormal operand as zero: 1e-40 * 1e10
    // would be a normal 1e-30.
    EXPECT_EQ(multiplyNow(subnormal, 1e10f), 0.0f) << "denormal input flushed";
  }
  EXPECT_EQ(readFpControl(), before);
  EXPECT_NE(multiplyNow(tiny, tiny), 0.0f);
}

// The dry path at 0 dB is x * 1/sqrt(2): an input just above the smallest
// normal float gives a denormal output, which run must flush, while normal
// samples of the same block come out unchanged.
TEST(ArmFlushToZero, DenormalDrySampleIsFlushedInsideRun) {
  const FpcrRestorer restorer;
  writeFpControl(0);
  const float nearlyDenormal = 1.5e-38f;
  const float loud = 0.25f;
  ASSERT_NE(multiplyNow(nearlyDenormal, kDryMonoToStereo), 0.0f);
  ASSERT_LT(multiplyNow(nearlyDenormal, kDryMonoToStereo), std::numeric_limits<float>::min());

  Lv2Plugin plugin(48000.0);
  plugin.controls.dryDb = 0.0f;
  plugin.controls.wetDb = -60.0f;  // silent shifted voice: the outputs are the dry path alone
  plugin.activate();
  std::vector<float> in(256), left(256), right(256);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = i % 2 == 0 ? nearlyDenormal : loud;
  plugin.run(in.data(), left.data(), right.data(), 256);

  for (std::size_t i = 0; i < in.size(); ++i) {
    const float expected = i % 2 == 0 ? 0.0f : loud * kDryMonoToStereo;
    ASSERT_EQ(left[i], expected) << "sample " << i;
    ASSERT_EQ(right[i], expected) << "sample " << i;
  }
  EXPECT_EQ(readFpControl(), 0u) << "run restores the caller's FPCR";
}

// Every way out of run gives the caller back exactly its FPCR, whatever
// rounding mode and flags the host uses.
enum class RunPath { kEmptyBlock, kProcessing, kAsleep };

struct FpcrCase {
  const char* name;
  std::uint64_t fpcr;
  RunPath path;
};

class ArmRunRestoresFpcr : public ::testing::TestWithParam<FpcrCase> {};

TEST_P(ArmRunRestoresFpcr, Exactly) {
  const FpcrCase& c = GetParam();
  const FpcrRestorer restorer;
  Lv2Plugin plugin(48000.0);
  plugin.activate();
  auto* instance = static_cast<PitchDelayPlugin*>(plugin.handle());
  std::vector<float> in(1024, 0.0f), left(1024), right(1024);
  if (c.path == RunPath::kAsleep) {
    // The tail at 48 kHz with no delay is 6080 samples of quiet input and
    // outputs; seven blocks of silence put the gate to sleep.
    for (int block = 0; block < 7; ++block) plugin.run(in.data(), left.data(), right.data(), 1024);
    ASSERT_TRUE(instance->silenceGate.sleeping);
  }
  if (c.path == RunPath::kProcessing) {
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i % 64 < 32) ? 0.5f : -0.5f;
  }
  const std::uint32_t n = c.path == RunPath::kEmptyBlock ? 0 : 1024;

  writeFpControl(c.fpcr);
  ASSERT_EQ(readFpControl(), c.fpcr) << "the processor keeps these FPCR bits";
  plugin.run(in.data(), left.data(), right.data(), n);
  const std::uint64_t after = readFpControl();
  writeFpControl(0);

  EXPECT_EQ(after, c.fpcr);
  if (c.path == RunPath::kAsleep) {
    EXPECT_TRUE(instance->silenceGate.sleeping);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ArmRunRestoresFpcr,
    ::testing::Values(
        FpcrCase{"ZeroEmpty", 0, RunPath::kEmptyBlock},
        FpcrCase{"ZeroProcessing", 0, RunPath::kProcessing},
        FpcrCase{"ZeroAsleep", 0, RunPath::kAsleep},
        FpcrCase{"TowardZeroDefaultNanAhpProcessing",
                 kRoundTowardZero | kDefaultNan | kAlternativeHalf, RunPath::kProcessing},
        FpcrCase{"TowardZeroDefaultNanAhpAsleep",
                 kRoundTowardZero | kDefaultNan | kAlternativeHalf, RunPath::kAsleep},
        FpcrCase{"AlreadyFzTowardPlusProcessing", kFz | kRoundTowardPlus, RunPath::kProcessing},
        FpcrCase{"AlreadyFzTowardPlusEmpty", kFz | kRoundTowardPlus, RunPath::kEmptyBlock}),
    [](const ::testing::TestParamInfo<FpcrCase>& info) { return std::string(info.param.name); });

// The vector maths and the transforms really take their NEON paths here:
// the cross build is the only place they are compiled for it.
TEST(ArmNeon, VectorMathAndPffftUseNeon) {
  EXPECT_STREQ(vectorMathPath(), "neon");
  EXPECT_EQ(pffft_simd_size(), 4) << "PFFFT fell back to its scalar code";
}

}  // namespace
}  // namespace tarnwick::test

#else

TEST(ArmFlushToZero, OnlyOnAarch64) { GTEST_SKIP() << "FPCR checks need a 64-bit ARM build"; }

#endif
