/*
 * Builds vowels additively and scores how well a shifted voice keeps their envelope. vowelResponse
 * is the shared reference: vowelSignal uses it to set the level of each harmonic, and
 * vowelDistanceDb uses it again at the shifted harmonics as the ideal to which the levels read by
 * partialAmplitude are compared. Changing the response therefore changes the signal and its
 * yardstick together.
 */
#include "tests/support/SyntheticVowels.h"

#include <cmath>
#include <complex>

namespace tarnwick::test {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTopHz = 20000.0;
}  // namespace

// Peterson and Barney's averages for men, with the bandwidths and levels
// of the project's sung test voice (tools/make_signal.cpp).
const Vowel kVowels[3] = {
    {"a", {730.0, 1090.0, 2440.0}, {90.0, 110.0, 170.0}},
    {"i", {270.0, 2290.0, 3010.0}, {90.0, 110.0, 170.0}},
    {"u", {300.0, 870.0, 2240.0}, {90.0, 110.0, 170.0}},
};

double vowelResponse(const Vowel& vowel, double f) {
  static const double kGains[3] = {1.0, 0.5, 0.25};
  double g = 0.05;
  for (int i = 0; i < 3; ++i) {
    // The distance from the resonance in bandwidths; one bandwidth away its gain is halved. For
    // /a/ at 730 Hz the sum is about 0.05 + 1 + 0.043 + 0.002 = 1.095.
    const double d = (f - vowel.formantHz[i]) / vowel.bandwidthHz[i];
    g += kGains[i] / (1.0 + d * d);
  }
  return g;
}

std::vector<float> vowelSignal(const Vowel& vowel, double f0, double sampleRate, std::size_t n,
                               double peak) {
  std::vector<double> sum(n, 0.0);
  // Stopping below half the sample rate keeps harmonics from aliasing.
  for (int k = 1; k * f0 <= kTopHz && k * f0 < 0.5 * sampleRate; ++k) {
    const double amplitude = vowelResponse(vowel, k * f0) / k;
    // Spread phases keep the crest factor of a sung tone, not of a pulse.
    std::complex<double> z = std::polar(amplitude, 0.7 * k * k);
    const std::complex<double> step = std::polar(1.0, kTwoPi * k * f0 / sampleRate);
    for (std::size_t i = 0; i < n; ++i) {
      sum[i] += z.imag();
      z *= step;
    }
  }
  double largest = 0.0;
  for (double v : sum) largest = std::fmax(largest, std::fabs(v));
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(sum[i] * peak / largest);
  return x;
}

double partialAmplitude(const std::vector<float>& x, std::size_t start, std::size_t n,
                        double frequencyHz, double sampleRate) {
  std::complex<double> acc = 0.0;
  double weight = 0.0;
  std::complex<double> z = 1.0;
  const std::complex<double> step = std::polar(1.0, -kTwoPi * frequencyHz / sampleRate);
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n - 1 puts the window's last point on the last sample, so n must be at least 2.
    const double t = kTwoPi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
    acc += w * static_cast<double>(x[start + i]) * z;
    weight += w;
    z *= step;
  }
  // A real tone of amplitude A holds A / 2 at +f and A / 2 at −f, hence the 2; the weight undoes
  // the window's gain.
  return 2.0 * std::abs(acc) / weight;
}

double vowelDistanceDb(const Vowel& vowel, double f0, double ratio, const std::vector<float>& out,
                       std::size_t start, std::size_t n, double sampleRate) {
  std::vector<double> difference;
  const double shifted = f0 * ratio;
  for (int j = 1; j * shifted <= 4500.0; ++j) {
    const double f = j * shifted;
    // With f0 = 110 and ratio 0.5 the harmonics at 55 and 110 Hz are skipped and the first one
    // read is 165 Hz.
    if (f < 150.0) continue;
    const double ideal = vowelResponse(vowel, f) / j;
    const double measured = partialAmplitude(out, start, n, f, sampleRate);
    difference.push_back(20.0 * std::log10((measured + 1e-12) / ideal));
  }
  // Subtracting the mean in dB removes a constant gain, leaving the error in shape.
  double mean = 0.0;
  for (double d : difference) mean += d;
  mean /= static_cast<double>(difference.size());
  double squares = 0.0;
  for (double d : difference) squares += (d - mean) * (d - mean);
  return std::sqrt(squares / static_cast<double>(difference.size()));
}

}  // namespace tarnwick::test
