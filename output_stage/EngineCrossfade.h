#pragma once
// The crossfade of an engine switch: the engine's output is faded out, the
// engines are exchanged at a hop boundary once it is silent, and the new
// engine is held silent while its output builds up, then faded in. Each
// fade lasts 1/99.99999 s, about 10 ms.
//
// The slots are those of the mixer's engines: full (0), economy (1) and
// detail (2); a switch between any two goes the same way.

#include <cstdint>

#include "engine/EngineConstants.h"

namespace tarnwick {

class EngineCrossfade {
 public:
  // Setup: the per-sample step for this rate.
  void prepare(float sampleRate);
  // The requested engine in use at once, at full gain, nothing held.
  void reset();

  // Asks for an engine; a slot beyond the last asks for the full engine.
  void request(std::uint64_t slot) { requestedSlot_ = slot < kEngineSlotCount ? slot : kFullSlot; }

  // One sample: the gain falls while another engine is asked for, else
  // waits out the hold, else rises; returns the gain for this sample.
  float process() {
    if (requestedSlot_ != activeSlot_) {
      const float lowered = crossfadeGain_ - crossfadeStep_;
      crossfadeGain_ = lowered > 0.0f ? lowered : 0.0f;
    } else if (crossfadeHold_ > 0) {
      --crossfadeHold_;
    } else {
      const float raised = crossfadeGain_ + crossfadeStep_;
      crossfadeGain_ = raised < 1.0f ? raised : 1.0f;
    }
    return crossfadeGain_;
  }

  // True when process() returns 1 and changes nothing: the engine asked for
  // is in use, nothing is held and the gain is full.
  bool steady() const {
    return requestedSlot_ == activeSlot_ && crossfadeHold_ == 0 && crossfadeGain_ == 1.0f;
  }
  // At a hop boundary: true when the engines are to be exchanged now.
  bool switchDue() const { return requestedSlot_ != activeSlot_ && crossfadeGain_ == 0.0f; }
  // The requested engine takes over; its output stays silent for
  // holdSamples before it fades in.
  void completeSwitch(std::uint64_t holdSamples) {
    activeSlot_ = requestedSlot_;
    crossfadeHold_ = holdSamples;
  }

  std::uint64_t activeSlot() const { return activeSlot_; }
  std::uint64_t requestedSlot() const { return requestedSlot_; }
  float gain() const { return crossfadeGain_; }
  float step() const { return crossfadeStep_; }
  std::uint64_t hold() const { return crossfadeHold_; }

 private:
  float crossfadeGain_ = 1.0f;
  float crossfadeStep_ = 99.99999f / 48000.0f;
  std::uint64_t crossfadeHold_ = 0;
  std::uint64_t requestedSlot_ = 0;
  std::uint64_t activeSlot_ = 0;
};

}  // namespace tarnwick
