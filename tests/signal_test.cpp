// The effect as a host hears it, through the built plugin's LV2 interface:
// the shifted voice's pitch, level, purity and delay in both engines, the
// pitch glide, the engine switch, and silence.
//
// TARNWICK_QUICK=1 in the environment, or TARNWICK_EMULATED=1 (set for the
// emulated aarch64 run), keeps one pitch per engine from the case table and
// halves the analysed stretch of each case; the tolerances stay the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;  // host block size
// Centre pan: cos(pi/4) in single precision on each side.
constexpr double kCentreGain = 0.70710677;
constexpr std::size_t kLatency[2] = {1280, 1024};

// Samples analysed per case: one second (half in quick mode).
std::size_t analysedLength() { return quickMode() ? 24000 : 48000; }

struct Output {
  std::vector<float> left, right;
};

Output render(const Controls& controls, const std::vector<float>& in) {
  Lv2Plugin plugin(kRate);
  plugin.controls = controls;
  plugin.activate();  // polls the controls, then snaps every smoother
  Output out;
  plugin.process(in, out.left, out.right, kBlock);
  return out;
}

Controls voiceOnly(float semitones, bool economy) {
  Controls c;
  c.pitch = semitones;
  c.economy = economy ? 1.0f : 0.0f;
  c.dryDb = -60.0f;  // off
  c.wetDb = 0.0f;
  return c;
}

TEST(SignalAnalysis, FitsASyntheticToneExactly) {
  // One second of a tone with a second harmonic at -60 dB and seeded noise
  // at about -90 dB: frequency and level come back far inside the tolerances
  // the plugin is held to, and the residual is the harmonic plus the noise.
  const double f = 1234.5678, amplitude = 0.3;
  std::vector<float> x = sine(48000, f, kRate, amplitude, 0.7);
  const std::vector<float> harmonic = sine(48000, 2 * f, kRate, amplitude * 1e-3, 0.1);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state) / 4294967296.0 - 0.5) * 2e-5;
    x[i] = static_cast<float>(static_cast<double>(x[i]) + harmonic[i] + noise);
  }
  const ToneFit fit = fitTone(x, 0, x.size(), kRate, 100.0, 5000.0);
  std::printf("estimator: %.6f cents, %.6f dB, THD+N %.2f dB\n", cents(fit.frequencyHz, f),
              decibels(fit.amplitude / amplitude), fit.thdPlusNDb());
  EXPECT_LT(std::fabs(cents(fit.frequencyHz, f)), 1e-4);
  EXPECT_LT(std::fabs(decibels(fit.amplitude / amplitude)), 1e-4);
  EXPECT_NEAR(fit.thdPlusNDb(), -60.0, 0.5);

  // A block of 128 samples holds under six cycles at 2 kHz: the least-squares
  // fit, unlike a windowed spectrum peak, is still exact on a pure tone.
  const std::vector<float> shortTone = sine(128, 2000.0, kRate, 0.5, 1.0);
  const ToneFit shortFit = fitTone(shortTone, 0, shortTone.size(), kRate, 500.0, 8000.0);
  EXPECT_LT(std::fabs(cents(shortFit.frequencyHz, 2000.0)), 1e-2);
  EXPECT_LT(std::fabs(decibels(shortFit.amplitude / 0.5)), 1e-3);
}

