// The engine crossfade through its own interface: how long a fade lasts at
// each rate, when a switch is due, the hold after it, a request withdrawn
// before the switch, and which slots can be asked for.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "output_stage/EngineCrossfade.h"

namespace tarnwick::test {
namespace {

// Samples until the gain stops moving.
std::uint64_t fadeLength(EngineCrossfade& fade) {
  std::uint64_t n = 0;
  for (float previous = fade.gain(); n < 100000; ++n) {
    const float g = fade.process();
    if (g == previous) break;
    previous = g;
  }
  return n;
}

struct RateCase {
  float rate;
  std::uint64_t fadeSamples;  // about 10 ms, a single sample below 100 Hz
};

class CrossfadeRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(CrossfadeRate, FadeOutSwitchHoldFadeIn) {
  const RateCase& c = GetParam();
  EngineCrossfade fade;
  fade.prepare(c.rate);
  fade.reset();
  ASSERT_EQ(fade.gain(), 1.0f);

  fade.request(1);
  EXPECT_FALSE(fade.switchDue());
  EXPECT_EQ(fadeLength(fade), c.fadeSamples);
  EXPECT_EQ(fade.gain(), 0.0f);
  EXPECT_EQ(fade.activeSlot(), 0u);  // the switch waits for the hop boundary
  ASSERT_TRUE(fade.switchDue());

  fade.completeSwitch(300);
  EXPECT_EQ(fade.activeSlot(), 1u);
  EXPECT_FALSE(fade.switchDue());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(fade.process(), 0.0f) << i;
  EXPECT_EQ(fade.hold(), 0u);
  EXPECT_EQ(fadeLength(fade), c.fadeSamples);
  EXPECT_EQ(fade.gain(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, CrossfadeRate,
                         ::testing::Values(RateCase{48000.0f, 480}, RateCase{44100.0f, 441},
                                           RateCase{50.0f, 1}),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param.rate)) + "Hz";
                         });

TEST(EngineCrossfade, AWithdrawnRequestRisesBackWithoutAHold) {
  EngineCrossfade fade;
  fade.prepare(48000.0f);
  fade.reset();
  fade.request(1);
  for (int i = 0; i < 200; ++i) fade.process();
  const float lowest = fade.gain();
  EXPECT_GT(lowest, 0.0f);
  fade.request(0);
  EXPECT_FALSE(fade.switchDue());
  EXPECT_GT(fade.process(), lowest);
  EXPECT_EQ(fadeLength(fade), 199u);
  EXPECT_EQ(fade.activeSlot(), 0u);
}

TEST(EngineCrossfade, OnlyTheMixersEnginesCanBeAskedFor) {
  EngineCrossfade fade;
  fade.request(2);
  EXPECT_EQ(fade.requestedSlot(), 2u);
  for (const std::uint64_t slot : {std::uint64_t{3}, std::uint64_t{7}, ~std::uint64_t{0}}) {
    fade.request(1);
    fade.request(slot);
    EXPECT_EQ(fade.requestedSlot(), 0u) << slot;
  }
  // reset puts the request in force at once, at full gain.
  fade.prepare(48000.0f);
  fade.request(1);
  for (int i = 0; i < 100; ++i) fade.process();
  fade.reset();
  EXPECT_EQ(fade.activeSlot(), 1u);
  EXPECT_EQ(fade.gain(), 1.0f);
  EXPECT_EQ(fade.hold(), 0u);
}

}  // namespace
}  // namespace tarnwick::test
