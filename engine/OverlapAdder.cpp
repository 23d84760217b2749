#include "engine/OverlapAdder.h"

#include <algorithm>
#include <cstring>

#include "engine/EngineConstants.h"
#include "engine/VectorMath.h"

namespace tarnwick {

bool OverlapAdder::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  start_ = 0;
  return buffer_.allocate(6 * frameSize);
}

void OverlapAdder::reset() {
  buffer_.clear();
  start_ = 0;
}

void OverlapAdder::seedAccumulator(const float* values) {
  reset();
  std::copy(values, values + 3 * frameSize_, buffer_.data());
}

void OverlapAdder::process(const float* frame, const float* window, const HopValues& hop,
                           float* outputBlock) {
  const std::size_t n = frameSize_;
  float* acc = buffer_.data() + start_;

  // 1/N for the unscaled transform pair, 8H/(3N) for squared Hann windows
  // overlapping every H samples.
  const float size = static_cast<float>(n);
  const float overlapGain = (static_cast<float>(hop.synthesisHop) * 2.6666667f) / (size * size);
  overlapAdd(acc + hop.frameOffset, frame, window, overlapGain, n);

  readBack(acc, hop.pitchRatio, hop.readStart, outputBlock, kBlockSize);

  // Drop the oldest frame's hop: live entry 0 becomes the start of the next
  // frame. Entries from the end of this frame on are 0 already, so the ones
  // the window takes in need no clearing.
  const std::size_t d = hop.droppedHop;
  const std::size_t end = hop.frameOffset + n;
  start_ += d;
  if (start_ + 3 * n > buffer_.size()) {
    float* base = buffer_.data();
    const std::size_t live = end > d ? end - d : 0;
    std::memmove(base, base + start_, live * sizeof(float));
    std::memset(base + live, 0, start_ * sizeof(float));
    start_ = 0;
  }
}

}  // namespace tarnwick
