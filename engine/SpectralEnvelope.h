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
// One estimate is spread over a few hops, a step each (the log spectrum and
// its cepstrum, the lifter, each refinement), and published whole at the
// last: the envelope is refreshed every two hops (every four with two
// refinements), 5 to 11 ms at 48 kHz, far quicker than a vocal tract moves
// and shorter than the frames it is read from, at a half (a quarter) of the
// work of a whole estimate every hop, spread evenly.
//
// allocate() is the only place that allocates; estimate() and restart() are
// safe on the audio thread.

#include <cstddef>
#include <cstdint>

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

  // One hop's step of the estimate; the step that starts one reads the
  // analysed frame whose peaks are given.
  void estimate(const AnalysedFrame& frame, const PeakList& peaks);
  // The next step starts a new estimate, and until it is published there is
  // no envelope (strength 0): after hops without steps, or a reset.
  void restart() {
    step_ = 0;
    strength_ = 0.0f;
  }

  // log2 of the envelope's amplitude at bins 0 ... binCount (binCount + 1
  // entries, the last at Nyquist), from the last estimate published.
  const float* logAmplitude() const { return published_ == 0 ? first_.data() : second_.data(); }
  // Counts the estimates published: the same count, the same envelope.
  std::uint64_t generation() const { return generation_; }
  std::size_t binCount() const { return binCount_; }
  // 0 ... 1: how much of a spectral envelope the frame has.
  float strength() const { return strength_; }
  // The quefrency, in samples, the last estimate cut off at.
  float cutoff() const { return cutoff_; }

 private:
  void cosineTransform(float* f);
  void estimateHop(const AnalysedFrame& frame, const PeakList& peaks);
  void begin(const AnalysedFrame& frame, const PeakList& peaks, float* c);
  void lifter(float* c);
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
  // binCount + 1 (and room) each: one published, the other the estimate's
  // work (the cepstrum, then the envelope)
  AlignedBuffer<float> first_;
  AlignedBuffer<float> second_;
  AlignedBuffer<float> logs_;  // the log spectrum, kept for the refinements
  std::size_t refinements_ = 0;
  std::size_t step_ = 0;       // of the estimate under way: 0 starts one
  std::size_t published_ = 0;  // which buffer
  std::uint64_t generation_ = 0;
  float strength_ = 0.0f;
  float cutoff_ = 0.0f;
  // The estimate under way's strength and lifter.
  float pendingStrength_ = 0.0f;
  float pass_ = 0.0f;
  float stop_ = 0.0f;
  std::size_t kept_ = 0;
};

}  // namespace tarnwick
