// A counting host: this program replaces the allocator (the malloc family
// and every form of operator new and delete), so that the built plugin,
// loaded with dlopen, allocates through it. The real-time calls (activate,
// connect_port and run) of both plugins must not allocate or free anything
// over a long, seeded, randomised session: block sizes from 0 to 4096,
// control changes with out-of-range, infinite and NaN values, economy
// switches, the bypass switched off and on, silences long enough for the
// gate to sleep and wake, aliased and missing buffers.
//
// Under AddressSanitizer the sanitizer owns malloc; only operator new and
// delete are replaced there.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "plugin/ParameterTable.h"
#include "plugin/PitchDelayPlugin.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

// The counting host sees the plugins' own allocations: instantiation, which
// builds the engines and the delay line, goes through the replaced C
// allocator. The host's operator new is never asked: the plugin links no C++
// runtime and leaves that allocator to the host.
TEST(CountingHost, SeesThePluginAllocateWhileInstantiating) {
  for (const PluginKind& kind : kBothPlugins) {
    SCOPED_TRACE(kind.name);
    const LV2_Descriptor* descriptor = kind.descriptor();
    hooks::State counts;
    {
      const hooks::Armed armed;
      LV2_Handle handle =
          descriptor->instantiate(descriptor, 48000.0, TARNWICK_BUNDLE_DIR, nullptr);
      descriptor->cleanup(handle);
      counts = hooks::state;
    }
    EXPECT_EQ(counts.newCalls, 0);
    EXPECT_EQ(counts.deleteCalls, 0);
    if constexpr (hooks::kMallocHooked) {
      // The instance, the engines and every buffer come from the C allocator.
      EXPECT_GT(counts.mallocCalls, 0);
      EXPECT_EQ(counts.mallocCalls, counts.freeCalls);
    }
  }
}

constexpr std::uint32_t kMaxBlock = 4096;

// Host-side state of one randomised session; all buffers exist before the
// counting starts.
struct Session {
  explicit Session(double rate, unsigned seed) : rate(rate), random(seed) {
    for (std::size_t row = 0; row < kParameterCount; ++row) {
      controlsA[row] = controlsB[row] = kParameterTable[row].defaultValue;
    }
  }

  double rate;
  std::mt19937 random;
  std::mt19937 detailRandom{97u};
  std::mt19937 bypassRandom{98u};
  std::mt19937 cutRandom{99u};
  std::mt19937 formantRandom{100u};
  std::mt19937 voiceRandom{101u};
  std::array<float, kParameterCount> controlsA{}, controlsB{};
  std::array<float, kParameterCount>* controls = &controlsA;
  std::vector<float> in = std::vector<float>(kMaxBlock), left = std::vector<float>(kMaxBlock),
                     right = std::vector<float>(kMaxBlock);

  // Signal state: loud or quiet stretches of random length.
  bool loud = true;
  std::size_t stretchLeft = 0;
  double phase = 0.0;

  // What the session went through, read from the instance between blocks.
  std::size_t sleeps = 0, wakes = 0, switches = 0, noOps = 0, aliased = 0, activates = 0;
  std::size_t bypasses = 0;

  float uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random); }

  // A control value as a careless host might send it.
  float controlValue(std::size_t row) {
    const ParameterSpec& spec = kParameterTable[row];
    const float span = spec.maximum - spec.minimum;
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      case 2:
        return -std::numeric_limits<float>::infinity();
      case 3:
        return spec.minimum;
      case 4:
        return spec.maximum;
      case 5:
        return uniform(spec.minimum - span, spec.maximum + span);
      default:
        return uniform(spec.minimum, spec.maximum);
    }
  }

  void fillInput(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (stretchLeft == 0) {
        loud = !loud;
        // Quiet stretches of up to 2.5 s: past the longest tail (1.1 s at the
        // full delay) often enough to sleep.
        const double seconds = loud ? uniform(0.05f, 1.0f) : uniform(0.0f, 2.5f);
        stretchLeft = static_cast<std::size_t>(seconds * rate) + 1;
      }
      --stretchLeft;
      if (loud) {
        phase += 6.283185307179586 * 220.0 / rate;
        if (phase > 6.283185307179586) phase -= 6.283185307179586;
        in[i] = 0.5f * static_cast<float>(std::sin(phase)) + uniform(-0.1f, 0.1f);
      } else {
        in[i] = chance(0.5) ? 0.0f : uniform(-1e-4f, 1e-4f);
      }
    }
  }
};

