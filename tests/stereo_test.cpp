// Tarnwick Stereo as a host drives it, through its LV2 descriptor: each side
// of the dry signal to its own output, the mid signal shifted and panned as
// the mono plugin shifts and pans its input, host buffers shared between
// any input and any output, the bypass, each side to itself, and the gate,
// which sleeps only when both inputs are quiet and then passes each side
// through to its own output.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plugin/PitchDelayPlugin.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;

struct Pair {
  std::vector<float> left, right;
};

// Seeded noise with a tone, loud enough that the gate never sleeps.
std::vector<float> loud(std::size_t n, std::uint32_t seed, double frequencyHz) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
  std::vector<float> x = sine(n, frequencyHz, kRate, 0.4);
  for (float& v : x) v += noise(random);
  return x;
}

Pair renderStereo(const Controls& controls, const Pair& in, std::uint32_t block = 256) {
  Lv2StereoPlugin plugin(kRate);
  plugin.controls = controls;
  plugin.activate();
  Pair out;
  plugin.process(in.left, in.right, out.left, out.right, block);
  return out;
}

Controls dryOnly() {
  Controls c;
  c.dryDb = 0.0f;
  c.wetDb = -60.0f;
  return c;
}

// At 0 dB with the shifted voice silenced, each side reaches its own output
// bit for bit, whatever the host's block sizes.
TEST(StereoDry, EachSideToItsOwnOutputExactlyAtZeroDecibels) {
  const Pair in{loud(9000, 1, 330.0), loud(9000, 2, 517.0)};
  for (std::uint32_t block : {1u, 97u, 256u, 4096u}) {
    SCOPED_TRACE(block);
    const Pair out = renderStereo(dryOnly(), in, block);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
  }
}

// The shifted voice is the mono plugin's voice of the mid signal, (L + R) /
// 2: with the dry signal off, Tarnwick Stereo fed L and R sounds exactly
// like Tarnwick fed their mid, at every pan and in both engines.
TEST(StereoVoice, IsTheMonoPluginsVoiceOfTheMidSignal) {
  const Pair in{loud(20000, 3, 220.0), loud(20000, 4, 347.0)};
  std::vector<float> mid(in.left.size());
  for (std::size_t i = 0; i < mid.size(); ++i) mid[i] = (in.left[i] + in.right[i]) * 0.5f;
  const struct {
    float pitch, pan, economy, delayMs;
  } cases[] = {{-12, 0, 0, 0}, {7, -100, 0, 40}, {12, 100, 1, 0}, {-5, 30, 1, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << ", pan " << c.pan);
    Controls controls;
    controls.pitch = c.pitch;
    controls.panPercent = c.pan;
    controls.economy = c.economy;
    controls.delayMs = c.delayMs;
    const Pair stereo = renderStereo(controls, in);
    Lv2Plugin mono(kRate);
    mono.controls = controls;
    mono.activate();
    Pair expected;
    mono.process(mid, expected.left, expected.right);
    EXPECT_EQ(stereo.left, expected.left);
    EXPECT_EQ(stereo.right, expected.right);
  }
}

// A tone on the left input alone is shifted at half its level (it is half
// the mid signal), and the same tone on the right alone gives the same
// shifted voice, bit for bit.
TEST(StereoVoice, ToneOnOneSideIsShiftedFromEither) {
  const std::size_t n = 48000;
  const std::vector<float> tone = sine(n, 440.0, kRate, 0.5);
  const std::vector<float> silence(n, 0.0f);
  Controls controls;
  controls.pitch = 7.0f;
  const Pair fromLeft = renderStereo(controls, {tone, silence});
  const Pair fromRight = renderStereo(controls, {silence, tone});
  EXPECT_EQ(fromLeft.left, fromRight.left);
  EXPECT_EQ(fromLeft.right, fromRight.right);

  // Past the frame and the build-up of the read-back.
  const std::size_t start = 8000;
  const double expectedHz = 440.0 * std::exp2(7.0 / 12.0);
  const ToneFit fit = fitTone(fromLeft.left, start, n - start, kRate, 100.0, 2000.0);
  EXPECT_NEAR(cents(fit.frequencyHz, expectedHz), 0.0, 1.0) << fit.frequencyHz << " Hz";
  // The mid carries 0.25; centred, each output gets it at 1/sqrt(2). The
  // engine holds a steady tone's level to within about 1 dB.
  EXPECT_NEAR(decibels(fit.amplitude / (0.25 * 0.70710677)), 0.0, 1.0) << fit.amplitude;
}

