#include "engine/HopSchedule.h"

#include <algorithm>
#include <cmath>

#include "engine/EngineConstants.h"

namespace tarnwick {

HopSchedule::HopSchedule(std::uint64_t blockCount)
    : blockCount_(blockCount), binCount_(blockCount * kBlockSize / 2) {
  history_.allocate(blockCount);
  reset();
}

void HopSchedule::reset() {
  std::fill(history_.data(), history_.data() + blockCount_, std::uint64_t{kBlockSize});
  carry_ = 0.0;
}

void HopSchedule::seed(const std::uint64_t* hops, double carry) {
  std::copy(hops, hops + blockCount_, history_.data());
  carry_ = carry;
}

HopValues HopSchedule::advance(float pitchSemitones) {
  const float p = pitchSemitones;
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

  // Integer hops whose running sum stays within half a sample of the exact one.
  const std::uint64_t k = blockCount_;
  std::uint64_t* history = history_.data();
  const std::uint64_t previousHop = k > 0 ? history[k - 1] : 0;
  const double carry = carry_;
  const double exactEnd = carry + synthesisHop;
  const double rounded = std::round(exactEnd);  // halves away from zero
  carry_ = exactEnd - rounded;
  if (k > 0) {
    std::rotate(history, history + 1, history + k);
    history[k - 1] = static_cast<std::uint64_t>(rounded);
  }

  std::uint64_t frameOffset = 0;
  for (std::uint64_t i = 0; i + 1 < k; ++i) frameOffset += history[i];
  const float readStart = static_cast<float>(carry) + static_cast<float>(frameOffset);

  // Above a ratio of 1, bins that would land at or beyond Nyquist are dropped.
  const std::uint64_t cutoffBin = std::min<std::uint64_t>(
      binCount_,
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(binCount_ * 128) / synthesisHop)));

  return HopValues{pitchRatio, synthesisHop, previousHop,           frameOffset,
                   readStart,  cutoffBin,    k > 0 ? history[0] : 0};
}

}  // namespace tarnwick
