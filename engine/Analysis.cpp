// Analysis: slide the frame by one block, window it, transform it, keep this
// and the previous spectrum, and measure the power per bin.

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"

namespace tarnwick {

void SpectralShifter::analyse() {
  const std::uint64_t n = frameSize;
  if (n > kBlockSize) {
    std::memmove(frame.data(), frame.data() + kBlockSize, (n - kBlockSize) * sizeof(float));
  }
  std::copy(inputBlock.begin(), inputBlock.end(),
            frame.begin() + static_cast<std::ptrdiff_t>(n - kBlockSize));

  multiplyElements(frame.data(), window.data(), forwardFft.input, n);
  forwardFft.forward();

  // The previous spectrum survives by exchanging storage, not by copying.
  std::swap(spectrum, previousSpectrum);
  std::copy(forwardFft.output, forwardFft.output + n, spectrum.begin());

  if (binCount <= 1) {
    peaks.clear();
    return;
  }
  powerSpectrum(spectrum.data(), power.data(), binCount);
}

}  // namespace tarnwick
