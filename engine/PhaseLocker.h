#pragma once
// The third stage of a hop: one phase rotation per peak, continuing from the
// rotation its bin carried, applied to every bin of the peak's region
// (identity phase locking), which writes the synthesis spectrum. Bins keep
// their magnitudes and their place; DC, Nyquist and the bins from the cut-off
// up are zero.

#include <cstddef>

#include "engine/AlignedBuffer.h"
#include "engine/HopValues.h"
#include "engine/Peak.h"
#include "engine/Span.h"

namespace tarnwick {

class PhaseLocker {
 public:
  // Setup for frames of frameSize samples; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  // Every bin's rotation back to 0.
  void reset() { binPhase_.clear(); }
  // Writes all frameSize floats of synthesis (ordered real layout) from the
  // hop's peaks and spectrum.
  void propagate(const PeakList& peaks, const float* spectrum, const HopValues& hop,
                 float* synthesis);

  // The rotation last applied to each bin, and this hop's rotation per peak.
  Span<const float> binPhase() const { return Span<const float>{binPhase_.data(), binCount_}; }
  Span<const float> peakRotation() const { return Span<const float>{rotation_.data(), binCount_}; }
  // The rotations carried, for a later step of the same hop that continues
  // bins of its own (the attack handling).
  float* carriedRotations() { return binPhase_.data(); }
  // Test seam: the rotations the bins carry into the next hop.
  void seedBinPhase(const float* phases);

 private:
  std::size_t frameSize_ = 0;
  std::size_t binCount_ = 0;
  AlignedBuffer<float> binPhase_;  // carried from hop to hop
  AlignedBuffer<float> carried_;   // per-hop scratch, one entry per peak
  AlignedBuffer<float> rotation_;
  AlignedBuffer<float> cosine_;
  AlignedBuffer<float> sine_;
};

}  // namespace tarnwick
