// The plugin as a host drives it: the entry point and descriptor, control
// values as hosts send them (out of range, infinite, NaN, unconnected),
// activation, missing audio buffers and the silence gate, observed through
// the signals at the ports wherever the interface shows them. Where a rule is
// about what the instance does internally (a setter running or not), the
// instance class is driven directly.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "plugin/ControlPoll.h"
#include "plugin/ParameterTable.h"
#include "plugin/PitchDelayPlugin.h"
#include "plugin/SilenceGate.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// ln(10)/20 in single precision, as the dB controls define their gain.
constexpr float kDecibelToNeper = 0.115129255f;

float gainOf(float decibels) { return std::exp(decibels * kDecibelToNeper); }

// Seeded noise at a level well above the gate's threshold, plus a tone so
// that the engine has peaks to follow.
std::vector<float> loudSignal(std::size_t n, double rate, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = noise(random) + static_cast<float>(0.4 * std::sin(6.283185307179586 * 330.0 * i / rate));
  }
  return x;
}

struct Stereo {
  std::vector<float> left, right;
};

// Runs `in` through the plugin in blocks whose sizes cycle through `blocks`
// (zero-length blocks included: they are real run calls). The output
// buffers start out holding a value the plugin never writes, as a host's
// buffers hold whatever was there before.
Stereo render(Lv2Plugin& plugin, const std::vector<float>& in,
              const std::vector<std::uint32_t>& blocks) {
  Stereo out{std::vector<float>(in.size(), 7.0f), std::vector<float>(in.size(), 7.0f)};
  std::size_t start = 0;
  for (std::size_t b = 0; start < in.size(); b = (b + 1) % blocks.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[b], in.size() - start));
    plugin.run(in.data() + start, out.left.data() + start, out.right.data() + start, n);
    start += n;
  }
  return out;
}

Stereo render(Lv2Plugin& plugin, const std::vector<float>& in, std::uint32_t block) {
  return render(plugin, in, std::vector<std::uint32_t>{block});
}

// Seeded block sizes between 0 and 4096.
std::vector<std::uint32_t> randomBlocks(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> size(0, 4096);
  std::vector<std::uint32_t> blocks(count);
  for (auto& b : blocks) b = size(random);
  return blocks;
}

using EntryPoint = const LV2_Descriptor* (*)(std::uint32_t);

EntryPoint entryPoint() {
  loadDescriptor();  // keeps the library loaded
  void* library = dlopen(pluginBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  auto entry = reinterpret_cast<EntryPoint>(dlsym(library, "lv2_descriptor"));
  dlclose(library);  // drops only the reference taken here
  return entry;
}

// ---------------------------------------------------------------------------
// Entry point and descriptor

// Index 0 is Tarnwick, index 1 Tarnwick Stereo, and there is nothing else.
TEST(Descriptor, IndexZeroIsTheMonoPluginAndOneTheStereoPlugin) {
  const EntryPoint entry = entryPoint();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(0), loadDescriptor());
  const struct {
    std::uint32_t index;
    const char* uri;
  } plugins[] = {{0, TARNWICK_PLUGIN_URI}, {1, TARNWICK_STEREO_PLUGIN_URI}};
  for (const auto& plugin : plugins) {
    SCOPED_TRACE(plugin.uri);
    const LV2_Descriptor* descriptor = entry(plugin.index);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, plugin.uri);
    EXPECT_NE(descriptor->instantiate, nullptr);
    EXPECT_NE(descriptor->connect_port, nullptr);
    EXPECT_NE(descriptor->activate, nullptr);
    EXPECT_NE(descriptor->run, nullptr);
    EXPECT_NE(descriptor->deactivate, nullptr);
    EXPECT_NE(descriptor->cleanup, nullptr);
    EXPECT_NE(descriptor->extension_data, nullptr);
  }
  for (std::uint32_t index : {2u, 9u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(entry(index), nullptr) << index;
  }
}

TEST(Descriptor, OffersNoExtensionsAndIgnoresANullCleanup) {
  const LV2_Descriptor* descriptor = loadDescriptor();
  for (const char* uri :
       {"http://lv2plug.in/ns/ext/state#interface", "http://lv2plug.in/ns/ext/worker#interface",
        "http://lv2plug.in/ns/ext/options#interface", "", "urn:not-a-feature"}) {
    EXPECT_EQ(descriptor->extension_data(uri), nullptr) << uri;
  }
  descriptor->cleanup(nullptr);
}

// The bundle path and the host features play no part: an instance made with
// odd ones sounds exactly like one made with none.
TEST(Descriptor, InstantiateUsesOnlyTheSampleRate) {
  const LV2_Descriptor* descriptor = loadDescriptor();
  const LV2_Feature unknown = {"urn:tarnwick-test:unknown-feature", nullptr};
  const LV2_Feature* const features[] = {&unknown, nullptr};
  LV2_Handle odd = descriptor->instantiate(descriptor, 48000.0, "/nonexistent/", features);
  ASSERT_NE(odd, nullptr);
  Lv2Plugin reference(48000.0);
  reference.controls.pitch = 5.0f;
  Controls controls = reference.controls;
  for (std::uint32_t port = kPortFirstControl; port < kPortCount; ++port)
    descriptor->connect_port(odd, port, controls.at(port));
  descriptor->activate(odd);
  reference.activate();

  const std::vector<float> in = loudSignal(4096, 48000.0, 11);
  const Stereo expected = render(reference, in, 512);
  Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
  for (std::size_t start = 0; start < in.size(); start += 512) {
    descriptor->connect_port(odd, 0, const_cast<float*>(in.data() + start));
    descriptor->connect_port(odd, 1, out.left.data() + start);
    descriptor->connect_port(odd, 2, out.right.data() + start);
    descriptor->run(odd, 512);
  }
  descriptor->cleanup(odd);
  EXPECT_EQ(out.left, expected.left);
  EXPECT_EQ(out.right, expected.right);
}

