// The timing a musician hears, through the plugin's LV2 interface: the
// shifted voice lands the Delay setting after the dry signal at every pitch
// and in every engine, Cascade repeats keep the loop time at every pitch,
// and a large Delay jump bends the voice by at most an octave, never running
// it backwards.
//
// Times are measured as a listener would: the 1 ms energy envelopes of a
// 10 ms noise burst in and out, cross-correlated, the peak refined to a
// fraction of a sample. A short burst, as an onset: the engine smears a
// sound over its frame, and the envelope of a long burst's edges matches
// its plateau's a few milliseconds off.
//
// TARNWICK_QUICK=1 or TARNWICK_EMULATED=1 keeps the full engine's cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;

enum Engine : int { kFull, kEconomy, kDetail };
const char* const kEngineName[] = {"full", "economy", "detail"};

Controls voiceOnly(Engine engine, float semitones, float delayMs) {
  Controls c;
  c.pitch = semitones;
  c.delayMs = delayMs;
  c.economy = engine == kEconomy ? 1.0f : 0.0f;
  c.detail = engine == kDetail ? 1.0f : 0.0f;
  return c;
}

std::vector<float> render(const Controls& controls, const std::vector<float>& in) {
  Lv2Plugin plugin(kRate);
  plugin.controls = controls;
  plugin.activate();
  std::vector<float> left, right;
  plugin.process(in, left, right, kBlock);
  return left;
}

// A burst of white noise with 2 ms raised-cosine edges, `length` samples at
// `start`, in a signal of n samples.
std::vector<float> noiseBurst(std::size_t n, std::size_t start, std::size_t length,
                              std::uint32_t seed) {
  std::vector<float> x(n, 0.0f);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  const std::size_t edge = 96;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t e = std::min(i, length - 1 - i);
    const double w = e >= edge ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(e) / edge);
    x[start + i] = static_cast<float>(w) * uniform(random);
  }
  return x;
}

// The energy of x in a 1 ms window centred on each sample.
std::vector<double> envelope(const std::vector<float>& x) {
  const std::size_t half = 24;
  std::vector<double> sum(x.size() + 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) sum[i + 1] = sum[i] + double(x[i]) * x[i];
  std::vector<double> e(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t from = i >= half ? i - half : 0;
    const std::size_t to = std::min(x.size(), i + half);
    e[i] = sum[to] - sum[from];
  }
  return e;
}

// The lag in samples, in [minLag, maxLag], at which b's envelope best
// matches a's over [from, to): the peak of their cross-correlation, refined
// by a parabola through it and its neighbours.
double envelopeLag(const std::vector<double>& a, const std::vector<double>& b, std::size_t from,
                   std::size_t to, std::size_t minLag, std::size_t maxLag) {
  std::vector<double> c(maxLag - minLag + 1, 0.0);
  for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
    double s = 0.0;
    for (std::size_t i = from; i < to && i + lag < b.size(); ++i) s += a[i] * b[i + lag];
    c[lag - minLag] = s;
  }
  const std::size_t k = static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
  double offset = 0.0;
  if (k > 0 && k + 1 < c.size()) {
    const double denominator = c[k - 1] - 2.0 * c[k] + c[k + 1];
    if (denominator < 0.0) offset = 0.5 * (c[k - 1] - c[k + 1]) / denominator;
  }
  return static_cast<double>(minLag + k) + offset;
}

double ms(double samples) { return 1000.0 * samples / kRate; }

// The first sample at or after `from` where the envelope passes -20 dB of
// its peak over [from, to): where a listener hears the sound begin.
double onset(const std::vector<double>& e, std::size_t from, std::size_t to) {
  to = std::min(to, e.size());
  const double peak = *std::max_element(e.begin() + static_cast<std::ptrdiff_t>(from),
                                        e.begin() + static_cast<std::ptrdiff_t>(to));
  for (std::size_t i = from; i < to; ++i) {
    if (e[i] >= 0.01 * peak) return static_cast<double>(i);
  }
  return static_cast<double>(to);
}

struct VoiceCase {
  Engine engine;
  float semitones;
  bool inQuickSet;
};

