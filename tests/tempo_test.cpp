// Delays in note values at the host's tempo, through the LV2 interface, with
// a host that sends time:Position objects to the atom input as jalv and
// Ardour do: at 48 kHz, at Pitch 0, a click, and the voice's delay read off
// where the click comes out, within 1 ms. With Sync off the tempo changes
// nothing, bit for bit; without urid:map, or with the atom input left
// unconnected, the plugin keeps to Delay in milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "plugin/ParameterTable.h"
#include "plugin/TempoFollower.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/TimePositionHost.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr double kOneMs = kRate * 0.001;

// One instance of either plugin, instantiated with the host's urid:map (or
// without any feature), its controls and atom input connected.
class TempoHost {
 public:
  TempoHost(const PluginKind& kind, bool lendMap = true, bool connectAtoms = true)
      : kind_(kind), descriptor_(kind.descriptor()) {
    handle_ = descriptor_->instantiate(descriptor_, kRate, TARNWICK_BUNDLE_DIR,
                                       lendMap ? host.urids().features() : nullptr);
    if (handle_ == nullptr) throw std::runtime_error("instantiate returned null");
    for (std::uint32_t row = 0; row < kParameterCount; ++row) {
      descriptor_->connect_port(handle_, kind.firstControl() + row, controls.atRow(row));
    }
    // The atom input follows the controls.
    if (connectAtoms) {
      descriptor_->connect_port(handle_, kind.firstControl() + kParameterCount, host.buffer());
    }
    controls.pitch = 0.0f;
  }
  ~TempoHost() { descriptor_->cleanup(handle_); }
  TempoHost(const TempoHost&) = delete;
  TempoHost& operator=(const TempoHost&) = delete;

  void activate() { descriptor_->activate(handle_); }
  // n samples of `in` from `start`, in host blocks, with these positions in
  // the first block and none after.
  void run(const std::vector<float>& in, std::vector<float>& left, std::vector<float>& right,
           std::size_t start, std::size_t n, const std::vector<TempoEvent>& positions = {}) {
    for (std::size_t done = 0; done < n;) {
      const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, n - done));
      if (done == 0) {
        host.write(positions);
      } else {
        host.clear();
      }
      const std::size_t at = start + done;
      kind_.connectAudio(handle_, in.data() + at, left.data() + at, right.data() + at);
      descriptor_->run(handle_, m);
      done += m;
    }
  }

  TimePositionHost host;
  Controls controls;

 private:
  PluginKind kind_;
  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_;
};

// The shifted voice alone at unison: the output is the input, delayed.
void voiceAtUnison(Controls& c) {
  c.pitch = 0.0f;
  c.dryDb = -60.0f;
  c.wetDb = 0.0f;
  c.sync = 1.0f;
}

// The clicks come a second or more after activate: the host's first tempo, at the
// start, moves the delay from the Delay setting to the note value while the
// plugin sleeps through the silence, and the wake puts it in force.

// Where a click at `click` comes out after it: the loudest output sample in
// [click, click + window).
double clickDelayMs(const std::vector<float>& out, std::size_t click, std::size_t window) {
  std::size_t loudest = click;
  for (std::size_t i = click; i < std::min(out.size(), click + window); ++i) {
    if (std::fabs(out[i]) > std::fabs(out[loudest])) loudest = i;
  }
  return static_cast<double>(loudest - click) / kOneMs;
}

struct SyncCase {
  const char* name;
  float beats;
  float beatsPerMinute;
  double expectedMs;
};

// A quarter at 120 BPM is 500 ms, a dotted eighth at 100 BPM 450 ms, a
// whole note at 60 BPM the longest delay, a second; in both plugins.
TEST(TempoSync, TheDelayIsTheNoteValueAtTheHostsTempo) {
  const SyncCase cases[] = {
      {"quarter at 120", 1.0f, 120.0f, 500.0},
      {"dotted eighth at 100", 0.75f, 100.0f, 450.0},
      {"whole at 60", 4.0f, 60.0f, 1000.0},
      {"eighth triplet at 140", 1.0f / 3.0f, 140.0f, 60000.0 / 140.0 / 3.0},
  };
  for (const PluginKind& kind : kBothPlugins) {
    for (const SyncCase& c : cases) {
      SCOPED_TRACE(testing::Message() << kind.name << ", " << c.name);
      TempoHost plugin(kind);
      voiceAtUnison(plugin.controls);
      plugin.controls.delayMs = 100.0f;  // what applies until a tempo comes
      plugin.controls.division1 = c.beats;
      plugin.activate();
      const std::size_t click = 3 * 48000, n = click + 60000;
      std::vector<float> in(n, 0.0f), left(n), right(n);
      in[click] = 0.5f;
      plugin.run(in, left, right, 0, n, {{0, c.beatsPerMinute}});
      const double got = clickDelayMs(left, click, 50000);
      std::printf("%-15s %-22s %.2f ms (%.2f expected)\n", kind.name, c.name, got, c.expectedMs);
      EXPECT_NEAR(got, c.expectedMs, 1.0);
    }
  }
}

