#pragma once
// Flush-to-zero for the audio thread, as a scoped guard: the constructor
// saves the floating-point control state and sets flush-to-zero, the
// destructor puts back exactly what was saved, on every path out of run.
//
// 64-bit ARM: FPCR.FZ (bit 24). x86_64: MXCSR FTZ (bit 15) with DAZ (bit 6),
// since ARM's FZ also treats denormal inputs as zero.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tarnwick {

#if defined(__aarch64__)
inline std::uint64_t readFpControl() {
  std::uint64_t value;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
  return value;
}
inline void writeFpControl(std::uint64_t value) {
  __asm__ __volatile__("msr fpcr, %0" : : "r"(value));
}
inline constexpr std::uint64_t kFlushToZeroBits = std::uint64_t{1} << 24;
// Only FZ: round to nearest, no traps.
inline constexpr std::uint64_t kLoadFpControl = kFlushToZeroBits;
#elif defined(__x86_64__) || defined(__i386__)
inline std::uint64_t readFpControl() { return _mm_getcsr(); }
inline void writeFpControl(std::uint64_t value) { _mm_setcsr(static_cast<unsigned>(value)); }
inline constexpr std::uint64_t kFlushToZeroBits = 0x8040;  // FTZ | DAZ
// All exceptions masked, round to nearest, FTZ and DAZ.
inline constexpr std::uint64_t kLoadFpControl = 0x1F80 | kFlushToZeroBits;
#else
inline std::uint64_t readFpControl() { return 0; }
inline void writeFpControl(std::uint64_t) {}
inline constexpr std::uint64_t kFlushToZeroBits = 0;
inline constexpr std::uint64_t kLoadFpControl = 0;
#endif

class ScopedFlushToZero {
 public:
  ScopedFlushToZero() : saved_(readFpControl()) { writeFpControl(saved_ | kFlushToZeroBits); }
  ~ScopedFlushToZero() { writeFpControl(saved_); }
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

 private:
  std::uint64_t saved_;
};

}  // namespace tarnwick
