// Attacks in the detail engine, as a host hears them through the built
// plugin: a click stays a click at every shift (narrow, with no lead and
// no pre-echo), and a note ringing under the clicks keeps its level. Then
// the engine's onset detector itself: it finds each click and no onset in
// steady sound (tones, a chord, close partials, vibrato), past the sound's
// own start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/SpectralShifter.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TransientAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kDetailLatency = kDetailFrameBlocks * kBlockSize;

// The shifted voice alone through the detail engine: dry off, wet 0 dB,
// centre pan (left is 0.7071 x the voice, which no figure here depends on).
std::vector<float> detailVoice(const std::vector<float>& in, float semitones) {
  Lv2Plugin plugin(kRate);
  plugin.controls.pitch = semitones;
  plugin.controls.detail = 1.0f;
  plugin.controls.dryDb = -60.0f;
  plugin.controls.wetDb = 0.0f;
  plugin.activate();
  std::vector<float> left, right;
  plugin.process(in, left, right, 256);
  return left;
}

TEST(Attack, ClicksStayClicksAtEveryShift) {
  const ClickTrain clicks = clickTrain(kRate);
  const ClickTrain held = clicksOverHeldNote(kRate);
  for (const float semitones : {-12.0f, 7.0f, 12.0f}) {
    SCOPED_TRACE(testing::Message() << semitones << " semitones");
    const ClickFigures f =
        clickFigures(detailVoice(clicks.signal, semitones), clicks, kDetailLatency, kRate);
    const double ratio = std::exp2(semitones / 12.0);
    const double dip =
        heldNoteDipDb(detailVoice(held.signal, semitones), held, kDetailLatency, ratio, kRate);
    std::printf(
        "detail %+3.0f: click width %.2f ms, lead %.2f ms, pre-echo %.1f dB, level %.1f dB; "
        "held note's dip %.2f dB\n",
        semitones, f.widthMs, f.leadMs, f.preEchoDb, f.levelDb, dip);
    // Smeared over the frames that hold it, a click spans 11 to 23 ms and
    // leads by 8 to 19; laid at one place by every frame, it is a few
    // samples wide.
    EXPECT_LT(f.widthMs, 5.0);
    EXPECT_LT(f.leadMs, 4.0);
    EXPECT_LT(f.preEchoDb, -15.0);
    // The frames kept clear of it ahead of the centre take some of its
    // energy: about 7 to 9 dB (3 dB more here, the centre pan's), 1 to 3 dB
    // more than the smeared click lost. A click that vanished would be far
    // lower.
    EXPECT_GT(f.levelDb, -14.0);
    // Only the bins the clicks dominate are touched: the note's do not dip.
    // Clearing whole frames would cut it by 17 dB and more.
    EXPECT_GT(dip, -1.5);
  }
}

// The detail engine alone; the onsets it finds in `in` after `settle`
// samples.
std::uint64_t onsetsAfter(const std::vector<float>& in, std::size_t settle, float semitones) {
  SpectralShifter engine;
  EXPECT_TRUE(engine.allocate(kDetailFrameBlocks, true));
  std::uint64_t atSettle = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i == settle) atSettle = engine.onsets().onsetCount();
    if (engine.pushSample(in[i])) engine.processHop(semitones);
  }
  return engine.onsets().onsetCount() - atSettle;
}

std::vector<float> harmonicTone(std::size_t n, double f0, int harmonics, double amplitude,
                                double vibratoHz = 0.0, double vibratoDepth = 0.0) {
  std::vector<float> x(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = f0 * (1.0 + vibratoDepth * std::sin(2.0 * M_PI * vibratoHz * t));
    phase += 2.0 * M_PI * f / kRate;
    double v = 0.0;
    for (int h = 1; h <= harmonics; ++h) v += amplitude / h * std::sin(h * phase + 0.3 * h * h);
    x[i] = static_cast<float>(v);
  }
  return x;
}

