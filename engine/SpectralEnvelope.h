#pragma once
// The analysis side of keeping formants: the spectral envelope of one hop's
// frame, estimated once per hop from the frame's power and read by every
// voice that resynthesises it (FormantCorrection, each at its own ratio).
//
// The envelope is the frame's cepstrum cut off below the pitch period: the
// log spectrum's slow part, which the vocal tract shapes, without the ripple
// of the harmonics. The same cepstrum shows the period (its strongest peak
// among the quefrencies a voice's harmonics can have), so the cut-off
// follows the voice: harmonics 55 Hz apart and 440 Hz apart are both
// smoothed over and both enveloped as finely as their spacing allows.
//
// A long frame parts the harmonics of a voice by many bins, and its log
// spectrum is mostly the valleys between them, which the cepstrum's mean
// follows: for such frames the envelope is refined towards the upper one,
// through the harmonics (a true-envelope iteration of a few rounds).
//
// How much of an envelope there is to keep (strength): a frame of a few
// lone partials (a sine, a whistle) has none worth the name, and the
// correction leaves it alone; a frame of many partials has one.
//
// allocate() is the only place that allocates; estimate() is safe on the
// audio thread.

#include <cstddef>

#include "engine/AlignedBuffer.h"
#include "engine/FrameAnalyser.h"
#include "engine/Peak.h"
#include "engine/RealFft.h"

namespace tarnwick {

class SpectralEnvelope {
 public:
  // Setup for frames of frameSize samples, with that many refinements
  // towards the upper envelope each hop; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize, std::size_t refinements);

  // One hop: the envelope of the analysed frame whose peaks are given.
  void estimate(const AnalysedFrame& frame, const PeakList& peaks);

  // log2 of the envelope's amplitude at bins 0 ... binCount (binCount + 1
  // entries, the last at Nyquist), from the last estimate.
  const float* logAmplitude() const { return envelope_.data(); }
  std::size_t binCount() const { return binCount_; }
  // 0 ... 1: how much of a spectral envelope the frame has.
  float strength() const { return strength_; }
  // The quefrency, in samples, the last estimate cut off at.
  float cutoff() const { return cutoff_; }

 private:
  void cosineTransform(float* f);
  void estimateHop(const AnalysedFrame& frame, const PeakList& peaks);
  void estimateBaseline(const AnalysedFrame& frame, const PeakList& peaks);
#if defined(__x86_64__)
  void estimateAvx2(const AnalysedFrame& frame, const PeakList& peaks);
#endif

  std::size_t frameSize_ = 0;
  std::size_t binCount_ = 0;
  RealFft cosineTransform_;          // N/2 points: log spectrum <-> cepstrum
  AlignedBuffer<float> sine_;        // sin(pi j / (N/2)), j < N/4
  AlignedBuffer<float> cosine_;      // cos(pi j / (N/2))
  AlignedBuffer<float> difference_;  // scratch of the transform's folding
  AlignedBuffer<float> envelope_;    // binCount + 1 (and room): the cepstrum, then the envelope
  AlignedBuffer<float> logs_;        // the log spectrum, kept for the refinements
  std::size_t refinements_ = 0;
  float strength_ = 0.0f;
  float cutoff_ = 0.0f;
};

}  // namespace tarnwick
