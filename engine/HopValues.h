#pragma once

#include <cstdint>

namespace tarnwick {

// What the pitch mapping of one hop hands to phase propagation and
// resynthesis; nothing of it is stored.
struct HopValues {
  float pitchRatio;           // read-back step, 0.5 ... 2
  double synthesisHop;        // exact distance to the next frame, 128 x ratio
  std::uint64_t previousHop;  // integer distance from the previous frame to this one
  std::uint64_t frameOffset;  // accumulator index of this hop's frame
  float readStart;            // accumulator position of the next block's first sample
  std::uint64_t cutoffBin;    // first bin cleared from the synthesis spectrum
  std::uint64_t droppedHop;   // the oldest frame's hop, which the slide drops
};

}  // namespace tarnwick
