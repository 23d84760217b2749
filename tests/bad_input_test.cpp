// Non-finite and absurdly large input samples, alone and in bursts: once they
// have passed through the analysis frame, the overlap-add and the delay line,
// the outputs are finite again and the voice plays at its pitch and level as
// before. Nothing the bad samples touched may stay poisoned.
//
// TARNWICK_QUICK=1 or TARNWICK_EMULATED=1 (set for the emulated aarch64 run)
// keeps five rows of the case table (each value, both engines, with and
// without a delay) and the full engine in the state check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/PitchDelayPlugin.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;
constexpr double kCentreGain = 0.70710677;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct BadCase {
  const char* what;
  float value;
  std::size_t length;  // samples replaced by the value
  bool economy;
  float delayMs;
  float semitones;
  bool inQuickSet;
  float feedbackPercent = 0.0f;  // with repeats: at unison, where they keep the voice's pitch
  bool cascade = true;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.length << " x " << c.what << ", " << (c.economy ? "economy" : "full") << ", "
      << c.delayMs << " ms, " << c.semitones << " semitones";
  if (c.feedbackPercent > 0.0f) {
    *os << ", feedback " << c.feedbackPercent << " %, cascade " << (c.cascade ? "on" : "off");
  }
}

std::string caseName(const testing::TestParamInfo<BadCase>& info) {
  const BadCase& c = info.param;
  std::string s = c.what;
  s += "_x" + std::to_string(c.length) + (c.economy ? "_economy" : "_full");
  if (c.feedbackPercent > 0.0f) s += c.cascade ? "_cascade" : "_repeats";
  return s;
}

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, VoiceRecoversItsPitchAndLevel) {
  const BadCase& c = GetParam();
  if (quickMode() && !c.inQuickSet) GTEST_SKIP() << "TARNWICK_QUICK: reduced case table";
  const std::size_t latency = c.economy ? 1024 : 1280;
  const std::size_t delay =
      std::max<std::size_t>(latency, static_cast<std::size_t>(std::lround(c.delayMs * 48.0)));
  const double inputHz = 440.0, amplitude = 0.5;
  const double outputHz = inputHz * std::exp2(c.semitones / 12.0);
  const double voice = amplitude * kCentreGain;

  // With feedback the bad samples come round again, limited, every loop, a
  // feedback ratio quieter each time: eight loops take them 48 dB down at
  // 50 %.
  const std::size_t repeatsSettle = c.feedbackPercent > 0.0f ? 8 * delay : 0;
  // The bad samples start at 0.5 s (later with repeats, once they have
  // built up), when the voice is long steady even behind a delay; the run
  // goes on for more than the delay line's length (one second) after them,
  // so a bad value left in the line and read again would show.
  const std::size_t first = 24000 + repeatsSettle, end = first + c.length;
  const std::size_t n = end + 48004 + 24000 + repeatsSettle;
  std::vector<float> in = sine(n, inputHz, kRate, amplitude);
  std::fill(in.begin() + first, in.begin() + end, c.value);

  Lv2Plugin plugin(kRate);
  plugin.controls.pitch = c.semitones;
  plugin.controls.delayMs = c.delayMs;
  plugin.controls.economy = c.economy ? 1.0f : 0.0f;
  plugin.controls.feedbackPercent = c.feedbackPercent;
  plugin.controls.cascade = c.cascade ? 1.0f : 0.0f;
  plugin.activate();
  std::vector<float> left, right;
  plugin.process(in, left, right, kBlock);

  const ToneFit before = fitTone(left, first - 9600, 9600, kRate, outputHz * 0.9, outputHz * 1.1);

  // The disturbance: non-finite or far louder than the voice (with its
  // repeats, which add up to a louder tone).
  const double level = c.feedbackPercent > 0.0f ? before.amplitude : voice;
  std::size_t lastBad = 0;
  bool anyBad = false;
  for (std::size_t i = first; i < n; ++i) {
    const bool bad = !std::isfinite(left[i]) || !std::isfinite(right[i]) ||
                     std::fabs(left[i]) > 2.0 * level || std::fabs(right[i]) > 2.0 * level;
    if (bad) {
      lastBad = i;
      anyBad = true;
    }
  }
  // A bad sample stays in the analysis frame for N samples after it arrives
  // (it is already N late there, the latency), and the frames holding it
  // spread over up to 2N output samples (at a ratio of 1/2); the delay line
  // adds the setting beyond the latency. One hop of slack.
  const std::size_t settled = end + (delay - latency) + 3 * latency + 128 + repeatsSettle;
  std::printf("%zu x %s (%s, %.0f ms, %+.0f st): disturbed %s%zu samples after the bad input\n",
              c.length, c.what, c.economy ? "economy" : "full", c.delayMs, c.semitones,
              anyBad ? "" : "(never) ", anyBad ? lastBad - end + 1 : 0);
  EXPECT_LT(lastBad, settled) << "disturbed until " << lastBad - end + 1
                              << " samples after the bad input";

  const std::size_t from = settled + 4800;
  const ToneFit after = fitTone(left, from, n - from, kRate, outputHz * 0.9, outputHz * 1.1);
  std::printf(
      "    before: %.4f Hz, %.3f dB; after: %.4f Hz (%+.5f cents), %.3f dB, THD+N %.1f dB\n",
      before.frequencyHz, decibels(before.amplitude / voice), after.frequencyHz,
      cents(after.frequencyHz, outputHz), decibels(after.amplitude / voice), after.thdPlusNDb());
  // The same figures as for a clean input: exact pitch, the input level, and
  // a pure partial.
  EXPECT_LT(std::fabs(cents(after.frequencyHz, outputHz)), 0.1);
  EXPECT_NEAR(decibels(after.amplitude / before.amplitude), 0.0, 0.5);
  EXPECT_LT(after.thdPlusNDb(), -30.0);
  EXPECT_EQ(std::vector<float>(left.begin() + static_cast<std::ptrdiff_t>(from), left.end()),
            std::vector<float>(right.begin() + static_cast<std::ptrdiff_t>(from), right.end()));
}

