#include "output_stage/DelayLine.h"

#include <algorithm>
#include <cmath>

#include "engine/EngineConstants.h"

namespace tarnwick {

void DelayLine::prepare(float sampleRate) {
  sampleRate_ = sampleRate;
  delayTime_.configure(sampleRate, 100.0);
  // Just over one second plus the interpolation guard.
  delayBuffer_.assign(static_cast<std::size_t>(std::ceil(sampleRate)) + 4, 0.0f);
  delayWriteIndex_ = 0;
}

void DelayLine::reset() {
  std::fill(delayBuffer_.begin(), delayBuffer_.end(), 0.0f);
  delayWriteIndex_ = 0;
  delayTime_.snapToTarget();
}

void DelayLine::setDelayMs(float v) { delayMs_ = v < 0.0f ? 0.0f : (v > 1000.0f ? 1000.0f : v); }

float DelayLine::computeDelayTarget(std::uint64_t slot) const {
  // (rate x ms) x 0.001, left to right: the other grouping rounds to a
  // different sample count for some settings.
  const float samples = std::round(sampleRate_ * delayMs_ * 0.001f);
  const float latency = static_cast<float>(kEngineLatencyBlocks[slot] * kBlockSize);
  const float t = samples - latency;
  if (t < 0.0f) return 0.0f;
  return std::min(t, maximumDelay());
}

void DelayLine::clearSkipped(std::uint64_t samples) {
  // The entries from the write index on are the oldest: a reader at the
  // current delay reaches them only through fresh writes, so a steady delay
  // hears no difference, and a delay raised later finds silence where the
  // skipped stretch would have been.
  const std::size_t length = delayBuffer_.size();
  const std::size_t n = samples < length ? static_cast<std::size_t>(samples) : length;
  const std::size_t first = std::min(n, length - static_cast<std::size_t>(delayWriteIndex_));
  std::fill_n(delayBuffer_.begin() + static_cast<std::ptrdiff_t>(delayWriteIndex_), first, 0.0f);
  std::fill_n(delayBuffer_.begin(), n - first, 0.0f);
}

}  // namespace tarnwick
