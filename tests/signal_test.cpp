// The effect as a host hears it, through the built plugin's LV2 interface:
// the shifted voice's pitch, level, purity and delay in the three engines
// (full, economy, detail), the pitch glide, the engine switches, and silence.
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

#include "engine/EngineConstants.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;  // host block size
// Centre pan: cos(pi/4) in single precision on each side.
constexpr double kCentreGain = 0.70710677;
enum Engine : std::size_t { kFull, kEconomy, kDetail };
const char* const kEngineName[] = {"full", "economy", "detail"};
// Each engine's frame, which is its latency.
constexpr std::size_t kLatency[3] = {1280, 1024, kDetailFrameBlocks* kBlockSize};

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

// The two switches that choose an engine: detail wins over economy.
void select(Controls& c, Engine engine) {
  c.economy = engine == kEconomy ? 1.0f : 0.0f;
  c.detail = engine == kDetail ? 1.0f : 0.0f;
}

Controls voiceOnly(float semitones, Engine engine) {
  Controls c;
  c.pitch = semitones;
  select(c, engine);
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
  for (const Engine engine : {kFull, kEconomy, kDetail}) {
    SCOPED_TRACE(kEngineName[engine]);
    const std::size_t latency = kLatency[engine];
    const std::vector<float> in = sine(30000, 440.0, kRate, 0.5);
    const Output out = render(voiceOnly(0.0f, engine), in);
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
                kEngineName[engine], match.delay, match.errorRms,
                decibels(voiceRms / match.errorRms));
    EXPECT_LT(match.errorRms, 1.5 * voiceRms / static_cast<double>(latency));
    const ToneFit fit = fitTone(out.left, start + latency, 12000, kRate, 300.0, 600.0);
    // The same 1 - 1/N: -0.007 dB (full), -0.008 dB (economy), -0.004 dB
    // (detail).
    EXPECT_NEAR(decibels(fit.amplitude / (0.5 * kCentreGain)),
                decibels(1.0 - 1.0 / static_cast<double>(latency)), 0.002);
  }
}

struct ShiftCase {
  float semitones;
  Engine engine;
  double inputHz;
  bool inQuickSet;
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
  *os << c.semitones << " semitones, " << kEngineName[c.engine] << ", " << c.inputHz << " Hz";
}

