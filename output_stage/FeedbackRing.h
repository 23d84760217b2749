#pragma once
// The short history of the feedback loop for repeats that keep their pitch:
// they skip the engine, so they wait here for as long as the engine would
// have held them, its latency, before they enter the delay line again. The
// loop time is then the same with and without the shift.
//
// Sized once for the longest engine. On an engine switch the wait glides to
// the new engine's latency with the delay line's time constant, while the
// delay line glides the other way, so the loop time holds and a repeat that
// passes the switch bends instead of jumping.
//
// prepare() allocates; everything else allocates nothing and is safe on the
// audio thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "output_stage/SmoothedValue.h"

namespace tarnwick {

class FeedbackRing {
 public:
  // Setup: room for a wait of longestLatency samples, and the glide's
  // smoother for this rate. False when the memory cannot be had.
  [[nodiscard]] bool prepare(float sampleRate, std::uint64_t longestLatency) {
    wait_.configure(sampleRate, 100.0);
    writeIndex_ = 0;
    return ring_.allocate(static_cast<std::size_t>(longestLatency) + 2);
  }
  // Silent, write index 0, the wait at its target.
  void reset() {
    clear();
    writeIndex_ = 0;
    wait_.snapToTarget();
  }
  // Silent: nothing older is fed back.
  void clear() { ring_.clear(); }

  // The engine latency to wait for, 1 ... longestLatency samples; glides.
  void setLatency(std::uint64_t samples) { wait_.setTarget(static_cast<double>(samples)); }
  bool steady() const { return wait_.atTarget(); }

  // The sample fed back one wait ago (interpolated while the wait glides),
  // then write() with this sample's: in that order, once each a sample.
  float read() {
    const std::size_t length = ring_.size();
    double p = static_cast<double>(writeIndex_) - wait_.next();
    if (p < 0.0) p += static_cast<double>(length);
    const auto i = static_cast<std::size_t>(p);
    const std::size_t j = i >= length ? i - length : i;
    const float a = ring_[j];
    const float b = ring_[j + 1 < length ? j + 1 : 0];
    const auto f = static_cast<float>(p - static_cast<double>(i));
    return a + f * (b - a);
  }
  void write(float fed) {
    ring_[writeIndex_] = fed;
    writeIndex_ = writeIndex_ + 1 == ring_.size() ? 0 : writeIndex_ + 1;
  }

  // A run of n samples while steady(), n at most the wait (every read of
  // the run precedes its writes): sum[k] = voice[k] + the k-th read, then
  // the run's writes, limitLoop(g x y[k]) straight into the ring. Out of
  // line, in contiguous stretches that vectorise: in the baseline build, and
  // on x86_64 for AVX2 as well (products and sums apart, nothing to fuse).
  void addRunTo(const float* voice, float* sum, std::size_t n) const;
  void feedRun(const float* y, float g, std::size_t n);

 private:
  BasicSmoothedValue<double> wait_;
  AlignedBuffer<float> ring_;
  std::size_t writeIndex_ = 0;
};

}  // namespace tarnwick
