#include "output_stage/FeedbackRing.h"

#include <algorithm>

namespace tarnwick {

namespace {
void addStretch(const float* __restrict a, const float* __restrict b, float* __restrict sum,
                std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) sum[k] = a[k] + b[k];
}

void copyStretch(const float* __restrict from, float* __restrict to, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
}
}  // namespace

void FeedbackRing::addRunTo(const float* voice, float* sum, std::size_t n) const {
  const std::size_t length = ring_.size();
  const auto wait = static_cast<std::size_t>(wait_.target());
  const std::size_t from = writeIndex_ >= wait ? writeIndex_ - wait : writeIndex_ + length - wait;
  const std::size_t first = std::min(n, length - from);
  addStretch(voice, ring_.data() + from, sum, first);
  addStretch(voice + first, ring_.data(), sum + first, n - first);
}

void FeedbackRing::writeRun(const float* fed, std::size_t n) {
  const std::size_t length = ring_.size();
  const std::size_t first = std::min(n, length - writeIndex_);
  copyStretch(fed, ring_.data() + writeIndex_, first);
  copyStretch(fed + first, ring_.data(), n - first);
  const std::size_t next = writeIndex_ + n;
  writeIndex_ = next >= length ? next - length : next;
}

}  // namespace tarnwick