void connectControls(const PluginKind& kind, LV2_Handle h,
                     std::array<float, kParameterCount>& values) {
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    kind.descriptor()->connect_port(h, static_cast<std::uint32_t>(kind.firstControl() + row),
                                    &values[row]);
  }
}

// The instance's own view of its gate and engine slot, only to report what
// the session covered: same class, same build.
struct View {
  bool sleeping;
  std::uint64_t slot;
  bool bypassed;
};
View viewOf(const PluginKind& kind, LV2_Handle h) {
  if (kind.inputs == 2) {
    const auto& p = *static_cast<const StereoPitchDelayPlugin*>(h);
    return {p.silenceGate().sleeping(), p.mixer().activeSlot(), p.bypass().bypassed()};
  }
  const auto& p = *static_cast<const PitchDelayPlugin*>(h);
  return {p.silenceGate().sleeping(), p.mixer().activeSlot(), p.bypass().bypassed()};
}

// One block of the session: every host call here is in the counted window.
void hostBlock(Session& s, const PluginKind& kind, LV2_Handle h) {
  const LV2_Descriptor* d = kind.descriptor();
  const std::uint32_t n =
      s.chance(0.05) ? 0 : std::uniform_int_distribution<std::uint32_t>(1, kMaxBlock)(s.random);

  // Detail overrides economy: it is toggled on its own, from a generator of
  // its own, and mostly off, so that economy's switches still happen and
  // the rest of the session is what it was before detail existed. The
  // bypass likewise, for a few blocks now and then: the session is about
  // the effect.
  const std::size_t economy = portOf(kParameterTable, ParameterId::kEconomy) - kPortFirstControl;
  const std::size_t detail = portOf(kParameterTable, ParameterId::kDetail) - kPortFirstControl;
  const std::size_t enabled = portOf(kParameterTable, ParameterId::kEnabled) - kPortFirstControl;
  // Keep Formants, too, from a generator of its own.
  const std::size_t formant = portOf(kParameterTable, ParameterId::kFormant) - kPortFirstControl;
  // The repeats' cuts likewise, from a generator of their own: swept,
  // now and then to NaN or beyond their ranges.
  const std::size_t lowCut = portOf(kParameterTable, ParameterId::kLowCut) - kPortFirstControl;
  const std::size_t highCut = portOf(kParameterTable, ParameterId::kHighCut) - kPortFirstControl;
  // And the second voice, mostly off: its delay lengthens the tail past the
  // quiet stretches.
  auto ownRow = [&](std::size_t row) {
    const ParameterId id = kParameterTable[row].id;
    return row == detail || row == enabled || row == lowCut || row == highCut || row == formant ||
           id == ParameterId::kPitch2 || id == ParameterId::kDelay2 || id == ParameterId::kWet2 ||
           id == ParameterId::kPan2;
  };
  std::size_t freeRows[kParameterCount];
  std::size_t freeCount = 0;
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    if (!ownRow(row)) freeRows[freeCount++] = row;
  }
  if (s.chance(0.3)) {
    const std::size_t row =
        freeRows[std::uniform_int_distribution<std::size_t>(0, freeCount - 1)(s.random)];
    (*s.controls)[row] = s.controlValue(row);
  }
  if (std::bernoulli_distribution(0.1)(s.cutRandom)) {
    const std::size_t row = std::bernoulli_distribution(0.5)(s.cutRandom) ? lowCut : highCut;
    const ParameterSpec& spec = kParameterTable[row];
    const float u = std::uniform_real_distribution<float>(0.0f, 1.0f)(s.cutRandom);
    (*s.controls)[row] = u < 0.05f   ? std::numeric_limits<float>::quiet_NaN()
                         : u < 0.1f  ? spec.maximum * 10.0f
                         : u < 0.15f ? -spec.maximum
                                     : spec.minimum + (spec.maximum - spec.minimum) * u;
  }
  if (std::bernoulli_distribution(0.05)(s.formantRandom)) {
    (*s.controls)[formant] = (*s.controls)[formant] > 0.5f ? 0.0f : 1.0f;
  }
  const std::size_t wet2 = portOf(kParameterTable, ParameterId::kWet2) - kPortFirstControl;
  const float voiceDraw = std::uniform_real_distribution<float>(0.0f, 1.0f)(s.voiceRandom);
  if (voiceDraw < 0.03f) {
    const std::size_t first = portOf(kParameterTable, ParameterId::kPitch2) - kPortFirstControl;
    const std::size_t row = first + s.voiceRandom() % 4;  // pitch2, delay2, wet2, pan2
    const ParameterSpec& spec = kParameterTable[row];
    (*s.controls)[row] =
        std::uniform_real_distribution<float>(spec.minimum, spec.maximum)(s.voiceRandom);
  }
  if (voiceDraw > 0.85f) (*s.controls)[wet2] = -60.0f;
  // Feedback on for stretches, and off again: its repeats lengthen the tail
  // past the quiet stretches, which must still put the instance to sleep.
  const std::size_t feedbackRow =
      portOf(kParameterTable, ParameterId::kFeedback) - kPortFirstControl;
  if (s.chance(0.05)) (*s.controls)[feedbackRow] = 0.0f;
  if (s.chance(0.08)) (*s.controls)[economy] = (*s.controls)[economy] > 0.5f ? 0.0f : 1.0f;
  const float detailDraw = std::uniform_real_distribution<float>(0.0f, 1.0f)(s.detailRandom);
  if (detailDraw < 0.02f) (*s.controls)[detail] = 1.0f;
  if (detailDraw > 0.9f) (*s.controls)[detail] = 0.0f;
  float& on = (*s.controls)[enabled];
  if (std::bernoulli_distribution(on > 0.5f ? 0.02 : 0.3)(s.bypassRandom))
    on = on > 0.5f ? 0.0f : 1.0f;
  if (s.chance(0.03)) {
    // The host moves its control storage.
    auto& other = s.controls == &s.controlsA ? s.controlsB : s.controlsA;
    other = *s.controls;
    s.controls = &other;
    connectControls(kind, h, *s.controls);
  }
  if (s.chance(0.02)) {
    d->activate(h);
    ++s.activates;
  }

  s.fillInput(n);
  // The input shared with an output: in Tarnwick the left one, in Tarnwick
  // Stereo either input with either output, the other input a buffer of its
  // own holding the same signal.
  const bool alias = s.chance(0.3);
  std::vector<float>* outputs[2] = {&s.left, &s.right};
  std::uint32_t aliasedInput = 0;
  std::vector<float>* shared = &s.left;
  if (alias && kind.inputs == 2) {
    aliasedInput = s.chance(0.5) ? 1 : 0;
    shared = outputs[s.chance(0.5) ? 1 : 0];
  }
  if (alias) {
    std::copy(s.in.begin(), s.in.begin() + n, shared->begin());
    ++s.aliased;
  }
  for (std::uint32_t port = 0; port < kind.inputs; ++port) {
    const float* input = alias && port == aliasedInput ? shared->data() : s.in.data();
    d->connect_port(h, port, const_cast<float*>(input));
  }
  d->connect_port(h, kind.outputLeft(), s.left.data());
  d->connect_port(h, kind.outputRight(), s.right.data());
  if (s.chance(0.02)) {
    d->connect_port(h, std::uniform_int_distribution<std::uint32_t>(0, kind.inputs + 1)(s.random),
                    nullptr);
    ++s.noOps;
  }

  const View before = viewOf(kind, h);
  d->run(h, n);
  const View after = viewOf(kind, h);
  s.sleeps += !before.sleeping && after.sleeping;
  s.wakes += before.sleeping && !after.sleeping;
  s.switches += before.slot != after.slot;
  s.bypasses += !before.bypassed && after.bypassed;
}