TEST(Attack, OnsetsInClicksAndNoneInSteadySound) {
  const std::size_t n = 3 * 48000, settle = 24000;  // the sound's own start is an onset
  struct Case {
    const char* name;
    std::vector<float> signal;
  };
  std::vector<Case> steady;
  steady.push_back({"440 Hz sine", sine(n, 440.0, kRate, 0.5)});
  steady.push_back({"82 Hz tone of 40 harmonics", harmonicTone(n, 82.407, 40, 0.12)});
  {
    std::vector<float> pair = sine(n, 220.0, kRate, 0.4);
    const std::vector<float> b = sine(n, 280.0, kRate, 0.2, 0.5);
    for (std::size_t i = 0; i < n; ++i) pair[i] += b[i];
    steady.push_back({"220 + 280 Hz", pair});
  }
  {
    // E minor 9 over three octaves, and a fifth beating 1 Hz off.
    std::vector<float> chord(n, 0.0f);
    for (const double f : {82.407, 123.47, 164.81, 196.0, 246.94, 369.99, 370.99}) {
      const std::vector<float> note = harmonicTone(n, f, 10, 0.03);
      for (std::size_t i = 0; i < n; ++i) chord[i] += note[i];
    }
    steady.push_back({"chord", chord});
  }
  steady.push_back({"vibrato 5.5 Hz, 1 %", harmonicTone(n, 330.0, 8, 0.2, 5.5, 0.01)});
  steady.push_back({"vibrato 7 Hz, 3 %", harmonicTone(n, 196.0, 12, 0.2, 7.0, 0.03)});
  for (const Case& c : steady) {
    for (const float semitones : {-12.0f, 7.0f}) {
      EXPECT_EQ(onsetsAfter(c.signal, settle, semitones), 0u)
          << c.name << " at " << semitones << " semitones";
    }
  }
  // Each click is found, alone and over the held note.
  EXPECT_EQ(onsetsAfter(clickTrain(kRate).signal, 0, -12.0f), 16u);
  EXPECT_EQ(onsetsAfter(clicksOverHeldNote(kRate).signal, 24000, -12.0f), 16u);
}

// A hostile session on the detail engine's attack paths: noise bursts and
// clicks after silence (onsets), NaN, infinities and 1e30 on the very
// sample of an onset and inside the attack, full-scale bursts, and engine
// switches (detail off and on, economy moved) while an attack is kept out
// or followed, in host blocks of every size. Every output stays finite, and
// the voice still answers a click cleanly afterwards.
TEST(Attack, HostileInputAtOnsetsAndSwitchesDuringThem) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 1e30f, -1e30f,
                       std::numeric_limits<float>::max()};
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state](std::uint32_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state % n);
  };
  std::vector<float> in;
  for (int segment = 0; segment < 60; ++segment) {
    in.resize(in.size() + 2000 + next(6000), 0.0f);  // silence, then an onset
    const std::size_t onset = in.size();
    const std::size_t length = 200 + next(6000);
    const bool noise = next(2) == 0;
    for (std::size_t i = 0; i < length; ++i) {
      in.push_back(noise ? static_cast<float>(next(2001)) / 1000.0f - 1.0f
                         : (i == 0 ? 0.9f : 0.0f));
    }
    switch (next(4)) {
      case 0:
        in[onset] = bad[next(5)];
        break;
      case 1:
        for (std::size_t i = 0; i < 64; ++i) in[onset + next(length)] = bad[next(5)];
        break;
      case 2:
        for (std::size_t i = 0; i < length / 2; ++i) in[onset + i] = i % 2 ? 1e30f : -1e30f;
        break;
      default:
        break;
    }
  }
  Lv2Plugin plugin(kRate);
  plugin.controls.pitch = -12.0f;
  plugin.controls.detail = 1.0f;
  plugin.controls.dryDb = -60.0f;
  plugin.activate();
  std::vector<float> left(in.size()), right(in.size());
  for (std::size_t s = 0; s < in.size();) {
    if (next(6) == 0) plugin.controls.detail = plugin.controls.detail > 0.5f ? 0.0f : 1.0f;
    if (next(8) == 0) plugin.controls.economy = plugin.controls.economy > 0.5f ? 0.0f : 1.0f;
    if (next(5) == 0) plugin.controls.pitch = static_cast<float>(next(25)) - 12.0f;
    const std::size_t n = std::min<std::size_t>(1 + next(700), in.size() - s);
    plugin.run(in.data() + s, left.data() + s, right.data() + s, static_cast<std::uint32_t>(n));
    s += n;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "sample " << i;
  }
  // Afterwards, on the detail engine again: a click is a click.
  plugin.controls.detail = 1.0f;
  plugin.controls.pitch = 7.0f;
  const ClickTrain clicks = clickTrain(kRate);
  std::vector<float> quiet(48000, 0.0f);
  plugin.process(quiet, left, right, 256);
  plugin.process(clicks.signal, left, right, 256);
  const ClickFigures f = clickFigures(left, clicks, kDetailLatency, kRate);
  EXPECT_LT(f.widthMs, 5.0);
  EXPECT_LT(f.preEchoDb, -15.0);
}

}  // namespace
}  // namespace tarnwick::test