TEST(Signal, AtUnisonTheVoiceIsTheInputDelayedByTheLatency) {
  for (const bool economy : {false, true}) {
    SCOPED_TRACE(economy ? "economy" : "full");
    const std::size_t latency = kLatency[economy];
    const std::vector<float> in = sine(24000, 440.0, kRate, 0.5);
    const Output out = render(voiceOnly(0.0f, economy), in);
    EXPECT_EQ(out.left, out.right);  // centre pan: both sides alike

    // After the warm-up (the frames and the overlap-add filled), compare
    // out[N + i] with 0.7071 in[i]. Lags are searched over a whole period of
    // the tone (109 samples), so no other lag can fit as well.
    const std::size_t start = 4 * latency;
    const DelayMatch match =
        matchDelay(in, out.left, kCentreGain, start, 12000, latency - 54, latency + 54);
    EXPECT_EQ(match.delay, latency);
    // What remains is the symmetric Hann window's overlap: its squares,
    // spaced 128 apart, sum to (1 - 1/N) x 3N / (8 x 128) rather than the
    // 3N / (8 x 128) the gain assumes, a gain of 1 - 1/N, so the residual is
    // the voice's RMS over N. Float rounding through two transforms adds
    // far less; half as much again is the bound.
    const double voiceRms = 0.5 * kCentreGain / std::sqrt(2.0);
    std::printf("unison %s: delay %zu, residual %.3g (%.1f dB below the voice)\n",
                economy ? "economy" : "full", match.delay, match.errorRms,
                decibels(voiceRms / match.errorRms));
    EXPECT_LT(match.errorRms, 1.5 * voiceRms / static_cast<double>(latency));
    const ToneFit fit = fitTone(out.left, start + latency, 12000, kRate, 300.0, 600.0);
    // The same 1 - 1/N: -0.007 dB (full) and -0.008 dB (economy).
    EXPECT_NEAR(decibels(fit.amplitude / (0.5 * kCentreGain)),
                decibels(1.0 - 1.0 / static_cast<double>(latency)), 0.002);
  }
}

struct ShiftCase {
  float semitones;
  bool economy;
  double inputHz;
  bool inQuickSet;
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
  *os << c.semitones << " semitones, " << (c.economy ? "economy, " : "full, ") << c.inputHz
      << " Hz";
}

std::string caseName(const testing::TestParamInfo<ShiftCase>& info) {
  const ShiftCase& c = info.param;
  std::string s = c.semitones < 0 ? "down" : "up";
  s += std::to_string(static_cast<int>(std::fabs(c.semitones)));
  s += c.economy ? "_economy_" : "_full_";
  s += std::to_string(static_cast<int>(c.inputHz)) + "Hz";
  return s;
}

class PitchShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(PitchShift, VoiceHasThePitchLevelAndPurity) {
  const ShiftCase& c = GetParam();
  if (quickMode() && !c.inQuickSet) GTEST_SKIP() << "TARNWICK_QUICK: reduced case table";
  const double expectedHz = c.inputHz * std::exp2(c.semitones / 12.0);
  const double amplitude = 0.5;
  const std::size_t length = analysedLength();
  const std::size_t start = 9600;  // 0.2 s: latency and overlap-add long filled
  const std::vector<float> in = sine(start + length, c.inputHz, kRate, amplitude);
  const Output out = render(voiceOnly(c.semitones, c.economy), in);

  const ToneFit fit = fitTone(out.left, start, length, kRate, expectedHz * 0.9, expectedHz * 1.1);
  const double errorCents = cents(fit.frequencyHz, expectedHz);
  const double levelDb = decibels(fit.amplitude / (amplitude * kCentreGain));
  const double fraction = 1.0 - (fit.residualRms * fit.residualRms) / (fit.rms * fit.rms);
  std::printf(
      "pitch %+3.0f %-7s %7.2f Hz -> %8.3f Hz: %+.5f cents, level %+.3f dB, "
      "THD+N %.1f dB, %.2f%% of the energy in the partial\n",
      c.semitones, c.economy ? "economy" : "full", c.inputHz, fit.frequencyHz, errorCents, levelDb,
      fit.thdPlusNDb(), 100.0 * fraction);
  RecordProperty("cents", std::to_string(errorCents));
  RecordProperty("levelDb", std::to_string(levelDb));
  RecordProperty("thdPlusNDb", std::to_string(fit.thdPlusNDb()));

