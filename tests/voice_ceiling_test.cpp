// With feedback, the repeats must not push the shifted voice past its
// ceiling: for input within +-1, the voice's peak with feedback above 0 is
// at most the larger of +6 dBFS and its peak in the same session without
// feedback, plus 1 dB. Observed at the left output with pan at -100 (gain
// 1), wet at 0 dB and the dry path silent: there the output is the voice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;

struct CeilingCase {
  const char* name;
  const PluginKind* kind;
  float pitch;
  bool economy, detail, cascade;
  double hz;
  bool square;
  float amplitude;
};

void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> input(const CeilingCase& c, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = std::sin(6.283185307179586 * c.hz * static_cast<double>(i) / kRate);
    x[i] = c.amplitude * static_cast<float>(c.square ? (s >= 0.0 ? 1.0 : -1.0) : s);
  }
  return x;
}

float voicePeak(const CeilingCase& c, float feedbackPercent) {
  Lv2Instance plugin(*c.kind, kRate);
  plugin.controls.pitch = c.pitch;
  plugin.controls.delayMs = 0.0f;
  plugin.controls.dryDb = -60.0f;
  plugin.controls.wetDb = 0.0f;
  plugin.controls.panPercent = -100.0f;
  plugin.controls.economy = c.economy ? 1.0f : 0.0f;
  plugin.controls.detail = c.detail ? 1.0f : 0.0f;
  plugin.controls.cascade = c.cascade ? 1.0f : 0.0f;
  plugin.controls.feedbackPercent = feedbackPercent;
  plugin.activate();
  const std::vector<float> in = input(c, static_cast<std::size_t>(3.0 * kRate));
  std::vector<float> left(in.size()), right(in.size());
  for (std::size_t start = 0; start < in.size(); start += 256) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(256, in.size() - start));
    plugin.run(in.data() + start, left.data() + start, right.data() + start, n);
  }
  float peak = 0.0f;
  for (float v : left) peak = std::max(peak, std::fabs(v));
  return peak;
}

class VoiceCeiling : public ::testing::TestWithParam<CeilingCase> {};

INSTANTIATE_TEST_SUITE_P(
    Sessions, VoiceCeiling,
    ::testing::Values(
        CeilingCase{"squareEconomy", &kMonoPlugin, 0.3f, true, false, true, 100.0, true, 1.0f},
        CeilingCase{"sineDetail", &kMonoPlugin, 7.0f, false, true, true, 440.0, false, 0.5f},
        CeilingCase{"squareOctaveDown", &kMonoPlugin, -12.0f, false, false, true, 100.0, true,
                    1.0f},
        CeilingCase{"squareCascadeOff", &kMonoPlugin, 0.3f, false, false, false, 100.0, true, 1.0f},
        CeilingCase{"stereoSquare", &kStereoPlugin, 0.3f, true, false, true, 100.0, true, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(VoiceCeiling, RepeatsStayWithinADecibelOfTheLargerOfSixDecibelsAndTheDryRun) {
  const CeilingCase& c = GetParam();
  const float alone = voicePeak(c, 0.0f);
  const float bound = std::max(1.9952623f, alone) * 1.1220185f;  // +6 dBFS, +1 dB
  for (const float feedback : {30.0f, 95.0f}) {
    SCOPED_TRACE(feedback);
    const float peak = voicePeak(c, feedback);
    std::printf("%s, feedback %.0f %%: voice peak %.3f (%+.1f dBFS), %.3f without feedback\n",
                c.name, static_cast<double>(feedback), static_cast<double>(peak), decibels(peak),
                static_cast<double>(alone));
    EXPECT_LE(peak, bound) << "alone " << alone << ", " << decibels(peak) << " dBFS";
  }
}

}  // namespace
}  // namespace tarnwick::test