struct SessionResult {
  const char* plugin = "";
  hooks::State counts;
  std::size_t sleeps = 0, wakes = 0, switches = 0, noOps = 0, aliased = 0, activates = 0;
  std::size_t bypasses = 0;  // fades into the bypass completed
};

// Under emulation (the aarch64 run sets TARNWICK_EMULATED) half of the
// session, which still sleeps, wakes and switches several times (a third no
// longer sleeps twice at 48 kHz since a shortened delay glides at most a
// sample a sample, keeping the tail longer).
bool emulated() { return flagSet("TARNWICK_EMULATED"); }

// About 40 s of audio per rate and plugin (900 blocks of 2 kSamples on
// average).
const std::vector<SessionResult>& sessions() {
  static const std::vector<SessionResult> results = [] {
    const int blockCount = emulated() ? 450 : 900;
    std::vector<SessionResult> all;
    for (const PluginKind& kind : kBothPlugins) {
      const LV2_Descriptor* d = kind.descriptor();
      for (double rate : {48000.0, 44100.0}) {
        Session s(rate, kind.inputs == 1 ? (rate == 48000.0 ? 1234u : 5678u)
                                         : (rate == 48000.0 ? 666u : 4321u));
        LV2_Handle h = d->instantiate(d, rate, TARNWICK_BUNDLE_DIR, nullptr);
        SessionResult r;
        r.plugin = kind.name;
        {
          const hooks::Armed armed;
          connectControls(kind, h, *s.controls);
          d->activate(h);
          for (int block = 0; block < blockCount; ++block) hostBlock(s, kind, h);
          r.counts = hooks::state;
        }
        d->cleanup(h);
        r.sleeps = s.sleeps;
        r.wakes = s.wakes;
        r.switches = s.switches;
        r.noOps = s.noOps;
        r.aliased = s.aliased;
        r.activates = s.activates;
        r.bypasses = s.bypasses;
        all.push_back(r);
      }
    }
    return all;
  }();
  return results;
}