  // The read-back ratio is exact to float rounding (5e-5 cents) and the hops
  // average to 128 x r, so over a second the pitch is exact far inside 0.1
  // cent; a wrong ratio, hop or phase advance is off by cents.
  EXPECT_LT(std::fabs(errorCents), 0.1);
  // The overlap-add gain makes a steady partial leave at its input level; the
  // phase vocoder's amplitude ripple costs a few tenths of a dB at most.
  EXPECT_LT(std::fabs(levelDb), 1.0);
  // Most of the energy in that one partial: what is left (sidebands of the
  // frame-rate modulation, other peaks' leakage) stays 30 dB below it; the
  // worst case, a high tone in the economy engine, measures about -40 dB.
  EXPECT_LT(fit.thdPlusNDb(), -30.0);
  EXPECT_EQ(out.left, out.right);
}

INSTANTIATE_TEST_SUITE_P(
    BothEngines, PitchShift,
    testing::Values(ShiftCase{-12, false, 220.0, true}, ShiftCase{-12, true, 3000.0, false},
                    ShiftCase{-7, false, 523.25, false}, ShiftCase{-7, true, 1800.0, false},
                    ShiftCase{-1, false, 150.0, false}, ShiftCase{-1, true, 987.77, false},
                    ShiftCase{1, false, 2500.0, false}, ShiftCase{1, true, 330.0, false},
                    ShiftCase{7, false, 1234.5, false}, ShiftCase{7, true, 4000.0, true},
                    ShiftCase{12, false, 100.0, false}, ShiftCase{12, true, 700.0, false}),
    caseName);

struct DelayCase {
  float delayMs;
  bool economy;
  std::size_t expected;  // samples of the voice behind the dry signal
};

TEST(Signal, DelayMeasuresTheVoiceAgainstTheDrySignal) {
  // Dry at 0 dB and the voice at unison: the left output less the dry part
  // (0.7071 x input, undelayed) is the voice, found at the delay setting, or
  // at the engine latency when the setting is shorter than that.
  const DelayCase cases[] = {
      {100.0f, false, 4800}, {100.0f, true, 4800}, {20.0f, false, 1280},
      {20.0f, true, 1024},   {0.0f, false, 1280},  {0.0f, true, 1024},
  };
  // Three steady partials: no lag in the search range but the true one
  // lines them all up.
  const std::size_t n = 16000;
  std::vector<float> in = sine(n, 330.0, kRate, 0.2);
  const std::vector<float> b = sine(n, 770.7, kRate, 0.2, 1.0),
                           c = sine(n, 1510.3, kRate, 0.2, 2.0);
  for (std::size_t i = 0; i < n; ++i) in[i] += b[i] + c[i];
  for (const DelayCase& d : cases) {
    SCOPED_TRACE(testing::Message() << d.delayMs << " ms, " << (d.economy ? "economy" : "full"));
    Controls controls = voiceOnly(0.0f, d.economy);
    controls.delayMs = d.delayMs;
    controls.dryDb = 0.0f;
    const Output out = render(controls, in);
    std::vector<float> voice(n);
    for (std::size_t i = 0; i < n; ++i) {
      voice[i] = out.left[i] - in[i] * static_cast<float>(kCentreGain);
    }
    const std::size_t start = 4096;  // the engine's output is steady from here
    // Every lag from 0 to beyond the setting plus the latency (6080, what an
    // uncompensated delay would give).
    const DelayMatch match = matchDelay(in, voice, kCentreGain, start, 1024, 0, 6200);
    EXPECT_EQ(match.delay, d.expected);
    EXPECT_LT(match.errorRms, 1e-3);  // as at unison, plus the dry part's rounding
  }
}

