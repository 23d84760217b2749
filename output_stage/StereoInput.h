#pragma once
// A stereo input pair as the mixer takes it: each side keeps its own dry
// path at unity (left to left, right to right), and the engine shifts the
// mid signal, (L + R) / 2, so that a source anywhere in the pair is shifted
// at its own level whichever side it sits on.

#include <cstddef>

#include "output_stage/MixerInput.h"
#include "output_stage/SanitizeInput.h"

namespace tarnwick {

struct StereoInput {
  const float* left;
  const float* right;

  InputFrame at(std::size_t i) const {
    const float l = sanitizeInput(left[i]);
    const float r = sanitizeInput(right[i]);
    return {l, r, (l + r) * 0.5f};
  }
  StereoInput from(std::size_t i) const { return {left + i, right + i}; }
};

}  // namespace tarnwick