// Every value alone and in a burst of 300 samples (more than two hops), in
// both engines, with and without a delay beyond the latency, at several
// pitches; and a NaN burst long enough for the silence gate (for which a
// non-finite input sample is 0) to put the plugin to sleep in the middle of it.
INSTANTIATE_TEST_SUITE_P(
    Values, BadInput,
    testing::Values(BadCase{"NaN", kNaN, 1, false, 0.0f, -12.0f, true},
                    BadCase{"NaN", kNaN, 300, false, 100.0f, 7.0f, false},
                    BadCase{"NaN", kNaN, 1, true, 100.0f, 1.0f, false},
                    BadCase{"NaN", kNaN, 300, true, 0.0f, -12.0f, false},
                    BadCase{"inf", kInf, 1, false, 100.0f, -7.0f, false},
                    BadCase{"inf", kInf, 300, false, 0.0f, 12.0f, false},
                    BadCase{"inf", kInf, 1, true, 0.0f, -12.0f, true},
                    BadCase{"inf", kInf, 300, true, 100.0f, 0.0f, false},
                    BadCase{"minusInf", -kInf, 1, false, 0.0f, 0.0f, false},
                    BadCase{"minusInf", -kInf, 300, false, 100.0f, -12.0f, true},
                    BadCase{"minusInf", -kInf, 1, true, 100.0f, 12.0f, false},
                    BadCase{"minusInf", -kInf, 300, true, 0.0f, -1.0f, false},
                    BadCase{"huge", 1e30f, 1, false, 100.0f, -12.0f, false},
                    BadCase{"huge", 1e30f, 300, false, 0.0f, 1.0f, false},
                    BadCase{"huge", -1e30f, 1, true, 0.0f, 7.0f, false},
                    BadCase{"huge", 1e30f, 300, true, 100.0f, -12.0f, true},
                    BadCase{"NaN", kNaN, 14400, false, 0.0f, -12.0f, true},
                    BadCase{"NaN", kNaN, 300, false, 0.0f, 0.0f, true, 50.0f},
                    BadCase{"huge", 1e30f, 300, false, 0.0f, 0.0f, true, 50.0f},
                    BadCase{"huge", -1e30f, 1, true, 0.0f, 0.0f, false, 50.0f, false},
                    BadCase{"NaN", kNaN, 300, true, 0.0f, 0.0f, false, 50.0f, false},
                    BadCase{"huge", 1e30f, 300, false, 100.0f, 0.0f, false, 50.0f, false}),
    caseName);