// 120 BPM, then 90 from the middle of a block: the quarter goes from 500 ms
// to 666.7 ms; a stopped transport keeps the tempo, and a tempo that is not
// finite and positive is ignored.
TEST(TempoSync, ATempoChangeGlidesToTheNewDelay) {
  TempoHost plugin(kMonoPlugin);
  voiceAtUnison(plugin.controls);
  plugin.activate();
  const std::size_t n = 6 * 48000;
  std::vector<float> in(n, 0.0f), left(n), right(n);
  const std::size_t first = 48000, second = 4 * 48000;
  in[first] = 0.5f;
  in[second] = 0.5f;
  plugin.run(in, left, right, 0, 48000, {{0, 120.0f}});
  plugin.run(in, left, right, 48000, 48000);
  // The tempo changes mid-block, a stopped transport follows, then nonsense.
  plugin.run(in, left, right, 2 * 48000, 48000,
             {{100, 90.0f}, {200, 90.0f, 0.0f}, {201, -5.0f}, {202, 0.0f}});
  plugin.run(in, left, right, 3 * 48000, n - 3 * 48000);
  const double before = clickDelayMs(left, first, 30000);
  const double after = clickDelayMs(left, second, 40000);
  std::printf("quarter at 120 BPM: %.2f ms; at 90 BPM: %.2f ms\n", before, after);
  EXPECT_NEAR(before, 500.0, 1.0);
  EXPECT_NEAR(after, 60000.0 / 90.0, 1.0);
}

TEST(TempoSync, RepeatsFallAtMultiplesOfTheSyncedDelay) {
  TempoHost plugin(kMonoPlugin);
  voiceAtUnison(plugin.controls);
  plugin.controls.division1 = 0.5f;  // an eighth at 120 BPM: 250 ms
  plugin.controls.feedbackPercent = 50.0f;
  plugin.controls.cascade = 0.0f;
  plugin.activate();
  const std::size_t click = 48000, n = click + 5 * 12000;
  std::vector<float> in(n, 0.0f), left(n), right(n);
  in[click] = 0.5f;
  plugin.run(in, left, right, 0, n, {{0, 120.0f}});
  for (int k = 1; k <= 4; ++k) {
    const std::size_t due = click + static_cast<std::size_t>(k) * 12000;
    const double got = clickDelayMs(left, due - 2400, 4800) - 50.0;
    std::printf("repeat %d: %.2f ms after its time\n", k, got);
    EXPECT_NEAR(got, 0.0, 1.0) << "voice " << k;
  }
}

// No tempo yet: Delay applies, with Sync on.
TEST(TempoSync, UntilATempoComesDelayApplies) {
  TempoHost plugin(kMonoPlugin);
  voiceAtUnison(plugin.controls);
  plugin.controls.delayMs = 300.0f;
  plugin.activate();
  const std::size_t click = 6000, n = click + 24000;
  std::vector<float> in(n, 0.0f), left(n), right(n);
  in[click] = 0.5f;
  plugin.run(in, left, right, 0, n);
  EXPECT_NEAR(clickDelayMs(left, click, 20000), 300.0, 1.0);
}

// The second voice's eighth at 120 BPM is 250 ms: for a build with the
// second voice (its controls found by symbol), with the first one silent.
TEST(TempoSync, TheSecondVoiceFollowsItsOwnNoteValue) {
  Controls probe;
  if (probe.bySymbol("delay2") == nullptr || probe.bySymbol("wet2") == nullptr) {
    GTEST_SKIP() << "no second voice in this build";
  }
  TempoHost plugin(kMonoPlugin);
  voiceAtUnison(plugin.controls);
  plugin.controls.wetDb = -60.0f;
  *plugin.controls.bySymbol("wet2") = 0.0f;
  if (float* pitch2 = plugin.controls.bySymbol("pitch2")) *pitch2 = 0.0f;
  plugin.controls.division2 = 0.5f;
  plugin.activate();
  const std::size_t click = 48000, n = click + 24000;
  std::vector<float> in(n, 0.0f), left(n), right(n);
  in[click] = 0.5f;
  plugin.run(in, left, right, 0, n, {{0, 120.0f}});
  EXPECT_NEAR(clickDelayMs(left, click, 20000), 250.0, 1.0);
}

