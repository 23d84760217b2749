#pragma once
// One-pole exponential smoother that lands exactly on its target.
//
// next() moves current towards target by one update; once a step can no
// longer change the stored value, or the distance drops below 1e-7, current
// snaps to target exactly, so a smoother never decays into denormals and
// stops producing new values once it has arrived.

#include <cmath>

namespace tarnwick {

struct SmoothedValue {
  float rate = 0.0f;         // updates per second
  float timeMs = 0.0f;       // time constant
  float coefficient = 0.0f;  // per-update decay, exp(-1000 / (timeMs x rate))
  float target = 0.0f;
  float current = 0.0f;

  // Setup only: uses the maths library. Leaves target and current alone.
  void configure(float updatesPerSecond, float timeConstantMs) {
    rate = updatesPerSecond;
    timeMs = timeConstantMs;
    coefficient = std::exp(-1000.0f / (timeMs * rate));
  }

  void snapToTarget() { current = target; }

  float next() {
    const float d = current - target;
    const float v = std::fma(d, coefficient, target);
    current = (v == current || std::fabs(d) < 1e-7f) ? target : v;
    return current;
  }
};

}  // namespace tarnwick
