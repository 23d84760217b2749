// Everything is allocated when an instance is created: activation, resets,
// processing, engine switches, control changes and the silence gate's sleep
// and wake allocate nothing. Counted with the program's allocator replaced.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/AllocationHooks.h"
#include "tests/support/CoreFixtures.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

namespace h = hooks;

void expectNoAllocation(const char* where) {
  EXPECT_EQ(h::state.newCalls, 0) << where;
  EXPECT_EQ(h::state.deleteCalls, 0) << where;
  if constexpr (h::kMallocHooked) {
    EXPECT_EQ(h::state.mallocCalls, 0) << where;
    EXPECT_EQ(h::state.freeCalls, 0) << where;
  }
}

TEST(AllocationHooks, SeeEveryKindOfAllocation) {
  // The measurement is only as good as the hooks: show they count.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  {
    const h::Armed armed;
    std::vector<float> v(100);
    auto* over = new (std::align_val_t{64}) float[16];
    ::operator delete[](over, std::align_val_t{64});
    release(allocate(40));
  }
  EXPECT_EQ(h::state.newCalls, 2);
  EXPECT_EQ(h::state.deleteCalls, 2);  // the vector died inside the armed scope
  if constexpr (h::kMallocHooked) {
    EXPECT_EQ(h::state.mallocCalls, 1);
    EXPECT_EQ(h::state.freeCalls, 1);
  }
}

TEST(CoreAllocation, ActivateRunAndSwitchesAllocateNothing) {
  const PluginPtr plugin = makePlugin(48000.0);
  ASSERT_NE(plugin, nullptr);
  PitchDelayPlugin& p = *plugin;
  Controls controls;
  for (std::uint32_t port = kPortFirstControl; port < kPortCount; ++port) {
    p.connectPort(port, controls.at(port));
  }
  constexpr std::size_t kMaxBlock = 4096;
  const std::vector<float> loud = seededNoise(kMaxBlock, 31u);
  const std::vector<float> quiet(kMaxBlock, 0.0f);
  std::vector<float> shared(kMaxBlock), left(kMaxBlock), right(kMaxBlock);
  // Varied host block sizes, none of them a multiple of the engine block.
  const std::uint32_t sizes[] = {1, 7, 64, 333, 1000, 4096, 129, 2};
  bool sawSlot[2] = {false, false};
  bool slept = false;
  bool wokeAfterSleep = false;

  {
    const h::Armed armed;
    p.activate();
    expectNoAllocation("activate");
    for (int block = 0; block < 400; ++block) {
      const std::uint32_t n = sizes[block % 8];
      // Controls move between blocks: pitch and pan sweep, the economy
      // engine is toggled every ~90 blocks (long enough for each switch to
      // finish), delay, dry and wet step, and some values are out of range
      // or not numbers.
      controls.pitch = static_cast<float>(block % 25) - 12.0f;
      controls.panPercent = block % 13 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                            : static_cast<float>(block % 41) * 5.0f - 100.0f;
      controls.economy = (block / 90) % 2 == 1 ? 1.0f : 0.0f;
      controls.delayMs = static_cast<float>((block / 30) % 4) * 400.0f;  // 0 ... 1200
      controls.dryDb = block % 50 < 25 ? -6.0f : -80.0f;
      controls.wetDb = block % 7 == 0 ? 20.0f : 0.0f;
      // Blocks 200 ... 299 are silent so the gate falls asleep; after that
      // the input alternates between its own buffer and one shared with the
      // left output.
      const bool silent = block >= 200 && block < 300;
      const float* in = silent ? quiet.data() : loud.data();
      float* outLeft = left.data();
      if (block > 300 && block % 2 == 0) {
        for (std::uint32_t i = 0; i < n; ++i) shared[i] = loud[i];
        in = outLeft = shared.data();
      }
      p.connectPort(kPortInput, const_cast<float*>(in));
      p.connectPort(kPortOutputLeft, outLeft);
      p.connectPort(kPortOutputRight, right.data());
      const bool wasAsleep = p.silenceGate().sleeping();
      p.run(n);
      sawSlot[p.mixer().activeSlot()] = true;
      slept = slept || p.silenceGate().sleeping();
      wokeAfterSleep = wokeAfterSleep || (wasAsleep && !p.silenceGate().sleeping());
    }
    p.run(0);  // an empty block is legal too
  }
  expectNoAllocation("run");
  EXPECT_TRUE(sawSlot[0] && sawSlot[1]) << "the economy engine never took over";
  EXPECT_TRUE(slept) << "the silence gate never slept";
  EXPECT_TRUE(wokeAfterSleep) << "the silence gate never woke";
}

TEST(CoreAllocation, MixerResetsSettersAndProcessingAllocateNothing) {
  const std::unique_ptr<Mixer> mixer = makeMixer(44100.0f);
  Mixer& m = *mixer;
  const std::vector<float> x = seededNoise(3000, 32u);
  std::vector<float> left(x.size()), right(x.size());
  std::uint64_t switches = 0;
  {
    const h::Armed armed;
    for (int round = 0; round < 4; ++round) {
      // Each round resets the slot the previous round ended on, then the
      // mixer switches to the other one.
      m.setPitch(round % 2 == 0 ? 7.0f : -12.0f);
      m.setPan(round % 2 == 0 ? -0.6f : 0.6f);
      m.setDelaySamples(std::round(44100.0f * static_cast<float>(round) * 300.0f * 0.001f));
      m.reset();
      const std::uint64_t before = m.activeSlot();
      m.requestSlot(before == 0 ? 1 : 0);
      processBlocks(m, x.data(), left.data(), right.data(), x.size(), 100);
      if (m.activeSlot() != before) ++switches;
      m.requestSlot(m.activeSlot());
      m.catchUpAfterSleep(100000);  // more than the delay line holds
    }
  }
  expectNoAllocation("the mixer's reset, setters and process");
  EXPECT_EQ(switches, 4u);
}

}  // namespace
}  // namespace tarnwick::test
