#pragma once
// The gentle limiter inside the feedback loop. Repeats that add up in phase
// (no shift, each repeat through the engine again, high feedback) would grow
// without end; this keeps every sample the loop carries below a fixed
// ceiling. Below its threshold a sample passes exactly as it is; above, a
// soft knee with the slope of 1 at the threshold bends it towards the
// ceiling, which it never reaches.
//
// The ceiling is 0 dBFS: the loop then never holds more than a full-scale
// signal, and with the input's own voice on top the shifted voice stays
// within +6 dBFS.

#include <cmath>
#include <cstddef>

namespace tarnwick {

inline constexpr float kLoopThreshold = 0.5f;  // -6 dBFS
inline constexpr float kLoopCeiling = 1.0f;    // 0 dBFS

// The knee above the threshold: T + K x over / (over + K), K = C - T.
inline float loopKnee(float u) {
  if (std::isnan(u)) return 0.0f;
  constexpr float kKnee = kLoopCeiling - kLoopThreshold;
  const float over = std::fabs(u) - kLoopThreshold;
  // Beyond 1e30 the quotient would be inf / inf; it is 1 to a float there.
  const float bent = over < 1e30f ? kLoopThreshold + kKnee * (over / (over + kKnee)) : kLoopCeiling;
  return std::copysign(bent, u);
}

// One sample fed back: exactly u below the threshold.
inline float limitLoop(float u) { return std::fabs(u) <= kLoopThreshold ? u : loopKnee(u); }

// A run of n samples of the delayed voice y fed back at gain g: fed[k] =
// limitLoop(g x y[k]), the products in a loop of their own that vectorises,
// the knee only where a product is above the threshold. The check gathers
// in an int, lane by lane: a bool would keep the loop scalar.
inline void limitLoopRun(const float* y, float g, float* fed, std::size_t n) {
  int over = 0;
  for (std::size_t k = 0; k < n; ++k) {
    fed[k] = g * y[k];
    over |= !(std::fabs(fed[k]) <= kLoopThreshold);
  }
  if (over == 0) return;
  for (std::size_t k = 0; k < n; ++k) fed[k] = limitLoop(fed[k]);
}

}  // namespace tarnwick