TEST(Descriptor, PortsBeyondTheLastAreIgnoredAndDeactivateDoesNothing) {
  Lv2Plugin plugin(48000.0), reference(48000.0);
  plugin.controls.dryDb = reference.controls.dryDb = -6.0f;
  plugin.activate();
  reference.activate();
  // Would be read as a control, or written as an output, if the index were
  // taken.
  std::vector<float> stray(64, 123.0f);
  for (std::uint32_t port : {std::uint32_t{kPortCount}, kPortCount + 1u, 100u, 0xFFFFFFFFu}) {
    plugin.descriptor()->connect_port(plugin.handle(), port, stray.data());
  }
  const std::vector<float> in = loudSignal(6000, 48000.0, 12);
  const Stereo first = render(plugin, std::vector<float>(in.begin(), in.begin() + 3000), 300);
  plugin.descriptor()->deactivate(plugin.handle());
  const Stereo second = render(plugin, std::vector<float>(in.begin() + 3000, in.end()), 300);
  const Stereo expected = render(reference, in, 300);

  EXPECT_EQ(stray, std::vector<float>(64, 123.0f));
  std::vector<float> left = first.left, right = first.right;
  left.insert(left.end(), second.left.begin(), second.left.end());
  right.insert(right.end(), second.right.begin(), second.right.end());
  EXPECT_EQ(left, expected.left);
  EXPECT_EQ(right, expected.right);
}

// What instantiate derives from the host rate: the delay buffer holds a
// second and a little more, a crossfade lasts 10 ms (a single sample at
// rates too low for that), and the pitch smoother runs once per 128-sample
// block.
struct RateFigures {
  double rate;
  std::size_t delayBufferSize;
  float crossfadeStep;
  float pitchRate;
};

class InstantiateRate : public ::testing::TestWithParam<RateFigures> {};

INSTANTIATE_TEST_SUITE_P(
    Rates, InstantiateRate,
    ::testing::Values(RateFigures{44100.0, 44104, 99.99999f / 44100.0f, 344.53125f},
                      RateFigures{48000.0, 48004, 99.99999f / 48000.0f, 375.0f},
                      RateFigures{50.0, 54, 1.0f, 0.390625f}),
    [](const auto& info) { return std::to_string(static_cast<int>(info.param.rate)) + "Hz"; });

TEST_P(InstantiateRate, SizesTheDelayLineCrossfadeAndPitchSmoother) {
  const RateFigures& c = GetParam();
  const std::unique_ptr<PitchDelayPlugin> p(PitchDelayPlugin::create(c.rate));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->mixer().delayLine().length(), c.delayBufferSize);
  EXPECT_EQ(p->mixer().crossfade().step(), c.crossfadeStep);
  EXPECT_EQ(p->mixer().pitch().rate(), c.pitchRate);
  EXPECT_EQ(p->mixer().wetGain().rate(), static_cast<float>(c.rate));
}

// ---------------------------------------------------------------------------
// Sample rates and block sizes

class HostRate : public ::testing::TestWithParam<double> {};

INSTANTIATE_TEST_SUITE_P(Rates, HostRate, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param));
                         });

// Dry at 0 dB with the shifted voice at -60 dB (silence) puts exactly
// 0.70710677 x the input on both outputs, whatever the block sizes.
TEST_P(HostRate, DryAtZeroDecibelsIsTheInputAtHalfPower) {
  const std::vector<float> in = loudSignal(20000, GetParam(), 21);
  std::vector<std::vector<std::uint32_t>> partitions = {{1},    {3},    {128},
                                                        {1000}, {4096}, randomBlocks(22, 16)};
  for (const auto& blocks : partitions) {
    SCOPED_TRACE(blocks.front());
    Lv2Plugin plugin(GetParam());
    plugin.controls.dryDb = 0.0f;
    plugin.controls.wetDb = -60.0f;
    plugin.activate();
    const Stereo out = render(plugin, in, blocks);
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(out.left[i], in[i] * 0.70710677f) << i;
      ASSERT_EQ(out.right[i], out.left[i]) << i;
    }
  }
}

// Processing is per sample with a hop every 128 samples counted across
// blocks, so the host's block sizes must not change a single output bit
// (with a signal that stays loud, so the gate never sleeps).
TEST_P(HostRate, OutputDoesNotDependOnBlockSizes) {
  const double rate = GetParam();
  const std::vector<float> in = loudSignal(static_cast<std::size_t>(0.6 * rate), rate, 31);
  auto configure = [](Lv2Plugin& plugin) {
    plugin.controls.pitch = 7.0f;
    plugin.controls.delayMs = 20.0f;
    plugin.controls.dryDb = -6.0f;
    plugin.controls.panPercent = 30.0f;
    plugin.activate();
  };
  Lv2Plugin reference(rate);
  configure(reference);
  const Stereo expected = render(reference, in, 4096);
  double energy = 0.0;
  for (float v : expected.right) energy += double(v) * v;
  ASSERT_GT(energy / in.size(), 1e-3);  // the shifted voice is there

  std::vector<std::vector<std::uint32_t>> partitions = {
      {1}, {2}, {127}, {128}, {129}, {4095, 1}, randomBlocks(32, 40)};
  for (const auto& blocks : partitions) {
    SCOPED_TRACE(blocks.front());
    Lv2Plugin plugin(rate);
    configure(plugin);
    const Stereo out = render(plugin, in, blocks);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
  }
}

// A control change at a frame of the session: the host ends its block there.
struct ControlChange {
  std::size_t frame;
  float Controls::*control;
  float value;
};

struct LoopAutomation {
  const char* name;
  float feedbackPercent;  // from the start
  std::vector<ControlChange> changes;
};

void PrintTo(const LoopAutomation& a, std::ostream* os) { *os << a.name; }

// Runs `in` through either plugin in blocks cycling through `blocks`, each
// cut short where a change falls, the change applied before the block that
// starts there.
Stereo renderAutomated(const PluginKind& kind, const LoopAutomation& a, float cascade,
                       const std::vector<float>& in, const std::vector<std::uint32_t>& blocks) {
  Lv2Instance plugin(kind, 48000.0);
  plugin.controls.pitch = -5.0f;
  plugin.controls.delayMs = 250.0f;
  plugin.controls.dryDb = -60.0f;
  plugin.controls.feedbackPercent = a.feedbackPercent;
  plugin.controls.cascade = cascade;
  plugin.activate();
  Stereo out{std::vector<float>(in.size(), 7.0f), std::vector<float>(in.size(), 7.0f)};
  std::size_t start = 0;
  for (std::size_t b = 0; start < in.size(); b = (b + 1) % blocks.size()) {
    std::size_t end = std::min(in.size(), start + blocks[b]);
    for (const ControlChange& c : a.changes) {
      if (c.frame == start) plugin.controls.*c.control = c.value;
      if (c.frame > start) end = std::min(end, c.frame);
    }
    plugin.run(in.data() + start, out.left.data() + start, out.right.data() + start,
               static_cast<std::uint32_t>(end - start));
    start = end;
  }
  return out;
}

