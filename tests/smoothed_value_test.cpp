// The one-pole smoother: its coefficients in an instance at 48 kHz, the
// time constant, and exact landing on the target by either snap rule.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "output_stage/SmoothedValue.h"
#include "tests/support/CoreFixtures.h"

namespace tarnwick::test {
namespace {

// Distance in units in the last place between two positive floats.
std::int64_t ulpDistance(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  return std::llabs(static_cast<std::int64_t>(ia) - ib);
}

SmoothedValue smoother(float rate, float ms, float from, float to) {
  SmoothedValue s;
  s.configure(rate, ms);
  s.setTarget(from);
  s.snapToTarget();
  s.setTarget(to);
  return s;
}

struct CoefficientCase {
  const char* name;
  const SmoothedValue& (*member)(const PitchDelayPlugin&);
  float rate;
  float timeMs;
  float coefficient;  // as tabulated for 48000 Hz
};

class InstanceSmoothers : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(InstanceSmoothers, ConfiguredForTheRateAndTimeConstant) {
  const CoefficientCase& c = GetParam();
  const PluginPtr plugin = makePlugin(48000.0);
  ASSERT_NE(plugin, nullptr);
  const SmoothedValue& s = c.member(*plugin);
  EXPECT_EQ(s.rate(), c.rate);
  EXPECT_EQ(s.timeMs(), c.timeMs);
  // The coefficient is expf of a single-precision argument, so it depends on
  // the platform's expf by an ulp: 0.58664626 (the pitch row) came from one
  // platform, glibc on x86-64 gives 0.5866462, one ulp lower, which is also
  // the correctly rounded value. Accept two ulps from both the table and the
  // correctly rounded formula; a wrong time constant or rate is off by far more.
  const float argument = -1000.0f / (c.timeMs * c.rate);
  const float correctlyRounded = static_cast<float>(std::exp(static_cast<double>(argument)));
  EXPECT_LE(ulpDistance(s.coefficient(), c.coefficient), 2) << s.coefficient();
  EXPECT_LE(ulpDistance(s.coefficient(), correctlyRounded), 2) << s.coefficient();
}

INSTANTIATE_TEST_SUITE_P(
    At48k, InstanceSmoothers,
    ::testing::Values(CoefficientCase{"wetGain",
                                      [](const PitchDelayPlugin& p) -> const SmoothedValue& {
                                        return p.mixer().wetGain();
                                      },
                                      48000.0f, 20.0f, 0.99895889f},
                      CoefficientCase{"pan",
                                      [](const PitchDelayPlugin& p) -> const SmoothedValue& {
                                        return p.mixer().pan();
                                      },
                                      48000.0f, 20.0f, 0.99895889f},
                      CoefficientCase{"pitch",
                                      [](const PitchDelayPlugin& p) -> const SmoothedValue& {
                                        return p.mixer().pitch();
                                      },
                                      375.0f, 5.0f, 0.58664626f},
                      CoefficientCase{"dryGain",
                                      [](const PitchDelayPlugin& p) -> const SmoothedValue& {
                                        return p.mixer().dryGain();
                                      },
                                      48000.0f, 20.0f, 0.99895889f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmoothedValue, ConfigureLeavesTargetAndCurrentAlone) {
  SmoothedValue s = smoother(48000.0f, 20.0f, 0.25f, -3.0f);
  s.configure(44100.0f, 100.0f);
  EXPECT_EQ(s.current(), 0.25f);
  EXPECT_EQ(s.target(), -3.0f);
}

struct LandingCase {
  const char* name;
  float rate, timeMs, from, to;
  // Updates until current == target, about ln(remaining / distance) / ln(c),
  // where remaining is the distance at which the snap fires: about 3e-5 for
  // the equality rule near 1 (a step of d (1 - c) drops below half an ulp
  // of 1), 1e-7 for the absolute rule.
  int expectedUpdates;
  int tolerance;         // rounding of the stored values near the snap point
  bool snapsByDistance;  // |d| < 1e-7 rather than "the step changed nothing"
};

class Landing : public ::testing::TestWithParam<LandingCase> {};

TEST_P(Landing, ApproachesMonotonicallyAndLandsExactlyOnTarget) {
  const LandingCase& c = GetParam();
  SmoothedValue s = smoother(c.rate, c.timeMs, c.from, c.to);
  float previous = c.from;
  float beforePrevious = c.from;
  int updates = 0;
  while (s.current() != c.to && updates < 100000) {
    beforePrevious = previous;
    previous = s.current();
    const float v = s.next();
    ++updates;
    // Each step lands between the old value and the target, and never on a
    // denormal.
    ASSERT_TRUE((v - previous) * (c.to - c.from) >= 0.0f) << updates;
    ASSERT_TRUE((c.to - v) * (c.to - c.from) >= 0.0f) << updates;
    ASSERT_TRUE(v == 0.0f || std::fabs(v) >= FLT_MIN) << updates;
  }
  ASSERT_EQ(s.current(), c.to);
  EXPECT_NEAR(updates, c.expectedUpdates, c.tolerance) << c.name;
  const float lastDistance = std::fabs(previous - c.to);
  if (c.snapsByDistance) {
    EXPECT_LT(lastDistance, 1e-7f);
    EXPECT_GE(std::fabs(beforePrevious - c.to), 1e-7f);
  } else {
    // Still far above 1e-7: only "the step changed nothing" can have fired.
    EXPECT_GT(lastDistance, 1e-6f);
  }
  for (int i = 0; i < 10; ++i) ASSERT_EQ(s.next(), c.to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Landing,
    ::testing::Values(LandingCase{"rise20ms", 48000.0f, 20.0f, 0.0f, 1.0f, 10000, 200, false},
                      LandingCase{"fall20ms", 48000.0f, 20.0f, 1.0f, 0.0f, 15474, 20, true},
                      // The block-rate pitch smoother: a few dozen hops.
                      LandingCase{"pitchHops", 375.0f, 5.0f, -12.0f, 0.0f, 36, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmoothedValue, TimeConstantCoversSixtyThreePercent) {
  // 960 updates of a 20 ms smoother at 48000 Hz are one time constant:
  // 1 - 1/e of the way. The coefficient's own rounding (up to two ulps,
  // compounded 960 times) moves this by up to 2e-5; a wrong time constant
  // moves it by tenths.
  for (float to : {1.0f, -0.5f}) {
    SmoothedValue s = smoother(48000.0f, 20.0f, 0.0f, to);
    for (int i = 0; i < 960; ++i) s.next();
    EXPECT_NEAR(s.current() / to, 1.0 - std::exp(-1.0), 1e-4) << to;
  }
}

TEST(SmoothedValue, SnapThenNextReturnsTheTarget) {
  for (float to : {0.0f, 1.0f, -12.0f, 3520.0f}) {
    SmoothedValue s = smoother(48000.0f, 20.0f, 0.3f, to);
    s.snapToTarget();
    EXPECT_EQ(s.current(), to);
    EXPECT_EQ(s.next(), to);
    EXPECT_EQ(s.next(), to);
  }
}

TEST(SmoothedValue, AtItsTargetReturnsTheTargetsBits) {
  // current == target also holds for +0 against -0: one update lands on the
  // target's own zero, as the distance of 0 takes the snap, in both widths.
  SmoothedValue s = smoother(48000.0f, 20.0f, 0.0f, -0.0f);
  s.snapToTarget();
  s.setTarget(0.0f);
  EXPECT_FALSE(std::signbit(s.next()));
  s.setTarget(-0.0f);
  EXPECT_TRUE(std::signbit(s.next()));
  BasicSmoothedValue<double> d;
  d.configure(48000.0, 100.0);
  d.setTarget(0.0);
  d.snapToTarget();
  d.setTarget(-0.0);
  EXPECT_TRUE(std::signbit(d.next()));
}

}  // namespace
}  // namespace tarnwick::test
