// Pitch mapping and phase propagation: the pitch ratio and synthesis hop,
// the integer hop bookkeeping, and one phase rotation per peak applied to
// every bin of its region (identity phase locking).

#include <algorithm>
#include <cmath>

#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"

namespace tarnwick {

HopValues SpectralShifter::propagatePhases(float pitchSemitones) {
  Resynthesizer& rs = *resynth;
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
  const std::uint64_t k = blockCount;
  const std::uint64_t previousHop = k > 0 ? rs.hopHistory[k - 1] : 0;
  const double carry = rs.hopCarry;
  const double exactEnd = carry + synthesisHop;
  const double rounded = std::round(exactEnd);  // halves away from zero
  const std::uint64_t hop = static_cast<std::uint64_t>(rounded);
  rs.hopCarry = exactEnd - rounded;
  if (k > 0) {
    std::rotate(rs.hopHistory.begin(), rs.hopHistory.begin() + 1, rs.hopHistory.end());
    rs.hopHistory[k - 1] = hop;
  }

  std::uint64_t frameOffset = 0;
  for (std::uint64_t i = 0; i + 1 < k; ++i) frameOffset += rs.hopHistory[i];
  const float readStart = static_cast<float>(carry) + static_cast<float>(frameOffset);

  // Above a ratio of 1, bins that would land at or beyond Nyquist are dropped.
  const std::uint64_t cutoffBin = std::min<std::uint64_t>(
      binCount,
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(binCount * 128) / synthesisHop)));

  float* synthesis = rs.inverseFft.input;
  std::fill(synthesis, synthesis + frameSize, 0.0f);

  const std::size_t count = peaks.size();
  if (count > 0) {
    const float previousDistance = static_cast<float>(previousHop);
    for (std::size_t m = 0; m < count; ++m) {
      const Peak& peak = peaks[m];
      // Synthesis phase advance over the previous hop minus the measured
      // analysis advance, added to the rotation the bin carried.
      float theta =
          std::fma(peak.frequency, previousDistance, -peak.phaseDelta) + rs.binPhase[peak.bin];
      const float turns = std::round(theta * 0.15915494f);
      theta = std::fma(-turns, 6.2831855f, theta);
      // A non-finite sample in the analysed frames makes the rotation NaN;
      // stored in binPhase it would silence the voice for good, so such a
      // peak restarts from rotation 0. Clean input never gets here.
      if (!std::isfinite(theta)) theta = 0.0f;
      rs.peakRotation[m] = theta;
    }
    fastSinCos(rs.peakRotation.data(), rs.peakSin.data(), rs.peakCos.data(), count);

    std::uint64_t cursor = 1;
    for (std::size_t m = 0; m < count; ++m) {
      const std::uint64_t end = peaks[m].regionEnd;
      if (end < cursor) continue;
      const float c = rs.peakCos[m];
      const float s = rs.peakSin[m];
      const float rotation = rs.peakRotation[m];
      for (std::uint64_t b = cursor; b <= end; ++b) {
        const float re = spectrum[2 * b];
        const float im = spectrum[2 * b + 1];
        synthesis[2 * b] = c * re - s * im;
        synthesis[2 * b + 1] = s * re + c * im;
        rs.binPhase[b] = rotation;
      }
      cursor = end + 1;
    }
  }

  std::fill(synthesis + 2 * cutoffBin, synthesis + frameSize, 0.0f);

  return HopValues{pitchRatio, synthesisHop, frameOffset, readStart};
}

}  // namespace tarnwick
