#pragma once
// How late the shifted voice leaves an engine, at the pitch it shifts by.
//
// An engine's analysis frame of N samples is centred half a frame behind
// the newest input. Its resynthesised frame is centred half a frame into
// the stretched stream, which the read-back crosses at r samples a sample:
// N/2 later in the input's time and N/(2r) later in the output's, N/2 x
// (1 + 1/r) in all. That is one frame at unison, 1.5 frames an octave down
// and 0.75 frames an octave up.
//
// The one place the figure is formed: each voice's delay line takes it off
// its setting, so that Delay measures that voice against the dry signal,
// and the feedback loop counts it once a trip round the engine.

#include <cmath>
#include <cstdint>

#include "engine/EngineConstants.h"

namespace tarnwick {

// The pitch ratio of a shift in semitones, 2^(semitones / 12).
inline double pitchRatio(float semitones) {
  return std::exp2(static_cast<double>(semitones) / 12.0);
}

// The shifted voice's latency through the engine in `slot` at pitch ratio
// `ratio` (0.5 ... 2), in whole samples (the nearest): one frame at unison.
inline std::uint64_t voiceLatency(std::uint64_t slot, double ratio) {
  const double half = static_cast<double>(kEngineFrameBlocks[slot] * kBlockSize) * 0.5;
  return static_cast<std::uint64_t>(std::llround(half + half / ratio));
}

// The longest of them, an octave down in the longest frame: what a wait
// standing in for the engine must hold.
inline std::uint64_t longestVoiceLatency() {
  std::uint64_t longest = 0;
  for (std::uint64_t slot = 0; slot < kEngineSlotCount; ++slot) {
    const std::uint64_t latency = voiceLatency(slot, 0.5);
    longest = latency > longest ? latency : longest;
  }
  return longest;
}

}  // namespace tarnwick
