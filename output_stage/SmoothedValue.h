#pragma once
// One-pole exponential smoother that lands exactly on its target.
//
// next() moves current towards target by one update; once a step can no
// longer change the stored value, or the distance drops below 1e-7, current
// snaps to target exactly, so a smoother never decays into denormals and
// stops producing new values once it has arrived.
//
// The controls' smoothers are single precision. The delay time is smoothed
// in double precision: in a float, a delay of a second in samples has too
// coarse a grain for the glide's last approach, which would then crawl one
// unit in the last place per sample and end in a jump of many samples.

#include <cmath>

namespace tarnwick {

template <typename T>
class BasicSmoothedValue {
 public:
  // Setup only: uses the maths library. Leaves target and current alone.
  void configure(T updatesPerSecond, T timeConstantMs) {
    rate_ = updatesPerSecond;
    timeMs_ = timeConstantMs;
    coefficient_ = std::exp(T(-1000) / (timeMs_ * rate_));
  }

  void setTarget(T value) { target_ = value; }
  void snapToTarget() { current_ = target_; }

  T next() {
    // At the target already: d is 0 (or -0), which the snap below turns into
    // the target; the same value without the fused multiply-add.
    if (current_ == target_) {
      current_ = target_;
      return current_;
    }
    const T d = current_ - target_;
    const T v = std::fma(d, coefficient_, target_);
    current_ = (v == current_ || std::fabs(d) < T(1e-7)) ? target_ : v;
    return current_;
  }

  // True when next() would return the target and change nothing.
  bool atTarget() const { return current_ == target_; }
  T target() const { return target_; }
  T current() const { return current_; }
  T rate() const { return rate_; }      // updates per second
  T timeMs() const { return timeMs_; }  // time constant
  // Per-update decay, exp(-1000 / (timeMs x rate)).
  T coefficient() const { return coefficient_; }

 private:
  T rate_ = 0;
  T timeMs_ = 0;
  T coefficient_ = 0;
  T target_ = 0;
  T current_ = 0;
};

using SmoothedValue = BasicSmoothedValue<float>;

}  // namespace tarnwick
