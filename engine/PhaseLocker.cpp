#include "engine/PhaseLocker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VectorMath.h"

namespace tarnwick {

PhaseLocker::PhaseLocker(std::size_t frameSize) : frameSize_(frameSize), binCount_(frameSize / 2) {
  binPhase_.allocate(binCount_);
  rotation_.allocate(binCount_);
  cosine_.allocate(binCount_);
  sine_.allocate(binCount_);
}

void PhaseLocker::seedBinPhase(const float* phases) {
  std::copy(phases, phases + binCount_, binPhase_.data());
}

void PhaseLocker::propagate(Span<const Peak> peaks, const float* spectrum, const HopValues& hop,
                            float* synthesis) {
  if (frameSize_ == 0) return;
  float* binPhase = binPhase_.data();
  const std::size_t cutoff = hop.cutoffBin;
  // DC and Nyquist are never written: no frame has either.
  synthesis[0] = 0.0f;
  synthesis[1] = 0.0f;

  std::uint64_t cursor = 1;
  const std::size_t count = peaks.size;
  if (count > 0) {
    float* rotation = rotation_.data();
    const float previousDistance = static_cast<float>(hop.previousHop);
    for (std::size_t m = 0; m < count; ++m) {
      const Peak& peak = peaks[m];
      // Synthesis phase advance over the previous hop minus the measured
      // analysis advance, added to the rotation the bin carried.
      float theta =
          std::fma(peak.frequency, previousDistance, -peak.phaseDelta) + binPhase[peak.bin];
      const float turns = std::round(theta * 0.15915494f);
      theta = std::fma(-turns, 6.2831855f, theta);
      // A non-finite sample in the analysed frames makes the rotation NaN;
      // stored in binPhase it would silence the voice for good, so such a
      // peak restarts from rotation 0. Clean input never gets here.
      if (!std::isfinite(theta)) theta = 0.0f;
      rotation[m] = theta;
    }
    fastSinCos(rotation, sine_.data(), cosine_.data(), count);

    for (std::size_t m = 0; m < count; ++m) {
      const std::uint64_t end = peaks[m].regionEnd;
      if (end < cursor) continue;
      const float c = cosine_[m];
      const float s = sine_[m];
      // Bins from the cut-off up keep the rotation but are not synthesized.
      const std::uint64_t last = std::min<std::uint64_t>(end + 1, cutoff);
      for (std::uint64_t b = cursor; b < last; ++b) {
        const float re = spectrum[2 * b];
        const float im = spectrum[2 * b + 1];
        synthesis[2 * b] = c * re - s * im;
        synthesis[2 * b + 1] = s * re + c * im;
      }
      std::fill(binPhase + cursor, binPhase + end + 1, rotation[m]);
      cursor = end + 1;
    }
  }
  // Bins no region reached, and those from the cut-off up, are silent.
  const std::size_t silentFrom = 2 * std::min<std::size_t>(cursor, cutoff);
  std::memset(synthesis + silentFrom, 0, (frameSize_ - silentFrom) * sizeof(float));
}

}  // namespace tarnwick