// Hard left, the right output carries the right dry side alone, exactly;
// the left output carries the left side and the voice.
TEST(StereoPan, HardLeftKeepsTheVoiceOffTheRightOutput) {
  const Pair in{loud(20000, 5, 262.0), loud(20000, 6, 392.0)};
  Controls controls;
  controls.dryDb = 0.0f;
  controls.panPercent = -100.0f;
  const Pair out = renderStereo(controls, in);
  EXPECT_EQ(out.right, in.right);
  double voice = 0.0;
  for (std::size_t i = 6000; i < in.left.size(); ++i) {
    const double v = out.left[i] - in.left[i];
    voice += v * v;
  }
  EXPECT_GT(std::sqrt(voice / (in.left.size() - 6000)), 0.05);
}

// Any input may share its buffer with any output (crossed over too): the
// outputs are those of separate buffers.
TEST(StereoBuffers, SharedBetweenAnyInputAndAnyOutputChangeNothing) {
  const std::size_t n = 24 * 512;
  const Pair in{loud(n, 7, 300.0), loud(n, 8, 450.0)};
  Controls controls;
  controls.dryDb = -3.0f;
  controls.pitch = 5.0f;
  controls.panPercent = 40.0f;
  const Pair expected = renderStereo(controls, in, 512);

  // Which output buffer each input is read from: -1 its own buffer.
  const struct {
    const char* name;
    int left, right;
  } layouts[] = {{"left in place", 0, -1},   {"right in place", -1, 1}, {"left into right", 1, -1},
                 {"right into left", -1, 0}, {"both in place", 0, 1},   {"crossed over", 1, 0}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Lv2StereoPlugin plugin(kRate);
    plugin.controls = controls;
    plugin.activate();
    Pair out{std::vector<float>(n), std::vector<float>(n)};
    std::vector<float>* outputs[2] = {&out.left, &out.right};
    for (std::size_t start = 0; start < n; start += 512) {
      const std::uint32_t m = 512;
      const float* inLeft = in.left.data() + start;
      const float* inRight = in.right.data() + start;
      if (layout.left >= 0) {
        std::copy(inLeft, inLeft + m, outputs[layout.left]->data() + start);
        inLeft = outputs[layout.left]->data() + start;
      }
      if (layout.right >= 0) {
        std::copy(inRight, inRight + m, outputs[layout.right]->data() + start);
        inRight = outputs[layout.right]->data() + start;
      }
      plugin.run(inLeft, inRight, out.left.data() + start, out.right.data() + start, m);
    }
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
  }
}

// The plugin's own bypass: once its fade is over each side reaches its own
// output unprocessed, bit for bit, with the buffers crossed over too; on
// again, the shifted voice comes back.
TEST(StereoBypass, EachSideToItsOwnOutputOnceTheFadeIsOver) {
  const std::size_t n = 24 * 512;
  const Pair in{loud(n, 9, 300.0), loud(n, 10, 450.0)};
  for (const bool crossed : {false, true}) {
    SCOPED_TRACE(crossed ? "crossed over" : "separate buffers");
    Lv2StereoPlugin plugin(kRate);
    plugin.controls.pitch = 7.0f;
    plugin.controls.dryDb = -6.0f;
    plugin.activate();
    Pair out{std::vector<float>(n), std::vector<float>(n)};
    const std::size_t offAt = 4 * 512, onAt = 16 * 512;
    for (std::size_t start = 0; start < n; start += 512) {
      plugin.controls.enabled = start >= offAt && start < onAt ? 0.0f : 1.0f;
      const float* inLeft = in.left.data() + start;
      const float* inRight = in.right.data() + start;
      if (crossed) {
        // The host reads the left input from the right output and the right
        // input from the left output.
        std::copy(inLeft, inLeft + 512, out.right.data() + start);
        std::copy(inRight, inRight + 512, out.left.data() + start);
        inLeft = out.right.data() + start;
        inRight = out.left.data() + start;
      }
      plugin.run(inLeft, inRight, out.left.data() + start, out.right.data() + start, 512);
    }
    // 5 ms of fade, then the input itself until the bypass goes off.
    const std::size_t settled = offAt + 256;
    EXPECT_TRUE(
        std::equal(out.left.begin() + settled, out.left.begin() + onAt, in.left.begin() + settled));
    EXPECT_TRUE(std::equal(out.right.begin() + settled, out.right.begin() + onAt,
                           in.right.begin() + settled));
    // On again, the effect is back: the outputs are no longer the input.
    const std::size_t back = onAt + 512;
    EXPECT_FALSE(std::equal(out.left.begin() + back, out.left.end(), in.left.begin() + back));
  }
}

