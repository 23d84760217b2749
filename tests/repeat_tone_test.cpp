// The repeats' low and high cut through the plugin's LV2 interface: a
// 60 ms noise burst at unison, 250 ms apart at 50 % feedback, in both
// Cascade modes. From one repeat to the next the cut band falls at least
// 12 dB more than the passband, which falls by the feedback's 6 dB; the
// first voice, which has not been round the loop, is the same with the cuts
// as without; at the ends of their ranges and at 8 and 384 kHz, swept on
// every block, the loop stays finite, bounded and dies away without a
// subnormal sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <utility>
#include <vector>

#include "plugin/ParameterTable.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kLoop = 12000;  // 250 ms
constexpr std::size_t kStart = 4096;
constexpr std::size_t kBurst = 2880;  // 60 ms

std::vector<float> noiseBurst(std::size_t n, std::uint32_t seed) {
  std::vector<float> x(n, 0.0f);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < kBurst; ++i) {
    state = state * 1664525u + 1013904223u;
    x[kStart + i] = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f * 0.3f;
  }
  return x;
}

std::vector<float> render(const Controls& controls, const std::vector<float>& in) {
  Lv2Plugin plugin(kRate);
  plugin.controls = controls;
  plugin.activate();
  std::vector<float> left, right;
  plugin.process(in, left, right, 256);
  return left;
}

// Energy in [lowHz, highHz) of the loop from x[from] on.
double loopBandEnergy(const std::vector<float>& x, std::size_t from, double lowHz, double highHz) {
  return bandEnergy(x.data() + from, kLoop, kRate, lowHz, highHz);
}

// The window of the k-th voice (1 the first): one loop around where it is due.
std::size_t voiceAt(int k) {
  return kStart + static_cast<std::size_t>(k) * kLoop - kLoop / 2 + kBurst / 2;
}

Controls repeats(bool cascade) {
  Controls c;
  c.pitch = 0.0f;
  c.delayMs = 250.0f;
  c.feedbackPercent = 50.0f;
  c.cascade = cascade ? 1.0f : 0.0f;
  return c;
}

struct CutCase {
  const char* name;
  float lowCutHz, highCutHz;
  double cutLow, cutHigh;    // the band the cut takes away
  double passLow, passHigh;  // the band it leaves
  bool cascade;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name << ", cascade " << (c.cascade ? "on" : "off");
}

class RepeatCut : public testing::TestWithParam<CutCase> {};