class LoopBlockSizes
    : public ::testing::TestWithParam<std::tuple<const PluginKind*, float, LoopAutomation>> {};

INSTANTIATE_TEST_SUITE_P(
    Automations, LoopBlockSizes,
    ::testing::Combine(
        ::testing::Values(&kMonoPlugin, &kStereoPlugin), ::testing::Values(0.0f, 1.0f),
        ::testing::Values(LoopAutomation{"steady", 60.0f, {}},
                          // Feedback to 0: the loop falls idle some 15000 samples later,
                          // inside some host blocks and at the edge of others.
                          LoopAutomation{
                              "feedbackOff", 60.0f, {{14000, &Controls::feedbackPercent, 0.0f}}},
                          LoopAutomation{"feedbackOn",
                                         0.0f,
                                         {{9000, &Controls::feedbackPercent, 60.0f},
                                          {30000, &Controls::feedbackPercent, 0.0f},
                                          {47000, &Controls::feedbackPercent, 95.0f}}},
                          // The second voice on over the loop, through the loop falling
                          // idle, off, and on again without it.
                          LoopAutomation{"secondVoice",
                                         60.0f,
                                         {{5000, &Controls::wet2Db, 0.0f},
                                          {5000, &Controls::delay2Ms, 40.0f},
                                          {12000, &Controls::pan2Percent, -50.0f},
                                          {20000, &Controls::feedbackPercent, 0.0f},
                                          {40000, &Controls::wet2Db, -60.0f},
                                          {56000, &Controls::wet2Db, -6.0f}}},
                          LoopAutomation{"cascadeFlips",
                                         60.0f,
                                         {{9000, &Controls::cascade, 1.0f},
                                          {9100, &Controls::cascade, 0.0f},
                                          {21000, &Controls::cascade, 1.0f},
                                          {33333, &Controls::cascade, 0.0f},
                                          {40000, &Controls::panPercent, 40.0f},
                                          {40050, &Controls::cascade, 1.0f}}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)->name) +
             (std::get<1>(info.param) > 0.5f ? "_cascade_" : "_round_") +
             std::get<2>(info.param).name;
    });

// The same bits for every block size with the feedback loop at work, while
// it falls idle or wakes, and while cascade crossfades its two routes.
TEST_P(LoopBlockSizes, OutputDoesNotDependOnBlockSizes) {
  const auto& [kind, cascade, automation] = GetParam();
  const std::vector<float> in = loudSignal(65000, 48000.0, 17);
  const Stereo expected = renderAutomated(*kind, automation, cascade, in, {256});
  const std::vector<std::vector<std::uint32_t>> partitions = {{1},   {7},    {64},
                                                              {127}, {1000}, randomBlocks(23, 40)};
  for (const auto& blocks : partitions) {
    SCOPED_TRACE(blocks.front());
    const Stereo out = renderAutomated(*kind, automation, cascade, in, blocks);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
  }
}

// ---------------------------------------------------------------------------
// Control values as hosts send them

// The dry level is the one control whose effect is exact at the outputs
// (with the shifted voice silenced), so it carries the value handling.
struct DryCase {
  const char* name;
  float value;
  float gain;
};

class DryControl : public ::testing::TestWithParam<DryCase> {};

INSTANTIATE_TEST_SUITE_P(Values, DryControl,
                         ::testing::Values(DryCase{"zero", 0.0f, 1.0f},
                                           DryCase{"minus6", -6.0f, gainOf(-6.0f)},
                                           DryCase{"floor", -60.0f, 0.0f},
                                           DryCase{"justAboveFloor", -59.9f, gainOf(-59.9f)},
                                           DryCase{"belowRange", -1000.0f, 0.0f},
                                           DryCase{"minusInfinity", -kInf, 0.0f},
                                           DryCase{"top", 12.0f, gainOf(12.0f)},
                                           DryCase{"aboveRange", 1e30f, gainOf(12.0f)},
                                           DryCase{"plusInfinity", kInf, gainOf(12.0f)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DryControl, ClampedValueReachesBothOutputs) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.dryDb = GetParam().value;
  plugin.controls.wetDb = -60.0f;
  plugin.activate();
  const std::vector<float> in = loudSignal(1000, 48000.0, 41);
  const Stereo out = render(plugin, in, 250);
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(out.left[i], (in[i] * 0.70710677f) * GetParam().gain) << i;
    ASSERT_EQ(out.right[i], out.left[i]) << i;
  }
}

// The fixed points of the dB conversion, against their decimal values.
TEST(DryGain, HasItsDecibelValues) {
  EXPECT_NEAR(gainOf(12.0f), 3.981072f, 1e-5f);  // a few float ulps of 10^(12/20)
  EXPECT_NEAR(gainOf(-59.9f), 0.00101158f, 1e-8f);
}

// Output gain of the dry path per sample, dry at `dryDb`, shifted voice off.
std::vector<float> dryGains(Lv2Plugin& plugin, std::size_t n) {
  const std::vector<float> in(n, 0.5f);
  const Stereo out = render(plugin, in, static_cast<std::uint32_t>(n));
  std::vector<float> g(n);
  for (std::size_t i = 0; i < n; ++i) g[i] = out.left[i] / (0.5f * 0.70710677f);
  return g;
}

TEST(Controls, NanLeavesTheValueInForceAcrossRunsAndActivates) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.dryDb = kNan;
  plugin.controls.wetDb = -60.0f;
  plugin.activate();
  // Never applied: the dry path keeps its initial silence.
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 0.0f));

  plugin.controls.dryDb = 0.0f;
  plugin.activate();
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 1.0f));
  plugin.controls.dryDb = kNan;
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 1.0f));
  plugin.activate();
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 1.0f));
  plugin.controls.dryDb = -kNan;  // either sign of NaN
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 1.0f));
}

TEST(Controls, UnconnectedControlKeepsItsValue) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.wetDb = -60.0f;
  plugin.descriptor()->connect_port(plugin.handle(), 5, nullptr);  // dry
  plugin.activate();
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 0.0f));  // the initial -60 dB

  plugin.controls.dryDb = 0.0f;
  plugin.descriptor()->connect_port(plugin.handle(), 5, &plugin.controls.dryDb);
  plugin.activate();
  plugin.descriptor()->connect_port(plugin.handle(), 5, nullptr);
  plugin.activate();
  EXPECT_EQ(dryGains(plugin, 64), std::vector<float>(64, 1.0f));
}

