// Resynthesis: backward transform, windowed overlap-add with the gain that
// undoes the transform pair and the window overlap, read-back at the pitch
// ratio into the output block, and the accumulator slide.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"

namespace tarnwick {

void SpectralShifter::resynthesize(const HopValues& hop) {
  Resynthesizer& rs = *resynth;
  const std::uint64_t n = frameSize;
  rs.inverseFft.backward();

  // 1/N for the unscaled transform pair, 8H/(3N) for squared Hann windows
  // overlapping every H samples.
  const float size = static_cast<float>(n);
  const float overlapGain = (static_cast<float>(hop.synthesisHop) * 2.6666667f) / (size * size);
  float* acc = rs.accumulator.data();
  overlapAdd(acc + hop.frameOffset, rs.inverseFft.output, window.data(), overlapGain, n);

  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const float x = std::fma(static_cast<float>(i), hop.pitchRatio, hop.readStart);
    const auto j = static_cast<std::uint64_t>(x);
    const float a = acc[j];
    const float b = acc[j + 1];
    outputBlock[i] = std::fma(x - static_cast<float>(j), b - a, a);
  }

  // Drop the oldest frame's hop: index 0 becomes the start of the next one.
  const std::uint64_t d = rs.hopHistory.empty() ? 0 : rs.hopHistory[0];
  const std::uint64_t end = hop.frameOffset + n;
  if (d != end) std::memmove(acc, acc + d, (end - d) * sizeof(float));
  std::fill(acc + (end - d), acc + end, 0.0f);
}

}  // namespace tarnwick
