// The per-sample mixer through its own interface: dry path, pan placement,
// the engine switch with its crossfade as seen sample by sample, and aliased
// host buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/CoreFixtures.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;

// A 440 Hz tone with some noise on it: enough for the engine to find peaks.
std::vector<float> toneWithNoise(std::size_t n, std::uint32_t seed) {
  std::vector<float> x = seededNoise(n, seed, 0.05f);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] += static_cast<float>(0.4 * std::sin(6.283185307179586 * 440.0 * i / kRate));
  }
  return x;
}

// With the delay at 0 and the crossfade at 1, the delay read returns the
// sample written in the same step, so the shifted voice of a sample is the
// active engine's output at that moment, which can be read beforehand.
float voiceAboutToBeMixed(const Mixer& m) { return m.engine(m.activeSlot()).outputSample(); }

TEST(Mixer, DefaultsGiveTheVoiceAlikeOnBothSidesWithoutDry) {
  const std::unique_ptr<Mixer> mixer = makeMixer(kRate);  // the instance's initial targets
  const std::vector<float> x = toneWithNoise(6000, 21u);
  double voiceEnergy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float voice = voiceAboutToBeMixed(*mixer);
    const StereoSample out = processOne(*mixer, x[i]);
    ASSERT_EQ(out.left, out.right) << i;
    // Wet 0 dB, centre pan (cos and sin of pi/4 both round to 1/sqrt 2),
    // dry -60 dB, which is silence: nothing of x itself.
    ASSERT_EQ(out.left, voice * 0.70710677f) << i;
    voiceEnergy += static_cast<double>(voice) * voice;
  }
  EXPECT_EQ(mixer->panLaw().panGainLeft(), 0.70710677f);
  EXPECT_EQ(mixer->panLaw().panGainRight(), 0.70710677f);
  EXPECT_GT(voiceEnergy, 1.0) << "the engine produced no voice to mix";
}

TEST(Mixer, DryAloneIsTheInputOverRootTwoOnBothSides) {
  // The input is scaled by 1/sqrt 2 first, then by the dry gain.
  for (float g : {1.0f, 0.5f, 3.9810717f}) {
    const std::unique_ptr<Mixer> mixer = makeMixer(kRate);
    mixer->setDryGain(g);
    mixer->setWetGain(0.0f);
    mixer->reset();
    ASSERT_EQ(mixer->dryGain().current(), g);
    const std::vector<float> x = toneWithNoise(3000, 22u);
    std::vector<float> left(x.size()), right(x.size());
    processBlocks(*mixer, x.data(), left.data(), right.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(left[i], (x[i] * 0.70710677f) * g) << "gain " << g << ", sample " << i;
      ASSERT_EQ(right[i], left[i]) << "gain " << g << ", sample " << i;
    }
  }
}

struct PanCase {
  float position;
  float gainLeft;
  float gainRight;
};

class PanPlacement : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanPlacement, VoiceIsPlacedWithConstantPowerGains) {
  const PanCase c = GetParam();
  const std::unique_ptr<Mixer> mixer = makeMixer(kRate);
  mixer->setDryGain(1.0f);
  mixer->setWetGain(1.0f);
  mixer->setPan(c.position);
  mixer->reset();
  const std::vector<float> x = toneWithNoise(4000, 23u);
  bool voiceSeen = false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float voice = voiceAboutToBeMixed(*mixer);
    const StereoSample out = processOne(*mixer, x[i]);
    const float dry = x[i] * 0.70710677f;
    ASSERT_EQ(out.left, dry + voice * c.gainLeft) << i;
    ASSERT_EQ(out.right, dry + voice * c.gainRight) << i;
    voiceSeen = voiceSeen || voice != 0.0f;
  }
  EXPECT_TRUE(voiceSeen);
}

INSTANTIATE_TEST_SUITE_P(Positions, PanPlacement,
                         ::testing::Values(PanCase{-1.0f, 1.0f, 0.0f},
                                           PanCase{0.0f, 0.70710677f, 0.70710677f},
                                           PanCase{1.0f, -4.371139e-8f, 1.0f}));

// What the switch logic shows after each sample.
struct Snapshot {
  float gain;
  std::uint64_t hold;
  std::uint64_t activeSlot;
  float delayTarget;
  float delayCurrent;
};

std::vector<Snapshot> runAndRecord(Mixer& p, const std::vector<float>& x) {
  std::vector<Snapshot> trace;
  trace.reserve(x.size());
  for (float v : x) {
    processOne(p, v);
    trace.push_back({p.crossfade().gain(), p.crossfade().hold(), p.activeSlot(),
                     static_cast<float>(p.delayLine().delayTime().target()),
                     static_cast<float>(p.delayLine().delayTime().current())});
  }
  return trace;
}

struct SwitchCase {
  const char* name;
  float economyFrom;
  float economyTo;
  std::uint64_t from;
  std::uint64_t to;
  float semitones;
  std::uint64_t hold;  // the new engine's latency, doubled an octave down
  float delayMs;
  float targetBefore;  // delay target with the old engine at the pitch
  float targetAfter;
};

class EngineSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EngineSwitch, FadeOutWaitSwitchHoldFadeIn) {
  const SwitchCase& c = GetParam();
  const std::unique_ptr<Mixer> mixer = makeMixer(kRate);
  Mixer& p = *mixer;
  p.setPitch(c.semitones);
  p.setDelaySamples(std::round(static_cast<float>(kRate) * c.delayMs * 0.001f));
  p.requestSlot(c.economyFrom > 0.5f ? 1 : 0);
  p.reset();
  ASSERT_EQ(p.activeSlot(), c.from);
  ASSERT_EQ(p.delayLine().delayTime().current(), c.targetBefore);

  // Start the switch 44 samples into a block, so that the fade does not end
  // on a block boundary.
  const std::size_t lead = 300;
  const std::vector<float> x = toneWithNoise(lead + 4200, 24u);
  runAndRecord(p, std::vector<float>(x.begin(), x.begin() + lead));
  p.requestSlot(c.economyTo > 0.5f ? 1 : 0);
  const std::vector<Snapshot> t = runAndRecord(p, std::vector<float>(x.begin() + lead, x.end()));
  const float step = p.crossfade().step();

  // Fade-out: 480 samples (10 ms) of falling gain on the old engine.
  std::size_t i = 0;
  while (t[i].gain > 0.0f) {
    ASSERT_NEAR(t[i].gain, 1.0f - static_cast<float>(i + 1) * step, 1e-5f) << i;
    ASSERT_EQ(t[i].activeSlot, c.from) << i;
    ++i;
  }
  EXPECT_EQ(i + 1, 480u) << "fade-out length";

  // Wait: silent old engine up to the next block boundary; the switch
  // happens in the sample that completes that block.
  std::size_t switchAt = i;
  while ((lead + switchAt + 1) % kBlockSize != 0) {
    ASSERT_EQ(t[switchAt].gain, 0.0f);
    ASSERT_EQ(t[switchAt].activeSlot, c.from) << switchAt;
    ++switchAt;
  }
  ASSERT_EQ(t[switchAt].activeSlot, c.to);
  EXPECT_EQ(t[switchAt].hold, c.hold);
  EXPECT_EQ(t[switchAt].delayTarget, c.targetAfter);
  // The delay glides to the new target instead of jumping.
  EXPECT_EQ(t[switchAt].delayCurrent, c.targetBefore);
  const float glide = t[switchAt + 1].delayCurrent;
  if (c.targetAfter != c.targetBefore) {
    EXPECT_NE(glide, c.targetBefore);
  }
  EXPECT_LE(std::fabs(glide - c.targetBefore), 1.0f);
  EXPECT_EQ(p.engine(c.to).blockPosition(), (lead + t.size()) % kBlockSize);

  // Hold: the new engine stays silent for its latency.
  for (std::uint64_t k = 1; k <= c.hold; ++k) {
    ASSERT_EQ(t[switchAt + k].gain, 0.0f) << k;
    ASSERT_EQ(t[switchAt + k].hold, c.hold - k) << k;
    ASSERT_EQ(t[switchAt + k].activeSlot, c.to);
  }

