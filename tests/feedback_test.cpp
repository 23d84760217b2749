// Repeats through the plugin's LV2 interface: their timing and level with
// Cascade on and off at two rates, the pitch of each repeat, the loop held
// below its ceiling by full-scale noise at the highest feedback, the silence
// gate waiting for the last repeat, engine switches and Cascade changes
// passing without a click, and feedback 0 leaving the output as it was.
//
// TARNWICK_QUICK=1 or TARNWICK_EMULATED=1 shortens the noise run and keeps
// one rate of the timing table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "output_stage/LoopLimiter.h"
#include "plugin/PitchDelayPlugin.h"
#include "plugin/SilenceGate.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

constexpr std::uint32_t kBlock = 256;
constexpr double kCentreGain = 0.70710677;  // the pan law's gain at the centre

// The shifted voice alone, centred, at unity: the outputs are the delayed
// voice times kCentreGain.
Controls repeats(float semitones, float delayMs, float feedbackPercent, bool cascade) {
  Controls c;
  c.pitch = semitones;
  c.delayMs = delayMs;
  c.feedbackPercent = feedbackPercent;
  c.cascade = cascade ? 1.0f : 0.0f;
  return c;
}

std::vector<float> render(double rate, const Controls& controls, const std::vector<float>& in) {
  Lv2Plugin plugin(rate);
  plugin.controls = controls;
  plugin.activate();
  std::vector<float> left, right;
  plugin.process(in, left, right, kBlock);
  return left;
}

// A Hann-windowed tone burst of `length` samples at `start`.
std::vector<float> burst(std::size_t n, std::size_t start, std::size_t length, double hz,
                         double rate, double amplitude) {
  std::vector<float> x(n, 0.0f);
  for (std::size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / length);
    x[start + i] = static_cast<float>(amplitude * w * std::sin(2.0 * M_PI * hz * i / rate));
  }
  return x;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double e = 0.0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) e += double(x[i]) * x[i];
  return e;
}

// Energy-weighted centre of x over [from, to).
double centre(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double e = 0.0, m = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    e += double(x[i]) * x[i];
    m += double(x[i]) * x[i] * static_cast<double>(i);
  }
  return m / e;
}

struct TimingCase {
  double rate;
  bool cascade;
  bool inQuickSet;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << c.rate << " Hz, cascade " << (c.cascade ? "on" : "off");
}

class RepeatTiming : public testing::TestWithParam<TimingCase> {};

