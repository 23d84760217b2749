// The delay line of the shifted voice: its latency-compensated target and
// the linearly interpolated, wrapping read. The write and the index advance
// are single statements in the mixer.

#include <algorithm>
#include <cmath>

#include "plugin/PitchDelayPlugin.h"

namespace tarnwick {

float PitchDelayPlugin::computeDelayTarget(std::uint64_t slot) const {
  // (rate x ms) x 0.001, left to right: the other grouping rounds to a
  // different sample count for some settings.
  const float samples = std::round(sampleRate * delayMs * 0.001f);
  const float latency = static_cast<float>(kEngineLatencyBlocks[slot] * kBlockSize);
  const float t = samples - latency;
  if (t < 0.0f) return 0.0f;
  const float maximum = static_cast<float>(delayBuffer.size() - 2);
  return std::min(t, maximum);
}

float PitchDelayPlugin::readDelay() {
  const std::size_t length = delayBuffer.size();
  const float lengthF = static_cast<float>(length);
  const float d = delayTime.next();
  float p = static_cast<float>(delayWriteIndex) - d;
  if (p < 0.0f) p += lengthF;
  const auto i = static_cast<std::uint64_t>(p);
  const std::uint64_t j = i >= length ? i - length : i;  // p rounded up to L
  const float a = delayBuffer[j];
  const float b = j + 1 < length ? delayBuffer[j + 1] : delayBuffer[0];
  const float f = p - static_cast<float>(i);
  const float difference = b - a;
  // A whole-sample delay is the stored sample itself. Its neighbour, at a
  // delay of 0 the oldest entry, must not matter: 0 x NaN would bring a
  // non-finite sample back one buffer length later. Finite neighbours take
  // the interpolation unchanged, signed zeros included.
  if (f == 0.0f && !std::isfinite(difference)) return a;
  return std::fma(f, difference, a);
}

}  // namespace tarnwick
