#include "engine/PeakPicker.h"

#include <cmath>

#include "engine/VectorMath.h"

namespace tarnwick {

PeakPicker::PeakPicker(std::size_t frameSize) : frameSize_(frameSize), binCount_(frameSize / 2) {
  peaks_.allocate(binCount_);
  cross_.allocate(frameSize);
  phaseDelta_.allocate(binCount_);
}

Span<const Peak> PeakPicker::pick(const AnalysedFrame& frame) {
  count_ = 0;
  const std::size_t bins = binCount_;
  if (bins <= 1) return peaks();
  const float* power = frame.power;
  const float* spectrum = frame.spectrum;
  const float* previous = frame.previousSpectrum;
  Peak* list = peaks_.data();
  float* cross = cross_.data();

  std::size_t m = 0;
  for (std::size_t k = 1; k < bins; ++k) {
    const float right = k + 1 < bins ? power[k + 1] : 0.0f;
    // Strict on the left, not on the right: a plateau peaks at its first
    // bin only, and a NaN bin never peaks.
    if (!(power[k] > power[k - 1] && power[k] >= right)) continue;
    if (m > 0) list[m - 1].regionEnd = (list[m - 1].bin + k) / 2;  // halfway bin goes low

    // X_cur * conj(X_prev): its angle is the phase turned since the last hop.
    const float reCur = spectrum[2 * k];
    const float imCur = spectrum[2 * k + 1];
    const float rePrev = previous[2 * k];
    const float imPrev = previous[2 * k + 1];
    cross[m] = std::fma(reCur, rePrev, imCur * imPrev);
    cross[bins + m] = std::fma(imCur, rePrev, -(reCur * imPrev));

    Peak& peak = list[m++];
    peak.bin = k;
    peak.regionEnd = bins - 1;
  }
  count_ = m;
  if (m == 0) return peaks();

  float* phaseDelta = phaseDelta_.data();
  fastAtan2(cross + bins, cross, phaseDelta, m);

  // Frequency: bin centre plus the deviation of the measured phase advance
  // from the centre's advance over one hop, wrapped into [-pi, pi).
  const float binWidth = 6.2831855f / static_cast<float>(frameSize_);
  for (std::size_t i = 0; i < m; ++i) {
    Peak& peak = list[i];
    const float omega = static_cast<float>(peak.bin) * binWidth;
    peak.phaseDelta = phaseDelta[i];
    const float d = std::fma(-omega, 128.0f, peak.phaseDelta);
    const float turns = std::floor((d + 3.1415927f) * 0.15915494f);
    const float wrapped = std::fma(-turns, 6.2831855f, d);
    peak.frequency = std::fma(wrapped, 0.0078125f, omega);
  }
  return peaks();
}

}  // namespace tarnwick