// Delay 300 ms: the voice 300 ms after the dry signal, within 2 ms, at an
// octave down, a fifth up and an octave up, and at unison as before.
TEST(Timing, TheVoiceLandsTheDelayAfterTheDrySignalAtEveryPitch) {
  const VoiceCase cases[] = {
      {kFull, -12.0f, true},    {kFull, 7.0f, true},       {kFull, 12.0f, true},
      {kFull, 0.0f, true},      {kDetail, -12.0f, false},  {kDetail, 7.0f, false},
      {kDetail, 12.0f, false},  {kEconomy, -12.0f, false}, {kEconomy, 7.0f, false},
      {kEconomy, 12.0f, false},
  };
  const double delayMs = 300.0;
  const std::size_t start = 8192, length = 480;
  const std::size_t n = start + length + static_cast<std::size_t>(0.4 * kRate);
  const std::vector<float> in = noiseBurst(n, start, length, 5u);
  const std::vector<double> dry = envelope(in);
  for (const VoiceCase& c : cases) {
    if (quickMode() && !c.inQuickSet) continue;
    SCOPED_TRACE(testing::Message() << kEngineName[c.engine] << " at " << c.semitones);
    const std::vector<double> voice =
        envelope(render(voiceOnly(c.engine, c.semitones, static_cast<float>(delayMs)), in));
    const double lag =
        envelopeLag(dry, voice, start - 480, start + length + 480,
                    static_cast<std::size_t>(0.25 * kRate), static_cast<std::size_t>(0.35 * kRate));
    const std::size_t lo = static_cast<std::size_t>(0.25 * kRate);
    const double onsetLag = onset(voice, start + lo - 480, start + length + 480 + lo + 4800) -
                            onset(dry, start - 480, start + length + 480);
    std::printf(
        "%-7s %+5.0f semitones, Delay %.0f ms: voice %.1f ms after the dry signal, its onset "
        "%.1f ms\n",
        kEngineName[c.engine], c.semitones, delayMs, ms(lag), ms(onsetLag));
    if (c.engine != kDetail) {
      EXPECT_NEAR(ms(lag), delayMs, 2.0);
      continue;
    }
    // The detail engine lays a sound's attack where it began, and the half
    // frame after it keeps the input's own pace in the stretched stream, so
    // the read-back plays a short burst 1/r times as long: an octave down, a
    // 10 ms burst lasts 20 ms and its energy centres about 4 ms late, though
    // it begins on time. Its onset holds the Delay exactly; its energy within
    // what that stretch moves it.
    EXPECT_NEAR(ms(onsetLag), delayMs, 2.0);
    EXPECT_NEAR(ms(lag), delayMs, 5.0);
  }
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

// Cascade on, feedback 60 %, Delay 400 ms: each repeat goes through the
// engine again and still comes 400 ms after the one before, within 2 ms.
// With Cascade off the repeats keep their pitch and the same time.
// Each repeat's time is its energy centre: every pass smears the burst
// further over the engine's frame, and the centre moves by the voice's mean
// latency, where an envelope's peak would wander with the smear's shape.
TEST(Timing, CascadeRepeatsKeepTheLoopTimeAtEveryPitch) {
  const double delayMs = 400.0;
  const auto loop = static_cast<std::size_t>(delayMs * 0.001 * kRate);
  const std::size_t start = loop, length = 480;
  const int repeats = 3;
  const std::size_t n = start + (repeats + 1) * loop + loop / 2;
  const std::vector<float> in = noiseBurst(n, start, length, 7u);
  const std::pair<float, bool> cases[] = {{-5.0f, true}, {5.0f, true},    {-12.0f, true},
                                          {12.0f, true}, {-12.0f, false}, {12.0f, false}};
  for (const auto& [semitones, cascade] : cases) {
    SCOPED_TRACE(testing::Message() << semitones << " semitones, cascade " << cascade);
    Controls c = voiceOnly(kFull, semitones, static_cast<float>(delayMs));
    c.feedbackPercent = 60.0f;
    c.cascade = cascade ? 1.0f : 0.0f;
    const std::vector<float> out = render(c, in);
    // Each voice in a window of one loop around where it is due.
    double previous = centre(in, start - loop / 2, start + loop / 2);
    for (int k = 1; k <= repeats + 1; ++k) {
      const std::size_t due = start + k * loop;
      const double at = centre(out, due - loop / 2, due + loop / 2);
      std::printf("cascade %-3s %+5.0f semitones: voice %d %.1f ms after the one before\n",
                  cascade ? "on" : "off", semitones, k, ms(at - previous));
      EXPECT_NEAR(ms(at - previous), delayMs, 2.0) << "voice " << k;
      previous = at;
    }
  }
}

// Delay from 0 to 500 ms at once, a fifth up, under a 440 Hz tone: the glide
// bends the voice by at most an octave, never through 0 Hz, and leaves no
// burst above 3 kHz: below -45 dB of the tone in every 10 ms.
TEST(Timing, ALargeDelayJumpBendsAtMostAnOctave) {
  const std::size_t settle = 24000, after = static_cast<std::size_t>(2.0 * kRate);
  const std::vector<float> in = sine(settle + after, 440.0, kRate, 0.25);
  Lv2Plugin plugin(kRate);
  plugin.controls = voiceOnly(kFull, 7.0f, 0.0f);
  plugin.activate();
  std::vector<float> left(in.size()), right(in.size());
  plugin.run(in.data(), left.data(), right.data(), static_cast<std::uint32_t>(settle));
  plugin.controls.delayMs = 500.0f;
  for (std::size_t t = settle; t < in.size(); t += kBlock) {
    plugin.run(in.data() + t, left.data() + t, right.data() + t, kBlock);
  }
  const double voiceHz = 440.0 * std::exp2(7.0 / 12.0);
  const std::size_t window = 480;
  double tone = 0.0;
  for (std::size_t i = settle - 4800; i < settle; ++i) tone += double(left[i]) * left[i];
  tone *= static_cast<double>(window) / 4800.0;
  double lowest = 1e9, highest = 0.0, worstHigh = -300.0;
  for (std::size_t from = settle - window; from + window <= left.size(); from += window) {
    const ToneFit fit = fitTone(left, from, window, kRate, 100.0, 3000.0);
    lowest = std::min(lowest, fit.frequencyHz);
    highest = std::max(highest, fit.frequencyHz);
    // The energy above 3 kHz: a Hann-windowed DFT of the window.
    double high = 0.0;
    for (std::size_t bin = 30; bin <= window / 2; ++bin) {
      double re = 0.0, im = 0.0;
      for (std::size_t i = 0; i < window; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / window);
        const double a = 2.0 * M_PI * static_cast<double>(bin * i) / window;
        re += w * left[from + i] * std::cos(a);
        im -= w * left[from + i] * std::sin(a);
      }
      // A Hann window's power gain is 3/8; a one-sided bin holds half a
      // real signal's energy.
      high += 2.0 * (re * re + im * im) / (0.375 * window);
    }
    worstHigh = std::max(worstHigh, 10.0 * std::log10(high / tone + 1e-30));
  }
  std::printf(
      "Delay 0 -> 500 ms at +7: voice from %.1f to %.1f Hz (steady %.1f), above 3 kHz at "
      "most %.1f dB of the tone\n",
      lowest, highest, voiceHz, worstHigh);
  EXPECT_GE(lowest, 0.5 * voiceHz * 0.99);
  EXPECT_LE(highest, 2.0 * voiceHz * 1.01);
  EXPECT_LT(worstHigh, -45.0);
}