// With Sync off, tempos from the host leave every output bit as it was
// without them; so do a host without urid:map and an unconnected atom input
// with Sync on.
TEST(TempoSync, WithSyncOffOrNoTempoTheOutputIsUnchanged) {
  std::vector<float> in(4 * 48000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)) +
                               0.1 * std::sin(0.31 * static_cast<double>(i)));
  }
  auto render = [&in](bool sync, bool lendMap, bool connectAtoms, bool sendTempo) {
    TempoHost plugin(kMonoPlugin, lendMap, connectAtoms);
    plugin.controls.pitch = 7.0f;
    plugin.controls.delayMs = 300.0f;
    plugin.controls.feedbackPercent = 40.0f;
    plugin.controls.sync = sync ? 1.0f : 0.0f;
    plugin.activate();
    std::vector<float> left(in.size()), right(in.size());
    for (std::size_t start = 0; start < in.size(); start += 48000) {
      const std::vector<TempoEvent> tempos = {{17, 97.0f}, {130, 133.0f}};
      plugin.run(in, left, right, start, 48000, sendTempo ? tempos : std::vector<TempoEvent>{});
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
  };
  const std::vector<float> reference = render(false, true, true, false);
  EXPECT_EQ(render(false, true, true, true), reference) << "sync off, tempos sent";
  EXPECT_EQ(render(true, false, true, true), reference) << "sync on, no urid:map";
  EXPECT_EQ(render(true, true, false, false), reference) << "sync on, atom input unconnected";
  EXPECT_NE(render(true, true, true, true), reference) << "sync on, tempos sent";
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// The reading itself, on sequences a host might write: every position in
// order, frames out of order taken where the reading has reached, frames
// outside the block at its ends, odd tempos passed over, and nothing read
// past an event that claims more than the sequence holds.
TEST(TempoFollower, ReadsEveryTempoAndNothingPastALie) {
  TimePositionHost host;
  TempoFollower follower;
  follower.prepare(host.urids().features());
  follower.connect(host.buffer());
  std::vector<std::pair<std::size_t, double>> seen;
  auto read = [&](std::size_t n) {
    seen.clear();
    follower.forEachTempo(n, [&](std::size_t frame, double bpm) { seen.push_back({frame, bpm}); });
  };
  host.write({{-5, 100.0f}, {10, 110.0f}, {4, 0.0f}, {3, 120.0f}, {20, -1.0f}, {900, 130.0f}});
  read(256);
  const std::vector<std::pair<std::size_t, double>> expected = {
      {0, 100.0}, {10, 110.0}, {10, 120.0}, {256, 130.0}};
  EXPECT_EQ(seen, expected);

  // The second event's body size made to run past the sequence.
  host.write({{0, 100.0f}, {1, 110.0f}});
  auto* bytes = static_cast<std::uint8_t*>(host.buffer());
  const auto* sequence = static_cast<const LV2_Atom_Sequence*>(host.buffer());
  const std::uint32_t first = sizeof(LV2_Atom) + sizeof(LV2_Atom_Sequence_Body);
  const auto* event = reinterpret_cast<const LV2_Atom_Event*>(bytes + first);
  const std::uint32_t second = first + ((sizeof(LV2_Atom_Event) + event->body.size + 7) & ~7u);
  ASSERT_LT(second, sequence->atom.size);
  const std::uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(bytes + second + sizeof(std::int64_t), &huge, sizeof huge);
  read(256);
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, double>>{{0, 100.0}}));

  // Unconnected, or without urid:map: nothing.
  follower.connect(nullptr);
  read(256);
  EXPECT_TRUE(seen.empty());
  TempoFollower deaf;
  deaf.prepare(nullptr);
  deaf.connect(host.buffer());
  EXPECT_FALSE(deaf.listening());
}

}  // namespace
}  // namespace tarnwick::test
