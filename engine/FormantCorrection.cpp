#include "engine/FormantCorrection.h"

#include <algorithm>

#include "engine/FastLog2Exp2.h"

namespace tarnwick {

namespace {
// At most 24 dB of lift or cut (4 octaves of amplitude in log2): the bins
// an envelope is least sure of, deep in its valleys, are not blown up.
constexpr float kLargestCorrection = 3.9863137f;
// The switch fades over eight hops, 1024 samples (21 ms at 48 kHz).
constexpr float kFadeStep = 0.125f;
}  // namespace

void FormantCorrection::apply(const SpectralEnvelope& envelope, float pitchRatio,
                              std::size_t cutoffBin, float* synthesis) {
  amount_ = target_ > amount_ ? std::min(target_, amount_ + kFadeStep)
                              : std::max(target_, amount_ - kFadeStep);
  const float weight = amount_ * envelope.strength();
  if (weight <= 0.0f) return;
  const std::size_t bins = envelope.binCount();
  const float* e = envelope.logAmplitude();
  const std::size_t end = std::min(cutoffBin, bins);
  float* change = change_.data();
  // Where each bin lands, in the envelope's bins (at most binCount - 1
  // below the cut-off, so both neighbours exist), and the envelope there
  // against where it was.
  const auto last = static_cast<float>(bins - 1);
  for (std::size_t b = 1; b < end; ++b) {
    const float x = std::min(static_cast<float>(b) * pitchRatio, last);
    const auto i = static_cast<std::size_t>(x);
    const float landed = e[i] + (x - static_cast<float>(i)) * (e[i + 1] - e[i]);
    change[b] = weight * std::min(kLargestCorrection, std::max(-kLargestCorrection, landed - e[b]));
  }
  // The gains, in a loop that vectorises.
  for (std::size_t b = 1; b < end; ++b) {
    const float gain = fastExp2InRange(change[b]);
    synthesis[2 * b] *= gain;
    synthesis[2 * b + 1] *= gain;
  }
}

}  // namespace tarnwick
