#include "engine/SpectralEnvelope.h"

#include <algorithm>
#include <cmath>

#include "engine/CpuFeatures.h"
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
// The pitch periods looked for, as parts of the frame: from a 48th of it
// (harmonics 48 bins apart) to nine tenths of half of it (2.2 bins, as
// close as a windowed frame can part them).
constexpr float kShortestPeriod = 1.0f / 48.0f;
constexpr float kLongestPeriod = 0.45f;
// The cut-off, as a part of the period found: full weight up to the first,
// tapering to nothing at the second, well short of the harmonics' ripple.
constexpr float kPassFraction = 0.35f;
constexpr float kStopFraction = 0.7f;
}  // namespace

bool SpectralEnvelope::allocate(std::size_t frameSize, std::size_t refinements) {
  frameSize_ = frameSize;
  refinements_ = refinements;
  binCount_ = frameSize / 2;
  strength_ = 0.0f;
  cutoff_ = 0.0f;
  if (frameSize == 0) return true;
  const std::size_t half = binCount_ / 2;
  if (!cosineTransform_.allocate(binCount_) || !envelope_.allocate(binCount_ + 8) ||
      !logs_.allocate(refinements > 0 ? binCount_ + 8 : 0) || !sine_.allocate(half) ||
      !cosine_.allocate(half) || !difference_.allocate(half)) {
    return false;
  }
  for (std::size_t j = 0; j < half; ++j) {
    const double angle = M_PI * static_cast<double>(j) / static_cast<double>(binCount_);
    sine_[j] = static_cast<float>(std::sin(angle));
    cosine_[j] = static_cast<float>(std::cos(angle));
  }
  return true;
}

