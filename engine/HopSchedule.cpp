#include "engine/HopSchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/EngineConstants.h"

namespace tarnwick {

bool HopSchedule::allocate(std::uint64_t blockCount) {
  blockCount_ = 0;
  if (!history_.allocate(2 * blockCount)) return false;
  blockCount_ = blockCount;
  binCount_ = blockCount * kBlockSize / 2;
  // No pitch compares equal to NaN: the first hop maps its own.
  last_ = Mapping{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0, 0};
  reset();
  return true;
}

void HopSchedule::reset() {
  std::fill(history_.data(), history_.data() + 2 * blockCount_, std::uint64_t{kBlockSize});
  oldest_ = 0;
  total_ = blockCount_ * kBlockSize;
  carry_ = 0.0;
}

void HopSchedule::seed(const std::uint64_t* hops, double carry) {
  std::copy(hops, hops + blockCount_, history_.data());
  std::copy(hops, hops + blockCount_, history_.data() + blockCount_);
  oldest_ = 0;
  total_ = 0;
  for (std::uint64_t i = 0; i < blockCount_; ++i) total_ += hops[i];
  carry_ = carry;
}

HopSchedule::Mapping HopSchedule::mapping(float pitchSemitones) {
  const float p = pitchSemitones;
  if (p == last_.pitch) return last_;
  double synthesisHop;
  float pitchRatio;
  if (p < -12.0f) {
    synthesisHop = 64.0;
    pitchRatio = 0.5f;
  } else if (p > 12.0f) {
    synthesisHop = 256.0;
    pitchRatio = 2.0f;
  } else {
    synthesisHop = std::exp2(static_cast<double>(p) * 0.08333333333333333) * 128.0;
    pitchRatio = static_cast<float>(synthesisHop * 0.0078125);
  }
  // Above a ratio of 1, bins that would land at or beyond Nyquist are dropped.
  const std::uint64_t cutoffBin = std::min<std::uint64_t>(
      binCount_,
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(binCount_ * 128) / synthesisHop)));
  last_ = Mapping{p, pitchRatio, synthesisHop, cutoffBin};
  return last_;
}

HopValues HopSchedule::advance(float pitchSemitones) {
  const Mapping map = mapping(pitchSemitones);

  // Integer hops whose running sum stays within half a sample of the exact one.
  const std::uint64_t k = blockCount_;
  const double carry = carry_;
  const double exactEnd = carry + map.synthesisHop;
  const double rounded = std::round(exactEnd);  // halves away from zero
  carry_ = exactEnd - rounded;
  std::uint64_t previousHop = 0, frameOffset = 0, droppedHop = 0;
  if (k > 0) {
    // The oldest hop leaves, the new one comes in as the newest.
    std::uint64_t* history = history_.data();
    previousHop = history[oldest_ + k - 1];
    const auto hop = static_cast<std::uint64_t>(rounded);
    frameOffset = total_ - history[oldest_];
    total_ = frameOffset + hop;
    history[oldest_] = hop;
    history[oldest_ + k] = hop;
    oldest_ = oldest_ + 1 == k ? 0 : oldest_ + 1;
    droppedHop = history[oldest_];
  }
  const float readStart = static_cast<float>(carry) + static_cast<float>(frameOffset);
  return HopValues{map.ratio, map.synthesisHop, previousHop, frameOffset,
                   readStart, map.cutoffBin,    droppedHop};
}

}  // namespace tarnwick
