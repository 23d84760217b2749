#pragma once
// The analysis side of keeping formants: the spectral envelope of a hop's
// frame, estimated from the frame's peaks and read by every voice that
// resynthesises it (FormantCorrection, each at its own ratio).
//
// The envelope runs through the partials: each peak's level (refined by a
// parabola through the log amplitudes of its bin and their neighbours, at
// the fraction of a bin where the parabola tops), joined by straight lines
// in the log domain. A voice's harmonics sample its vocal tract's shape,
// and nothing between them says more about it: the line between two of them
// is the envelope's best guess, whether they stand 55 Hz or 440 Hz apart,
// and it never sags into the valleys between the harmonics of a long frame
// as a smoothed log spectrum does.
//
// How much of an envelope there is to keep (strength): a frame of a few
// lone partials (a sine, a whistle) has none worth the name, and the
// correction leaves it alone; a frame of many partials has one.
//
// The envelope is estimated every second hop (5.3 ms at 48 kHz), far more
// often than a vocal tract moves, at half the work; the voices keep their
// gains in between.
//
// allocate() is the only place that allocates; estimate() is safe on the
// audio thread.

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/FrameAnalyser.h"
#include "engine/Peak.h"

namespace tarnwick {

class SpectralEnvelope {
 public:
  // Setup for frames of frameSize samples; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  // One hop: every second one, the envelope of the analysed frame whose
  // peaks are given (fresh); the others keep the last.
  void estimate(const AnalysedFrame& frame, const PeakList& peaks);
  // The next hop estimates: after hops without estimates, or a reset.
  void restart() { fresh_ = false; }
  // Whether the last hop estimated: the envelope and peaks() are this hop's.
  bool fresh() const { return fresh_; }
  // Counts the estimates: the same count, the same envelope.
  std::uint64_t generation() const { return generation_; }

  // The envelope's points, one a partial of the last estimate's hop in
  // increasing order: its position in bins and log2 of its amplitude
  // (peaks().size of each).
  const float* position() const { return position_.data(); }
  const float* level() const { return level_.data(); }
  std::size_t binCount() const { return binCount_; }
  // 0 ... 1: how much of a spectral envelope the frame has.
  float strength() const { return strength_; }
  // The partials of the last estimate's hop, for the correction to read
  // each one's level where it is and where it lands: the picker's own
  // lists, read only while fresh().
  const PeakList& peaks() const { return peaks_; }

 private:
  std::size_t binCount_ = 0;
  AlignedBuffer<float> logs_;  // the frame's log spectrum, binCount (and room)
  AlignedBuffer<float> position_;
  AlignedBuffer<float> level_;
  PeakList peaks_;
  float strength_ = 0.0f;
  bool fresh_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace tarnwick
