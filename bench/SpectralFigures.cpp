#include "bench/SpectralFigures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "pffft.h"

namespace tarnwick::bench {
namespace {

// Power spectrum (bins 0 ... n/2 - 1) of x[start, start + n) under a
// four-term Blackman-Harris window: sidelobes 92 dB down, so the 60 dB that
// picks the partials sees no sidelobe as a peak, and the main lobe of +-4 bins
// (+-2 Hz over two seconds) lies within the 2.5 Hz a partial may spread.
std::vector<double> blackmanHarrisPower(const std::vector<float>& x, std::size_t start,
                                        std::size_t n) {
  if (start + n > x.size()) throw std::out_of_range("spectrum past the end of the signal");
  PFFFT_Setup* plan = pffft_new_setup(static_cast<int>(n), PFFFT_REAL);
  if (plan == nullptr) throw std::invalid_argument("PFFFT plans no transform of that size");
  auto* in = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  auto* out = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  auto* work = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  const double step = 2.0 * M_PI / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = step * static_cast<double>(i);
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
    in[i] = static_cast<float>(w * static_cast<double>(x[start + i]));
  }
  pffft_transform_ordered(plan, in, out, work, PFFFT_FORWARD);
  std::vector<double> power(n / 2);
  power[0] = static_cast<double>(out[0]) * out[0];
  for (std::size_t k = 1; k < n / 2; ++k) {
    const double re = out[2 * k], im = out[2 * k + 1];
    power[k] = re * re + im * im;
  }
  pffft_aligned_free(work);
  pffft_aligned_free(out);
  pffft_aligned_free(in);
  pffft_destroy_setup(plan);
  return power;
}

}  // namespace

double noiseToHarmonicDb(const std::vector<float>& in, std::size_t inStart,
                         const std::vector<float>& out, std::size_t outStart, std::size_t length,
                         double ratio, double sampleRate, double toleranceHz) {
  const std::vector<double> source = blackmanHarrisPower(in, inStart, length);
  const std::vector<double> shifted = blackmanHarrisPower(out, outStart, length);
  const double binHz = sampleRate / static_cast<double>(length);
  const double strongest = *std::max_element(source.begin(), source.end());
  std::vector<bool> harmonic(shifted.size(), false);
  for (std::size_t k = 1; k + 1 < source.size(); ++k) {
    if (!(source[k] > source[k - 1] && source[k] >= source[k + 1] && source[k] > strongest * 1e-6))
      continue;
    // The partial's frequency from a parabola through the log power of the
    // peak and its neighbours: within a hundredth of a bin for this window.
    const double a = std::log(source[k - 1]), b = std::log(source[k]), c = std::log(source[k + 1]);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    const double target = (static_cast<double>(k) + offset) * binHz * ratio;
    const auto low = static_cast<long>(std::ceil((target - toleranceHz) / binHz));
    const auto high = static_cast<long>(std::floor((target + toleranceHz) / binHz));
    for (long j = std::max(low, 0L); j <= high && j < static_cast<long>(harmonic.size()); ++j)
      harmonic[static_cast<std::size_t>(j)] = true;
  }
  double total = 0.0, noise = 0.0;
  for (std::size_t k = 0; k < shifted.size(); ++k) {
    total += shifted[k];
    if (!harmonic[k]) noise += shifted[k];
  }
  if (!(total > 0.0)) return 0.0;
  return 10.0 * std::log10(std::max(noise / total, 1e-30));
}

double burstLatencySamples(const Render& render, float semitones, double sampleRate) {
  const auto silence = static_cast<std::size_t>(0.5 * sampleRate);
  const auto burst = static_cast<std::size_t>(0.1 * sampleRate);
  std::vector<float> in(silence + burst + static_cast<std::size_t>(1.5 * sampleRate), 0.0f);
  for (std::size_t i = 0; i < burst; ++i) {
    const double t = static_cast<double>(i);
    const double envelope = 0.5 - 0.5 * std::cos(2.0 * M_PI * t / static_cast<double>(burst));
    in[silence + i] =
        static_cast<float>(0.5 * envelope * std::sin(2.0 * M_PI * 330.0 * t / sampleRate));
  }
  const std::vector<float> out = render(in, semitones);
  // Energy in steps of 16 samples (a third of a millisecond), then the
  // cross-correlation of the two envelopes over lags up to half a second.
  constexpr std::size_t kStep = 16;
  auto envelope = [&](const std::vector<float>& x) {
    std::vector<double> e(x.size() / kStep, 0.0);
    for (std::size_t i = 0; i < e.size() * kStep; ++i)
      e[i / kStep] += static_cast<double>(x[i]) * x[i];
    return e;
  };
  const std::vector<double> ein = envelope(in), eout = envelope(out);
  const std::size_t maxLag = std::min<std::size_t>(silence / kStep, eout.size());
  std::vector<double> score(maxLag, 0.0);
  const std::size_t first = silence / kStep, last = (silence + burst) / kStep + 1;
  for (std::size_t lag = 0; lag < maxLag; ++lag) {
    for (std::size_t i = first; i < last && i + lag < eout.size(); ++i)
      score[lag] += ein[i] * eout[i + lag];
  }
  const std::size_t best =
      static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  double offset = 0.0;
  if (best > 0 && best + 1 < score.size()) {
    const double a = score[best - 1], b = score[best], c = score[best + 1];
    const double d = a - 2.0 * b + c;
    if (d < 0.0) offset = 0.5 * (a - c) / d;
  }
  return (static_cast<double>(best) + offset) * kStep;
}

}  // namespace tarnwick::bench
