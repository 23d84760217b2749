#pragma once
// Replaces the whole program's allocator with counting forwarders that can
// also fail one chosen allocation. Include in exactly one translation unit of
// a test program: it defines the global operator new/delete (every form) and,
// outside AddressSanitizer builds, the whole malloc family: malloc, calloc,
// realloc, reallocarray, free and the aligned and page-aligned forms.
//
// glibc lets an executable interpose malloc because the executable's symbols
// come first in lookup, for the program's own code, the statically linked
// PFFFT and the shared libraries alike. The forwarders call glibc's
// __libc_malloc family directly, so operator new is not seen a second time as
// a malloc call. Under AddressSanitizer the sanitizer owns malloc and it
// cannot be replaced: only operator new is hooked there (it forwards to the
// sanitizer's malloc), and kMallocHooked is false.
//
// Counting is armed only around the region being measured, and the counters
// are plain integers: nothing in a hook allocates. The tests that use this
// are single-threaded.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_HOOK_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_HOOK_MALLOC 0
#endif
#endif
#ifndef TARNWICK_HOOK_MALLOC
#define TARNWICK_HOOK_MALLOC 1
#endif

#if TARNWICK_HOOK_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);
}
#endif

namespace tarnwick::test::hooks {

inline constexpr bool kMallocHooked = TARNWICK_HOOK_MALLOC != 0;

struct State {
  bool armed = false;
  // Calls seen while armed.
  std::int64_t newCalls = 0;     // every operator new form
  std::int64_t deleteCalls = 0;  // every operator delete form, non-null pointers
  std::int64_t mallocCalls = 0;  // every malloc-family allocation (outside operator new)
  std::int64_t freeCalls = 0;    // free of non-null pointers
  // Successful allocations minus releases while armed.
  std::int64_t liveNew = 0;
  std::int64_t liveMalloc = 0;

  // Failure injection: the failNewAt-th operator new call, or the
  // failMallocAt-th malloc-family call, fails once.
  std::int64_t failNewAt = 0;
  std::int64_t failMallocAt = 0;
  bool injected = false;

  // Sizes of the malloc calls while armed, when recording (no allocation).
  bool recording = false;
  std::size_t recordedSizes[64] = {};
  std::int64_t recordedCount = 0;
};

inline State state;

// Arms counting with all counters cleared; injection settings are kept.
inline void arm() {
  state.newCalls = state.deleteCalls = state.mallocCalls = state.freeCalls = 0;
  state.liveNew = state.liveMalloc = 0;
  state.injected = false;
  state.recordedCount = 0;
  state.armed = true;
}

inline void disarm() { state.armed = false; }

inline void clearInjection() {
  state.failNewAt = 0;
  state.failMallocAt = 0;
}

// Counting region as a scope.
struct Armed {
  Armed() { arm(); }
  ~Armed() { disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

inline void* rawMalloc(std::size_t size) {
#if TARNWICK_HOOK_MALLOC
  return __libc_malloc(size);
#else
  return std::malloc(size);
#endif
}

inline void* rawAligned(std::size_t alignment, std::size_t size) {
#if TARNWICK_HOOK_MALLOC
  return __libc_memalign(alignment, size);
#else
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}

inline void rawFree(void* p) {
#if TARNWICK_HOOK_MALLOC
  __libc_free(p);
#else
  std::free(p);
#endif
}

inline void* hookedNew(std::size_t size, std::size_t alignment, bool nothrow) {
  if (state.armed) {
    ++state.newCalls;
    if (!state.injected && state.failNewAt != 0 && state.newCalls == state.failNewAt) {
      state.injected = true;
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
  }
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t) ? rawAligned(alignment, size) : rawMalloc(size);
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (state.armed) ++state.liveNew;
  return p;
}

inline void hookedDelete(void* p) {
  if (p == nullptr) return;
  if (state.armed) {
    ++state.deleteCalls;
    --state.liveNew;
  }
  rawFree(p);
}

// Bookkeeping of one malloc-family request; false when it is to fail.
inline bool admitMalloc(std::size_t size) {
  if (!state.armed) return true;
  ++state.mallocCalls;
  if (state.recording && state.recordedCount < 64)
    state.recordedSizes[state.recordedCount++] = size;
  if (!state.injected && state.failMallocAt != 0 && state.mallocCalls == state.failMallocAt) {
    state.injected = true;
    return false;
  }
  return true;
}

inline void* countLive(void* p) {
  if (p != nullptr && state.armed) ++state.liveMalloc;
  return p;
}

inline void countFree(void* p) {
  if (p != nullptr && state.armed) {
    ++state.freeCalls;
    --state.liveMalloc;
  }
}

}  // namespace tarnwick::test::hooks

// ---- The replaced functions -------------------------------------------------

void* operator new(std::size_t n) { return tarnwick::test::hooks::hookedNew(n, 0, false); }
void* operator new[](std::size_t n) { return tarnwick::test::hooks::hookedNew(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return tarnwick::test::hooks::hookedNew(n, 0, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return tarnwick::test::hooks::hookedNew(n, 0, true);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return tarnwick::test::hooks::hookedNew(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return tarnwick::test::hooks::hookedNew(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tarnwick::test::hooks::hookedNew(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tarnwick::test::hooks::hookedNew(n, static_cast<std::size_t>(a), true);
}

void operator delete(void* p) noexcept { tarnwick::test::hooks::hookedDelete(p); }
void operator delete[](void* p) noexcept { tarnwick::test::hooks::hookedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { tarnwick::test::hooks::hookedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { tarnwick::test::hooks::hookedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}
void operator delete(void* p, std::align_val_t) noexcept { tarnwick::test::hooks::hookedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  tarnwick::test::hooks::hookedDelete(p);
}

#if TARNWICK_HOOK_MALLOC
extern "C" {

void* malloc(std::size_t size) noexcept {
  namespace h = tarnwick::test::hooks;
  return h::admitMalloc(size) ? h::countLive(__libc_malloc(size)) : nullptr;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  namespace h = tarnwick::test::hooks;
  return h::admitMalloc(count * size) ? h::countLive(__libc_calloc(count, size)) : nullptr;
}

void* realloc(void* p, std::size_t size) noexcept {
  namespace h = tarnwick::test::hooks;
  if (!h::admitMalloc(size)) return nullptr;
  void* q = __libc_realloc(p, size);
  if (q != nullptr || size == 0) h::countFree(p);
  return h::countLive(q);
}

void* reallocarray(void* p, std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, count * size);
}

void free(void* p) noexcept {
  tarnwick::test::hooks::countFree(p);
  __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  namespace h = tarnwick::test::hooks;
  return h::admitMalloc(size) ? h::countLive(__libc_memalign(alignment, size)) : nullptr;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  namespace h = tarnwick::test::hooks;
  return h::admitMalloc(size) ? h::countLive(__libc_valloc(size)) : nullptr;
}

void* pvalloc(std::size_t size) noexcept {
  namespace h = tarnwick::test::hooks;
  return h::admitMalloc(size) ? h::countLive(__libc_pvalloc(size)) : nullptr;
}

}  // extern "C"
#endif