// A control change between runs glides; the same change followed by activate
// is in force from the first sample.
TEST(Activate, StartsFromTheControlValuesWithoutAGlide) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.dryDb = 0.0f;
  plugin.controls.wetDb = -60.0f;
  plugin.activate();
  dryGains(plugin, 256);

  plugin.controls.dryDb = -6.0f;
  const std::vector<float> glide = dryGains(plugin, 256);
  EXPECT_GT(glide.front(), gainOf(-6.0f) * 1.01f);  // still near 1 after one sample

  plugin.controls.dryDb = -20.0f;
  plugin.activate();
  const std::vector<float> after = dryGains(plugin, 256);
  // Divided back out of the output, so equal to within rounding of the
  // division (a few ulps), not bit for bit.
  for (float g : after) ASSERT_NEAR(g, gainOf(-20.0f), 1e-7f);
}

// Index of the first output sample above 0.05 (a tenth of the tone's level
// on an output): the arrival of the shifted voice.
std::size_t voiceOnset(Lv2Plugin& plugin) {
  std::vector<float> in(4000);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 440.0 * i / 48000.0));
  const Stereo out = render(plugin, in, 256);
  std::size_t i = 0;
  while (i < out.left.size() && std::fabs(out.left[i]) <= 0.05f) ++i;
  return i;
}

// Activate puts the engine that `economy` selects in charge at once: the
// voice arrives after that engine's latency (1280 or 1024 samples), not
// after a crossfade (a 480-sample fade-out, a hold and a fade-in).
TEST(Activate, UsesTheEngineEconomySelectsWithoutACrossfade) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.pitch = 0.0f;  // the voice has the input's shape
  plugin.activate();
  // The onset is where the Hann-windowed frame has built up to a tenth of
  // the level: a few samples after the latency.
  const std::size_t slot0 = voiceOnset(plugin);
  EXPECT_GE(slot0, 1280u);
  EXPECT_LE(slot0, 1280u + 16u);

  for (float economy : {1.0f, 0.0f, 1.0f}) {
    SCOPED_TRACE(economy);
    plugin.controls.economy = economy;
    plugin.activate();
    const std::size_t onset = voiceOnset(plugin);
    const std::size_t latency = economy > 0.5f ? 1024 : 1280;
    EXPECT_GE(onset, latency);
    EXPECT_LE(onset, latency + 16);
  }
}

// ---------------------------------------------------------------------------
// The control poll and the setters. Which rows a poll hands on is seen on
// the poll itself; what each setter makes of a value, on the instance's
// mixer.

// A poll over all six rows, recording which rows it hands on.
struct Poll {
  ControlPoll poll;
  std::array<float, kParameterCount> values{};
  std::vector<std::size_t> applied;

  Poll() {
    for (std::size_t row = 0; row < kParameterCount; ++row) {
      values[row] = kParameterTable[row].defaultValue;
      poll.connect(row, &values[row]);
    }
  }
  std::vector<std::size_t> run() {
    applied.clear();
    poll.poll(kParameterTable, [this](std::size_t row, float) { applied.push_back(row); });
    return applied;
  }
};

struct PollCase {
  std::size_t row;
  float first, second;
  bool setterRunsAgain;
};

// Printed by value: GoogleTest's fallback dumps the bytes, padding included.
void PrintTo(const PollCase& c, std::ostream* os) {
  *os << "row " << c.row << ": " << c.first << " then " << c.second;
}

class SetterCalls : public ::testing::TestWithParam<PollCase> {};

INSTANTIATE_TEST_SUITE_P(Changes, SetterCalls,
                         ::testing::Values(
                             // Both clamp to the top of the range.
                             PollCase{3, 20.0f, 30.0f, false}, PollCase{3, 12.0f, kInf, false},
                             PollCase{3, -60.0f, -kInf, false}, PollCase{0, -20.0f, -12.0f, false},
                             PollCase{1, 5000.0f, 1000.0f, false},
                             PollCase{4, 100.0f, 150.0f, false}, PollCase{5, 1.0f, 7.0f, false},
                             PollCase{5, -1.0f, 0.0f, false},
                             // Unchanged, including zero against negative zero (equal values).
                             PollCase{3, 5.0f, 5.0f, false}, PollCase{4, 0.0f, -0.0f, false},
                             // NaN is ignored.
                             PollCase{0, 3.0f, kNan, false}, PollCase{2, 0.0f, kNan, false},
                             // Real changes, however small, or that leave the result the same.
                             PollCase{3, 5.0f, 6.0f, true}, PollCase{2, -60.0f, -59.9f, true},
                             PollCase{1, 0.0f, 0.001f, true}, PollCase{5, 0.0f, 0.5f, true},
                             PollCase{0, kNan, 3.0f, true}, PollCase{4, 99.0f, kInf, true}),
                         [](const auto& info) {
                           std::string name = std::string(kParameterTable[info.param.row].symbol) +
                                              "_" + std::to_string(info.index);
                           return name;
                         });

TEST_P(SetterCalls, RunsOnlyWhenTheClampedValueChanges) {
  const PollCase& c = GetParam();
  Poll poll;
  poll.run();
  poll.values[c.row] = c.first;
  poll.run();
  poll.values[c.row] = c.second;
  const std::vector<std::size_t> again = poll.run();
  EXPECT_EQ(again == std::vector<std::size_t>{c.row}, c.setterRunsAgain)
      << "row " << c.row << ": " << c.first << " then " << c.second;
  EXPECT_LE(again.size(), 1u);
}

TEST(SetterCalls, AfterForgettingEveryConnectedRowRunsAgain) {
  Poll poll;
  EXPECT_EQ(poll.run().size(), kParameterCount);
  EXPECT_TRUE(poll.run().empty());
  // Same values as before, all applied again; the unconnected ones are not.
  poll.poll.connect(1, nullptr);
  poll.poll.connect(4, nullptr);
  poll.poll.forget();
  std::vector<std::size_t> connected;
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    if (row != 1 && row != 4) connected.push_back(row);
  }
  EXPECT_EQ(poll.run(), connected);
}