// f[0 ... B] becomes its type-I cosine transform, 0.5 (f[0] + (-1)^k f[B]) +
// sum over j = 1 ... B - 1 of f[j] cos(pi j k / B): the transform of the even
// sequence of 2B points that f is the first half of, halved, through a real
// transform of B points (the folding of Numerical Recipes' cosft1). Its two
// sums run as eight interleaved partial sums and as blocks of eight, in a
// fixed order: the same bits everywhere, without a chain of B dependent
// additions.
__attribute__((always_inline)) inline void SpectralEnvelope::cosineTransform(float* f) {
  const std::size_t b = binCount_;
  const float* sine = sine_.data();
  const float* cosine = cosine_.data();
  float* difference = difference_.data();
  for (std::size_t j = 1; j < b / 2; ++j) {
    const float mean = 0.5f * (f[j] + f[b - j]);
    const float d = f[j] - f[b - j];
    f[j] = mean - sine[j] * d;
    f[b - j] = mean + sine[j] * d;
    difference[j] = cosine[j] * d;
  }
  difference[0] = 0.0f;
  float partial[8] = {};
  // b / 2 is a multiple of 8 for every frame of whole blocks.
  for (std::size_t j = 0; j < b / 2; j += 8) {
    for (std::size_t k = 0; k < 8; ++k) partial[k] += difference[j + k];
  }
  float sum = 0.5f * (f[0] - f[b]) + (((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                                      ((partial[4] + partial[5]) + (partial[6] + partial[7])));
  f[0] = 0.5f * (f[0] + f[b]);
  cosineTransform_.forward(f, f);
  f[b] = f[1];
  f[1] = sum;
  // The odd outputs are running sums of the imaginary parts, whose sign is
  // the forward transform's e^(-i...): f[j] = sum - f[3] - f[5] - ... - f[j].
  // Each block of eight odd entries is summed alone, the blocks' sums run
  // on, then each block's own running sum starts from there.
  constexpr std::size_t kRun = 8;
  const std::size_t odd = b / 2 - 1;  // entries 3, 5, ..., b - 1
  const std::size_t blocks = odd / kRun;
  float* offset = difference;  // reused: one entry per block
  for (std::size_t k = 0; k < blocks; ++k) {
    float t = 0.0f;
    for (std::size_t m = 0; m < kRun; ++m) t -= f[3 + 2 * (k * kRun + m)];
    offset[k] = t;
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    const float t = offset[k];
    offset[k] = sum;
    sum += t;
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    float running = offset[k];
    for (std::size_t m = 0; m < kRun; ++m) {
      float& v = f[3 + 2 * (k * kRun + m)];
      running -= v;
      v = running;
    }
  }
  for (std::size_t i = blocks * kRun; i < odd; ++i) {
    float& v = f[3 + 2 * i];
    sum -= v;
    v = sum;
  }
}

// The hop's work, inlined into each of the two builds below.
__attribute__((always_inline)) inline void SpectralEnvelope::estimateHop(const AnalysedFrame& frame,
                                                                         const PeakList& peaks) {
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

  // The log spectrum (log2 of the amplitude) at bins 0 ... N/2; the cosine
  // transform of it is the cepstrum (halved) at quefrencies 0 ... N/2.
  // The loudest bin is a peak: the strongest one.
  const float floor = std::max(strongest * kFloorBelowPeak, 1.0e-30f);
  float* c = envelope_.data();
  // A NaN (from a frame that overflowed) counts as the floor.
  for (std::size_t b = 1; b < bins; ++b)
    c[b] = 0.5f * fastLog2(power[b] > floor ? power[b] : floor);
  c[0] = c[1];
  c[bins] = c[bins - 1];
  float* logs = logs_.data();
  if (refinements_ > 0) std::copy(c, c + bins + 1, logs);
  cosineTransform(c);

  // The pitch period: the strongest cepstral peak among the periods looked for.
  const auto shortest =
      std::max<std::size_t>(2, static_cast<std::size_t>(kShortestPeriod * static_cast<float>(n)));
  const auto longest = std::min<std::size_t>(
      bins - 1, static_cast<std::size_t>(kLongestPeriod * static_cast<float>(n)));
  // Eight lanes of running maxima, then the first index that holds the
  // largest: the same peak as one pass would find, without its chain.
  float lane[8];
  for (float& v : lane) v = -1.0e30f;
  std::size_t q = shortest;
  for (; q + 8 <= longest + 1; q += 8) {
    for (std::size_t k = 0; k < 8; ++k) lane[k] = c[q + k] > lane[k] ? c[q + k] : lane[k];
  }
  float best = -1.0e30f;
  for (float v : lane) best = v > best ? v : best;
  for (; q <= longest; ++q) best = c[q] > best ? c[q] : best;
  std::size_t period = shortest;
  while (period < longest && !(c[period] >= best)) ++period;

  // Lifter: keep the quefrencies below the cut-off, taper, drop the rest;
  // 4/N undoes the two halved transforms of N/2 points.
  const float pass = kPassFraction * static_cast<float>(period);
  const float stop = kStopFraction * static_cast<float>(period);
  cutoff_ = stop;
  const float scale = 4.0f / static_cast<float>(n);
  const float taper = 1.0f / (stop - pass);
  const std::size_t kept = std::min<std::size_t>(bins, static_cast<std::size_t>(stop) + 1);
  auto lifter = [&] {
    c[0] *= scale;
    for (std::size_t q = 1; q < kept; ++q) {
      // Full weight, then a raised cosine down to 0 as a polynomial in the
      // taper's position (smoothstep): no maths library on the audio path.
      const float x = std::min(1.0f, std::max(0.0f, (stop - static_cast<float>(q)) * taper));
      c[q] *= x * x * (3.0f - 2.0f * x) * scale;
    }
    std::fill(c + kept, c + bins + 1, 0.0f);
    cosineTransform(c);
  };
  lifter();
  // Refinement towards the upper envelope: where the spectrum stands above
  // the envelope (at the harmonics) it is taken instead, and the whole is
  // smoothed again with the same cut-off. The valleys between harmonics
  // far apart then stop pulling the envelope down.
  for (std::size_t round = 0; round < refinements_; ++round) {
    for (std::size_t b = 0; b <= bins; ++b) c[b] = logs[b] > c[b] ? logs[b] : c[b];
    cosineTransform(c);
    lifter();
  }
}

// Built once for the baseline and, on x86_64, once more for AVX2, where its
// loops run eight lanes wide. Both builds do the same operations in the
// same order (nothing fuses: the loops have no fused form), so the same
// bits.
__attribute__((noinline)) void SpectralEnvelope::estimateBaseline(const AnalysedFrame& frame,
                                                                  const PeakList& peaks) {
  estimateHop(frame, peaks);
}

#if defined(__x86_64__)
__attribute__((noinline, target("avx2"))) void SpectralEnvelope::estimateAvx2(
    const AnalysedFrame& frame, const PeakList& peaks) {
  estimateHop(frame, peaks);
}
#endif

void SpectralEnvelope::estimate(const AnalysedFrame& frame, const PeakList& peaks) {
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    estimateAvx2(frame, peaks);
    return;
  }
#endif
  estimateBaseline(frame, peaks);
}

}  // namespace tarnwick
