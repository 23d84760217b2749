#include "engine/FormantCorrection.h"

#include <algorithm>
#include <cstdlib>

#include "engine/FastLog2Exp2.h"

namespace tarnwick {

namespace {
// At most 24 dB of lift or cut (4 octaves of amplitude in log2): the bins
// an envelope is least sure of, deep in its valleys, are not blown up.
constexpr float kLargestCorrection = 3.9863137f;
// The switch fades over eight hops, 1024 samples (21 ms at 48 kHz).
constexpr float kFadeStep = 0.125f;
}  // namespace

bool FormantCorrection::allocate(std::size_t frameSize) {
  target_ = 0.0f;
  amount_ = 0.0f;
  gains_ = false;
  return gain_.allocate(frameSize / 2);
}

void FormantCorrection::apply(const SpectralEnvelope& envelope, float pitchRatio,
                              std::size_t cutoffBin, float* synthesis) {
  amount_ = target_ > amount_ ? std::min(target_, amount_ + kFadeStep)
                              : std::max(target_, amount_ - kFadeStep);
  const float weight = amount_ * envelope.strength();
  if (weight <= 0.0f) return;
  const std::size_t end = std::min(cutoffBin, envelope.binCount());
  float* gains = gain_.data();
  if (!envelope.fresh()) {
    if (!gains_ || envelope.generation() != gainGeneration_) return;
    const std::size_t to = std::min(end, gainEnd_);
    for (std::size_t b = 1; b < to; ++b) {
      synthesis[2 * b] *= gains[b];
      synthesis[2 * b + 1] *= gains[b];
    }
    return;
  }
  const PeakList& peaks = envelope.peaks();
  const float* x = envelope.position();
  const float* y = envelope.level();
  const std::size_t count = peaks.size;
  // Each partial's region is scaled as one block, by the envelope's change
  // between the partial and where it lands: the region is rotated as one
  // block too, so the partial keeps the shape of its lobe and takes the
  // level of its landing, however steep the envelope is across the lobe.
  // The landings rise with the partials: the segment each falls in is found
  // by a walk along the partials alongside.
  std::size_t j = 0;
  std::size_t from = 1;
  float gain = 1.0f;
  for (std::size_t m = 0; m < count && from < end; ++m) {
    const float landing = x[m] * pitchRatio;
    while (j + 1 < count && x[j + 1] <= landing) ++j;
    float landed = y[j];
    if (j + 1 < count && landing > x[j]) {
      landed += (landing - x[j]) / (x[j + 1] - x[j]) * (y[j + 1] - y[j]);
    }
    const float change = landed - y[m];
    gain = fastExp2InRange(weight *
                           std::min(kLargestCorrection, std::max(-kLargestCorrection, change)));
    const std::size_t to = std::min<std::size_t>(peaks.regionEnd[m] + 1, end);
    for (std::size_t b = from; b < to; ++b) {
      gains[b] = gain;
      synthesis[2 * b] *= gain;
      synthesis[2 * b + 1] *= gain;
    }
    from = to;
  }
  // Above the last region, bins an attack may have filled take the highest
  // partial's gain.
  for (std::size_t b = from; b < end; ++b) {
    gains[b] = gain;
    synthesis[2 * b] *= gain;
    synthesis[2 * b + 1] *= gain;
  }
  gainEnd_ = end;
  gainGeneration_ = envelope.generation();
  gains_ = true;
}

}  // namespace tarnwick
