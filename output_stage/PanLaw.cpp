#include "output_stage/PanLaw.h"

#include <cmath>

namespace tarnwick {

namespace {
constexpr float kQuarterPi = 0.7853982f;
}

const PanGains& PanLaw::process(float p) {
  if (p != lastPan_) {
    lastPan_ = p;
    const float clamped = p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p);
    const float theta = (clamped + 1.0f) * kQuarterPi;
    ::sincosf(theta, &gains_.right, &gains_.left);
  }
  return gains_;
}

}  // namespace tarnwick
