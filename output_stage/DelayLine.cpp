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

float DelayLine::process(float w) {
  const std::size_t length = delayBuffer_.size();
  delayBuffer_[delayWriteIndex_] = w;

  const double d = delayTime_.next();
  double p = static_cast<double>(delayWriteIndex_) - d;
  if (p < 0.0) p += static_cast<double>(length);
  const auto i = static_cast<std::uint64_t>(p);
  const std::uint64_t j = i >= length ? i - length : i;  // p rounded up to L
  const float a = delayBuffer_[j];
  const float b = j + 1 < length ? delayBuffer_[j + 1] : delayBuffer_[0];
  const auto f = static_cast<float>(p - static_cast<double>(i));
  const float difference = b - a;

  delayWriteIndex_ = delayWriteIndex_ + 1 == length ? 0 : delayWriteIndex_ + 1;

  // A whole-sample delay is the stored sample itself. Its neighbour, at a
  // delay of 0 the oldest entry, must not matter: 0 x NaN would bring a
  // non-finite sample back one buffer length later. Finite neighbours take
  // the interpolation unchanged, signed zeros included.
  if (f == 0.0f && !std::isfinite(difference)) return a;
  return std::fma(f, difference, a);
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
