// Peak picking: local maxima of the power spectrum, the region of bins each
// peak carries, and each peak's phase change and instantaneous frequency.

#include <cmath>

#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"

namespace tarnwick {

void SpectralShifter::pickPeaks() {
  peaks.clear();
  if (binCount <= 1) return;

  for (std::uint64_t k = 1; k < binCount; ++k) {
    const float right = k + 1 < binCount ? power[k + 1] : 0.0f;
    // Strict on the left, not on the right: a plateau peaks at its first
    // bin only, and a NaN bin never peaks.
    if (!(power[k] > power[k - 1] && power[k] >= right)) continue;

    const std::size_t m = peaks.size();
    if (m > 0) peaks[m - 1].regionEnd = (peaks[m - 1].bin + k) / 2;  // halfway bin goes low

    // X_cur * conj(X_prev): its angle is the phase turned since the last hop.
    const float reCur = spectrum[2 * k];
    const float imCur = spectrum[2 * k + 1];
    const float rePrev = previousSpectrum[2 * k];
    const float imPrev = previousSpectrum[2 * k + 1];
    peakCross[m] = std::fma(reCur, rePrev, imCur * imPrev);
    peakCross[binCount + m] = std::fma(imCur, rePrev, -(reCur * imPrev));

    peaks.push_back(Peak{k, binCount - 1, 0.0f, 0.0f});
  }
  if (peaks.empty()) return;

  const std::size_t count = peaks.size();
  fastAtan2(peakCross.data() + binCount, peakCross.data(), peakPhaseDelta.data(), count);

  // Frequency: bin centre plus the deviation of the measured phase advance
  // from the centre's advance over one hop, wrapped into [-pi, pi).
  const float binWidth = 6.2831855f / static_cast<float>(frameSize);
  for (std::size_t m = 0; m < count; ++m) {
    Peak& peak = peaks[m];
    const float omega = static_cast<float>(peak.bin) * binWidth;
    peak.phaseDelta = peakPhaseDelta[m];
    const float d = std::fma(-omega, 128.0f, peak.phaseDelta);
    const float turns = std::floor((d + 3.1415927f) * 0.15915494f);
    const float wrapped = std::fma(-turns, 6.2831855f, d);
    peak.frequency = std::fma(wrapped, 0.0078125f, omega);
  }
}

}  // namespace tarnwick