std::string caseName(const testing::TestParamInfo<ShiftCase>& info) {
  const ShiftCase& c = info.param;
  std::string s = c.semitones < 0 ? "down" : "up";
  s += std::to_string(static_cast<int>(std::fabs(c.semitones)));
  s += std::string("_") + kEngineName[c.engine] + "_";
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
  const Output out = render(voiceOnly(c.semitones, c.engine), in);

  const ToneFit fit = fitTone(out.left, start, length, kRate, expectedHz * 0.9, expectedHz * 1.1);
  const double errorCents = cents(fit.frequencyHz, expectedHz);
  const double levelDb = decibels(fit.amplitude / (amplitude * kCentreGain));
  const double fraction = 1.0 - (fit.residualRms * fit.residualRms) / (fit.rms * fit.rms);
  std::printf(
      "pitch %+3.0f %-7s %7.2f Hz -> %8.3f Hz: %+.5f cents, level %+.3f dB, "
      "THD+N %.1f dB, %.2f%% of the energy in the partial\n",
      c.semitones, kEngineName[c.engine], c.inputHz, fit.frequencyHz, errorCents, levelDb,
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
    EveryEngine, PitchShift,
    testing::Values(ShiftCase{-12, kFull, 220.0, true}, ShiftCase{-12, kEconomy, 3000.0, false},
                    ShiftCase{-7, kFull, 523.25, false}, ShiftCase{-7, kEconomy, 1800.0, false},
                    ShiftCase{-1, kFull, 150.0, false}, ShiftCase{-1, kEconomy, 987.77, false},
                    ShiftCase{1, kFull, 2500.0, false}, ShiftCase{1, kEconomy, 330.0, false},
                    ShiftCase{7, kFull, 1234.5, false}, ShiftCase{7, kEconomy, 4000.0, true},
                    ShiftCase{12, kFull, 100.0, false}, ShiftCase{12, kEconomy, 700.0, false},
                    // The detail engine where its finer bins matter: low notes.
                    ShiftCase{-12, kDetail, 110.0, true}, ShiftCase{-7, kDetail, 196.0, false},
                    ShiftCase{7, kDetail, 82.41, false}, ShiftCase{12, kDetail, 880.0, false}),
    caseName);

struct DelayCase {
  double rate;
  float delayMs;
  Engine engine;
  std::size_t expected;  // samples of the voice behind the dry signal
};

// The latency table and the delay: dry at 0 dB and the voice at unison, so
// the left output less the dry part (0.7071 x input, undelayed) is the
// voice, found at the delay setting, or at the engine's frame when the
// setting is shorter than that, at each common rate.
TEST(Signal, DelayMeasuresTheVoiceAgainstTheDrySignal) {
  std::vector<DelayCase> cases = {
      {48000.0, 100.0f, kFull, 4800},   {48000.0, 100.0f, kEconomy, 4800},
      {48000.0, 100.0f, kDetail, 4800}, {48000.0, 20.0f, kFull, 1280},
      {48000.0, 20.0f, kEconomy, 1024}, {48000.0, 20.0f, kDetail, kLatency[kDetail]},
      {96000.0, 30.0f, kDetail, 2880},
  };
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (const Engine engine : {kFull, kEconomy, kDetail}) {
      cases.push_back({rate, 0.0f, engine, kLatency[engine]});
    }
  }
  // Three steady partials: no lag in the search range but the true one
  // lines them all up.
  const std::size_t n = 16000;
  for (const DelayCase& d : cases) {
    SCOPED_TRACE(testing::Message()
                 << d.rate << " Hz, " << d.delayMs << " ms, " << kEngineName[d.engine]);
    std::vector<float> in = sine(n, 330.0, d.rate, 0.2);
    const std::vector<float> b = sine(n, 770.7, d.rate, 0.2, 1.0),
                             c = sine(n, 1510.3, d.rate, 0.2, 2.0);
    for (std::size_t i = 0; i < n; ++i) in[i] += b[i] + c[i];
    Controls controls = voiceOnly(0.0f, d.engine);
    // Detail chooses its engine whatever economy says.
    if (d.engine == kDetail) controls.economy = 1.0f;
    controls.delayMs = d.delayMs;
    controls.dryDb = 0.0f;
    Lv2Plugin plugin(d.rate);
    plugin.controls = controls;
    plugin.activate();
    Output out;
    plugin.process(in, out.left, out.right, kBlock);
    std::vector<float> voice(n);
    for (std::size_t i = 0; i < n; ++i) {
      voice[i] = out.left[i] - in[i] * static_cast<float>(kCentreGain);
    }
    const std::size_t start = 4096;  // the engines' output is steady from here
    // Every lag from 0 to beyond the setting plus the latency (what an
    // uncompensated delay would give).
    const DelayMatch match = matchDelay(in, voice, kCentreGain, start, 1024, 0, 6200);
    std::printf("latency %6.0f Hz %-7s delay %4.0f ms: voice %zu samples (%.1f ms) late\n", d.rate,
                kEngineName[d.engine], d.delayMs, match.delay,
                1000.0 * static_cast<double>(match.delay) / d.rate);
    EXPECT_EQ(match.delay, d.expected);
    EXPECT_LT(match.errorRms, 1e-3);  // as at unison, plus the dry part's rounding
  }
}

// Two partials 60 Hz apart, 220 and 280 Hz: the detail engine's bins (23 Hz
// at 48 kHz) keep them apart, so each leaves at r times its frequency with
// its own level, at an octave down, a fifth up and an octave up.
TEST(Signal, DetailKeepsTwoClosePartialsApart) {
  const double lowHz = 220.0, highHz = 280.0;
  const double lowAmplitude = 0.4, highAmplitude = 0.2;  // 6 dB apart
  const std::size_t start = 9600, length = analysedLength();
  std::vector<float> in = sine(start + length, lowHz, kRate, lowAmplitude);
  const std::vector<float> high = sine(start + length, highHz, kRate, highAmplitude, 0.5);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] += high[i];
  for (const float semitones : {-12.0f, 7.0f, 12.0f}) {
    SCOPED_TRACE(testing::Message() << semitones << " semitones");
    const double r = std::exp2(semitones / 12.0);
    const Output out = render(voiceOnly(semitones, kDetail), in);
    // Each fit looks only around its own partial: 60 Hz x r apart, the
    // windows are a third of that wide.
    const double halfWidth = 10.0 * r;
    const ToneFit low =
        fitTone(out.left, start, length, kRate, lowHz * r - halfWidth, lowHz * r + halfWidth);
    const ToneFit upper =
        fitTone(out.left, start, length, kRate, highHz * r - halfWidth, highHz * r + halfWidth);
    const double lowDb = decibels(low.amplitude / (lowAmplitude * kCentreGain));
    const double highDb = decibels(upper.amplitude / (highAmplitude * kCentreGain));
    std::printf(
        "detail two partials at %+.0f: %.3f Hz (%+.4f cents, %+.2f dB), %.3f Hz (%+.4f "
        "cents, %+.2f dB)\n",
        semitones, low.frequencyHz, cents(low.frequencyHz, lowHz * r), lowDb, upper.frequencyHz,
        cents(upper.frequencyHz, highHz * r), highDb);
    // Over half a second and more, a partial the vocoder keeps whole is
    // exact well inside a cent; one smeared into its neighbour beats with
    // it and drifts by cents.
    EXPECT_LT(std::fabs(cents(low.frequencyHz, lowHz * r)), 0.5);
    EXPECT_LT(std::fabs(cents(upper.frequencyHz, highHz * r)), 0.5);
    // Each keeps its level, so the 6 dB between them survives.
    EXPECT_LT(std::fabs(lowDb), 1.0);
    EXPECT_LT(std::fabs(highDb), 1.0);
  }
}