// The instance's control poll: a control connected through its port reaches
// its setter, once per change.
TEST(SetterCalls, ConnectPortUsesTheTablesPortColumn) {
  const std::unique_ptr<PitchDelayPlugin> p(PitchDelayPlugin::create(48000.0));
  ASSERT_NE(p, nullptr);
  std::vector<float> in(64), left(64), right(64);
  p->connectPort(kPortInput, in.data());
  p->connectPort(kPortOutputLeft, left.data());
  p->connectPort(kPortOutputRight, right.data());
  float pan = 50.0f, economy = 0.0f;
  p->connectPort(portOf(kParameterTable, ParameterId::kPan), &pan);
  p->connectPort(portOf(kParameterTable, ParameterId::kEconomy), &economy);
  p->activate();
  EXPECT_EQ(p->mixer().pan().target(), 0.5f);
  pan = -100.0f;
  economy = 1.0f;
  p->run(0);  // polls, processes nothing
  EXPECT_EQ(p->mixer().pan().target(), -1.0f);
  EXPECT_EQ(p->mixer().requestedSlot(), 1u);
}

// The delay control in samples, rounded once where milliseconds become
// samples, less the full engine's latency.
struct DelayRounding {
  double rate;
  float milliseconds;
  float target;
};

// At unison, where the delay line takes off one frame.
TEST(Setters, DelayMillisecondsBecomeWholeSamples) {
  const DelayRounding cases[] = {
      {48000.0, 100.0f, 3520.0f},
      {44100.0, 100.0f, 3130.0f},
      // 48000 x 42.71875 x 0.001 is exactly 2050.5: halves go away from zero
      // (2051), not to even (2050).
      {48000.0, 42.71875f, 771.0f},
      // (44100 x 276.859375) x 0.001 rounds to 12209.499 in single precision,
      // 44100 x (276.859375 x 0.001) to 12209.5: the product is taken left to
      // right.
      {44100.0, 276.859375f, 10929.0f},
  };
  for (const DelayRounding& c : cases) {
    const std::unique_ptr<PitchDelayPlugin> p(PitchDelayPlugin::create(c.rate));
    ASSERT_NE(p, nullptr);
    float delay = c.milliseconds, pitch = 0.0f;
    p->connectPort(portOf(kParameterTable, ParameterId::kDelay), &delay);
    p->connectPort(portOf(kParameterTable, ParameterId::kPitch), &pitch);
    p->activate();
    EXPECT_EQ(p->mixer().delayLine().target(), c.target) << c.rate << " Hz, " << c.milliseconds;
  }
}

// Activate resets the engine it puts in charge and leaves the other one as
// it was: its state is rebuilt by the reset that precedes any later switch.
TEST(Activate, ResetsOnlyTheEngineItSelects) {
  const std::unique_ptr<PitchDelayPlugin> plugin(PitchDelayPlugin::create(48000.0));
  ASSERT_NE(plugin, nullptr);
  PitchDelayPlugin& p = *plugin;
  std::vector<float> in(40), left(40), right(40);
  p.connectPort(kPortInput, in.data());
  p.connectPort(kPortOutputLeft, left.data());
  p.connectPort(kPortOutputRight, right.data());
  float economy = 1.0f;
  p.connectPort(portOf(kParameterTable, ParameterId::kEconomy), &economy);
  const std::vector<float> signal = loudSignal(1000, 48000.0, 3);
  auto play = [&](std::size_t samples) {
    for (std::size_t start = 0; start + 40 <= samples; start += 40) {
      std::copy(signal.begin() + start, signal.begin() + start + 40, in.begin());
      p.run(40);
    }
  };
  p.activate();
  play(200);  // the economy engine takes in 200 samples
  ASSERT_EQ(p.mixer().engine(1).blockPosition(), 200u % kBlockSize);
  economy = 0.0f;
  p.activate();
  play(1000);  // the full engine takes in 1000
  auto frameOf = [&](std::uint64_t slot) {
    const Span<const float> frame = p.mixer().engine(slot).analysis().frame();
    return std::vector<float>(frame.begin(), frame.end());
  };
  const std::vector<float> slot0Frame = frameOf(0);
  const std::uint64_t slot0Position = p.mixer().engine(0).blockPosition();
  ASSERT_NE(slot0Position, 0u);

  economy = 1.0f;
  p.activate();
  EXPECT_EQ(p.mixer().activeSlot(), 1u);
  EXPECT_EQ(p.mixer().engine(1).blockPosition(), 0u);
  EXPECT_EQ(p.mixer().engine(0).blockPosition(), slot0Position);
  EXPECT_EQ(frameOf(0), slot0Frame);
}

// Values the pan and economy setters derive from the control, at and
// around the points where their meaning changes.
TEST(Setters, PanIsAFractionAndEconomyPicksASlotAboveOneHalf) {
  const std::unique_ptr<PitchDelayPlugin> p(PitchDelayPlugin::create(48000.0));
  ASSERT_NE(p, nullptr);
  for (const auto& [percent, position] :
       {std::pair{-100.0f, -1.0f}, {50.0f, 0.5f}, {100.0f, 1.0f}, {0.0f, 0.0f}}) {
    p->setParameter(ParameterId::kPan, percent);
    EXPECT_EQ(p->mixer().pan().target(), position) << percent;
  }
  for (const auto& [on, slot] :
       {std::pair{0.0f, std::uint64_t{0}}, {0.5f, 0}, {0.51f, 1}, {1.0f, 1}}) {
    p->setParameter(ParameterId::kEconomy, on);
    EXPECT_EQ(p->mixer().requestedSlot(), slot) << on;
  }
}

// Infinities are clamped to the range before the setter converts them.
TEST(ActivateSetters, SeeInfinitiesClamped) {
  const std::unique_ptr<PitchDelayPlugin> plugin(PitchDelayPlugin::create(48000.0));
  ASSERT_NE(plugin, nullptr);
  std::array<float, kParameterCount> values = {kInf, kInf, -kInf, kInf, -kInf, kInf};
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    plugin->connectPort(static_cast<std::uint32_t>(kParameterTable[row].port), &values[row]);
  }
  plugin->activate();
  const Mixer& m = plugin->mixer();
  EXPECT_EQ(m.pitch().target(), 12.0f);
  EXPECT_EQ(m.delayLine().delaySamples(), 48000.0f);
  EXPECT_EQ(m.dryGain().target(), 0.0f);
  EXPECT_EQ(m.wetGain().target(), gainOf(12.0f));
  EXPECT_EQ(m.pan().target(), -1.0f);
  EXPECT_EQ(m.requestedSlot(), 1u);
  EXPECT_EQ(m.activeSlot(), 1u);
  // Activate also snaps every smoother to its new target: no glide.
  EXPECT_EQ(m.pitch().current(), m.pitch().target());
  EXPECT_EQ(m.delayLine().delayTime().current(), m.delayLine().delayTime().target());
  EXPECT_EQ(m.wetGain().current(), m.wetGain().target());
  EXPECT_EQ(m.pan().current(), m.pan().target());
  EXPECT_EQ(m.dryGain().current(), m.dryGain().target());
}