// ---------------------------------------------------------------------------
// The silence gate

constexpr float kQuiet = 5e-5f;  // below the gate's threshold of 1e-4

const StereoPitchDelayPlugin& view(const Lv2StereoPlugin& plugin) {
  return *static_cast<const StereoPitchDelayPlugin*>(plugin.handle());
}

// Dry off, so that a quiet input processed gives (almost) nothing while a
// quiet input passed through asleep comes out as it went in.
struct GateSession {
  GateSession() {
    plugin.activate();
    out.left.resize(kBlock);
    out.right.resize(kBlock);
  }
  // One block of constant input on each side.
  void block(float left, float right) {
    in.left.assign(kBlock, left);
    in.right.assign(kBlock, right);
    plugin.run(in.left.data(), in.right.data(), out.left.data(), out.right.data(), kBlock);
  }
  bool passedThrough() const { return out.left == in.left && out.right == in.right; }

  static constexpr std::uint32_t kBlock = 256;
  Lv2StereoPlugin plugin{kRate};
  Pair in, out;
};

// About 0.13 s of tail at a delay of 0: 40 blocks of 256 are well past it.
constexpr int kPastTheTail = 40;

TEST(StereoGate, SleepsWhenBothInputsAreQuietAndPassesEachSideThrough) {
  GateSession s;
  for (int b = 0; b < 8; ++b) s.block(0.3f, -0.3f);
  for (int b = 0; b < kPastTheTail; ++b) s.block(kQuiet, -kQuiet / 2);
  ASSERT_TRUE(view(s.plugin).silenceGate().sleeping());
  // Asleep: each quiet side on its own output, unchanged.
  s.block(kQuiet, -kQuiet / 2);
  EXPECT_TRUE(s.passedThrough());
  s.block(-kQuiet / 3, kQuiet);
  EXPECT_TRUE(s.passedThrough());
}

// One loud side keeps it awake, the left or the right; and while asleep a
// loud sample on either side wakes it.
TEST(StereoGate, OneLoudSideKeepsItAwakeOrWakesIt) {
  for (const bool loudLeft : {true, false}) {
    SCOPED_TRACE(loudLeft ? "left loud" : "right loud");
    GateSession s;
    for (int b = 0; b < 3 * kPastTheTail; ++b) {
      s.block(loudLeft ? 0.3f : kQuiet, loudLeft ? kQuiet : 0.3f);
      ASSERT_FALSE(view(s.plugin).silenceGate().sleeping()) << "block " << b;
    }

    for (int b = 0; b < kPastTheTail; ++b) s.block(kQuiet, kQuiet);
    ASSERT_TRUE(view(s.plugin).silenceGate().sleeping());
    s.block(loudLeft ? 0.3f : kQuiet, loudLeft ? kQuiet : 0.3f);
    EXPECT_FALSE(view(s.plugin).silenceGate().sleeping());
    EXPECT_FALSE(s.passedThrough());
  }
}

// Asleep, with every input buffer an output too (crossed over), the samples
// passed through still land on their own sides.
TEST(StereoGate, PassThroughWithCrossedBuffers) {
  GateSession s;
  for (int b = 0; b < kPastTheTail; ++b) s.block(kQuiet, kQuiet);
  ASSERT_TRUE(view(s.plugin).silenceGate().sleeping());
  std::vector<float> a(GateSession::kBlock, kQuiet), b(GateSession::kBlock, -kQuiet / 4);
  // The left input is the right output's buffer, and the other way round.
  s.plugin.run(a.data(), b.data(), b.data(), a.data(), GateSession::kBlock);
  EXPECT_EQ(a, std::vector<float>(GateSession::kBlock, -kQuiet / 4));
  EXPECT_EQ(b, std::vector<float>(GateSession::kBlock, kQuiet));
}

}  // namespace
}  // namespace tarnwick::test
