// libFuzzer target: the fuzz input decoded into a hostile host session
// (tests/torture/HostileSession.h) through each plugin's LV2 descriptor,
// linked in with the sanitizers: sample rate, block sizes, control values
// and their timing, port connections and the audio all come from the bytes.
// Every invariant of the torture host is checked, not only crashes; so is
// every allocation or release during a descriptor call, counted through the
// sanitizer allocator's hooks, and every lock taken (tests/torture/
// LockCounting.h). A failure prints what broke and aborts,
// so that libFuzzer keeps the input.
//
//   make fuzz FUZZ_SECONDS=3600        a long run (the corpus grows in build-fuzz/)
//   build-fuzz/tests/fuzz/plugin_fuzzer FILE   replays one input

#include <lv2/core/lv2.h>
#include <sanitizer/allocator_interface.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/ByteChoices.h"
#include "tests/fuzz/FuzzSession.h"
#include "tests/torture/LockCounting.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

// About four seconds of audio at 48 kHz: long enough for a sleep and a
// wake, short enough for a few inputs a second under the sanitizers.
constexpr std::uint64_t kMaxSamples = 200000;

bool gArmed = false;
std::int64_t gAllocations = 0;

void onMalloc(const volatile void*, std::size_t) {
  if (gArmed) ++gAllocations;
}
void onFree(const volatile void* p) {
  if (gArmed && p != nullptr) ++gAllocations;
}

class AllocationProbe : public tarnwick::test::CallProbe {
 public:
  void begin() override {
    gAllocations = 0;
    gArmed = true;
    tarnwick::test::locks::arm();
  }
  const char* end() override {
    gArmed = false;
    if (tarnwick::test::locks::disarm() != 0) return "a lock was taken during a call";
    return gAllocations != 0 ? "an allocation or release during a call" : nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return 0;
}

// Each input drives Tarnwick and then Tarnwick Stereo, decoded the same way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::uint32_t inputs = 1; inputs <= 2; ++inputs) {
    tarnwick::test::ByteChoices choices(data, size);
    AllocationProbe probe;
    const tarnwick::test::FuzzOutcome outcome = tarnwick::test::runFuzzSession(
        lv2_descriptor(inputs - 1), choices, &probe, kMaxSamples, inputs);
    if (outcome.failure != nullptr) {
      std::fprintf(
          stderr,
          "plugin_fuzzer: %s (%s, %.0f Hz, call %" PRIu64 ", sample %" PRIu64 ", value %g)\n",
          outcome.failure, inputs == 1 ? "Tarnwick" : "Tarnwick Stereo", outcome.rate,
          outcome.detail.call, outcome.detail.sample, static_cast<double>(outcome.detail.value));
      std::abort();
    }
  }
  return 0;
}