// The same through the core instance, with its state in view: nothing
// along the way holds a bad value, at any time.
bool allFinite(const float* v, std::size_t n) {
  return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
}
bool allFinite(const std::vector<float>& v) { return allFinite(v.data(), v.size()); }
bool allFinite(Span<const float> v) { return allFinite(v.data, v.size); }

TEST(BadInputState, NothingStaysPoisoned) {
  for (const float value : {kNaN, kInf, 1e30f}) {
    for (const bool economy : {false, true}) {
      if (economy && quickMode()) continue;
      SCOPED_TRACE(testing::Message() << value << (economy ? ", economy" : ", full"));
      std::unique_ptr<PitchDelayPlugin> plugin(PitchDelayPlugin::create(kRate));
      ASSERT_NE(plugin, nullptr);
      float controls[6] = {-12.0f, 0.0f, -60.0f, 0.0f, 0.0f, economy ? 1.0f : 0.0f};
      for (std::uint32_t port = 0; port < 6; ++port) plugin->connectPort(3 + port, &controls[port]);
      std::vector<float> in(kBlock), left(kBlock), right(kBlock);
      plugin->connectPort(0, in.data());
      plugin->connectPort(1, left.data());
      plugin->connectPort(2, right.data());
      plugin->activate();
      const SpectralShifter& engine = plugin->mixer().engine(economy ? 1 : 0);
      std::size_t t = 0;
      auto runBlock = [&](bool bad) {
        for (std::size_t i = 0; i < kBlock; ++i, ++t) {
          in[i] = bad && i < 64 ? value : static_cast<float>(0.5 * std::sin(0.0576 * t));
        }
        plugin->run(kBlock);
      };
      for (int b = 0; b < 100; ++b) runBlock(false);
      runBlock(true);
      // No bad value ever reaches the engine: a non-finite sample enters the
      // frame as 0 and a huge one is capped where its power cannot overflow.
      // The carried rotations stay finite throughout.
      bool frameWasPoisoned = false;
      for (int b = 0; b < 400; ++b) {  // just over two seconds
        const SpectralShifter::FiniteState state = engine.finiteState();
        ASSERT_TRUE(state.binPhase) << "block " << b;
        ASSERT_TRUE(state.peakRotation) << "block " << b;
        frameWasPoisoned = frameWasPoisoned || !state.frame || !state.power;
        runBlock(false);
      }
      EXPECT_FALSE(frameWasPoisoned);
      // Everything that carries from hop to hop or sample to sample is clean
      // again: the frame, both spectra and the power, the accumulator, the
      // output block, the delay line (overwritten after one second), the
      // smoothers, the hop carry, the crossfade and the gate.
      const SpectralShifter::FiniteState state = engine.finiteState();
      EXPECT_TRUE(state.frame);
      EXPECT_TRUE(state.spectra);
      EXPECT_TRUE(state.power);
      EXPECT_TRUE(state.accumulator);
      EXPECT_TRUE(state.outputBlock);
      EXPECT_TRUE(allFinite(plugin->mixer().delayLine().contents()));
      for (const SmoothedValue* s : {&plugin->mixer().wetGain(), &plugin->mixer().pan(),
                                     &plugin->mixer().pitch(), &plugin->mixer().dryGain()}) {
        EXPECT_TRUE(std::isfinite(s->current()) && s->current() == s->target());
      }
      const DelayLine::DelayTime& delayTime = plugin->mixer().delayLine().delayTime();
      EXPECT_TRUE(std::isfinite(delayTime.current()) && delayTime.current() == delayTime.target());
      EXPECT_TRUE(state.hopCarry);
      EXPECT_EQ(plugin->mixer().crossfade().gain(), 1.0f);
      EXPECT_FALSE(plugin->silenceGate().sleeping());
      EXPECT_TRUE(allFinite(left) && allFinite(right));
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
