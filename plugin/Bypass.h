#pragma once
// The plugin's own bypass, the `enabled` port (lv2:enabled): hosts that
// honour it switch the plugin off through it instead of copying the input
// to the outputs themselves.
//
// Switched off, the effect's output crossfades into the bypass signal, the
// input unprocessed at unity, as a host's own bypass gives it: the mono
// input on both outputs, a stereo pair each side to its own. Once the fade
// is over the effect does no work at all. Switched on again, the instance
// restarts the effect from silence (the engines, the delay line and the
// gate as activate leaves them) and it crossfades back; the shifted voice
// enters after its frame. A change before a fade ends turns it around where
// it is.
//
// The fade and a scratch block are value members: nothing allocates, and
// every member function is safe on the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "output_stage/Fade.h"

namespace tarnwick {

class Bypass {
 public:
  // Samples a fade moves through at most in one go: the size of the copy of
  // the input the crossfade mixes in.
  static constexpr std::size_t kBlock = 256;

  // Setup: a fade of 5 ms at this rate (a single sample below 200 Hz).
  void prepare(float sampleRate) {
    fade_.setDuration(sampleRate, kFadeSeconds);
    jumpToSetting();
  }
  // Activate: in the state the setting asks for, at once.
  void jumpToSetting() { fade_.jumpTo(enabled_); }

  void setEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  // The effect alone: nothing to mix.
  bool effectOnly() const { return enabled_ && fade_.full(); }
  // The input alone, and the effect idle.
  bool bypassed() const { return !enabled_ && fade_.silent(); }
  // The effect has stood still and must start again from silence before it
  // fades in.
  bool restartDue() const { return enabled_ && fade_.silent(); }
  // Samples until the fade under way reaches its end.
  std::uint64_t fadeRemaining() const { return enabled_ ? fade_.toFull() : fade_.toSilence(); }
  std::uint64_t fadeLength() const { return fade_.length(); }

  // The bypass signal of a crossfading block, at most kBlock samples a side,
  // as the audio ports write it here (the input as the mixer takes it).
  float* keptLeft() { return keptLeft_.data(); }
  float* keptRight() { return keptRight_.data(); }

  // Crossfades the effect's outputs for that block towards the kept bypass
  // signal, n <= fadeRemaining(), one fade step a sample.
  void mix(float* left, float* right, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const float g = enabled_ ? fade_.up() : fade_.down();
      const float h = 1.0f - g;
      left[i] = left[i] * g + keptLeft_[i] * h;
      right[i] = right[i] * g + keptRight_[i] * h;
    }
  }

 private:
  static constexpr float kFadeSeconds = 0.005f;

  Fade fade_;
  bool enabled_ = true;
  std::array<float, kBlock> keptLeft_{};
  std::array<float, kBlock> keptRight_{};
};

}  // namespace tarnwick
