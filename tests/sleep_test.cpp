// The silence gate never sleeps through something the delay line or the
// feedback loop still holds: an echo on its way out is heard whatever the
// controls do meanwhile. Observed at the outputs: each session is rendered
// as it is and again with a floor of 2e-4 under the input, which keeps the
// gate awake throughout, and the echo must sound in both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

struct EchoCase {
  const char* name;
  const PluginKind* kind;
  double rate;
  std::uint32_t block;
  float feedbackPercent;
  bool detail;
  bool ramp;  // the host ramps Delay from 1000 to 0 ms over 0.5 s, else one step
  float shortenedToMs;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

// 50 ms of a 500 Hz tone at 0.5 from 0.2 s, then digital silence (or the
// floor); 1.6 s in all.
std::vector<float> burst(double rate, float floor) {
  std::vector<float> x(static_cast<std::size_t>(1.6 * rate), floor);
  const auto start = static_cast<std::size_t>(0.2 * rate);
  const auto length = static_cast<std::size_t>(0.05 * rate);
  for (std::size_t i = 0; i < length; ++i) {
    x[start + i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 500.0 * i / rate));
  }
  return x;
}

// The loudest output sample from 0.3 s on (the burst has left the dry path,
// which is at -60 dB anyway): where the echo and its repeats are.
float echoPeak(const EchoCase& c, float floor) {
  Lv2Instance plugin(*c.kind, c.rate);
  plugin.controls.pitch = 0.0f;
  plugin.controls.delayMs = 1000.0f;
  plugin.controls.dryDb = -60.0f;
  plugin.controls.wetDb = 0.0f;
  plugin.controls.panPercent = 0.0f;
  plugin.controls.detail = c.detail ? 1.0f : 0.0f;
  plugin.controls.feedbackPercent = c.feedbackPercent;
  plugin.activate();
  const std::vector<float> in = burst(c.rate, floor);
  std::vector<float> left(in.size()), right(in.size());
  const auto shortenAt = static_cast<std::size_t>(0.45 * c.rate);
  const auto rampEnd = static_cast<std::size_t>(0.95 * c.rate);
  float peak = 0.0f;
  for (std::size_t start = 0; start < in.size();) {
    if (c.ramp && start >= shortenAt && start < rampEnd) {
      const double done =
          static_cast<double>(start - shortenAt) / static_cast<double>(rampEnd - shortenAt);
      plugin.controls.delayMs = static_cast<float>(1000.0 * (1.0 - done));
    } else if (start >= shortenAt) {
      plugin.controls.delayMs = c.shortenedToMs;
    }
    // Blocks end where the setting changes, as a host's automation does.
    std::size_t end = std::min(in.size(), start + c.block);
    if (start < shortenAt) end = std::min(end, shortenAt);
    plugin.run(in.data() + start, left.data() + start, right.data() + start,
               static_cast<std::uint32_t>(end - start));
    for (std::size_t i = start; i < end; ++i) {
      if (i >= static_cast<std::size_t>(0.3 * c.rate)) {
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
      }
    }
    start = end;
  }
  return peak;
}

class EchoAfterShortenedDelay : public ::testing::TestWithParam<EchoCase> {};

