// Allocation failure while an instance is built: for every allocation the
// construction makes, failing that one (and only that one) makes create()
// return null with everything it had allocated released again. Every one of
// them is a malloc-family call: the instance and its engines come from
// malloc, their buffers from aligned_alloc, and PFFFT's plans (setup records
// and twiddle tables) and transform buffers from its own malloc calls. The
// global operator new, which belongs to the host, is never called.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/RealFft.h"
#include "pffft.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/CoreFixtures.h"

namespace tarnwick::test {
namespace {

namespace h = hooks;

std::vector<std::size_t> recordedSizes() {
  return std::vector<std::size_t>(h::state.recordedSizes,
                                  h::state.recordedSizes + h::state.recordedCount);
}

// What pffft_new_setup allocates for one plan, learned from the library.
struct PlanShape {
  std::size_t recordSize = 0;
  std::int64_t mallocCount = 0;
};

PlanShape learnPlanShape(int size) {
  h::state.recording = true;
  h::arm();
  PFFFT_Setup* setup = pffft_new_setup(size, PFFFT_REAL);
  h::disarm();
  h::state.recording = false;
  PlanShape shape;
  shape.mallocCount = h::state.recordedCount;
  if (h::state.recordedCount > 0) shape.recordSize = h::state.recordedSizes[0];
  if (setup != nullptr) pffft_destroy_setup(setup);
  return shape;
}

TEST(PlanAllocations, PlansAreRecognisableAndSizeZeroNeverPlans) {
  if constexpr (!h::kMallocHooked) {
    GTEST_SKIP() << "malloc cannot be replaced under AddressSanitizer";
  }
  const PlanShape plan1280 = learnPlanShape(1280);
  const PlanShape plan1024 = learnPlanShape(1024);
  EXPECT_EQ(plan1280.mallocCount, 2);
  EXPECT_EQ(plan1024.mallocCount, 2);
  EXPECT_EQ(plan1280.recordSize, plan1024.recordSize);

  for (std::size_t n : {std::size_t{1280}, std::size_t{1024}, std::size_t{0}}) {
    h::state.recording = true;
    std::vector<std::size_t> sizes;
    {
      const h::Armed armed;
      RealFft fft;
      ASSERT_TRUE(fft.allocate(n));
      sizes = recordedSizes();  // before the destructor's frees
    }
    h::state.recording = false;
    if (n == 0) {
      // Only the three (empty) buffers: pffft_new_setup is never reached.
      ASSERT_EQ(sizes.size(), 3u);
    } else {
      // The plan first, then the three buffers of N floats each.
      ASSERT_EQ(sizes.size(), 5u) << n;
      EXPECT_EQ(sizes[0], plan1280.recordSize) << n;
    }
    for (std::size_t k = sizes.size() - 3; k < sizes.size(); ++k) {
      EXPECT_GE(sizes[k], n * sizeof(float)) << n;
      EXPECT_NE(sizes[k], plan1280.recordSize) << n << ": a buffer looks like a plan";
    }
  }
}

// Runs create() with allocation number k failing, for k = 1, 2, ... until
// construction succeeds; returns the number of allocations that were failed.
// failAt points at the injection setting to drive (operator new or malloc).
std::int64_t failEachAllocationInTurn(std::int64_t h::State::*failAt) {
  std::int64_t k = 1;
  for (; k < 10000; ++k) {
    h::state.*failAt = k;
    h::arm();
    PitchDelayPlugin* plugin = PitchDelayPlugin::create(48000.0);
    h::disarm();
    if (plugin != nullptr) {
      EXPECT_FALSE(h::state.injected)
          << "allocation " << k << " failed and create() still succeeded";
      delete plugin;
      break;
    }
    EXPECT_TRUE(h::state.injected) << "create() failed at " << k << " without an injected failure";
    // Everything allocated during the failed attempt has been released.
    EXPECT_EQ(h::state.liveNew, 0) << "operator new leak after failing allocation " << k;
    if constexpr (h::kMallocHooked) {
      EXPECT_EQ(h::state.liveMalloc, 0) << "malloc leak after failing allocation " << k;
    }
  }
  h::clearInjection();
  return k - 1;
}

TEST(ConstructionFailure, NeverCallsTheGlobalOperatorNew) {
  // Failing the first operator new would make create() return null if the
  // construction used it; it must succeed without ever asking.
  h::state.failNewAt = 1;
  h::arm();
  PitchDelayPlugin* plugin = PitchDelayPlugin::create(48000.0);
  h::disarm();
  h::clearInjection();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(h::state.newCalls, 0);
  if constexpr (h::kMallocHooked) {
    // The instance, its engines, their buffers and plans, the delay buffer.
    EXPECT_GT(h::state.mallocCalls, 5);
  }
  h::arm();
  delete plugin;
  h::disarm();
  EXPECT_EQ(h::state.deleteCalls, 0);
  if constexpr (h::kMallocHooked) {
    EXPECT_GT(h::state.freeCalls, 5);
  }
}

TEST(ConstructionFailure, EveryMallocFailureGivesNullAndNoLeak) {
  if constexpr (!h::kMallocHooked) {
    GTEST_SKIP() << "malloc cannot be replaced under AddressSanitizer";
  }
  const PlanShape plan = learnPlanShape(1280);
  ASSERT_EQ(plan.mallocCount, 2);

  const std::int64_t failed = failEachAllocationInTurn(&h::State::failMallocAt);
  // The instance and the three engines, three buffers for each of the six
  // transforms (two per engine) and two mallocs for each of the six plans,
  // then the engines' aligned scratch and state, a dozen and more per engine,
  // and the delay buffer.
  EXPECT_GT(failed, 4 + 18 + 6 * plan.mallocCount + 36 + 1);
  std::printf("construction makes %lld mallocs; each failure was handled\n",
              static_cast<long long>(failed));
}

}  // namespace
}  // namespace tarnwick::test
