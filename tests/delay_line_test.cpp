// The delay line of the shifted voice: the latency-compensated target in
// samples and the interpolated read, observed through the mixer's output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "tests/support/CoreFixtures.h"

namespace tarnwick::test {
namespace {

struct TargetCase {
  const char* name;
  double sampleRate;
  std::uint64_t slot;
  float delayMs;
  float expected;
};

class DelayTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DelayTarget, SettingLessTheEngineLatencyRoundedAndClamped) {
  const TargetCase& c = GetParam();
  const PluginPtr plugin = makePlugin(c.sampleRate);
  ASSERT_NE(plugin, nullptr);
  plugin->delayMs = c.delayMs;
  plugin->requestedSlot = c.slot;
  plugin->resetState();  // recomputes the target for the active slot and snaps it
  EXPECT_EQ(plugin->computeDelayTarget(c.slot), c.expected);
  EXPECT_EQ(plugin->delayTime.target, c.expected);
  EXPECT_EQ(plugin->delayTime.current, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayTarget,
    ::testing::Values(TargetCase{"zero", 48000.0, 0, 0.0f, 0.0f},
                      TargetCase{"shorterThanLatency", 48000.0, 0, 20.0f, 0.0f},
                      TargetCase{"full100ms", 48000.0, 0, 100.0f, 3520.0f},
                      TargetCase{"full1000ms", 48000.0, 0, 1000.0f, 46720.0f},
                      TargetCase{"economy100ms", 48000.0, 1, 100.0f, 3776.0f},
                      TargetCase{"economyZero", 48000.0, 1, 0.0f, 0.0f},
                      TargetCase{"rate44100", 44100.0, 0, 100.0f, 3130.0f},
                      // 48000 x 42.71875 x 0.001 is exactly 2050.5: halves go away from
                      // zero (2051), not to even (2050).
                      TargetCase{"halfAwayFromZero", 48000.0, 0, 42.71875f, 771.0f},
                      // (44100 x 276.859375) x 0.001 rounds to 12209.499 in single
                      // precision, 44100 x (276.859375 x 0.001) to 12209.5: the product
                      // is taken left to right.
                      TargetCase{"leftToRight", 44100.0, 0, 276.859375f, 10929.0f},
                      // Beyond the buffer (not reachable through the control, which stops
                      // at 1000 ms): clamped to L - 2 = 48002.
                      TargetCase{"clampedToBuffer", 48000.0, 0, 2000.0f, 48002.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A read case: write position, current delay, and the two entries (offsets
// from the start, negative ones from the end of the buffer) and the fraction
// the read must interpolate between. The entry at the write position holds
// the sample written in the same step.
struct ReadCase {
  const char* name;
  std::int64_t writeIndex;
  float delay;
  std::int64_t lower;
  std::int64_t upper;
  double fraction;
};

class DelayRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DelayRead, InterpolatesBetweenTheRightEntries) {
  const ReadCase& c = GetParam();
  const PluginPtr plugin = makePlugin(48000.0);
  ASSERT_NE(plugin, nullptr);
  PitchDelayPlugin& p = *plugin;
  const std::int64_t length = static_cast<std::int64_t>(p.delayBuffer.size());
  ASSERT_EQ(length, 48004);
  auto entry = [&](std::int64_t offset) {
    return static_cast<std::size_t>((offset + length) % length);
  };

  // Distinct small integers, so every interpolation below is exact.
  for (std::size_t i = 0; i < p.delayBuffer.size(); ++i) {
    p.delayBuffer[i] = static_cast<float>((i * 7919) % 1009);
  }
  const float written = 5000.0f;
  const std::size_t writeIndex = entry(c.writeIndex);
  p.delayWriteIndex = writeIndex;
  p.engines[p.activeSlot]->overrideOutputSample(written);  // crossfade gain is 1
  p.delayTime.target = p.delayTime.current = c.delay;
  // Dry silent (default), wet 0 dB (default), pan hard left: the left output
  // is the delay read itself.
  p.pan.target = p.pan.current = -1.0f;

  std::vector<float> after = p.delayBuffer;
  after[writeIndex] = written;
  const double a = after[entry(c.lower)];
  const double b = after[entry(c.upper)];
  const auto expected = static_cast<float>(a + c.fraction * (b - a));

  const StereoSample out = processOne(p, 0.0f);
  EXPECT_EQ(out.left, expected) << c.name;
  EXPECT_EQ(out.right, 0.0f);
  EXPECT_EQ(p.delayBuffer[writeIndex], written);
  EXPECT_EQ(p.delayWriteIndex, entry(c.writeIndex + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayRead,
    ::testing::Values(ReadCase{"zeroReturnsTheSampleJustWritten", 0, 0.0f, 0, 1, 0.0},
                      ReadCase{"zeroInTheMiddle", 1234, 0.0f, 1234, 1235, 0.0},
                      ReadCase{"wholeSamples", 10, 3.0f, 7, 8, 0.0},
                      ReadCase{"fractionInside", 500, 10.75f, 489, 490, 0.25},
                      ReadCase{"halfwayAcrossTheWrap", 0, 2.5f, -3, -2, 0.5},
                      // p = L - 0.25: the upper neighbour of the last entry is entry 0.
                      ReadCase{"lastEntryAndEntryZero", 0, 0.25f, -1, 0, 0.75},
                      ReadCase{"wholeSampleAcrossTheWrap", 1, 3.0f, -2, -1, 0.0},
                      // L - 1e-4 rounds up to L in single precision: entry 0, not past the end.
                      ReadCase{"positionRoundedUpToLength", 0, 1e-4f, 0, 1, 0.0},
                      ReadCase{"maximumDelay", 0, 48002.0f, 2, 3, 0.0},
                      ReadCase{"lastWritePositionWraps", -1, 0.0f, -1, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelayTime, GlidesOneUpdatePerSample) {
  // From 100 ms to 200 ms: after 100 ms of samples the delay has covered
  // 1 - 1/e of the way (the 100 ms smoother steps once per sample).
  const PluginPtr plugin = makePlugin(48000.0);
  ASSERT_NE(plugin, nullptr);
  plugin->setDelay(100.0f);
  plugin->resetState();
  ASSERT_EQ(plugin->delayTime.current, 3520.0f);
  plugin->setDelay(200.0f);
  ASSERT_EQ(plugin->delayTime.target, 8320.0f);
  std::vector<float> in(4800, 0.0f), left(4800), right(4800);
  processBlocks(*plugin, in.data(), left.data(), right.data(), in.size());
  const double covered = (plugin->delayTime.current - 3520.0) / 4800.0;
  // Rounding moves this by well under 1e-4; a smoother stepped twice per
  // sample, or once per block, misses by tenths.
  EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 1e-3);
}

}  // namespace
}  // namespace tarnwick::test
