#include "engine/FormantCorrection.h"

#include <algorithm>
#include <cstdint>

#include "engine/CpuFeatures.h"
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
  placedRatio_ = 0.0f;
  placedEnd_ = 0;
  return change_.allocate(frameSize / 2) && landing_.allocate(frameSize / 2) &&
         fraction_.allocate(frameSize / 2);
}

__attribute__((always_inline)) inline void FormantCorrection::place(float pitchRatio,
                                                                    std::size_t end,
                                                                    std::size_t bins) {
  // At most binCount - 1 below the cut-off, so that both neighbours exist.
  const auto last = static_cast<float>(bins - 1);
  const auto count = static_cast<std::int32_t>(end);
  std::int32_t* landing = landing_.data();
  float* fraction = fraction_.data();
  for (std::int32_t b = 1; b < count; ++b) {
    const float x = std::min(static_cast<float>(b) * pitchRatio, last);
    const auto i = static_cast<std::int32_t>(x);
    landing[b] = i;
    fraction[b] = x - static_cast<float>(i);
  }
  placedRatio_ = pitchRatio;
  placedEnd_ = end;
}

__attribute__((always_inline)) inline void FormantCorrection::scale(
    const SpectralEnvelope& envelope, float pitchRatio, std::size_t cutoffBin, float weight,
    float* synthesis) {
  const std::size_t bins = envelope.binCount();
  const std::size_t end = std::min(cutoffBin, bins);
  if (pitchRatio != placedRatio_ || end != placedEnd_) place(pitchRatio, end, bins);
  const float* e = envelope.logAmplitude();
  const std::int32_t* landing = landing_.data();
  const float* fraction = fraction_.data();
  float* change = change_.data();
  // The envelope where each bin lands against where it was, bounded.
  for (std::size_t b = 1; b < end; ++b) {
    const float low = e[landing[b]];
    const float high = e[landing[b] + 1];
    const float landed = low + fraction[b] * (high - low);
    change[b] = weight * std::min(kLargestCorrection, std::max(-kLargestCorrection, landed - e[b]));
  }
  // The gains, in a loop that vectorises.
  for (std::size_t b = 1; b < end; ++b) {
    const float gain = fastExp2InRange(change[b]);
    synthesis[2 * b] *= gain;
    synthesis[2 * b + 1] *= gain;
  }
}

void FormantCorrection::apply(const SpectralEnvelope& envelope, float pitchRatio,
                              std::size_t cutoffBin, float* synthesis) {
  amount_ = target_ > amount_ ? std::min(target_, amount_ + kFadeStep)
                              : std::max(target_, amount_ - kFadeStep);
  const float weight = amount_ * envelope.strength();
  if (weight <= 0.0f) return;
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    scaleAvx2(envelope, pitchRatio, cutoffBin, weight, synthesis);
    return;
  }
#endif
  scaleBaseline(envelope, pitchRatio, cutoffBin, weight, synthesis);
}

// Built once for the baseline and, on x86_64, once more for AVX2, where its
// loops run eight lanes wide (and the landing is gathered): the same
// operations in the same order, so the same bits.
__attribute__((noinline)) void FormantCorrection::scaleBaseline(const SpectralEnvelope& envelope,
                                                                float pitchRatio,
                                                                std::size_t cutoffBin, float weight,
                                                                float* synthesis) {
  scale(envelope, pitchRatio, cutoffBin, weight, synthesis);
}

#if defined(__x86_64__)
__attribute__((noinline, target("avx2"))) void FormantCorrection::scaleAvx2(
    const SpectralEnvelope& envelope, float pitchRatio, std::size_t cutoffBin, float weight,
    float* synthesis) {
  scale(envelope, pitchRatio, cutoffBin, weight, synthesis);
}
#endif

}  // namespace tarnwick