// ---------------------------------------------------------------------------
// Missing audio buffers

TEST(Run, AnUnconnectedAudioPortMakesRunANoOp) {
  const std::vector<float> in = loudSignal(2048, 48000.0, 51);
  for (std::uint32_t missing : {kPortInput, kPortOutputLeft, kPortOutputRight}) {
    SCOPED_TRACE(missing);
    Lv2Plugin plugin(48000.0), reference(48000.0);
    plugin.controls.dryDb = reference.controls.dryDb = 0.0f;
    plugin.activate();
    reference.activate();
    const Stereo before = render(plugin, std::vector<float>(in.begin(), in.begin() + 1000), 200);

    std::vector<float> input(in.begin() + 1000, in.begin() + 1024);
    std::vector<float> left(24, -7.0f), right(24, -7.0f);
    plugin.run(input.data(), left.data(), right.data(), 0);  // connects all three
    const LV2_Descriptor* d = plugin.descriptor();
    d->connect_port(plugin.handle(), missing, nullptr);
    plugin.controls.dryDb = -30.0f;  // not even polled
    d->run(plugin.handle(), 24);
    d->run(plugin.handle(), 0);
    plugin.controls.dryDb = 0.0f;
    EXPECT_EQ(left, std::vector<float>(24, -7.0f));
    EXPECT_EQ(right, std::vector<float>(24, -7.0f));

    // Nothing advanced: the rest of the signal comes out as if those calls
    // had never been made.
    const Stereo after = render(plugin, std::vector<float>(in.begin() + 1000, in.end()), 200);
    const Stereo expected = render(reference, in, 200);
    EXPECT_TRUE(std::equal(before.left.begin(), before.left.end(), expected.left.begin()));
    EXPECT_TRUE(std::equal(after.left.begin(), after.left.end(), expected.left.begin() + 1000));
    EXPECT_TRUE(std::equal(after.right.begin(), after.right.end(), expected.right.begin() + 1000));
  }
}

// ---------------------------------------------------------------------------
// Silence gate. The dry path at 0 dB with the shifted voice at -60 dB makes
// the two states tell themselves apart on the outputs: awake, each output is
// 0.70710677 x the input; asleep, the left output is the input and the right
// output is 0.

constexpr float kQuiet = 5e-5f;  // under the 1e-4 threshold

void configureForGate(Lv2Plugin& plugin, float delayMs = 0.0f) {
  plugin.controls.dryDb = 0.0f;
  plugin.controls.wetDb = -60.0f;
  plugin.controls.delayMs = delayMs;
  plugin.activate();
}

bool asleepAt(const std::vector<float>& in, const Stereo& out, std::size_t i) {
  return out.left[i] == in[i] && out.right[i] == 0.0f;
}
bool awakeAt(const std::vector<float>& in, const Stereo& out, std::size_t i) {
  return out.left[i] == in[i] * 0.70710677f && out.right[i] == out.left[i];
}

// First index from which every sample was passed through asleep; checks that
// everything before it was processed.
std::size_t sleepStart(const std::vector<float>& in, const Stereo& out) {
  std::size_t s = in.size();
  while (s > 0 && asleepAt(in, out, s - 1)) --s;
  for (std::size_t i = 0; i < s; ++i) {
    if (!awakeAt(in, out, i)) {
      ADD_FAILURE() << "sample " << i << " neither processed nor passed through";
      break;
    }
  }
  return s;
}

// The tail in samples for a delay target D: ceil(rate x ((D + 1280)/rate + 0.1)),
// in single precision as the gate computes it.
std::size_t tailFor(float rate, float delayTarget) {
  return static_cast<std::size_t>(std::ceil(rate * ((delayTarget + 1280.0f) / rate + 0.1f)));
}

TEST(SilenceGateFigures, TailAt48000) {
  EXPECT_EQ(tailFor(48000.0f, 0.0f), 6080u);
  // delay1 at 1000 ms: 48000 samples less the full engine's 1280.
  EXPECT_EQ(tailFor(48000.0f, 46720.0f), 52800u);
}

struct GateCase {
  double rate;
  float delayMs;
  float delayTarget;  // samples: the setting less the active engine's latency, at least 0
  std::uint32_t block;
  bool economy;
};

void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.rate << " Hz, " << c.delayMs << " ms, block " << c.block
      << (c.economy ? ", economy" : "");
}

class SilenceGateTail : public ::testing::TestWithParam<GateCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SilenceGateTail,
    ::testing::Values(
        GateCase{48000.0, 0.0f, 0.0f, 1, false}, GateCase{48000.0, 0.0f, 0.0f, 64, false},
        GateCase{48000.0, 0.0f, 0.0f, 100, false}, GateCase{48000.0, 0.0f, 0.0f, 4096, false},
        GateCase{48000.0, 20.0f, 0.0f, 128, false},  // 960 samples, all latency
        GateCase{48000.0, 1000.0f, 46720.0f, 512, false}, GateCase{44100.0, 0.0f, 0.0f, 1, false},
        GateCase{44100.0, 500.0f, 22050.0f - 1280.0f, 256, false},
        // The tail adds the full engine's 1280 samples whichever
        // engine plays; only the delay target knows the latency.
        GateCase{48000.0, 0.0f, 0.0f, 256, true},
        GateCase{48000.0, 1000.0f, 48000.0f - 1024.0f, 256, true}),
    [](const auto& info) {
      const GateCase& c = info.param;
      return std::to_string(static_cast<int>(c.rate)) + "Hz_" +
             std::to_string(static_cast<int>(c.delayMs)) + "ms_block" + std::to_string(c.block) +
             (c.economy ? "_economy" : "");
    });

// A fresh instance fed quiet input is quiet from its first sample on; it
// falls asleep at the end of the first block that completes the tail.
TEST_P(SilenceGateTail, FallsAsleepOnceTheTailHasBeenQuiet) {
  const GateCase& c = GetParam();
  const std::size_t tail = tailFor(static_cast<float>(c.rate), c.delayTarget);
  Lv2Plugin plugin(c.rate);
  plugin.controls.economy = c.economy ? 1.0f : 0.0f;
  configureForGate(plugin, c.delayMs);
  const std::vector<float> in(tail + 2 * std::size_t{c.block} + 8192, kQuiet);
  const Stereo out = render(plugin, in, c.block);
  const std::size_t blocks = (tail + c.block - 1) / c.block;
  EXPECT_EQ(sleepStart(in, out), blocks * c.block) << "tail " << tail;
}

