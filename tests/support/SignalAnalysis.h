#pragma once
// Measurements on recorded output: the frequency, amplitude and purity of a
// tone, and a few conversions. Everything is computed in double precision.
//
// The frequency estimate is a least-squares fit of a·cos(ωn) + b·sin(ωn) + c
// to the samples, with ω chosen to minimise the residual: a coarse value from
// the peak of a zero-padded, Hann-windowed FFT, then a golden-section search
// of the fit within the main lobe. For a clean tone over one second this is
// exact to well below a thousandth of a cent, and it stays unbiased on short
// segments of a few cycles, where a windowed spectrum peak would not.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::test {

struct ToneFit {
  double frequencyHz = 0.0;  // fitted frequency
  double amplitude = 0.0;    // peak amplitude of the fitted sinusoid
  double phase = 0.0;        // radians, of cos at sample 0
  double offset = 0.0;       // fitted constant
  double rms = 0.0;          // RMS of the whole segment
  double residualRms = 0.0;  // RMS of what the fit leaves (harmonics, noise, modulation)
  // Residual energy over the energy of the fitted partial: THD+N as a ratio.
  double thdPlusN() const;
  double thdPlusNDb() const;
};

// Least-squares fit at a given frequency.
ToneFit fitToneAt(const float* x, std::size_t n, double sampleRate, double frequencyHz);

// Finds the strongest tone between lowHz and highHz and fits it.
ToneFit fitTone(const float* x, std::size_t n, double sampleRate, double lowHz, double highHz);

inline ToneFit fitTone(const std::vector<float>& x, std::size_t start, std::size_t n,
                       double sampleRate, double lowHz, double highHz) {
  return fitTone(x.data() + start, n, sampleRate, lowHz, highHz);
}

// Energy of x[0, n) between lowHz and highHz (from low up to, not
// including, high): Hann-windowed, zero-padded to a power of two.
double bandEnergy(const float* x, std::size_t n, double sampleRate, double lowHz, double highHz);

// 1200·log2(f / reference).
double cents(double f, double reference);
// 20·log10(ratio).
double decibels(double ratio);

// amplitude·sin(2π·f·n/rate + phase), computed in double and rounded once.
std::vector<float> sine(std::size_t n, double frequencyHz, double sampleRate, double amplitude,
                        double phase = 0.0);

// Largest |x[i + 1] − x[i]| over [start, end - 1).
double largestStep(const std::vector<float>& x, std::size_t start, std::size_t end);

// Delay d in [minDelay, maxDelay] that minimises the RMS of
// out[start + d + i] − gain·in[start + i] over i < n; also reports that RMS.
struct DelayMatch {
  std::size_t delay = 0;
  double errorRms = 0.0;
};
DelayMatch matchDelay(const std::vector<float>& in, const std::vector<float>& out, double gain,
                      std::size_t start, std::size_t n, std::size_t minDelay, std::size_t maxDelay);

// RMS of out[start + delay + i] − gain·in[start + i] over i < n.
double delayedErrorRms(const std::vector<float>& in, const std::vector<float>& out, double gain,
                       std::size_t start, std::size_t n, std::size_t delay);

}  // namespace tarnwick::test
