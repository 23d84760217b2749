#pragma once
// Synthesis side of one engine: the hop bookkeeping, the phase-locked
// rotation of the peaks' regions into the synthesis spectrum, the backward
// transform and the overlap-add. Owned by its SpectralShifter, which runs
// the hop.

#include <cstddef>
#include <cstdint>

#include "engine/AttackKeeper.h"
#include "engine/FrameAnalyser.h"
#include "engine/HopSchedule.h"
#include "engine/HopValues.h"
#include "engine/OverlapAdder.h"
#include "engine/Peak.h"
#include "engine/PhaseLocker.h"
#include "engine/RealFft.h"
#include "engine/Span.h"

namespace tarnwick {

class Resynthesizer {
 public:
  Resynthesizer() = default;
  Resynthesizer(const Resynthesizer&) = delete;
  Resynthesizer& operator=(const Resynthesizer&) = delete;

  // Back to silence, as if the last blockCount frames were laid down at a
  // pitch ratio of 1. Fills only; allocates nothing.
  void reset();
  // Setup: everything for frames of blockCount blocks, in the reset state;
  // false when memory runs out (what was allocated goes with the object).
  [[nodiscard]] bool allocate(std::uint64_t blockCount, bool keepsAttacks = false);

  // Pitch mapping and phase propagation: the hop's values, with the
  // synthesis spectrum written into the backward transform's input.
  HopValues propagatePhases(const PeakList& peaks, const float* spectrum, float pitchSemitones);
  // After propagatePhases, for an engine that keeps attacks: the bins the
  // attacks dominate kept out, reset or following their own phases.
  void keepAttacks(const AttackMap& attacks, const AnalysedFrame& frame, const HopValues& hop);
  // The synthesis spectrum propagatePhases wrote, for a step that reshapes
  // it before the backward transform (formant correction).
  float* synthesis() { return inverseFft_.input(); }
  // Backward transform, overlap-add and read-back of the next 128 samples.
  void resynthesize(const HopValues& hop, const float* window, float* outputBlock);

  std::uint64_t frameSize() const { return frameSize_; }
  const HopSchedule& schedule() const { return schedule_; }
  const PhaseLocker& phases() const { return phases_; }
  const OverlapAdder& overlap() const { return overlap_; }
  // The synthesis spectrum of the last hop, and its time frame (unscaled).
  Span<const float> synthesisSpectrum() const;
  Span<const float> synthesisFrame() const;

 private:
  std::uint64_t frameSize_ = 0;
  HopSchedule schedule_;
  PhaseLocker phases_;
  OverlapAdder overlap_;
  AttackKeeper attacks_;
  RealFft inverseFft_;
};

}  // namespace tarnwick
