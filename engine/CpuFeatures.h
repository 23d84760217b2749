#pragma once
// What the processor offers the code's second builds, asked once at load:
// the engine's eight-lane loops, the mixer's and the delay line's AVX2 and
// FMA3 paths all read these (x86_64 only: elsewhere there is one build).
//
// Inline variables with a dynamic initialiser: a unit that reads them while
// its own statics are initialised includes this header before defining them,
// which orders the two.

#if defined(__x86_64__)
namespace tarnwick::cpu {

inline const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

inline const bool kHasFma = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
}();

}  // namespace tarnwick::cpu
#endif
