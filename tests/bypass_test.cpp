// The plugin's own bypass, the `enabled` port, as a host drives it: once the
// fade is over, both outputs are the input bit for bit and the effect does no
// work; the fades both ways splash nothing audible above the signal; and
// switching back on brings nothing back from before the bypass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/RealFft.h"
#include "plugin/PitchDelayPlugin.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
// The fade lasts 5 ms: 240 samples at 48 kHz.
constexpr std::size_t kFade = 240;
// -12 dBFS.
constexpr double kToneAmplitude = 0.25118864315095801;

struct Stereo {
  std::vector<float> left, right;
};

// Runs `in` in blocks cycling through `blocks`, the outputs starting out as
// a value the plugin never writes. With `shared` the input buffer is also
// output 1 (left) or 2 (right).
Stereo render(Lv2Plugin& plugin, const std::vector<float>& in,
              const std::vector<std::uint32_t>& blocks, int shared = 0) {
  Stereo out{std::vector<float>(in.size(), 7.0f), std::vector<float>(in.size(), 7.0f)};
  if (shared == 1) out.left = in;
  if (shared == 2) out.right = in;
  std::size_t start = 0;
  for (std::size_t b = 0; start < in.size(); b = (b + 1) % blocks.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[b], in.size() - start));
    const float* input = shared == 1   ? out.left.data() + start
                         : shared == 2 ? out.right.data() + start
                                       : in.data() + start;
    plugin.run(input, out.left.data() + start, out.right.data() + start, n);
    start += n;
  }
  return out;
}

std::vector<float> noise(std::size_t n, unsigned seed, float level) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-level, level);
  std::vector<float> x(n);
  for (float& v : x) v = u(random);
  return x;
}

std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t to) {
  return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from),
                            x.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---------------------------------------------------------------------------
// Bypassed: the input on both outputs

struct PassCase {
  const char* name;
  Controls controls;
  int shared;   // 0 separate buffers, 1 input is the left output, 2 the right
  float level;  // of the noise; 5e-5 is below the silence gate's threshold
};

const PassCase kPassCases[] = {
    {"defaults", Controls{}, 0, 0.5f},
    {"busy, in place on the left", Controls{7.0f, 250.0f, 0.0f, 6.0f, -70.0f, 1.0f}, 1, 0.5f},
    {"busy, in place on the right", Controls{-5.0f, 40.0f, -6.0f, 0.0f, 100.0f, 0.0f}, 2, 0.5f},
    {"quiet input, the gate asleep before", Controls{}, 0, 5e-5f},
};

TEST(Bypassed, BothOutputsAreTheInputBitForBit) {
  const std::vector<std::uint32_t> blocks = {256, 1, 77, 4096, 0, 500};
  for (const PassCase& c : kPassCases) {
    SCOPED_TRACE(c.name);
    Lv2Plugin plugin(kRate);
    plugin.controls = c.controls;
    plugin.activate();
    // Long enough for the gate to fall asleep on the quiet input.
    render(plugin, noise(20000, 1, c.level), blocks, c.shared);
    plugin.controls.enabled = 0.0f;
    const std::vector<float> in = noise(30000, 2, c.level);
    const Stereo out = render(plugin, in, blocks, c.shared);
    const std::size_t settled = 2 * kFade;  // the fade and a block of slack
    EXPECT_EQ(slice(out.left, settled, in.size()), slice(in, settled, in.size()));
    EXPECT_EQ(slice(out.right, settled, in.size()), slice(in, settled, in.size()));
  }
}

// Activated with the bypass on, there is no fade: the input from the first
// sample. Any value above one half means on, as for a toggle.
TEST(Bypassed, FromActivateAtOnceAndOnlyAtOrBelowOneHalf) {
  for (const float value : {0.0f, 0.5f, -3.0f, 0.51f}) {
    SCOPED_TRACE(value);
    Lv2Plugin plugin(kRate);
    plugin.controls.enabled = value;
    plugin.activate();
    const std::vector<float> in = noise(4096, 3, 0.5f);
    const Stereo out = render(plugin, in, {256});
    const bool bypassed = !(value > 0.5f);
    EXPECT_EQ(out.left == in && out.right == in, bypassed);
  }
}

// Once the fade is over nothing inside moves: no engine block fills, the
// delay line writes nothing and the gate counts nothing.
TEST(Bypassed, TheEffectDoesNoWork) {
  std::unique_ptr<PitchDelayPlugin> plugin(PitchDelayPlugin::create(kRate));
  ASSERT_NE(plugin, nullptr);
  Controls controls;
  for (std::uint32_t port = kPortFirstControl; port < kPortCount; ++port) {
    plugin->connectPort(port, controls.at(port));
  }
  plugin->activate();
  std::vector<float> in = noise(1000, 4, 0.5f), left(in.size()), right(in.size());
  plugin->connectPort(0, in.data());
  plugin->connectPort(1, left.data());
  plugin->connectPort(2, right.data());
  plugin->run(1000);
  controls.enabled = 0.0f;
  plugin->run(1000);  // the fade, and beyond
  const std::uint64_t block = plugin->mixer().engine(0).blockPosition();
  const std::uint64_t written = plugin->mixer().delayLine().delayWriteIndex();
  const std::uint64_t quiet = plugin->silenceGate().quietSamples();
  for (int k = 0; k < 10; ++k) plugin->run(1000);
  EXPECT_EQ(plugin->mixer().engine(0).blockPosition(), block);
  EXPECT_EQ(plugin->mixer().delayLine().delayWriteIndex(), written);
  EXPECT_EQ(plugin->silenceGate().quietSamples(), quiet);
}

