#pragma once
// A gain that moves between 0 and 1 over a fixed number of samples along an
// S-curve, 3t^2 - 2t^3. The curve leaves and reaches each end with zero
// slope, so the signal it scales gains no corner, and the splash a fade
// spreads above the signal falls off much faster than a straight ramp's.
// Moving back before the end retraces the same curve from where it is.
//
// Plain arithmetic, no tables: safe on the audio thread, and the same bits
// on every processor.

#include <cstdint>

namespace tarnwick {

class Fade {
 public:
  // samples >= 1; the gain is left at the end it was nearest.
  void setLength(std::uint64_t samples) {
    const bool high = position_ * 2 >= length_;
    length_ = samples < 1 ? 1 : samples;
    reciprocal_ = 1.0f / static_cast<float>(length_);
    position_ = high ? length_ : 0;
  }
  // A length of `seconds` at this rate, rounded to whole samples, at least one.
  void setDuration(float sampleRate, float seconds) {
    const float samples = sampleRate * seconds;
    setLength(samples < 1.0f ? 1 : static_cast<std::uint64_t>(samples + 0.5f));
  }
  // At an end, without a fade.
  void jumpTo(bool full) { position_ = full ? length_ : 0; }

  // One sample towards full gain or towards silence; returns that sample's gain.
  float up() {
    if (position_ < length_) ++position_;
    return gain();
  }
  float down() {
    if (position_ > 0) --position_;
    return gain();
  }

  float gain() const {
    if (position_ >= length_) return 1.0f;
    const float t = static_cast<float>(position_) * reciprocal_;
    return t * t * (3.0f - 2.0f * t);
  }
  bool full() const { return position_ >= length_; }
  bool silent() const { return position_ == 0; }
  // Samples of up() to full gain, of down() to silence.
  std::uint64_t toFull() const { return length_ - position_; }
  std::uint64_t toSilence() const { return position_; }
  std::uint64_t length() const { return length_; }

 private:
  std::uint64_t length_ = 1;
  std::uint64_t position_ = 1;
  float reciprocal_ = 1.0f;
};

}  // namespace tarnwick
