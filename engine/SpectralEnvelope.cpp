#include "engine/SpectralEnvelope.h"

#include <algorithm>

#include "engine/FastLog2Exp2.h"

namespace tarnwick {

namespace {
// Power more than this far below the frame's strongest bin (2^-30, about
// 90 dB) counts as that far: silent bins have no logarithm.
constexpr float kFloorBelowPeak = 9.3132257e-10f;
// Peaks within 30 dB of the strongest that make an envelope: a lone
// partial, or two, have none; six or more have one.
constexpr float kSignificantPeak = 0.001f;
constexpr float kFewestPartials = 2.0f;
constexpr float kPartialsForFull = 6.0f;
}  // namespace

bool SpectralEnvelope::allocate(std::size_t frameSize) {
  binCount_ = frameSize / 2;
  strength_ = 0.0f;
  peaks_ = PeakList{};
  fresh_ = false;
  return frameSize == 0 || (logs_.allocate(binCount_ + 8) && position_.allocate(binCount_) &&
                            level_.allocate(binCount_));
}

void SpectralEnvelope::estimate(const AnalysedFrame& frame, const PeakList& peaks) {
  if (fresh_) {
    fresh_ = false;
    return;
  }
  fresh_ = true;
  ++generation_;
  peaks_ = peaks;
  const std::size_t bins = binCount_;
  if (bins < 4) return;
  const float* power = frame.power;

  // How many partials stand out.
  float strongest = 0.0f;
  for (std::size_t m = 0; m < peaks.size; ++m) strongest = std::max(strongest, power[peaks.bin[m]]);
  float partials = 0.0f;
  for (std::size_t m = 0; m < peaks.size; ++m) {
    if (power[peaks.bin[m]] >= strongest * kSignificantPeak) partials += 1.0f;
  }
  strength_ = std::min(
      1.0f, std::max(0.0f, (partials - kFewestPartials) / (kPartialsForFull - kFewestPartials)));

  // log2 of each bin's amplitude, in a loop that vectorises; a NaN (from a
  // frame that overflowed) counts as the floor.
  const float floor = std::max(strongest * kFloorBelowPeak, 1.0e-30f);
  float* logs = logs_.data();
  for (std::size_t b = 0; b < bins; ++b)
    logs[b] = 0.5f * fastLog2(power[b] > floor ? power[b] : floor);
  // Each partial's position (in bins) and level: the top of the parabola
  // through its bin's log amplitude and its neighbours'.
  float* x = position_.data();
  float* y = level_.data();
  for (std::size_t m = 0; m < peaks.size; ++m) {
    const std::size_t k = std::min<std::size_t>(std::max<std::size_t>(peaks.bin[m], 1), bins - 2);
    const float below = logs[k - 1];
    const float centre = logs[k];
    const float above = logs[k + 1];
    const float curve = below - 2.0f * centre + above;
    const float offset =
        curve < 0.0f ? std::min(0.5f, std::max(-0.5f, 0.5f * (below - above) / curve)) : 0.0f;
    x[m] = static_cast<float>(k) + offset;
    y[m] = centre - 0.25f * (below - above) * offset;
  }
}

}  // namespace tarnwick
