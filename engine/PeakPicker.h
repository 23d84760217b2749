#pragma once
// The second stage of a hop: the local maxima of the power spectrum in
// ascending bin order, the region of bins each carries (contiguous, covering
// bins 1 ... N/2-1 when there is a peak; a halfway bin goes to the lower
// peak), and each peak's phase change since the previous hop and its
// instantaneous frequency.

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/FrameAnalyser.h"
#include "engine/Peak.h"

namespace tarnwick {

class PeakPicker {
 public:
  // Setup: room for the at most N/4 peaks of a hop, and more; false when
  // memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  void reset() { count_ = 0; }
  // One hop's peaks, valid until the next call or reset.
  PeakList pick(const AnalysedFrame& frame);
  PeakList peaks() const;

 private:
  std::size_t frameSize_ = 0;
  std::size_t binCount_ = 0;
  std::size_t count_ = 0;
  std::size_t padded_ = 0;  // count_ rounded up to whole vectors
  // One entry per peak, binCount of each.
  AlignedBuffer<std::uint32_t> bin_;
  AlignedBuffer<std::uint32_t> regionEnd_;
  AlignedBuffer<float> crossRe_;  // X_cur conj(X_prev) at the peak bin
  AlignedBuffer<float> crossIm_;
  AlignedBuffer<float> phaseDelta_;  // its angle
  AlignedBuffer<float> frequency_;
};

}  // namespace tarnwick
