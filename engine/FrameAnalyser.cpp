#include "engine/FrameAnalyser.h"

#include "engine/EngineConstants.h"
#include "engine/VectorMath.h"

namespace tarnwick {

namespace {
// The block into both copies of the ring in one pass. GCC would turn the
// loop back into two calls of memcpy, whose start-up at this size costs
// more than the copy itself.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void storeTwice(const float* __restrict block, float* __restrict first, float* __restrict second) {
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    first[i] = block[i];
    second[i] = block[i];
  }
}
}  // namespace

bool FrameAnalyser::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  writePosition_ = 0;
  newer_ = 0;
  return forwardFft_.allocate(frameSize) && ring_.allocate(2 * frameSize) &&
         spectra_.allocate(2 * frameSize) && power_.allocate(binCount_);
}

void FrameAnalyser::reset() {
  ring_.clear();
  spectra_.clear();
  power_.clear();
  writePosition_ = 0;
  newer_ = 0;
}

AnalysedFrame FrameAnalyser::analyse(const float* block, const float* window) {
  const std::size_t n = frameSize_;
  if (n == 0) return current();
  float* ring = ring_.data();
  storeTwice(block, ring + writePosition_, ring + writePosition_ + n);
  writePosition_ = writePosition_ + kBlockSize == n ? 0 : writePosition_ + kBlockSize;

  float* windowed = forwardFft_.input();
  multiplyElements(ring + writePosition_, window, windowed, n);
  // The older spectrum's storage takes this hop's.
  newer_ ^= 1;
  forwardFft_.forward(windowed, spectra_.data() + newer_ * n);

  if (binCount_ > 1) powerSpectrum(spectra_.data() + newer_ * n, power_.data(), binCount_);
  return current();
}

AnalysedFrame FrameAnalyser::current() const {
  const std::size_t n = frameSize_;
  return AnalysedFrame{spectra_.data() + newer_ * n, spectra_.data() + (newer_ ^ 1) * n,
                       power_.data(), binCount_};
}

Span<const float> FrameAnalyser::frame() const {
  return Span<const float>{ring_.data() + writePosition_, frameSize_};
}

}  // namespace tarnwick