TEST_P(RepeatCut, CutBandFallsFasterEachRepeat) {
  const CutCase& c = GetParam();
  const std::vector<float> in = noiseBurst(kStart + 6 * kLoop, 2027u);
  Controls controls = repeats(c.cascade);
  controls.lowCutHz = c.lowCutHz;
  controls.highCutHz = c.highCutHz;
  const std::vector<float> out = render(controls, in);
  const std::vector<float> plain = render(repeats(c.cascade), in);

  // The first voice has not been round the loop: the same in every band.
  for (const auto& [low, high] : {std::pair{20.0, 60.0}, std::pair{150.0, 1500.0},
                                  std::pair{1000.0, 4000.0}, std::pair{6000.0, 10000.0}}) {
    const double ratio =
        loopBandEnergy(out, voiceAt(1), low, high) / loopBandEnergy(plain, voiceAt(1), low, high);
    EXPECT_NEAR(10.0 * std::log10(ratio), 0.0, 0.1) << "first voice, " << low << " Hz";
  }
  // Two steps: after them the cut band is some 60 dB below the passband, at
  // the floor of the window's leakage and of the filter's own rounding.
  for (int k = 1; k <= 2; ++k) {
    const double cut = 10.0 * std::log10(loopBandEnergy(out, voiceAt(k + 1), c.cutLow, c.cutHigh) /
                                         loopBandEnergy(out, voiceAt(k), c.cutLow, c.cutHigh));
    const double pass =
        10.0 * std::log10(loopBandEnergy(out, voiceAt(k + 1), c.passLow, c.passHigh) /
                          loopBandEnergy(out, voiceAt(k), c.passLow, c.passHigh));
    std::printf("%s, cascade %s: voice %d to %d: %.0f-%.0f Hz %+.2f dB, %.0f-%.0f Hz %+.2f dB\n",
                c.name, c.cascade ? "on" : "off", k, k + 1, c.cutLow, c.cutHigh, cut, c.passLow,
                c.passHigh, pass);
    EXPECT_NEAR(pass, -6.0, 1.0) << "voice " << k;
    EXPECT_LT(cut, pass - 12.0) << "voice " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RepeatCut,
    testing::Values(
        CutCase{"high cut 2 kHz", 20.0f, 2000.0f, 6000.0, 10000.0, 150.0, 1500.0, true},
        CutCase{"high cut 2 kHz", 20.0f, 2000.0f, 6000.0, 10000.0, 150.0, 1500.0, false},
        CutCase{"low cut 200 Hz", 200.0f, 20000.0f, 20.0, 60.0, 1000.0, 4000.0, true},
        CutCase{"low cut 200 Hz", 200.0f, 20000.0f, 20.0, 60.0, 1000.0, 4000.0, false}));

// The cuts at the ends of their ranges and just inside the off settings,
// at the lowest and highest rates, at the highest feedback, and swept over
// the whole range on every block: full-scale noise for a while, then
// silence. The loop stays finite and below its ceiling (the limiter after
// the cuts), no output sample is subnormal, and the repeats die away.
struct StabilityCase {
  double rate;
  bool cascade;
};

void PrintTo(const StabilityCase& c, std::ostream* os) {
  *os << c.rate << " Hz, cascade " << (c.cascade ? "on" : "off");
}

class RepeatCutStability : public testing::TestWithParam<StabilityCase> {};

// What a session leaves: the loudest output, the energy of its last second,
// and whether every sample was finite and none subnormal.
struct Session {
  double loudest = 0.0, lastSecond = 0.0;
  std::size_t subnormal = 0;
  bool finite = true;
};

Session playNoiseThenSilence(const StabilityCase& c, float lowCut, float highCut, bool sweep) {
  Lv2Plugin plugin(c.rate);
  plugin.controls = repeats(c.cascade);
  plugin.controls.delayMs = 30.0f;
  plugin.controls.feedbackPercent = 95.0f;
  plugin.controls.lowCutHz = lowCut;
  plugin.controls.highCutHz = highCut;
  plugin.activate();
  const std::uint32_t block = 512;
  std::vector<float> in(block), left(block), right(block);
  const auto loud = static_cast<std::size_t>(c.rate * 0.5);
  const auto total = static_cast<std::size_t>(c.rate * 6.0);
  std::uint32_t state = 99u;
  Session session;
  for (std::size_t t = 0, b = 0; t < total; t += block, ++b) {
    if (sweep) {
      // Up and down the whole range, a new value every block.
      const double phase = 0.5 + 0.5 * std::sin(static_cast<double>(b) * 0.37);
      plugin.controls.lowCutHz = static_cast<float>(20.0 * std::pow(100.0, phase));
      plugin.controls.highCutHz = static_cast<float>(500.0 * std::pow(40.0, 1.0 - phase));
    }
    for (float& x : in) {
      state = state * 1664525u + 1013904223u;
      x = t < loud ? static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f : 0.0f;
    }
    plugin.run(in.data(), left.data(), right.data(), block);
    for (const float y : left) {
      session.finite = session.finite && std::isfinite(y);
      session.subnormal += std::fpclassify(y) == FP_SUBNORMAL;
      const double m = std::fabs(static_cast<double>(y));
      session.loudest = std::max(session.loudest, m);
      if (t + block > total - static_cast<std::size_t>(c.rate)) {
        session.lastSecond += m * m;
      }
    }
  }
  return session;
}

TEST_P(RepeatCutStability, EndsOfTheRangesAndSweepsDieAway) {
  const StabilityCase& c = GetParam();
  struct Setting {
    float lowCut, highCut;
    bool sweep;
  };
  const Session plain = playNoiseThenSilence(c, 20.0f, 20000.0f, false);
  for (const Setting& s : {Setting{20.01f, 20000.0f, false}, Setting{2000.0f, 500.0f, false},
                           Setting{20.0f, 19999.0f, false}, Setting{2000.0f, 20000.0f, false},
                           Setting{20.01f, 500.0f, false}, Setting{20.0f, 20000.0f, true}}) {
    SCOPED_TRACE(testing::Message() << "low cut " << s.lowCut << ", high cut " << s.highCut
                                    << (s.sweep ? ", swept" : ""));
    const Session session = playNoiseThenSilence(c, s.lowCut, s.highCut, s.sweep);
    std::printf(
        "%.0f Hz, cascade %s, low %.2f, high %.0f%s: loudest %.3f, energy of the last second "
        "%.2e (%.2e without the cuts)\n",
        c.rate, c.cascade ? "on" : "off", s.lowCut, s.highCut, s.sweep ? " swept" : "",
        session.loudest, session.lastSecond, plain.lastSecond);
    EXPECT_TRUE(session.finite);
    EXPECT_EQ(session.subnormal, 0u);
    // The input's own voice (full scale) and the loop's ceiling, centred.
    EXPECT_LT(session.loudest, 2.0);
    // The cuts only shorten the repeats (a margin for the noise).
    EXPECT_LT(session.lastSecond, 2.0 * plain.lastSecond + 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, RepeatCutStability,
                         testing::Values(StabilityCase{8000.0, true}, StabilityCase{8000.0, false},
                                         StabilityCase{384000.0, true},
                                         StabilityCase{384000.0, false}));

// Moving cuts give the same bits in any host blocks: the filters run in
// chunks of their own, whatever the host's calls.
TEST(RepeatCutBlocks, SameBitsInAnyHostBlocks) {
  const std::vector<float> in = noiseBurst(kStart + 3 * kLoop, 7u);
  for (const bool cascade : {true, false}) {
    SCOPED_TRACE(cascade ? "cascade on" : "cascade off");
    auto play = [&](std::uint32_t seed) {
      Lv2Plugin plugin(kRate);
      plugin.controls = repeats(cascade);
      plugin.controls.lowCutHz = 300.0f;
      plugin.controls.highCutHz = 3000.0f;
      plugin.activate();
      std::vector<float> left(in.size()), right(in.size());
      std::uint32_t state = seed;
      for (std::size_t t = 0; t < in.size();) {
        state = state * 1664525u + 1013904223u;
        // The cuts move at fixed times, where every split has a boundary.
        const std::size_t change = t < kStart + kLoop       ? kStart + kLoop
                                   : t < kStart + 2 * kLoop ? kStart + 2 * kLoop
                                                            : in.size();
        const std::size_t n = std::min<std::size_t>(seed == 0 ? 256 : 1 + (state >> 20) % 700,
                                                    std::min(in.size(), change) - t);
        plugin.controls.lowCutHz = t < kStart + kLoop ? 300.0f : 60.0f;
        plugin.controls.highCutHz = t < kStart + 2 * kLoop ? 3000.0f : 20000.0f;
        plugin.run(in.data() + t, left.data() + t, right.data() + t, static_cast<std::uint32_t>(n));
        t += n;
      }
      return left;
    };
    const std::vector<float> steady = play(0);
    EXPECT_EQ(play(5u), steady);
    EXPECT_EQ(play(6u), steady);
  }
}

}  // namespace
}  // namespace tarnwick::test
