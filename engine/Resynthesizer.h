#pragma once
// Synthesis state of one engine: the hop bookkeeping, the per-bin phase
// rotations carried between hops, the overlap-add accumulator and the
// backward transform. Owned by its SpectralShifter, which runs the steps.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/RealFft.h"

namespace tarnwick {

class Resynthesizer {
 public:
  // Allocates everything (throws std::bad_alloc); already in the reset state.
  explicit Resynthesizer(std::uint64_t blockCount);
  Resynthesizer(const Resynthesizer&) = delete;
  Resynthesizer& operator=(const Resynthesizer&) = delete;

  // Back to silence, as if the last blockCount frames were laid down at a
  // pitch ratio of 1. Fills only; allocates nothing.
  void reset();

  std::uint64_t frameSize;
  std::uint64_t binCount;
  std::vector<std::uint64_t> hopHistory;  // synthesis hops of the last frames, oldest first
  std::vector<float> binPhase;            // rotation last applied to each bin, radians
  std::vector<float> accumulator;         // overlap-add sum, 3N samples
  std::vector<float> peakRotation;        // per-hop scratch, one entry per peak
  std::vector<float> peakCos;
  std::vector<float> peakSin;
  double hopCarry = 0.0;  // exact minus integer synthesis hops so far, in [-0.5, 0.5)
  RealFft inverseFft;
};

}  // namespace tarnwick
