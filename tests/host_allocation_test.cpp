// A counting host: this program replaces the allocator (the malloc family
// and every form of operator new and delete), so that the built plugin,
// loaded with dlopen, allocates through it. The real-time calls (activate,
// connect_port and run) must not allocate or free anything over a long,
// seeded, randomised session: block sizes from 0 to 4096, control changes
// with out-of-range, infinite and NaN values, economy switches, silences long
// enough for the gate to sleep and wake, aliased and missing buffers.
//
// Under AddressSanitizer the sanitizer owns malloc; only operator new and
// delete are replaced there.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "plugin/ParameterTable.h"
#include "plugin/PitchDelayPlugin.h"
#include "tests/support/Lv2Plugin.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TARNWICK_ASAN)
#define TARNWICK_COUNT_MALLOC 1
#endif

#ifdef TARNWICK_COUNT_MALLOC
// glibc's allocator under its own names: what the replacements forward to.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}
// NOLINTEND(bugprone-reserved-identifier)
#endif

namespace {

// Storage for operator new, not counted as the malloc family.
void* rawAllocate(std::size_t size, std::size_t alignment) {
#ifdef TARNWICK_COUNT_MALLOC
  return __libc_memalign(alignment, size);
#else
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}
void rawFree(void* p) {
#ifdef TARNWICK_COUNT_MALLOC
  __libc_free(p);
#else
  std::free(p);
#endif
}

struct AllocationCounts {
  std::size_t mallocFamily = 0;  // malloc, calloc, realloc, aligned forms
  std::size_t frees = 0;
  std::size_t news = 0;
  std::size_t deletes = 0;
};

// Single-threaded test: plain globals, touched only while counting is on.
bool gCounting = false;
AllocationCounts gCounts;

#ifdef TARNWICK_COUNT_MALLOC
void countMalloc() {
  if (gCounting) ++gCounts.mallocFamily;
}
void countFree(void* p) {
  if (gCounting && p != nullptr) ++gCounts.frees;
}
#endif

void* allocateForNew(std::size_t size,
                     std::align_val_t alignment = std::align_val_t{alignof(std::max_align_t)}) {
  if (gCounting) ++gCounts.news;
  const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  void* p = rawAllocate(size == 0 ? 1 : size, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void releaseForDelete(void* p) {
  if (gCounting && p != nullptr) ++gCounts.deletes;
  rawFree(p);
}

}  // namespace

#ifdef TARNWICK_COUNT_MALLOC
extern "C" {

void* malloc(std::size_t size) {
  countMalloc();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countMalloc();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  countMalloc();
  return __libc_realloc(p, size);
}
void* reallocarray(void* p, std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, count * size);
}
void free(void* p) {
  countFree(p);
  __libc_free(p);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  countMalloc();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countMalloc();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countMalloc();
  return __libc_memalign(alignment, size);
}
void* valloc(std::size_t size) {
  countMalloc();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  countMalloc();
  return __libc_pvalloc(size);
}
}  // extern "C"
#endif  // TARNWICK_COUNT_MALLOC

void* operator new(std::size_t size) { return allocateForNew(size); }
void* operator new[](std::size_t size) { return allocateForNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocateForNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocateForNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateForNew(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateForNew(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocateForNew(size, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocateForNew(size, a);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { releaseForDelete(p); }
void operator delete[](void* p) noexcept { releaseForDelete(p); }
void operator delete(void* p, std::size_t) noexcept { releaseForDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { releaseForDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { releaseForDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { releaseForDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseForDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseForDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseForDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseForDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  releaseForDelete(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  releaseForDelete(p);
}

namespace tarnwick::test {
namespace {

// Counts everything allocated while it lives.
class CountingScope {
 public:
  CountingScope() {
    gCounts = AllocationCounts{};
    gCounting = true;
  }
  ~CountingScope() { gCounting = false; }
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;
  CountingScope(CountingScope&&) = delete;
  CountingScope& operator=(CountingScope&&) = delete;
};

// The counting host sees the plugin's own allocations: instantiation, which
// builds the engines and the delay line, goes through the replaced
// allocator.
TEST(CountingHost, SeesThePluginAllocateWhileInstantiating) {
  const LV2_Descriptor* descriptor = loadDescriptor();
  AllocationCounts counts;
  {
    CountingScope scope;
    LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, TARNWICK_BUNDLE_DIR, nullptr);
    descriptor->cleanup(handle);
    counts = gCounts;
  }
  EXPECT_GT(counts.news, 0u);
  EXPECT_EQ(counts.news, counts.deletes);
#ifdef TARNWICK_COUNT_MALLOC
  // The transform buffers come from the C allocator.
  EXPECT_GT(counts.mallocFamily, 0u);
  EXPECT_EQ(counts.mallocFamily, counts.frees);
#endif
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

void connectControls(const LV2_Descriptor* d, LV2_Handle h,
                     std::array<float, kParameterCount>& values) {
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    d->connect_port(h, static_cast<std::uint32_t>(kPortFirstControl + row), &values[row]);
  }
}

// One block of the session: every host call here is in the counted window.
void hostBlock(Session& s, const LV2_Descriptor* d, LV2_Handle h, const PitchDelayPlugin& view) {
  const std::uint32_t n =
      s.chance(0.05) ? 0 : std::uniform_int_distribution<std::uint32_t>(1, kMaxBlock)(s.random);

  if (s.chance(0.3)) {
    const auto row = std::uniform_int_distribution<std::size_t>(0, kParameterCount - 1)(s.random);
    (*s.controls)[row] = s.controlValue(row);
  }
  if (s.chance(0.08)) (*s.controls)[5] = (*s.controls)[5] > 0.5f ? 0.0f : 1.0f;  // economy
  if (s.chance(0.03)) {
    // The host moves its control storage.
    auto& other = s.controls == &s.controlsA ? s.controlsB : s.controlsA;
    other = *s.controls;
    s.controls = &other;
    connectControls(d, h, *s.controls);
  }
  if (s.chance(0.02)) {
    d->activate(h);
    ++s.activates;
  }

  s.fillInput(n);
  const bool alias = s.chance(0.3);
  float* input = s.in.data();
  if (alias) {
    std::copy(s.in.begin(), s.in.begin() + n, s.left.begin());
    input = s.left.data();
    ++s.aliased;
  }
  d->connect_port(h, 0, input);
  d->connect_port(h, 1, s.left.data());
  d->connect_port(h, 2, s.right.data());
  if (s.chance(0.02)) {
    d->connect_port(h, std::uniform_int_distribution<std::uint32_t>(0, 2)(s.random), nullptr);
    ++s.noOps;
  }

  const bool wasSleeping = view.silenceGate.sleeping;
  const std::uint64_t slot = view.activeSlot;
  d->run(h, n);
  s.sleeps += !wasSleeping && view.silenceGate.sleeping;
  s.wakes += wasSleeping && !view.silenceGate.sleeping;
  s.switches += slot != view.activeSlot;
}

struct SessionResult {
  AllocationCounts counts;
  std::size_t sleeps = 0, wakes = 0, switches = 0, noOps = 0, aliased = 0, activates = 0;
};

// Under emulation (the aarch64 run sets TARNWICK_EMULATED) a third of the
// session, which still sleeps, wakes and switches several times.
bool emulated() {
  const char* flag = std::getenv("TARNWICK_EMULATED");
  return flag != nullptr && *flag != '\0' && *flag != '0';
}

// About 40 s of audio per rate (900 blocks of 2 kSamples on average).
const std::vector<SessionResult>& sessions() {
  static const std::vector<SessionResult> results = [] {
    const int blockCount = emulated() ? 300 : 900;
    std::vector<SessionResult> all;
    const LV2_Descriptor* d = loadDescriptor();
    for (double rate : {48000.0, 44100.0}) {
      Session s(rate, rate == 48000.0 ? 1234u : 5678u);
      LV2_Handle h = d->instantiate(d, rate, TARNWICK_BUNDLE_DIR, nullptr);
      // The instance's own view of its gate and engine slot, only to report
      // what the session covered: same class, same build.
      const auto& view = *static_cast<const PitchDelayPlugin*>(h);
      SessionResult r;
      {
        CountingScope scope;
        connectControls(d, h, *s.controls);
        d->activate(h);
        for (int block = 0; block < blockCount; ++block) hostBlock(s, d, h, view);
        r.counts = gCounts;
      }
      d->cleanup(h);
      r.sleeps = s.sleeps;
      r.wakes = s.wakes;
      r.switches = s.switches;
      r.noOps = s.noOps;
      r.aliased = s.aliased;
      r.activates = s.activates;
      all.push_back(r);
    }
    return all;
  }();
  return results;
}

TEST(CountingHost, SessionCoversSleepWakeSwitchesAliasingAndNoOps) {
  for (const SessionResult& r : sessions()) {
    std::printf(
        "session: %zu sleeps, %zu wakes, %zu engine switches, %zu no-op runs, %zu aliased blocks, "
        "%zu activates\n",
        r.sleeps, r.wakes, r.switches, r.noOps, r.aliased, r.activates);
    EXPECT_GE(r.sleeps, 2u);
    EXPECT_GE(r.wakes, 2u);
    EXPECT_GE(r.switches, 10u);
    EXPECT_GE(r.noOps, 2u);
    EXPECT_GE(r.aliased, 50u);
    EXPECT_GE(r.activates, 2u);
  }
}

TEST(CountingHost, RealTimeCallsUseNoOperatorNew) {
  for (const SessionResult& r : sessions()) {
    EXPECT_EQ(r.counts.news, 0u);
    EXPECT_EQ(r.counts.deletes, 0u);
  }
}

TEST(CountingHost, RealTimeCallsUseNoMallocFamily) {
#ifndef TARNWICK_COUNT_MALLOC
  GTEST_SKIP() << "the malloc family belongs to AddressSanitizer in this build; operator new is "
                  "still counted";
#else
  for (const SessionResult& r : sessions()) {
    EXPECT_EQ(r.counts.mallocFamily, 0u);
    EXPECT_EQ(r.counts.frees, 0u);
  }
#endif
}

}  // namespace
}  // namespace tarnwick::test