// The quiet run starts after the last loud sample of a block, on the input
// or on either output; loudness means a magnitude above 1e-4.
TEST(SilenceGate, QuietRunStartsAfterTheLastLoudSample) {
  Lv2Plugin plugin(48000.0);
  configureForGate(plugin);
  std::vector<float> in(128 + 7000, kQuiet);
  in[100] = 0.5f;
  in[101] = -1e-4f;  // exactly at the threshold: quiet
  std::vector<std::uint32_t> blocks(1 + 7000, 1);
  blocks[0] = 128;  // then one sample per run
  const Stereo out = render(plugin, in, blocks);
  // 27 quiet samples end the first block; 6053 more complete the tail.
  EXPECT_EQ(sleepStart(in, out), 128u + 6080u - 27u);
}

class ShiftedVoiceKeepsItAwake : public ::testing::TestWithParam<float> {};

INSTANTIATE_TEST_SUITE_P(Pan, ShiftedVoiceKeepsItAwake, ::testing::Values(-100.0f, 0.0f, 100.0f),
                         [](const auto& info) { return "pan" + std::to_string(info.index); });

// A burst, then quiet input: the voice arrives on the outputs 1280 samples
// later and decays; the tail counts from its last loud sample on either
// output. Panned hard to one side, only that output carries it (the other
// has at most 4.4e-8 of it).
TEST_P(ShiftedVoiceKeepsItAwake, UntilTheTailAfterItsLastLoudSample) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.dryDb = 0.0f;
  plugin.controls.pitch = 0.0f;
  plugin.controls.panPercent = GetParam();
  plugin.activate();
  std::vector<float> in(20000, kQuiet);
  for (std::size_t i = 0; i < 2000; ++i) in[i] = static_cast<float>(0.5 * std::sin(0.05 * i));
  const Stereo out = render(plugin, in, 1);
  std::size_t lastLoud = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (SilenceGate::isLoud(out.left[i]) || SilenceGate::isLoud(out.right[i])) lastLoud = i;
  }
  ASSERT_GT(lastLoud, 2000u + 1000u);
  std::size_t start = in.size();
  while (start > 0 && asleepAt(in, out, start - 1)) --start;
  EXPECT_EQ(start, lastLoud + 1 + 6080);
}

// A longer delay1 lengthens the tail from the next run on; a shorter one
// shortens it only as the delay glides down, since the read sweeps over
// everything the line holds on its way (also in the middle of a quiet run).
TEST(SilenceGate, TailFollowsTheDelayAsItGlides) {
  Lv2Plugin plugin(48000.0);
  configureForGate(plugin, 1000.0f);
  const std::vector<float> in(10000, kQuiet);
  const Stereo first = render(plugin, in, 500);
  EXPECT_EQ(sleepStart(in, first), in.size());  // 10000 < 52800: awake
  plugin.controls.delayMs = 0.0f;
  const std::vector<float> longer(30000, kQuiet);
  const Stereo second = render(plugin, longer, 500);
  // From 46080 samples (a second less the voice's latency an octave down,
  // 1920) the delay shortens by a sample a sample, the read head at twice
  // its speed: at the start of the block from 21500 it is 24580, a tail of
  // 24580 + 640 (the latency beyond the frame) + 1280 + 4800 = 31300, which
  // the quiet run of 10000 + 22000 samples covers at that block's end; at
  // 21000 it was 31800, more than 31500.
  EXPECT_EQ(sleepStart(longer, second), 22000u);
}

// Drives an instance into sleep: quiet input for longer than the tail.
void fallAsleep(Lv2Plugin& plugin) {
  const std::vector<float> in(7000, kQuiet);
  const Stereo out = render(plugin, in, 1000);
  ASSERT_EQ(sleepStart(in, out), 7000u);
}

// Quiet input between -1e-4 and 1e-4, the bounds included.
std::vector<float> quietNoise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-1e-4f, 1e-4f);
  std::vector<float> x(n);
  for (auto& v : x) v = level(random);
  x[0] = 1e-4f;
  x[n / 2] = -1e-4f;
  x[n - 1] = 0.0f;
  return x;
}

// Asleep, the instance passes the input through and does not move: a second
// instance with the same history but without the quiet stretch produces the
// same output once both wake.
TEST(SilenceGate, AsleepPassesInputThroughAndHoldsItsState) {
  Lv2Plugin plugin(48000.0), reference(48000.0);
  plugin.controls.pitch = reference.controls.pitch = 0.0f;
  configureForGate(plugin);
  configureForGate(reference);
  const std::vector<float> loud = loudSignal(3000, 48000.0, 61);
  render(plugin, loud, 256);
  render(reference, loud, 256);
  // The wet path is silent here, so the loud stretch leaves no output tail.
  fallAsleep(plugin);
  fallAsleep(reference);

  const std::vector<float> quiet = quietNoise(5000, 62);
  const Stereo asleep = render(plugin, quiet, std::vector<std::uint32_t>{1, 333, 4096, 0});
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    ASSERT_TRUE(asleepAt(quiet, asleep, i)) << i;
  }

  plugin.controls.wetDb = reference.controls.wetDb = 0.0f;  // let the engine be heard
  const Stereo woken = render(plugin, loud, 256);
  const Stereo expected = render(reference, loud, 256);
  EXPECT_EQ(woken.left, expected.left);
  EXPECT_EQ(woken.right, expected.right);
}

// Within a block, the samples before the first loud one are passed through
// and processing resumes at that very sample.
TEST(SilenceGate, WakesAtTheFirstLoudSample) {
  Lv2Plugin plugin(48000.0), reference(48000.0);
  configureForGate(plugin);
  configureForGate(reference);
  fallAsleep(plugin);
  fallAsleep(reference);

  std::vector<float> in = quietNoise(40, 71);
  in[39] = -1e-4f;  // at the threshold, still quiet
  const std::vector<float> loud = loudSignal(88, 48000.0, 72);
  in.insert(in.end(), loud.begin(), loud.end());
  in[40] = 1.5e-4f;  // just above the threshold
  const Stereo out = render(plugin, in, 128);
  const Stereo expected = render(reference, std::vector<float>(in.begin() + 40, in.end()),
                                 88);  // wakes at its first sample

  for (std::size_t i = 0; i < 40; ++i) ASSERT_TRUE(asleepAt(in, out, i)) << i;
  EXPECT_TRUE(awakeAt(in, out, 40));
  EXPECT_TRUE(std::equal(expected.left.begin(), expected.left.end(), out.left.begin() + 40));
  EXPECT_TRUE(std::equal(expected.right.begin(), expected.right.end(), out.right.begin() + 40));
}