// ---------------------------------------------------------------------------
// The fades: no splash above the signal

// Energy above 2 kHz in a Blackman-Harris window (side lobes below -92 dB)
// of 8192 samples from `start`, over the windowed energy of the input tone,
// in dB.
double energyAbove2kHzDb(const std::vector<float>& out, const std::vector<float>& tone,
                         std::size_t start) {
  constexpr std::size_t n = 8192;
  RealFft fft;
  EXPECT_TRUE(fft.allocate(n));
  double toneEnergy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 6.283185307179586 * static_cast<double>(i) / n;
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    fft.input()[i] = static_cast<float>(w * out[start + i]);
    const double x = w * tone[start + i];
    toneEnergy += x * x;
  }
  fft.forward();
  const float* X = fft.output();
  double high = static_cast<double>(X[1]) * X[1];  // Nyquist
  for (std::size_t k = 2000 * n / 48000 + 1; k < n / 2; ++k) {
    high += 2.0 * (static_cast<double>(X[2 * k]) * X[2 * k] +
                   static_cast<double>(X[2 * k + 1]) * X[2 * k + 1]);
  }
  // Parseval: the spectrum's energy is n times the signal's.
  return decibels(std::sqrt(high / (static_cast<double>(n) * toneEnergy)));
}

struct FadeCase {
  const char* name;
  float pitch;
  bool switchOn;  // false: on to off
};

const FadeCase kFadeCases[] = {
    {"off, defaults", -12.0f, false},
    {"on, defaults", -12.0f, true},
    {"off, a fifth up", 7.0f, false},
    {"on, a fifth up", 7.0f, true},
};

// A 440 Hz tone at -12 dBFS, the switch at 1.5 s. The windows are centred
// on the switch and on 1024, 2048 and 3072 samples after it: the fade, and
// after a restart the engine's frame filling and its voice building up.
TEST(BypassFades, SplashNothingAbove2kHz) {
  const std::size_t at = 72000;
  // At its peak at the switch (a whole number of cycles before it), where
  // cutting in is at its worst.
  const std::vector<float> tone =
      sine(at + 12000, 440.0, kRate, kToneAmplitude, 1.5707963267948966);
  for (const FadeCase& c : kFadeCases) {
    SCOPED_TRACE(c.name);
    Lv2Plugin plugin(kRate);
    plugin.controls.pitch = c.pitch;
    plugin.controls.enabled = c.switchOn ? 0.0f : 1.0f;
    plugin.activate();
    Stereo out = render(plugin, slice(tone, 0, at), {256});
    plugin.controls.enabled = c.switchOn ? 1.0f : 0.0f;
    const Stereo after = render(plugin, slice(tone, at, tone.size()), {256});
    out.left.insert(out.left.end(), after.left.begin(), after.left.end());
    out.right.insert(out.right.end(), after.right.begin(), after.right.end());
    // The effect alone, steady, for what the engine itself puts up there.
    Lv2Plugin steady(kRate);
    steady.controls.pitch = c.pitch;
    steady.activate();
    const Stereo reference = render(steady, tone, {256});
    double splash = -400.0, own = -400.0;
    for (std::size_t centre = at; centre <= at + 3072; centre += 1024) {
      splash = std::max(splash, energyAbove2kHzDb(out.left, tone, centre - 4096));
      own = std::max(own, energyAbove2kHzDb(reference.left, tone, centre - 4096));
    }
    std::printf("%s: %.1f dB above 2 kHz re the tone (steady effect %.1f dB)\n", c.name, splash,
                own);
    EXPECT_LT(splash, -50.0);
    EXPECT_EQ(out.left, out.right);  // pan centred: the fades keep both sides equal
  }
}

// ---------------------------------------------------------------------------
// Back on: nothing from before the bypass

// A tone through the effect, then the bypass switched on at once, while the
// delay line still holds the delayed voice and the engine its frame; the
// bypass lasts 1 s of silence, and the delay may be raised meanwhile (as a
// preset would). Switched back on, still in silence, the plugin must stay
// silent: a restart from where it stopped would replay the tone.
TEST(BypassOff, ReplaysNothingFromBeforeTheBypass) {
  struct Case {
    float delayBefore, delayDuring;
  };
  for (const Case c : {Case{0.0f, 1000.0f}, Case{300.0f, 300.0f}, Case{0.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << c.delayBefore << " -> " << c.delayDuring << " ms");
    Lv2Plugin plugin(kRate);
    plugin.controls.delayMs = c.delayBefore;
    plugin.controls.dryDb = 0.0f;
    plugin.activate();
    render(plugin, sine(48000, 440.0, kRate, 0.5), {256});
    plugin.controls.enabled = 0.0f;
    plugin.controls.delayMs = c.delayDuring;
    render(plugin, std::vector<float>(48000, 0.0f), {256});
    plugin.controls.enabled = 1.0f;
    const Stereo out = render(plugin, std::vector<float>(96000, 0.0f), {256});
    float loudest = 0.0f;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
      loudest = std::max({loudest, std::fabs(out.left[i]), std::fabs(out.right[i])});
    }
    // The tone at full level would give about 0.35.
    EXPECT_EQ(loudest, 0.0f);
  }
}

}  // namespace
}  // namespace tarnwick::test