TEST(Signal, PitchChangeGlidesWithTheBlockRateSmoother) {
  // A step of the pitch control: each hop's pitch moves a fixed fraction of
  // the way, exp(-128 / (5 ms x 48 kHz)) of the distance remaining. The
  // output block after each hop is read back at that hop's ratio, so its
  // frequency follows the glide block by block, with no delay.
  struct Step {
    float from, to;
    Engine engine;
  };
  const Step steps[] = {{0.0f, 12.0f, kFull}, {7.0f, -5.0f, kEconomy}, {-9.0f, 4.0f, kDetail}};
  const double inputHz = 1500.0;
  const double keep = std::exp(-128.0 / (0.005 * kRate));
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.from << " -> " << step.to);
    Lv2Plugin plugin(kRate);
    plugin.controls = voiceOnly(step.from, step.engine);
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
  Engine from, to;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.semitones << " semitones, " << kEngineName[c.from] << " to " << kEngineName[c.to];
}

std::string switchName(const testing::TestParamInfo<SwitchCase>& info) {
  const SwitchCase& c = info.param;
  std::string s = c.semitones < 0 ? "down" : "up";
  s += std::to_string(static_cast<int>(std::fabs(c.semitones)));
  return s + "_" + kEngineName[c.from] + "_to_" + kEngineName[c.to];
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
  plugin.controls = voiceOnly(c.semitones, c.from);
  plugin.activate();
  const std::size_t change = 40 * kBlock + 64;  // long after the warm-up, mid-hop
  const std::size_t n = change + 16000;
  const std::vector<float> in = sine(n, inputHz, kRate, amplitude);
  std::vector<float> left(n), right(n);
  for (std::size_t s = 0; s < n;) {
    if (s == change) select(plugin.controls, c.to);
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
  const auto latency = static_cast<double>(kLatency[c.to]);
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
      "switch at %+.0f semitones %s to %s: largest step %.4g (bound %.4g), gap %zu samples, "
      "envelope deviation %.1f dB re the voice, worst %+ld samples from the fade-in\n",
      c.semitones, kEngineName[c.from], kEngineName[c.to], step, stepBound, fadeIn - firstZero,
      deviationDb, static_cast<long>(worstAt) - static_cast<long>(fadeIn));
  EXPECT_LT(step, stepBound);
  EXPECT_LT(deviationDb, -35.0);
  EXPECT_NEAR(decibels(before.amplitude / voice), 0.0, 1.0);
  EXPECT_NEAR(decibels(after.amplitude / voice), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    AtOrAboveUnison, EngineSwitch,
    testing::Values(SwitchCase{0, kFull, kEconomy}, SwitchCase{0, kEconomy, kFull},
                    SwitchCase{7, kFull, kEconomy}, SwitchCase{12, kEconomy, kFull},
                    SwitchCase{0, kFull, kDetail}, SwitchCase{0, kDetail, kEconomy},
                    SwitchCase{7, kEconomy, kDetail}, SwitchCase{12, kDetail, kFull}),
    switchName);

// Below unison the new engine's output builds up over N / r output samples
// (a frame spans N accumulator samples, read at r per output sample: 2N at
// -12), so the hold stretches to match; a hold of only N would fade in over
// that build-up and the onset of the handed-over block.
INSTANTIATE_TEST_SUITE_P(
    BelowUnison, EngineSwitch,
    testing::Values(SwitchCase{-12, kFull, kEconomy}, SwitchCase{-12, kEconomy, kFull},
                    SwitchCase{-7, kFull, kEconomy}, SwitchCase{-7, kEconomy, kFull},
                    SwitchCase{-1, kFull, kEconomy}, SwitchCase{-1, kEconomy, kFull},
                    SwitchCase{-12, kFull, kDetail}, SwitchCase{-12, kDetail, kEconomy},
                    SwitchCase{-7, kDetail, kFull}, SwitchCase{-1, kEconomy, kDetail}),
    switchName);

TEST(Signal, SilenceGivesExactZerosAndPutsThePluginToSleep) {
  Lv2Plugin plugin(kRate);
  plugin.controls = voiceOnly(-12.0f, kFull);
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
