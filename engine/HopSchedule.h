#pragma once
// Pitch mapping and the integer hop bookkeeping of one engine: the ratio and
// synthesis hop of a pitch, and integer frame distances whose running sum
// stays within half a sample of the exact one (the carry).

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/HopValues.h"
#include "engine/Span.h"

namespace tarnwick {

class HopSchedule {
 public:
  // Setup: the hops of the last blockCount frames, reset; false when
  // memory runs out.
  [[nodiscard]] bool allocate(std::uint64_t blockCount);

  // Every stored hop 128, no carry: as if the last frames were laid down at
  // a pitch ratio of 1.
  void reset();
  // One hop at p semitones (clamped to +-12).
  HopValues advance(float pitchSemitones);

  // The stored hops, oldest first, and the carry (exact minus integer hops
  // so far, in [-0.5, 0.5)).
  Span<const std::uint64_t> hopHistory() const {
    return Span<const std::uint64_t>{history_.data() + oldest_, blockCount_};
  }
  double hopCarry() const { return carry_; }
  // Test seam: continue from the given hops (blockCount of them) and carry.
  void seed(const std::uint64_t* hops, double carry);

 private:
  // The pitch mapping of the last pitch seen, which a steady pitch reuses.
  struct Mapping {
    float pitch;
    float ratio;
    double synthesisHop;
    std::uint64_t cutoffBin;
  };
  Mapping mapping(float pitchSemitones);

  std::uint64_t blockCount_ = 0;
  std::uint64_t binCount_ = 0;
  // A ring written twice, at i and i + blockCount, so that the hops from the
  // oldest on are always contiguous and no hop moves them.
  AlignedBuffer<std::uint64_t> history_;
  std::uint64_t oldest_ = 0;
  std::uint64_t total_ = 0;  // the sum of the stored hops
  double carry_ = 0.0;
  Mapping last_;
};

}  // namespace tarnwick
