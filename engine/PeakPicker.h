#pragma once
// The second stage of a hop: the local maxima of the power spectrum in
// ascending bin order, the region of bins each carries (contiguous, covering
// bins 1 ... N/2-1 when there is a peak; a halfway bin goes to the lower
// peak), and each peak's phase change since the previous hop and its
// instantaneous frequency.

#include <cstddef>

#include "engine/AlignedBuffer.h"
#include "engine/FrameAnalyser.h"
#include "engine/Peak.h"
#include "engine/Span.h"

namespace tarnwick {

class PeakPicker {
 public:
  // Setup: room for the at most N/4 peaks of a hop, and more; throws
  // std::bad_alloc.
  explicit PeakPicker(std::size_t frameSize);

  void reset() { count_ = 0; }
  // One hop's peaks, valid until the next call or reset.
  Span<const Peak> pick(const AnalysedFrame& frame);
  Span<const Peak> peaks() const { return Span<const Peak>{peaks_.data(), count_}; }

 private:
  std::size_t frameSize_;
  std::size_t binCount_;
  std::size_t count_ = 0;
  AlignedBuffer<Peak> peaks_;        // binCount records
  AlignedBuffer<float> cross_;       // X_cur conj(X_prev): re in [m], im in [binCount + m]
  AlignedBuffer<float> phaseDelta_;  // per peak, the angle of that product
};

}  // namespace tarnwick
