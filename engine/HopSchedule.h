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
  // Setup: the hops of the last blockCount frames; throws std::bad_alloc.
  explicit HopSchedule(std::uint64_t blockCount);

  // Every stored hop 128, no carry: as if the last frames were laid down at
  // a pitch ratio of 1.
  void reset();
  // One hop at p semitones (clamped to +-12).
  HopValues advance(float pitchSemitones);

  // The stored hops, oldest first, and the carry (exact minus integer hops
  // so far, in [-0.5, 0.5)).
  Span<const std::uint64_t> hopHistory() const {
    return Span<const std::uint64_t>{history_.data(), history_.size()};
  }
  double hopCarry() const { return carry_; }
  // Test seam: continue from the given hops (blockCount of them) and carry.
  void seed(const std::uint64_t* hops, double carry);

 private:
  std::uint64_t blockCount_;
  std::uint64_t binCount_;
  AlignedBuffer<std::uint64_t> history_;
  double carry_ = 0.0;
};

}  // namespace tarnwick