INSTANTIATE_TEST_SUITE_P(
    Sessions, EchoAfterShortenedDelay,
    ::testing::Values(EchoCase{"block256", &kMonoPlugin, 48000.0, 256, 0.0f, false, false, 0.0f},
                      EchoCase{"block64", &kMonoPlugin, 48000.0, 64, 0.0f, false, false, 0.0f},
                      EchoCase{"block1024", &kMonoPlugin, 48000.0, 1024, 0.0f, false, false, 0.0f},
                      EchoCase{"rate44100", &kMonoPlugin, 44100.0, 256, 0.0f, false, false, 0.0f},
                      EchoCase{"rate96000", &kMonoPlugin, 96000.0, 256, 0.0f, false, false, 0.0f},
                      EchoCase{"detail", &kMonoPlugin, 48000.0, 256, 0.0f, true, false, 0.0f},
                      EchoCase{"stereo", &kStereoPlugin, 48000.0, 256, 0.0f, false, false, 0.0f},
                      EchoCase{"ramp", &kMonoPlugin, 48000.0, 256, 0.0f, false, true, 0.0f},
                      EchoCase{"feedback5", &kMonoPlugin, 48000.0, 256, 5.0f, false, false, 0.0f},
                      EchoCase{"feedback20", &kMonoPlugin, 48000.0, 256, 20.0f, false, false, 0.0f},
                      EchoCase{"to300ms", &kMonoPlugin, 48000.0, 256, 0.0f, false, false, 300.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// The echo of the burst (peak about 0.36 at pan 0) sounds as the delay glides
// down past it, asleep or not: the session with the gate kept awake by the
// floor sets the level, within 1 dB (the floor itself is -74 dB).
TEST_P(EchoAfterShortenedDelay, SoundsAsWithTheGateKeptAwake) {
  const EchoCase& c = GetParam();
  const float awake = echoPeak(c, 2e-4f);
  ASSERT_GT(awake, 0.25f);
  EXPECT_GT(echoPeak(c, 0.0f), awake * 0.891f);
}

// The repeats a loop leaves in the delay line while Shifted Level is silent
// (-60 dB): no output shows them, yet raising the level plays them. Delay
// 300 ms, feedback 60 %, the same burst; at 0.6 s the feedback goes to 0 (the
// second repeat, due at 0.8 s, is already in the line), and at 0.75 s, long
// after the input's tail without feedback has passed, wet goes to 0 dB.
struct SilentWetCase {
  const char* name;
  const PluginKind* kind;
  double rate;
  std::uint32_t block;
  bool cascade;
};

void PrintTo(const SilentWetCase& c, std::ostream* os) { *os << c.name; }

float repeatPeak(const SilentWetCase& c, float floor) {
  Lv2Instance plugin(*c.kind, c.rate);
  plugin.controls.pitch = 0.0f;
  plugin.controls.delayMs = 300.0f;
  plugin.controls.dryDb = -60.0f;
  plugin.controls.wetDb = -60.0f;
  plugin.controls.feedbackPercent = 60.0f;
  plugin.controls.cascade = c.cascade ? 1.0f : 0.0f;
  plugin.activate();
  const std::vector<float> in = burst(c.rate, floor);
  std::vector<float> left(in.size()), right(in.size());
  const auto cutAt = static_cast<std::size_t>(0.6 * c.rate);
  const auto raiseAt = static_cast<std::size_t>(0.75 * c.rate);
  float peak = 0.0f;
  for (std::size_t start = 0; start < in.size();) {
    if (start >= cutAt) plugin.controls.feedbackPercent = 0.0f;
    if (start >= raiseAt) plugin.controls.wetDb = 0.0f;
    std::size_t end = std::min(in.size(), start + c.block);
    for (const std::size_t change : {cutAt, raiseAt}) {
      if (start < change) end = std::min(end, change);
    }
    plugin.run(in.data() + start, left.data() + start, right.data() + start,
               static_cast<std::uint32_t>(end - start));
    for (std::size_t i = std::max(start, raiseAt); i < end; ++i) {
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    start = end;
  }
  return peak;
}

class RepeatsUnderSilentWet : public ::testing::TestWithParam<SilentWetCase> {};

INSTANTIATE_TEST_SUITE_P(
    Sessions, RepeatsUnderSilentWet,
    ::testing::Values(SilentWetCase{"cascade", &kMonoPlugin, 44100.0, 256, true},
                      SilentWetCase{"cascadeOff", &kMonoPlugin, 48000.0, 256, false},
                      SilentWetCase{"block64", &kMonoPlugin, 96000.0, 64, true},
                      SilentWetCase{"stereo", &kStereoPlugin, 48000.0, 1024, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The second repeat (0.5 x 0.6 x 0.6 before the pan) sounds once the level is
// raised, as in the session kept awake, within 1 dB.
TEST_P(RepeatsUnderSilentWet, SoundWhenTheLevelIsRaised) {
  const SilentWetCase& c = GetParam();
  const float awake = repeatPeak(c, 2e-4f);
  const float asleep = repeatPeak(c, 0.0f);
  std::printf("%s: repeat peak %.4g, kept awake %.4g\n", c.name, asleep, awake);
  ASSERT_GT(awake, 0.05f);
  EXPECT_GT(asleep, awake * 0.891f);
}

}  // namespace
}  // namespace tarnwick::test
