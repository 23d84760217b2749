/*
 * Computes both pan gains with one sincosf call when process() misses its cache.
 */
#include "output_stage/PanLaw.h"

#include <cmath>

namespace tarnwick {

namespace {
constexpr float kQuarterPi = 0.7853982f;
}

void PanLaw::recompute(float p) {
  // Stored unclamped, since process() compares the raw p: a held 1.5 still hits.
  lastPan_ = p;
  const float clamped = p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p);
  const float theta = (clamped + 1.0f) * kQuarterPi;
  ::sincosf(theta, &panGainRight_, &panGainLeft_);
}

}  // namespace tarnwick
