#pragma once
// The ceiling of the shifted voice while the feedback loop runs. The loop's
// limiter keeps each fed-back sample below full scale, but the engine then
// shapes each repeat again, and a phase vocoder can raise a waveform's crest
// factor by up to about three times: repeats that add up would push the
// voice well past +6 dBFS. So with feedback above 0 the delayed voice
// itself is held below +7 dBFS: up to +6 dBFS a sample passes exactly as it
// is, above it a soft knee with the slope of 1 there bends it towards the
// ceiling, which it never passes. Without feedback nothing here runs, so a
// session without repeats keeps every bit.

#include <cmath>
#include <cstddef>

namespace tarnwick {

inline constexpr float kVoiceThreshold = 2.0f;      // +6.02 dBFS
inline constexpr float kVoiceCeiling = 2.2387211f;  // +7 dBFS

// The knee above the threshold: T + K x over / (over + K), K = C - T. An
// infinity or a NaN, which the line should never hold, comes out at the
// ceiling.
inline float voiceKnee(float y) {
  constexpr float kKnee = kVoiceCeiling - kVoiceThreshold;
  const float over = std::fabs(y) - kVoiceThreshold;
  // Beyond 1e30 the quotient would be inf / inf; it is 1 to a float there.
  const float bent =
      over < 1e30f ? kVoiceThreshold + kKnee * (over / (over + kKnee)) : kVoiceCeiling;
  return std::copysign(bent, y);
}

// One sample of the delayed voice: exactly y up to the threshold.
inline float ceilVoice(float y) { return std::fabs(y) <= kVoiceThreshold ? y : voiceKnee(y); }

// A run of n samples in place. The check gathers in an int, lane by lane,
// so that the common case, nothing above the threshold, vectorises.
inline void ceilVoiceRun(float* y, std::size_t n) {
  int over = 0;
  for (std::size_t k = 0; k < n; ++k) over |= !(std::fabs(y[k]) <= kVoiceThreshold);
  if (over == 0) return;
  for (std::size_t k = 0; k < n; ++k) y[k] = ceilVoice(y[k]);
}

}  // namespace tarnwick