  // Fade-in: 480 samples of rising gain, then full gain.
  std::size_t j = switchAt + c.hold + 1;
  const std::size_t fadeInStart = j;
  while (t[j].gain < 1.0f) {
    ASSERT_NEAR(t[j].gain, static_cast<float>(j - fadeInStart + 1) * step, 1e-5f) << j;
    ++j;
  }
  EXPECT_EQ(j - fadeInStart + 1, 480u) << "fade-in length";
  ASSERT_LT(j + 100, t.size());
  for (std::size_t k = j; k < t.size(); ++k) {
    ASSERT_EQ(t[k].gain, 1.0f);
    ASSERT_EQ(t[k].activeSlot, c.to);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, EngineSwitch,
    ::testing::Values(
        SwitchCase{"economyOn", 0.0f, 1.0f, 0, 1, 0.0f, 1024, 100.0f, 3520.0f, 3776.0f},
        SwitchCase{"economyOff", 1.0f, 0.0f, 1, 0, 0.0f, 1280, 100.0f, 3776.0f, 3520.0f},
        SwitchCase{"economyOnAbove", 0.0f, 1.0f, 0, 1, 7.0f, 1024, 100.0f, 3733.0f, 3946.0f},
        // Below unison the new engine builds up over latency / ratio.
        SwitchCase{"economyOnOctaveDown", 0.0f, 1.0f, 0, 1, -12.0f, 2048, 100.0f, 2880.0f, 3264.0f},
        SwitchCase{"economyOffOctaveDown", 1.0f, 0.0f, 1, 0, -12.0f, 2560, 100.0f, 3264.0f,
                   2880.0f},
        SwitchCase{"economyOnFifthDown", 0.0f, 1.0f, 0, 1, -7.0f, 1535, 100.0f, 3201.0f, 3521.0f},
        // A delay shorter than either latency is the latency alone: both
        // targets are 0 and nothing glides.
        SwitchCase{"economyOnNoDelay", 0.0f, 1.0f, 0, 1, 0.0f, 1024, 0.0f, 0.0f, 0.0f},
        SwitchCase{"economyOffNoDelay", 1.0f, 0.0f, 1, 0, 0.0f, 1280, 0.0f, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineSwitch, BriefRequestDipsAndRecoversWithoutSwitching) {
  // Shorter than the 480-sample fade, so the gain never reaches 0; several
  // block boundaries pass while it is down.
  for (std::size_t onSamples : {std::size_t{200}, std::size_t{479}}) {
    const std::unique_ptr<Mixer> mixer = makeMixer(kRate);
    Mixer& p = *mixer;
    const std::vector<float> x = toneWithNoise(2000, 25u);
    p.requestSlot(1.0f > 0.5f ? 1 : 0);
    const std::vector<Snapshot> down =
        runAndRecord(p, std::vector<float>(x.begin(), x.begin() + onSamples));
    p.requestSlot(0.0f > 0.5f ? 1 : 0);
    const std::vector<Snapshot> up =
        runAndRecord(p, std::vector<float>(x.begin() + onSamples, x.end()));
    const float lowest = down.back().gain;
    EXPECT_GT(lowest, 0.0f) << onSamples;
    EXPECT_NEAR(lowest, 1.0f - onSamples * p.crossfade().step(), 1e-5f) << onSamples;
    for (const Snapshot& s : down) ASSERT_EQ(s.activeSlot, 0u);
    // It rises straight back, with no hold, by the same steps.
    EXPECT_GT(up.front().gain, lowest);
    EXPECT_EQ(up[onSamples - 1].gain, 1.0f) << onSamples;
    EXPECT_LT(up[onSamples - 2].gain, 1.0f) << onSamples;
    for (const Snapshot& s : up) {
      ASSERT_EQ(s.activeSlot, 0u);
      ASSERT_EQ(s.hold, 0u);
    }
  }
}

TEST(EngineSwitch, RequestReversedDuringTheHoldSwitchesBackAtTheNextBlock) {
  const std::unique_ptr<Mixer> mixer = makeMixer(kRate);
  Mixer& p = *mixer;
  p.setPitch(0.0f);
  p.setDelaySamples(std::round(static_cast<float>(kRate) * 100.0f * 0.001f));
  p.reset();
  const std::vector<float> x = toneWithNoise(4000, 26u);
  p.requestSlot(1.0f > 0.5f ? 1 : 0);
  // 480 samples of fade, switch at the boundary after it (sample 511), and
  // 100 samples into the hold.
  std::size_t n = 0;
  while (p.activeSlot() == 0) processOne(p, x[n++]);
  ASSERT_EQ(n, 512u);
  for (int k = 0; k < 100; ++k) processOne(p, x[n++]);
  ASSERT_EQ(p.crossfade().hold(), 1024u - 100u);

  p.requestSlot(0.0f > 0.5f ? 1 : 0);
  // The hold stops counting and the gain stays at 0 until the next boundary.
  while (p.activeSlot() == 1) {
    processOne(p, x[n++]);
    if (p.activeSlot() == 1) {
      ASSERT_EQ(p.crossfade().hold(), 1024u - 100u);
      ASSERT_EQ(p.crossfade().gain(), 0.0f);
    }
  }
  EXPECT_EQ(n % kBlockSize, 0u) << "switched back off a block boundary";
  EXPECT_EQ(n, 640u);
  EXPECT_EQ(p.crossfade().hold(), 1280u);
  EXPECT_EQ(p.crossfade().gain(), 0.0f);
  EXPECT_EQ(p.delayLine().delayTime().target(), 3520.0f);
}

TEST(Mixer, InputSharedWithAnOutputGivesTheSameResult) {
  const std::vector<float> x = toneWithNoise(6000, 27u);
  auto configured = [] {
    std::unique_ptr<Mixer> mixer = makeMixer(kRate);
    mixer->setDryGain(0.5f);
    mixer->setWetGain(1.0f);
    mixer->setPan(0.3f);
    mixer->setPitch(-5.0f);
    mixer->setDelaySamples(std::round(static_cast<float>(kRate) * 40.0f * 0.001f));
    mixer->reset();
    return mixer;
  };
  const std::unique_ptr<Mixer> reference = configured();
  std::vector<float> left(x.size()), right(x.size());
  processBlocks(*reference, x.data(), left.data(), right.data(), x.size());

  for (int shared = 0; shared < 2; ++shared) {
    const std::unique_ptr<Mixer> plugin = configured();
    std::vector<float> io = x, other(x.size());
    float* l = shared == 0 ? io.data() : other.data();
    float* r = shared == 0 ? other.data() : io.data();
    processBlocks(*plugin, io.data(), l, r, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(l[i], left[i]) << (shared == 0 ? "left" : "right") << " shared, sample " << i;
      ASSERT_EQ(r[i], right[i]) << (shared == 0 ? "left" : "right") << " shared, sample " << i;
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