TEST(SilenceGate, ActivateWakesTheInstance) {
  Lv2Plugin plugin(48000.0);
  configureForGate(plugin);
  fallAsleep(plugin);
  plugin.activate();
  const std::vector<float> in(500, kQuiet);
  EXPECT_EQ(sleepStart(in, render(plugin, in, 500)), in.size());
}

// Hosts may hand the input buffer in again as the left output. Asleep, the
// buffer is left as it is; awake, each sample is read before it is
// overwritten, so the outputs match those of separate buffers throughout a
// sleep and a wake.
TEST(SilenceGate, InputSharedWithTheLeftOutput) {
  Lv2Plugin shared(48000.0), separate(48000.0);
  shared.controls.pitch = separate.controls.pitch = 0.0f;
  shared.controls.dryDb = separate.controls.dryDb = -3.0f;
  shared.activate();
  separate.activate();

  std::vector<float> in = loudSignal(4000, 48000.0, 81);
  std::vector<float> tail(12000, kQuiet);  // long enough to sleep after the voice dies
  in.insert(in.end(), tail.begin(), tail.end());
  const std::vector<float> quiet = quietNoise(3000, 82);
  in.insert(in.end(), quiet.begin(), quiet.end());
  const std::vector<float> again = loudSignal(3000, 48000.0, 83);
  in.insert(in.end(), again.begin(), again.end());

  const std::vector<std::uint32_t> blocks = {256, 1, 77, 4096, 0, 500};
  const Stereo expected = render(separate, in, blocks);

  std::vector<float> buffer = in, right(in.size(), 0.0f);
  bool sawSleep = false;
  std::size_t start = 0;
  for (std::size_t b = 0; start < in.size(); b = (b + 1) % blocks.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[b], in.size() - start));
    shared.run(buffer.data() + start, buffer.data() + start, right.data() + start, n);
    // A block that is passed through entirely leaves the shared buffer as
    // it was and silences the right output.
    bool passedThrough = n > 0;
    for (std::size_t i = start; i < start + n; ++i) {
      passedThrough =
          passedThrough && buffer[i] == in[i] && expected.right[i] == 0.0f && right[i] == 0.0f;
    }
    sawSleep = sawSleep || passedThrough;
    start += n;
  }
  EXPECT_TRUE(sawSleep);
  EXPECT_EQ(buffer, expected.left);
  EXPECT_EQ(right, expected.right);
}

// After a sleep the delay line holds what it would hold had the instance
// stayed awake through the quiet input: a delay raised while asleep, or any
// time after the wake, must not reach back into audio from before the
// silence. The shifted voice alone (the defaults), at 48 kHz.
std::vector<float> tone440(std::size_t n) { return sine(n, 440.0, 48000.0, 0.5); }

TEST(SilenceGate, WakingReplaysNothingFromBeforeTheSilence) {
  // 1 s of tone, 3 s of silence, 0.3 s of tone, silence; delay1 goes from 0
  // to 1000 ms at 2 s, while asleep. Awake throughout, the delayed voice
  // would reach back only into the silence until the second tone arrives
  // one second late, at 5.3 s.
  std::vector<float> in = tone440(48000);
  in.resize(4 * 48000, 0.0f);
  const std::vector<float> second = tone440(14400);
  in.insert(in.end(), second.begin(), second.end());
  in.resize(5 * 48000, 0.0f);
  Lv2Plugin plugin(48000.0);
  plugin.activate();
  render(plugin, std::vector<float>(in.begin(), in.begin() + 2 * 48000), 256);
  plugin.controls.delayMs = 1000.0f;
  const Stereo rest = render(plugin, std::vector<float>(in.begin() + 2 * 48000, in.end()), 256);
  double energy = 0.0;
  const std::size_t from = 2 * 48000, to = 2 * 48000 + 47600;  // 4.0 ... 4.95 s
  for (std::size_t i = from; i < to; ++i)
    energy += static_cast<double>(rest.left[i]) * rest.left[i];
  const double rms = std::sqrt(energy / static_cast<double>(to - from));
  std::printf("RMS over 4.0 ... 4.95 s: %.3g\n", rms);
  // The stale line gives 0.23: the first tone at full level.
  EXPECT_LT(rms, 1e-3);
}

// One +inf sample, then 30 s of silence, then delay1 at 1000 ms and a tone:
// nothing non-finite comes out. A non-finite input sample counts as 0, so
// this one never reaches the delay line; the delay line's own test stores a
// NaN there directly and shows that the sleep clears it.
TEST(SilenceGate, AStoredNaNDoesNotOutliveTheSleep) {
  Lv2Plugin plugin(48000.0);
  plugin.activate();
  std::vector<float> in(30 * 48000, 0.0f);
  in[0] = std::numeric_limits<float>::infinity();
  render(plugin, in, 512);
  plugin.controls.delayMs = 1000.0f;
  const Stereo out = render(plugin, tone440(3 * 48000), 512);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < out.left.size(); ++i) {
    bad += !std::isfinite(out.left[i]) || !std::isfinite(out.right[i]);
  }
  EXPECT_EQ(bad, 0u);
}

// With both outputs silent (dry and shifted voice at -60 dB), a loud input
// alone keeps the instance awake, also when it shares its buffer with the
// left output: its loudness is measured before the outputs overwrite it. Each
// block starts with a few quiet samples, which a sleeping instance would pass
// through to the left output instead of the processed silence.
TEST(SilenceGate, LoudInputInASharedBufferKeepsItAwake) {
  Lv2Plugin plugin(48000.0);
  plugin.controls.dryDb = -60.0f;
  plugin.controls.wetDb = -60.0f;
  plugin.activate();
  std::vector<float> buffer = loudSignal(std::size_t{256} * 80, 48000.0, 91),
                     right(buffer.size(), 1.0f);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (i % 256 < 16) buffer[i] = kQuiet;
  }
  for (std::size_t start = 0; start < buffer.size(); start += 256) {
    plugin.run(buffer.data() + start, buffer.data() + start, right.data() + start, 256);
  }
  EXPECT_EQ(buffer, std::vector<float>(buffer.size(), 0.0f));
  EXPECT_EQ(right, std::vector<float>(right.size(), 0.0f));
}

}  // namespace
}  // namespace tarnwick::test
