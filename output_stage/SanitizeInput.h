#pragma once
// The one rule for a sample taken from the host's input buffer, applied
// wherever one is read (the mixer, the gate's scans, the pass-through while
// asleep): a sample that is not finite counts as 0, and a magnitude beyond
// kInputLimit is capped there. Every other sample passes bit for bit.
//
// The cap keeps every stage finite. The widest value the engine forms is a
// bin's power: the squared sum of at most half a frame of windowed samples,
// (640 x 1e12)^2, about 4e29, far below the float maximum of 3.4e38. The
// outputs stay below about 1e17 at the highest gains.

#include <cmath>

namespace tarnwick {

inline constexpr float kInputLimit = 1.0e12f;

inline float sanitizeInput(float x) {
  if (std::fabs(x) <= kInputLimit) return x;  // every clean sample
  if (!std::isfinite(x)) return 0.0f;
  return std::copysign(kInputLimit, x);
}

}  // namespace tarnwick
