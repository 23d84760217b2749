#pragma once
// The delay time's glide: a one-pole exponential approach to the target, in
// double precision, that lands exactly on it (as BasicSmoothedValue does),
// with the speed of the read head kept within an octave either way.
//
// The read head moves at 1 - (change of the delay) samples a sample. An
// exponential step of more than +0.5 would take it below half speed, and a
// step of more than -1 above twice; a large jump of the delay would run it
// backwards and sweep the voice through 0 Hz. A step beyond either bound
// is held at it, so a large change bends the voice by at most an octave
// until the exponential approach is gentler than that; a change whose steps
// stay within the bounds glides exactly as an unbounded smoother would.
//
// A quick move approaches with a 5 ms time constant instead, within the
// same bounds: for the latency taken off at a new pitch, moved where the
// new voice reaches the read, over the engine's own change of pitch.

#include <cmath>

namespace tarnwick {

class DelayGlide {
 public:
  // Largest step of the delay a sample, lengthening and shortening: the
  // read head at half and at twice its speed.
  static constexpr double kLongestStep = 0.5;
  static constexpr double kShortestStep = -1.0;
  static constexpr double kQuickMs = 5.0;

  // Setup only: uses the maths library. Leaves target and current alone.
  void configure(double updatesPerSecond, double timeConstantMs) {
    rate_ = updatesPerSecond;
    timeMs_ = timeConstantMs;
    coefficient_ = std::exp(-1000.0 / (timeMs_ * rate_));
    quickCoefficient_ = std::exp(-1000.0 / (kQuickMs * rate_));
  }

  void setTarget(double value) {
    if (value != target_) quick_ = false;
    target_ = value;
  }
  // A new target reached quickly, unless a glide is under way: that one
  // keeps its pace.
  void setTargetQuickly(double value) {
    if (value == target_) return;
    quick_ = quick_ || current_ == target_;
    target_ = value;
  }
  void snapToTarget() { current_ = target_; }

  double next() {
    if (current_ == target_) {
      current_ = target_;
      return current_;
    }
    const double d = current_ - target_;
    const double v = std::fma(d, quick_ ? quickCoefficient_ : coefficient_, target_);
    const double step = v - current_;
    if (step > kLongestStep) {
      current_ += kLongestStep;
    } else if (step < kShortestStep) {
      current_ += kShortestStep;
    } else {
      current_ = (v == current_ || std::fabs(d) < 1e-7) ? target_ : v;
    }
    return current_;
  }

  // True when next() would return the target and change nothing.
  bool atTarget() const { return current_ == target_; }
  double target() const { return target_; }
  double current() const { return current_; }
  double rate() const { return rate_; }      // updates per second
  double timeMs() const { return timeMs_; }  // time constant
  // Per-update decay, exp(-1000 / (timeMs x rate)).
  double coefficient() const { return coefficient_; }

 private:
  double rate_ = 0;
  double timeMs_ = 0;
  double coefficient_ = 0;
  double quickCoefficient_ = 0;
  double target_ = 0;
  double current_ = 0;
  bool quick_ = false;
};

}  // namespace tarnwick
