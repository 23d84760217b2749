// What a careless or hostile host can hand the plugin through the LV2
// interface: sample rates it cannot run at, and input samples that are not
// finite or far beyond any signal.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

constexpr double kInfD = std::numeric_limits<double>::infinity();

// A rate that is not a positive normal number in single precision (the
// precision the instance keeps it in) would divide by zero, or by a value
// that flush-to-zero reads as zero, in the smoothers and the gate: the
// instance is refused. So are rates a one-second delay line cannot hold.
TEST(SampleRate, UnusableRatesAreRefused) {
  const LV2_Descriptor* d = loadDescriptor();
  for (const double rate : {0.0, -0.0, 1e-300, 1e-40, -1.0, -48000.0, -kInfD, kInfD, 1e300,
                            std::numeric_limits<double>::quiet_NaN()}) {
    LV2_Handle h = d->instantiate(d, rate, TARNWICK_BUNDLE_DIR, nullptr);
    EXPECT_EQ(h, nullptr) << rate;
    if (h != nullptr) d->cleanup(h);
  }
}

// Low but usable rates run, and control changes give finite output.
TEST(SampleRate, LowRatesRunWithFiniteOutput) {
  for (const double rate : {1.0, 50.0, 8000.0}) {
    SCOPED_TRACE(rate);
    Lv2Plugin plugin(rate);
    plugin.controls.dryDb = 0.0f;
    plugin.activate();
    std::vector<float> in(512, 0.25f), left(512), right(512);
    for (int block = 0; block < 8; ++block) {
      plugin.controls.dryDb = block % 2 == 0 ? -20.0f : 6.0f;
      plugin.controls.wetDb = block % 2 == 0 ? 6.0f : -30.0f;
      plugin.run(in.data(), left.data(), right.data(), 512);
      for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << block << ", " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
