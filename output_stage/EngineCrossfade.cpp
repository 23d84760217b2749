#include "output_stage/EngineCrossfade.h"

namespace tarnwick {

void EngineCrossfade::prepare(float sampleRate) {
  // Below 100 Hz a fade is a single sample.
  crossfadeStep_ = sampleRate > 99.99999f ? 99.99999f / sampleRate : 1.0f;
}

void EngineCrossfade::reset() {
  activeSlot_ = requestedSlot_;
  crossfadeGain_ = 1.0f;
  crossfadeHold_ = 0;
}

}  // namespace tarnwick