// A short burst at pitch 0 and 50 % feedback, with a delay well beyond the
// longest frame, so that the repeats stand apart: each comes one effective
// delay after the one before, at half its amplitude (-6.02 dB).
TEST_P(RepeatTiming, EachRepeatOneDelayLaterAtTheFeedbackRatio) {
  const TimingCase& c = GetParam();
  if (quickMode() && !c.inQuickSet) GTEST_SKIP() << "TARNWICK_QUICK: reduced case table";
  const double delayMs = 150.0;
  const auto loop = static_cast<std::size_t>(std::lround(c.rate * delayMs * 0.001));
  const std::size_t start = 4096, length = static_cast<std::size_t>(c.rate * 0.02);
  const int count = 5;
  const std::vector<float> in =
      burst(start + (count + 2) * loop, start, length, 1000.0, c.rate, 0.25);
  const std::vector<float> out = render(c.rate, repeats(0.0f, 150.0f, 50.0f, c.cascade), in);
  const double inputCentre = centre(in, start, start + length);

  double previous = 0.0;
  for (int k = 1; k <= count; ++k) {
    // The k-th voice (the first is the one a delay without feedback gives)
    // in a window of one loop around where it is due.
    const std::size_t due = start + k * loop;
    const std::size_t from = due - loop / 2, to = due + loop / 2;
    const double e = energy(out, from, to);
    const double at = centre(out, from, to) - inputCentre;
    std::printf("%.0f Hz, cascade %s: voice %d at %.2f samples (loop %zu), %.3f dB\n", c.rate,
                c.cascade ? "on" : "off", k, at, loop,
                k > 1 ? 10.0 * std::log10(e / previous) : 10.0 * std::log10(e));
    // The energy centre of a windowed burst moves by less than a sample
    // through the phase vocoder at unison.
    EXPECT_NEAR(at, static_cast<double>(k * loop), 1.0) << "voice " << k;
    if (k > 1) {
      EXPECT_NEAR(10.0 * std::log10(e / previous), 20.0 * std::log10(0.5), 0.1);
    }
    previous = e;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, RepeatTiming,
                         testing::Values(TimingCase{44100.0, true, true},
                                         TimingCase{44100.0, false, true},
                                         TimingCase{96000.0, true, false},
                                         TimingCase{96000.0, false, false}));

// Below the engine's frame the repeats come one frame apart: the delay
// cannot be shorter than the frame, and the loop follows the effective delay.
TEST(RepeatShortDelay, RepeatsAtTheFrame) {
  const double rate = 48000.0;
  const std::size_t loop = 1280;  // the full engine's frame
  const std::size_t start = 4096, length = 512;
  const std::vector<float> in = burst(start + 8 * loop, start, length, 2000.0, rate, 0.25);
  for (const bool cascade : {true, false}) {
    SCOPED_TRACE(cascade ? "cascade on" : "cascade off");
    const std::vector<float> out = render(rate, repeats(0.0f, 10.0f, 50.0f, cascade), in);
    const double inputCentre = centre(in, start, start + length);
    for (int k = 1; k <= 4; ++k) {
      const std::size_t due = start + k * loop;
      EXPECT_NEAR(centre(out, due - loop / 2, due + loop / 2) - inputCentre,
                  static_cast<double>(k * loop), 1.0);
    }
  }
}

struct PitchCase {
  float semitones;
  bool cascade;
};

void PrintTo(const PitchCase& c, std::ostream* os) {
  *os << c.semitones << " semitones, cascade " << (c.cascade ? "on" : "off");
}

class RepeatPitch : public testing::TestWithParam<PitchCase> {};

// A 440 Hz tone of 150 ms and repeats 400 ms apart: with Cascade on the k-th
// voice is at 440 r^k, with it off every voice is at 440 r.
TEST_P(RepeatPitch, EachRepeatShiftedAgainOrKept) {
  const PitchCase& c = GetParam();
  const double rate = 48000.0;
  const std::size_t loop = 19200, start = 4096, length = 7200;
  std::vector<float> in(start + 5 * loop, 0.0f);
  const std::vector<float> tone = sine(length, 440.0, rate, 0.3);
  std::copy(tone.begin(), tone.end(), in.begin() + start);
  const std::vector<float> out = render(rate, repeats(c.semitones, 400.0f, 70.0f, c.cascade), in);
  const double r = std::exp2(c.semitones / 12.0);
  for (int k = 1; k <= 4; ++k) {
    const double expected = 440.0 * std::pow(r, c.cascade ? k : 1);
    // The steady middle of the k-th voice: past its onset, which the frame
    // spreads over one frame, and before its end.
    const std::size_t from = start + k * loop + 2048;
    const ToneFit fit = fitTone(out, from, length - 4096, rate, expected * 0.95, expected * 1.05);
    std::printf("%+.0f st, cascade %s: voice %d at %.3f Hz (%+.4f cents), %.3f of the input\n",
                c.semitones, c.cascade ? "on" : "off", k, fit.frequencyHz,
                cents(fit.frequencyHz, expected), fit.amplitude / (0.3 * kCentreGain));
    EXPECT_LT(std::fabs(cents(fit.frequencyHz, expected)), 1.0) << "voice " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Intervals, RepeatPitch,
                         testing::Values(PitchCase{5.0f, true}, PitchCase{-5.0f, true},
                                         PitchCase{12.0f, true}, PitchCase{-12.0f, false},
                                         PitchCase{7.0f, false}));

// The plugin's own view of its gate: whether it sleeps.
bool sleeping(const Lv2Plugin& plugin) {
  return static_cast<const PitchDelayPlugin*>(plugin.handle())->silenceGate().sleeping();
}

// Full-scale noise at the highest feedback, unison, Cascade on, where the
// repeats add up in phase: the loop stays below its ceiling, so the delayed
// voice is never more than the input's own voice and the loop's ceiling; all
// of it finite. Once the input stops the repeats die away and the plugin
// sleeps.
TEST(RepeatBounds, FullScaleNoiseAtTheHighestFeedback) {
  const double rate = 48000.0;
  const std::size_t seconds = quickMode() ? 8 : 30;
  Lv2Plugin plugin(rate);
  plugin.controls = repeats(0.0f, 0.0f, 95.0f, true);
  plugin.activate();
  std::vector<float> in(kBlock), left(kBlock), right(kBlock);
  std::uint32_t state = 2024u;
  double loudest = 0.0;
  bool finite = true;
  const std::size_t blocks = seconds * 48000 / kBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    for (float& x : in) {
      state = state * 1664525u + 1013904223u;
      x = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;  // -1 ... 1
    }
    plugin.run(in.data(), left.data(), right.data(), kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
      finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
      loudest = std::max({loudest, std::fabs(double(left[i])), std::fabs(double(right[i]))});
    }
  }
  const double voice = loudest / kCentreGain;
  std::printf("95 %% feedback, full-scale noise for %zu s: loudest delayed voice %.3f\n", seconds,
              voice);
  EXPECT_TRUE(finite);
  // The input's own voice (full scale) plus at most the loop's ceiling, with
  // a margin of 1.5 dB for the phase vocoder's peaks on noise.
  EXPECT_LT(voice, (1.0 + kLoopCeiling) * 1.19);
  EXPECT_LT(loudest, 2.0);  // +6 dBFS

  // Silence: what is left in the loop fades; the plugin falls asleep.
  std::fill(in.begin(), in.end(), 0.0f);
  double lastLoud = -1.0;
  std::size_t b = 0;
  double tailLoudest = 0.0;
  for (; b < 60 * 48000 / kBlock && !sleeping(plugin); ++b) {
    plugin.run(in.data(), left.data(), right.data(), kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double m = std::max(std::fabs(double(left[i])), std::fabs(double(right[i])));
      tailLoudest = std::max(tailLoudest, b * kBlock + i > 4 * 1280 ? m : 0.0);
      if (m > kQuietThreshold) lastLoud = static_cast<double>(b * kBlock + i);
    }
  }
  std::printf("  after the input: loudest repeat %.3f, quiet after %.2f s, asleep after %.2f s\n",
              tailLoudest / kCentreGain, lastLoud / rate, b * kBlock / rate);
  // The repeats alone: the loop's ceiling, with the same margin.
  EXPECT_LT(tailLoudest / kCentreGain, kLoopCeiling * 1.19);
  EXPECT_TRUE(sleeping(plugin));
}

// 80 % feedback and 500 ms: a repeat falls by 1.9 dB a loop and stays
// audible for tens of seconds. The plugin sleeps only once a whole loop has
// passed with every repeat below the gate's threshold, so none was cut off.
TEST(RepeatGate, NoRepeatIsCutOffBySleep) {
  const double rate = 48000.0;
  const std::size_t loop = 24000;
  Lv2Plugin plugin(rate);
  plugin.controls = repeats(-12.0f, 500.0f, 80.0f, false);
  plugin.activate();
  const std::vector<float> signal = burst(9600, 0, 9600, 330.0, rate, 0.5);
  std::vector<float> in(kBlock), left(kBlock), right(kBlock);
  std::vector<float> out;
  std::size_t t = 0;
  std::size_t sleptAt = 0;
  while (t < 120 * 48000) {
    for (std::size_t i = 0; i < kBlock; ++i) in[i] = t + i < signal.size() ? signal[t + i] : 0.0f;
    plugin.run(in.data(), left.data(), right.data(), kBlock);
    out.insert(out.end(), left.begin(), left.end());
    t += kBlock;
    if (sleeping(plugin)) {
      sleptAt = t;
      break;
    }
  }
  ASSERT_NE(sleptAt, 0u) << "never slept";
  std::size_t lastLoud = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > kQuietThreshold) lastLoud = i;
  }
  std::printf(
      "80 %%, 500 ms: last repeat above the threshold at %.1f s (loop %zu), asleep at "
      "%.1f s\n",
      lastLoud / rate, (lastLoud + loop / 2) / loop, sleptAt / rate);
  // More than one loop of quiet before sleep: the repeat after the last
  // loud one was heard to be quiet, and the ones after it only fall.
  EXPECT_GT(sleptAt, lastLoud + loop);
  // And the repeats went on for many loops, so the tail did not end early.
  EXPECT_GT(lastLoud, 20 * loop);
}

