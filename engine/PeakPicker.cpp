#include "engine/PeakPicker.h"

#include <initializer_list>

#include "engine/VectorMath.h"

namespace tarnwick {

bool PeakPicker::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  count_ = padded_ = 0;
  // The peak scan packs whole vectors of candidates, and the per-peak loops
  // run whole vectors: eight entries to spare.
  if (!bin_.allocate(binCount_ + 8) || !regionEnd_.allocate(binCount_)) return false;
  for (AlignedBuffer<float>* b : {&crossRe_, &crossIm_, &phaseDelta_, &frequency_}) {
    if (!b->allocate(binCount_ + 8)) return false;
  }
  return true;
}

PeakList PeakPicker::peaks() const {
  // The regions are contiguous: the last one ends highest.
  return PeakList{bin_.data(),
                  regionEnd_.data(),
                  phaseDelta_.data(),
                  frequency_.data(),
                  count_,
                  count_ > 0 ? regionEnd_[count_ - 1] : std::size_t{0},
                  padded_};
}

PeakList PeakPicker::pick(const AnalysedFrame& frame) {
  count_ = 0;
  padded_ = 0;
  const std::size_t bins = binCount_;
  if (bins <= 1) return peaks();
  // Strict on the left, not on the right: a plateau peaks at its first bin
  // only, and a NaN bin never peaks.
  const std::size_t m = scanPeaks(frame.power, bins, frame.spectrum, frame.previousSpectrum,
                                  bin_.data(), crossRe_.data(), crossIm_.data());
  count_ = m;
  if (m == 0) return peaks();
  // Zeros after the last peak, up to whole vectors and more: the loops
  // below run those lanes instead of a single-element remainder.
  const std::size_t lanes = vectorLanes();
  padded_ = (m + lanes - 1) / lanes * lanes;
  for (std::size_t i = 0; i < 8; ++i) {
    bin_[m + i] = 0;
    crossRe_[m + i] = 0.0f;
    crossIm_[m + i] = 0.0f;
  }

  // Neighbouring peaks split the bins between them; the halfway bin goes to
  // the lower one, and the last region runs to the top bin.
  std::uint32_t* bin = bin_.data();
  std::uint32_t* regionEnd = regionEnd_.data();
  for (std::size_t i = 0; i + 1 < m; ++i) regionEnd[i] = (bin[i] + bin[i + 1]) / 2;
  regionEnd[m - 1] = static_cast<std::uint32_t>(bins - 1);

  // The angle of X_cur conj(X_prev) is the phase turned since the last hop.
  fastAtan2(crossIm_.data(), crossRe_.data(), phaseDelta_.data(), padded_);
  peakFrequencies(bin, phaseDelta_.data(), frequency_.data(),
                  6.2831855f / static_cast<float>(frameSize_), padded_);
  return peaks();
}

}  // namespace tarnwick