TEST(CountingHost, SessionCoversSleepWakeSwitchesAliasingAndNoOps) {
  for (const SessionResult& r : sessions()) {
    std::printf(
        "%s session: %zu sleeps, %zu wakes, %zu engine switches, %zu no-op runs, %zu aliased "
        "blocks, %zu activates, %zu bypasses\n",
        r.plugin, r.sleeps, r.wakes, r.switches, r.noOps, r.aliased, r.activates, r.bypasses);
    EXPECT_GE(r.sleeps, 2u);
    EXPECT_GE(r.wakes, 2u);
    EXPECT_GE(r.switches, 10u);
    EXPECT_GE(r.noOps, 2u);
    EXPECT_GE(r.aliased, 50u);
    EXPECT_GE(r.activates, 2u);
    EXPECT_GE(r.bypasses, 2u);
  }
}

TEST(CountingHost, RealTimeCallsUseNoOperatorNew) {
  for (const SessionResult& r : sessions()) {
    SCOPED_TRACE(r.plugin);
    EXPECT_EQ(r.counts.newCalls, 0);
    EXPECT_EQ(r.counts.deleteCalls, 0);
  }
}

TEST(CountingHost, RealTimeCallsUseNoMallocFamily) {
  if (!hooks::kMallocHooked) {
    GTEST_SKIP() << "the malloc family belongs to AddressSanitizer in this build; operator new "
                    "is still counted";
  }
  for (const SessionResult& r : sessions()) {
    SCOPED_TRACE(r.plugin);
    EXPECT_EQ(r.counts.mallocCalls, 0);
    EXPECT_EQ(r.counts.freeCalls, 0);
  }
}

}  // namespace
}  // namespace tarnwick::test