TEST(Signal, PitchChangeGlidesWithTheBlockRateSmoother) {
  // A step of the pitch control: each hop's pitch moves a fixed fraction of
  // the way, exp(-128 / (5 ms x 48 kHz)) of the distance remaining. The
  // output block after each hop is read back at that hop's ratio, so its
  // frequency follows the glide block by block, with no delay.
  struct Step {
    float from, to;
    bool economy;
  };
  const Step steps[] = {{0.0f, 12.0f, false}, {7.0f, -5.0f, true}};
  const double inputHz = 1500.0;
  const double keep = std::exp(-128.0 / (0.005 * kRate));
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.from << " -> " << step.to);
    Lv2Plugin plugin(kRate);
    plugin.controls = voiceOnly(step.from, step.economy);
    plugin.activate();
    const std::size_t change = 40 * kBlock;  // a hop boundary, long after the warm-up
    const std::size_t n = change + 16 * 128;
    const std::vector<float> in = sine(n, inputHz, kRate, 0.5);
    std::vector<float> left(n), right(n);
    for (std::size_t s = 0; s < n; s += kBlock) {
      if (s == change) plugin.controls.pitch = step.to;
      plugin.run(in.data() + s, left.data() + s, right.data() + s, kBlock);
    }
    // The first hop after the change completes the block that starts at the
    // change and steps the smoother once; its output plays one block later.
    for (std::size_t j = 0; j < 14; ++j) {
      const double p = step.to + (step.from - step.to) * std::pow(keep, static_cast<double>(j));
      const double expectedHz = inputHz * std::exp2(p / 12.0);
      const std::size_t blockStart = change + 128 * j;
      const ToneFit fit =
          fitTone(left, blockStart, 128, kRate, expectedHz * 0.85, expectedHz * 1.15);
      const double error = cents(fit.frequencyHz, expectedHz);
      std::printf(
          "glide %+.0f -> %+.0f, block %2zu: expected %7.2f Hz (%+6.2f st), measured "
          "%7.2f Hz (%+6.2f cents)\n",
          step.from, step.to, j, expectedHz, p, fit.frequencyHz, error);
      // One block of a phase-vocoder voice is not a pure tone (its frame-rate
      // modulation, a ratio change at each block edge): blocks measure within
      // 0.3 cent of the glide. 2 cents is far below the smallest step
      // between the first five hops of either glide (59 cents), so a jump, a
      // lag of one hop or a wrong time constant fails.
      EXPECT_LT(std::fabs(error), 2.0) << "block " << j;
    }
  }
}

struct SwitchCase {
  float semitones;
  bool toEconomy;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.semitones << " semitones, " << (c.toEconomy ? "to economy" : "to full");
}

std::string switchName(const testing::TestParamInfo<SwitchCase>& info) {
  const SwitchCase& c = info.param;
  std::string s = c.semitones < 0 ? "down" : "up";
  s += std::to_string(static_cast<int>(std::fabs(c.semitones)));
  return s + (c.toEconomy ? "_toEconomy" : "_toFull");
}

class EngineSwitch : public testing::TestWithParam<SwitchCase> {};

// A·cos(ω(i − origin) + φ) + offset from a fit made at origin.
double toneAt(const ToneFit& fit, double omega, std::size_t origin, std::size_t i) {
  const double t = static_cast<double>(i) - static_cast<double>(origin);
  return fit.amplitude * std::cos(omega * t + fit.phase) + fit.offset;
}