// A tone with repeats through an engine switch, and through a change of
// Cascade: the output's largest step from one sample to the next stays that
// of the steady sound (a click is a step several times larger).
TEST(RepeatSwitches, EngineSwitchAndCascadeChangeDoNotClick) {
  const double rate = 48000.0;
  struct Change {
    std::uint32_t port;
    float value;
  };
  const std::uint32_t cascadePort = portOf(kParameterTable, ParameterId::kCascade);
  const std::uint32_t economyPort = portOf(kParameterTable, ParameterId::kEconomy);
  const std::uint32_t detailPort = portOf(kParameterTable, ParameterId::kDetail);
  for (const Change change :
       {Change{economyPort, 1.0f}, Change{detailPort, 1.0f}, Change{cascadePort, 0.0f}}) {
    for (const bool cascade : {true, false}) {
      if (change.port == cascadePort && !cascade) continue;
      SCOPED_TRACE(testing::Message() << "port " << change.port << ", cascade " << cascade);
      Lv2Plugin plugin(rate);
      plugin.controls = repeats(0.0f, 100.0f, 60.0f, cascade);
      plugin.activate();
      const std::size_t n = 4 * 48000, at = 2 * 48000;
      const std::vector<float> in = sine(n, 220.0, rate, 0.25);
      std::vector<float> left(n), right(n);
      for (std::size_t t = 0; t < n; t += kBlock) {
        if (t == at) *plugin.controls.at(change.port) = change.value;
        plugin.run(in.data() + t, left.data() + t, right.data() + t, kBlock);
      }
      const double steady = largestStep(left, at - 48000, at);
      const double around = largestStep(left, at, n);
      std::printf("port %u, cascade %d: largest step %.5f steady, %.5f after the change\n",
                  change.port, cascade, steady, around);
      EXPECT_LT(around, 1.5 * steady);
    }
  }
}

// With feedback at 0, Cascade changes nothing: the loop is not there.
TEST(RepeatOff, CascadeWithoutFeedbackLeavesTheOutputAlone) {
  const double rate = 44100.0;
  std::vector<float> in = sine(44100, 300.0, rate, 0.4);
  for (std::size_t i = 0; i < in.size(); i += 997) in[i] += 0.3f;
  Controls on = repeats(7.0f, 120.0f, 0.0f, true);
  on.dryDb = -6.0f;
  Controls off = on;
  off.cascade = 0.0f;
  EXPECT_EQ(render(rate, on, in), render(rate, off, in));
}

}  // namespace
}  // namespace tarnwick::test
