#pragma once
// The last stage of a hop: the windowed overlap-add of the inverse-transformed
// frame, with the gain that undoes the transform pair and the window overlap,
// the read-back of the next 128 output samples at the pitch ratio, and the
// slide that drops the oldest frame's hop.
//
// The accumulator's 3N live entries are a window into a buffer twice that
// size: the slide moves the window's start instead of the samples, and only
// when the start reaches the end of the spare half are the live entries moved
// back to the front, once every few dozen hops.

#include <cstddef>

#include "engine/AlignedBuffer.h"
#include "engine/HopValues.h"
#include "engine/Span.h"

namespace tarnwick {

class OverlapAdder {
 public:
  // Setup for frames of frameSize samples; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  void reset();
  // Adds frame (N time samples, unscaled) x window at the hop's offset,
  // reads 128 samples into outputBlock and slides on by the dropped hop.
  void process(const float* frame, const float* window, const HopValues& hop, float* outputBlock);

  // The 3N live entries; index 0 is the start of the oldest frame still
  // sounding.
  Span<const float> accumulator() const {
    return Span<const float>{buffer_.data() + start_, 3 * frameSize_};
  }
  // Test seam: the live entries, 3N of them.
  void seedAccumulator(const float* values);

 private:
  std::size_t frameSize_ = 0;
  std::size_t start_ = 0;  // buffer index of live entry 0
  AlignedBuffer<float> buffer_;
};

}  // namespace tarnwick
