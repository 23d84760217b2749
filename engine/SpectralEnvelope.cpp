#include "engine/SpectralEnvelope.h"

#include <algorithm>

#include "engine/FastLog2Exp2.h"

namespace tarnwick {

namespace {
// Power more than this far below the frame's strongest bin (2^-30, about
// 90 dB) counts as that far: silent bins have no logarithm, and the
// envelope should not follow the noise floor into its holes.
constexpr float kFloorBelowPeak = 9.3132257e-10f;
// Peaks within 30 dB of the strongest that make an envelope: a lone
// partial, or two, have none; six or more have one.
constexpr float kSignificantPeak = 0.001f;
constexpr float kFewestPartials = 2.0f;
constexpr float kPartialsForFull = 6.0f;
// The pitch periods looked for, as parts of the frame: from a twentieth of
// it (harmonics 20 bins apart) to nine tenths of half of it (2.2 bins, as
// close as a windowed frame can part them).
constexpr float kShortestPeriod = 1.0f / 48.0f;
constexpr float kLongestPeriod = 0.45f;
// The cut-off, as a part of the period found: full weight up to the first,
// tapering to nothing at the second, well short of the harmonics' ripple.
constexpr float kPassFraction = 0.35f;
constexpr float kStopFraction = 0.7f;
}  // namespace

bool SpectralEnvelope::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  strength_ = 0.0f;
  cutoff_ = 0.0f;
  return cepstrum_.allocate(frameSize) && envelope_.allocate(frameSize == 0 ? 0 : binCount_ + 8);
}

void SpectralEnvelope::estimate(const AnalysedFrame& frame, const PeakList& peaks) {
  const std::size_t n = frameSize_;
  const std::size_t bins = binCount_;
  if (n < 8) return;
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

  // The log spectrum (log2 of the amplitude), mirrored into an even
  // sequence of n points: its transform is the cepstrum, real and even.
  float loudest = 0.0f;
  for (std::size_t b = 1; b < bins; ++b) loudest = std::max(loudest, power[b]);
  const float floor = std::max(loudest * kFloorBelowPeak, 1.0e-30f);
  float* logSpectrum = cepstrum_.input();
  for (std::size_t b = 1; b < bins; ++b) {
    logSpectrum[b] = 0.5f * fastLog2(std::max(power[b], floor));
  }
  logSpectrum[0] = logSpectrum[1];
  logSpectrum[bins] = logSpectrum[bins - 1];
  for (std::size_t b = 1; b < bins; ++b) logSpectrum[n - b] = logSpectrum[b];
  cepstrum_.forward();
  float* c = cepstrum_.output();  // c[2q] is quefrency q, for q = 1 ... bins - 1

  // The pitch period: the strongest cepstral peak among the periods looked for.
  const auto shortest =
      std::max<std::size_t>(2, static_cast<std::size_t>(kShortestPeriod * static_cast<float>(n)));
  const auto longest = std::min<std::size_t>(
      bins - 1, static_cast<std::size_t>(kLongestPeriod * static_cast<float>(n)));
  std::size_t period = longest;
  float best = -1.0e30f;
  for (std::size_t q = shortest; q <= longest; ++q) {
    if (c[2 * q] > best) {
      best = c[2 * q];
      period = q;
    }
  }

  // Lifter: keep the quefrencies below the cut-off, taper, drop the rest;
  // 1/n undoes the unscaled transform pair.
  const float pass = kPassFraction * static_cast<float>(period);
  const float stop = kStopFraction * static_cast<float>(period);
  cutoff_ = stop;
  const float scale = 1.0f / static_cast<float>(n);
  const float taper = 1.0f / (stop - pass);
  c[0] *= scale;
  c[1] = 0.0f;
  const std::size_t kept = std::min<std::size_t>(bins, static_cast<std::size_t>(stop) + 1);
  for (std::size_t q = 1; q < kept; ++q) {
    // Full weight, then a raised cosine down to 0 as a polynomial in the
    // taper's position (smoothstep): no maths library on the audio path.
    const float x = std::min(1.0f, std::max(0.0f, (stop - static_cast<float>(q)) * taper));
    c[2 * q] *= x * x * (3.0f - 2.0f * x) * scale;
    c[2 * q + 1] = 0.0f;
  }
  std::fill(c + 2 * kept, c + n, 0.0f);
  cepstrum_.backward(c, cepstrum_.input());
  std::copy(cepstrum_.input(), cepstrum_.input() + bins + 1, envelope_.data());
}

}  // namespace tarnwick
