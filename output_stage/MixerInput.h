#pragma once
// What the mixer takes from the host's input channels for one sample: each
// output's dry signal before the dry level, and the signal the engine
// shifts. Every input sample is sanitised and read before any output of
// that sample is written, since a host may share an input buffer with an
// output.

#include <cstddef>

#include "output_stage/SanitizeInput.h"

namespace tarnwick {

// 1/sqrt(2): the mono input on each output.
inline constexpr float kDryMonoToStereo = 0.70710677f;

struct InputFrame {
  float dryLeft;   // to the left output, before the dry level
  float dryRight;  // to the right output, before the dry level
  float mid;       // into the engine
};

// One mono input: on both sides at equal power, and shifted as it is.
struct MonoInput {
  const float* samples;

  InputFrame at(std::size_t i) const {
    const float x = sanitizeInput(samples[i]);
    const float dry = x * kDryMonoToStereo;
    return {dry, dry, x};
  }
  MonoInput from(std::size_t i) const { return {samples + i}; }
};

}  // namespace tarnwick
