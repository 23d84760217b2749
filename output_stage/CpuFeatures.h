#pragma once
// What the processor offers the per-sample path's second builds, asked once
// at load (x86_64 only: elsewhere there is one build).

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
