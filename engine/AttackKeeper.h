#pragma once
// The resynthesis side of the attack handling, applied to one voice's
// synthesis spectrum after the peak locking: the bins an attack dominates
// are kept out of the frames before it reaches the window's centre, take
// their analysis phases at that frame (vertical coherence: the attack comes
// out as one impulse, where the centre of the frame puts it) and then
// advance each at its centre frequency, so that every later frame lays its
// copy of the attack at the same place. Other bins keep what the locking
// gave them.

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/FrameAnalyser.h"
#include "engine/HopValues.h"
#include "engine/OnsetDetector.h"

namespace tarnwick {

class AttackKeeper {
 public:
  // Setup for frames of frameSize samples; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  void reset();
  // Rewrites the attack's bins of synthesis (ordered real layout) and their
  // carried rotations in binPhase.
  void apply(const AttackMap& attacks, const AnalysedFrame& frame, const HopValues& hop,
             float* synthesis, float* binPhase);

 private:
  // The first count bins of handBins_: their rotation handed back to the
  // locking.
  void handBack(const AnalysedFrame& frame, std::size_t count, float* binPhase);

  std::size_t frameSize_ = 0;
  std::size_t binCount_ = 0;
  // Per bin: the rotation a following bin carries from hop to hop (the
  // locking overwrites binPhase before this step runs), the time it moved
  // the frame's content by since its reset, and whether its rotation has
  // gone back to the locking.
  AlignedBuffer<float> own_;
  AlignedBuffer<float> shift_;
  AlignedBuffer<std::uint8_t> handedBack_;
  // Packed, one entry per bin worked on: the bins (those laid or followed,
  // and apart those handed back), X_cur conj(X_prev), frequency, phase
  // change, carried rotation, rotation and its sine and cosine.
  AlignedBuffer<std::uint32_t> bin_;
  AlignedBuffer<std::uint32_t> handBins_;
  AlignedBuffer<float> crossRe_;
  AlignedBuffer<float> crossIm_;
  AlignedBuffer<float> delta_;
  AlignedBuffer<float> frequency_;
  AlignedBuffer<float> carried_;
  AlignedBuffer<float> rotation_;
  AlignedBuffer<float> sine_;
  AlignedBuffer<float> cosine_;
};

}  // namespace tarnwick