TEST_P(EngineSwitch, FadesOutHoldsAndFadesInWithoutAClick) {
  const SwitchCase& c = GetParam();
  const double inputHz = 200.0, amplitude = 0.5;
  const double outputHz = inputHz * std::exp2(c.semitones / 12.0);
  const double omega = 2.0 * M_PI * outputHz / kRate;
  const double voice = amplitude * kCentreGain;

  Lv2Plugin plugin(kRate);
  plugin.controls = voiceOnly(c.semitones, !c.toEconomy);
  plugin.activate();
  const std::size_t change = 40 * kBlock + 64;  // long after the warm-up, mid-hop
  const std::size_t n = change + 12000;
  const std::vector<float> in = sine(n, inputHz, kRate, amplitude);
  std::vector<float> left(n), right(n);
  for (std::size_t s = 0; s < n;) {
    if (s == change) plugin.controls.economy = c.toEconomy ? 1.0f : 0.0f;
    // Blocks end at the change, so the control arrives mid-hop.
    const std::size_t m = std::min(kBlock, (s < change ? change : n) - s);
    plugin.run(in.data() + s, left.data() + s, right.data() + s, static_cast<std::uint32_t>(m));
    s += m;
  }

  // The gap: the faded-out old engine (gain exactly 0) until the switch at a
  // hop boundary, then the new engine held silent for its latency.
  std::size_t firstZero = n, fadeIn = n;
  for (std::size_t i = change; i < n; ++i) {
    if (left[i] == 0.0f && firstZero == n) firstZero = i;
    if (left[i] != 0.0f && firstZero != n) {
      fadeIn = i;
      break;
    }
  }
  ASSERT_LT(fadeIn, n - 8000);
  const double latency = c.toEconomy ? 1024.0 : 1280.0;
  const auto hold = static_cast<std::size_t>(
      c.semitones < 0 ? std::ceil(latency * std::exp2(-c.semitones / 12.0)) : latency);
  EXPECT_NEAR(static_cast<double>(firstZero - change), 480.0, 1.0);  // 10 ms of fade-out
  EXPECT_GE(fadeIn - firstZero, hold);
  EXPECT_LE(fadeIn - firstZero, hold + 128);  // at most one hop of waiting for the boundary

  // A click is a step: a steady voice changes by at most A x 2 sin(pi f /
  // rate) from one sample to the next and the crossfade adds at most A / 480;
  // 20 % on top covers the vocoder's amplitude ripple. A low voice makes
  // this bound tight: a step of a tenth of the voice is six times over it.
  const double stepBound = voice * 1.2 * (2.0 * std::sin(M_PI * outputHz / kRate) + 1.0 / 480.0);
  const double step = largestStep(left, change - 2400, n);

  // The envelope: the output must be the steady old voice times the falling
  // gain, then the steady new voice (fitted once the new engine has long
  // settled) times the rising gain. The voice itself deviates from a pure
  // tone by about -40 dB at most; an onset transient or a late build-up of
  // the new engine shows well above -35 dB.
  const std::size_t oldFit = change - 4800, newFit = fadeIn + 3200;
  const ToneFit before = fitToneAt(left.data() + oldFit, 4800, kRate, outputHz);
  const ToneFit after = fitToneAt(left.data() + newFit, 4800, kRate, outputHz);
  double deviation = 0.0;
  std::size_t worstAt = 0;
  for (std::size_t k = 0; k < 2400 + 480; ++k) {
    const std::size_t i = change - 2400 + k;
    const double gain =
        k < 2400 ? 1.0 : std::max(0.0, 1.0 - static_cast<double>(k - 2400 + 1) / 480.0);
    const double e = std::fabs(left[i] - gain * toneAt(before, omega, oldFit, i));
    if (e > deviation) deviation = e, worstAt = i;
  }
  for (std::size_t k = 0; k < 3200; ++k) {
    const std::size_t i = fadeIn + k;
    const double gain = std::min(1.0, static_cast<double>(k + 1) / 480.0);
    const double e = std::fabs(left[i] - gain * toneAt(after, omega, newFit, i));
    if (e > deviation) deviation = e, worstAt = i;
  }
  const double deviationDb = decibels(deviation / voice);
  std::printf(
      "switch at %+.0f semitones %s: largest step %.4g (bound %.4g), gap %zu samples, "
      "envelope deviation %.1f dB re the voice, worst %+ld samples from the fade-in\n",
      c.semitones, c.toEconomy ? "to economy" : "to full", step, stepBound, fadeIn - firstZero,
      deviationDb, static_cast<long>(worstAt) - static_cast<long>(fadeIn));
  EXPECT_LT(step, stepBound);
  EXPECT_LT(deviationDb, -35.0);
  EXPECT_NEAR(decibels(before.amplitude / voice), 0.0, 1.0);
  EXPECT_NEAR(decibels(after.amplitude / voice), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(AtOrAboveUnison, EngineSwitch,
                         testing::Values(SwitchCase{0, true}, SwitchCase{0, false},
                                         SwitchCase{7, true}, SwitchCase{12, false}),
                         switchName);

// Below unison the new engine's output builds up over N / r output samples
// (a frame spans N accumulator samples, read at r per output sample: 2N at
// -12), so the hold stretches to match; a hold of only N would fade in over
// that build-up and the onset of the handed-over block.
INSTANTIATE_TEST_SUITE_P(BelowUnison, EngineSwitch,
                         testing::Values(SwitchCase{-12, true}, SwitchCase{-12, false},
                                         SwitchCase{-7, true}, SwitchCase{-7, false},
                                         SwitchCase{-1, true}, SwitchCase{-1, false}),
                         switchName);

TEST(Signal, SilenceGivesExactZerosAndPutsThePluginToSleep) {
  Lv2Plugin plugin(kRate);
  plugin.controls = voiceOnly(-12.0f, false);
  plugin.activate();
  std::vector<float> left(kBlock), right(kBlock);
  auto runBlock = [&](const std::vector<float>& in) {
    plugin.run(in.data(), left.data(), right.data(), kBlock);
  };
  const std::vector<float> zeros(kBlock, 0.0f);
  // A quiet input (below the gate's 1e-4) that a sleeping plugin passes
  // through on the left and an awake one does not: its voice is a DC level
  // the engine removes, and the dry path is off.
  const std::vector<float> faint(kBlock, 5e-5f);
  auto allZero = [&] {
    return std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }) &&
           std::all_of(right.begin(), right.end(), [](float v) { return v == 0.0f; });
  };

  for (int b = 0; b < 40; ++b) {
    runBlock(zeros);
    ASSERT_TRUE(allZero()) << "block " << b;
  }
  // A tone, then silence: the output returns to exact zeros, with no
  // lingering denormals or rounding noise, once the frame, the overlap-add
  // and the delay line have emptied. At -12 semitones a frame spans 2N
  // output samples, so the last input sample leaves after N + 2N = 3N.
  const std::vector<float> tone = sine(48000, 440.0, kRate, 0.5);
  for (std::size_t s = 0; s + kBlock <= tone.size(); s += kBlock) {
    runBlock(std::vector<float>(tone.begin() + s, tone.begin() + s + kBlock));
  }
  std::size_t silentFrom = 0;
  for (std::size_t s = 0; s < 3 * 1280 + 2 * kBlock; s += kBlock) {
    runBlock(zeros);
    for (std::size_t i = 0; i < kBlock; ++i) {
      if (left[i] != 0.0f || right[i] != 0.0f) silentFrom = s + i + 1;
    }
  }
  std::printf("silence: output exactly zero from %zu samples after the input\n", silentFrom);
  EXPECT_LE(silentFrom, 3u * 1280);
  // Still within the tail (1280 samples + 0.1 s after the last loud sample):
  // awake, so the faint input is not passed through.
  runBlock(faint);
  EXPECT_NE(left[0], faint[0]);
  // Past the tail: asleep, the faint input appears unprocessed on the left.
  for (int b = 0; b < 30; ++b) runBlock(zeros);
  runBlock(faint);
  EXPECT_EQ(left, faint);
  EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.0f; }));
  // A loud input wakes it and the voice returns.
  std::vector<float> left2, right2;
  plugin.process(tone, left2, right2, kBlock);
  const ToneFit fit = fitTone(left2, 12000, 24000, kRate, 200.0, 240.0);
  EXPECT_NEAR(decibels(fit.amplitude / (0.5 * kCentreGain)), 0.0, 1.0);
}

}  // namespace
}  // namespace tarnwick::test