// A Pitch change with Delay 300 ms under a 220 Hz tone: the voice already
// in the line keeps its pitch exactly, and the latency at the new pitch is
// taken off where the new voice reaches the read, within the engine's own
// change of pitch, so that no more than 70 ms (in 10 ms windows) lie more
// than 20 cents from both pitches.
TEST(Timing, APitchChangeBendsOnlyWhereTheNewVoiceBegins) {
  const double delayMs = 300.0;
  const auto d = static_cast<std::size_t>(delayMs * 0.001 * kRate);
  const std::pair<float, float> changes[] = {{-12.0f, 12.0f}, {12.0f, -12.0f}, {0.0f, 7.0f}};
  for (const auto& [from, to] : changes) {
    SCOPED_TRACE(testing::Message() << from << " to " << to);
    const std::size_t settle = 48000, window = 480, n = settle + d + 48000;
    const std::vector<float> in = sine(n, 220.0, kRate, 0.25);
    Lv2Plugin plugin(kRate);
    plugin.controls = voiceOnly(kFull, from, static_cast<float>(delayMs));
    plugin.activate();
    std::vector<float> left(n), right(n);
    plugin.run(in.data(), left.data(), right.data(), static_cast<std::uint32_t>(settle));
    plugin.controls.pitch = to;
    for (std::size_t t = settle; t < n; t += kBlock) {
      plugin.run(in.data() + t, left.data() + t, right.data() + t,
                 static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, n - t)));
    }
    const double fromHz = 220.0 * std::exp2(from / 12.0), toHz = 220.0 * std::exp2(to / 12.0);
    // The old voice until the first window off its pitch by a cent.
    std::size_t oldFor = 0;
    int between = 0;
    bool newVoice = false;
    for (std::size_t w = settle; w + window <= n; w += window) {
      const ToneFit fit = fitTone(left, w, window, kRate, 50.0, 2000.0);
      const double a = cents(fit.frequencyHz, fromHz), b = cents(fit.frequencyHz, toHz);
      newVoice = newVoice || std::fabs(a) > 1.0;
      if (!newVoice) oldFor += window;
      if (std::fabs(a) > 20.0 && std::fabs(b) > 20.0) ++between;
    }
    std::printf(
        "Pitch %+.0f -> %+.0f at Delay %.0f ms: the old voice unbent for %.0f ms, %d ms "
        "more than 20 cents from both pitches\n",
        from, to, delayMs, ms(static_cast<double>(oldFor)), 10 * between);
    EXPECT_GE(ms(static_cast<double>(oldFor)), delayMs - 60.0);
    EXPECT_LE(between, 7);
  }
}

}  // namespace
}  // namespace tarnwick::test
