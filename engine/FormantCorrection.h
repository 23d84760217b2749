#pragma once
// The resynthesis side of keeping formants: one voice's correction of its
// synthesis spectrum. A bin of a frame resynthesised at ratio r is heard at
// r times its frequency; scaled by the envelope's ratio between there and
// where it was, each partial moves as before but its level follows the
// input's envelope at the frequency where it lands. The analysis side
// (SpectralEnvelope) is computed once a hop and shared; each voice applies
// its own correction at its own ratio.
//
// The correction is bounded (kLargestCorrection either way), weighed by how
// much of an envelope the frame has, and faded in and out over a few hops
// when it is switched, so that the change is heard as a crossfade. Off and
// faded out it touches nothing: the voice is exactly what it was without it.
// Between the envelope's estimates a hop takes the gains of the last, bin by
// bin (at the ratio and the weight of then).

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/SpectralEnvelope.h"

namespace tarnwick {

class FormantCorrection {
 public:
  // Setup for frames of frameSize samples; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);
  // On or off from the next hop on, through the fade.
  void setEnabled(bool on) { target_ = on ? 1.0f : 0.0f; }
  bool enabled() const { return target_ > 0.0f; }
  // Straight to the setting: a voice starting from silence needs no fade.
  void reset() { amount_ = target_; }
  // Whether this hop has anything to do: on, or still fading out.
  bool active() const { return target_ > 0.0f || amount_ > 0.0f; }
  float amount() const { return amount_; }

  // One hop: the fade steps on, then bins 1 ... cutoffBin - 1 of synthesis
  // (ordered real layout) are scaled for a voice at pitchRatio.
  void apply(const SpectralEnvelope& envelope, float pitchRatio, std::size_t cutoffBin,
             float* synthesis);

 private:
  AlignedBuffer<float> gain_;  // per bin, from the last fresh envelope
  std::size_t gainEnd_ = 0;
  std::uint64_t gainGeneration_ = 0;
  bool gains_ = false;  // none yet
  float target_ = 0.0f;
  float amount_ = 0.0f;
};

}  // namespace tarnwick
