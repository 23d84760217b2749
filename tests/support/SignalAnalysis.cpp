/*
 * Fits a single sinusoid plus a constant to a run of samples and reports its frequency, level and
 * what the fit leaves over. The core is solveAt, which solves the least-squares problem at one
 * angular frequency; toFit turns its sums into a ToneFit. fitToneAt calls them once at a known
 * frequency, while fitTone first locates the tone with a padded FFT and then calls solveAt
 * repeatedly to climb to the best frequency. The rest stands apart: band energy through the same
 * FFT, unit conversions, a sine source, and a delay search that tries each lag by brute force.
 * Nothing is kept between calls.
 */
#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

namespace tarnwick::test {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// In-place iterative radix-2 FFT (forward sign), size a power of two.
void fft(std::vector<std::complex<double>>& a) {
  // The size must be a power of two: the reordering and the doubling stages below both rely on it,
  // and neither checks. Both callers build their sizes by doubling.
  const std::size_t n = a.size();
  // Puts the input in bit-reversed order, with j counting in step with i but carrying from the top
  // bit down. For n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Swapping just when i < j exchanges a pair once; without the test the second visit would undo
    // the first.
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass merges transforms of len / 2 into transforms of len. The twiddle loop is the outer
  // one, so that each cosine and sine is computed once per pass and not once per block.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -kTwoPi / static_cast<double>(len);
    for (std::size_t k = 0; k < len / 2; ++k) {
      const std::complex<double> w(std::cos(angle * k), std::sin(angle * k));
      for (std::size_t i = k; i < n; i += len) {
        const std::complex<double> u = a[i];
        const std::complex<double> v = a[i + len / 2] * w;
        a[i] = u + v;
        a[i + len / 2] = u - v;
      }
    }
  }
}

// Sums for the normal equations of the fit a·cos + b·sin + c at ω
// (radians per sample), and the fitted coefficients.
struct Normal {
  double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, count = 0;
  double xc = 0, xs = 0, x1 = 0, xx = 0;
  double a = 0, b = 0, c = 0;
  // At the least-squares solution this is the energy of the fitted curve, so xx minus it is the
  // residual energy. It is 0 while the coefficients still hold their defaults.
  double fittedEnergy() const { return a * xc + b * xs + c * x1; }
};

// Collects the sums in one pass, then solves for a, b and c. Fitting the constant together with
// the tone keeps an offset from leaking into the amplitude when the segment is not a whole number
// of cycles.
Normal solveAt(const float* x, std::size_t n, double omega) {
  Normal s;
  // The phasor advances by rotation and is re-anchored exactly every 512
  // samples, so its rounding never accumulates.
  const std::complex<double> step(std::cos(omega), std::sin(omega));
  std::complex<double> z;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 512 == 0) {
      z = std::complex<double>(std::cos(omega * static_cast<double>(i)),
                               std::sin(omega * static_cast<double>(i)));
    }
    const double co = z.real();
    const double si = z.imag();
    const double v = x[i];
    s.cc += co * co;
    s.ss += si * si;
    s.cs += co * si;
    s.c1 += co;
    s.s1 += si;
    s.xc += v * co;
    s.xs += v * si;
    s.x1 += v;
    s.xx += v * v;
    z *= step;
  }
  s.count = static_cast<double>(n);
  // 3 x 3 symmetric system by Cramer's rule.
  const double m[3][3] = {{s.cc, s.cs, s.c1}, {s.cs, s.ss, s.s1}, {s.c1, s.s1, s.count}};
  const double r[3] = {s.xc, s.xs, s.x1};
  auto det3 = [](const double q[3][3]) {
    return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) -
           q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
           q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
  };
  const double d = det3(m);
  // A singular system leaves a, b and c at zero, so the fit explains no energy. At omega = 0, for
  // instance, the sine column is all zeros and d is 0.
  if (d == 0.0 || !std::isfinite(d)) return s;
  double coef[3];
  for (int col = 0; col < 3; ++col) {
    double q[3][3];
    for (int i = 0; i < 3; ++i) {
      // Cramer's rule: column col of the matrix is replaced by the right-hand side.
      for (int j = 0; j < 3; ++j) q[i][j] = j == col ? r[i] : m[i][j];
    }
    coef[col] = det3(q) / d;
  }
  s.a = coef[0];
  s.b = coef[1];
  s.c = coef[2];
  return s;
}

ToneFit toFit(const Normal& s, std::size_t n, double sampleRate, double omega) {
  ToneFit f;
  f.frequencyHz = omega * sampleRate / kTwoPi;
  f.amplitude = std::hypot(s.a, s.b);
  // a·cos + b·sin equals A·cos(ωn + phase) with a = A·cos(phase) and b = −A·sin(phase), hence the
  // minus sign. A pure sine, a = 0 and b = 1, reads −π/2.
  f.phase = std::atan2(-s.b, s.a);
  f.offset = s.c;
  const double count = static_cast<double>(n);
  f.rms = std::sqrt(s.xx / count);
  // For a nearly perfect tone the two energies almost cancel and rounding can leave a tiny
  // negative, which would make the square root NaN.
  const double residual = std::max(0.0, s.xx - s.fittedEnergy());
  f.residualRms = std::sqrt(residual / count);
  return f;
}

}  // namespace

double ToneFit::thdPlusN() const {
  // The fitted partial's mean energy is amplitude^2 / 2.
  const double partial = amplitude * amplitude / 2.0;
  // With no fitted partial the ratio is infinite, so a silent segment fails an upper limit on
  // distortion instead of passing it.
  return partial > 0.0 ? std::sqrt(residualRms * residualRms / partial)
                       : std::numeric_limits<double>::infinity();
}

double ToneFit::thdPlusNDb() const { return decibels(thdPlusN()); }

ToneFit fitToneAt(const float* x, std::size_t n, double sampleRate, double frequencyHz) {
  const double omega = kTwoPi * frequencyHz / sampleRate;
  return toFit(solveAt(x, n, omega), n, sampleRate, omega);
}

ToneFit fitTone(const float* x, std::size_t n, double sampleRate, double lowHz, double highHz) {
  if (n < 8) throw std::invalid_argument("fitTone: segment too short");
  // Coarse: peak of a Hann-windowed FFT padded to at least four times the
  // segment (and 4096 points), refined by a parabola through the log
  // magnitudes around it.
  std::size_t size = 4096;
  while (size < 4 * n) size <<= 1;
  // The elements past n start at zero and are the padding. For n = 48000 the size is 262144, the
  // first power of two not below 192000.
  std::vector<std::complex<double>> spectrum(size);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    spectrum[i] = x[i] * w;
  }
  fft(spectrum);
  const double binHz = sampleRate / static_cast<double>(size);
  // Starting at bin 1 skips the constant term and keeps best - 1 a valid index; the upper limit
  // likewise keeps best + 1 below half the size.
  std::size_t lo = static_cast<std::size_t>(std::max(1.0, std::floor(lowHz / binHz)));
  std::size_t hi = std::min(size / 2 - 2, static_cast<std::size_t>(std::ceil(highHz / binHz)));
  std::size_t best = lo;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (std::abs(spectrum[k]) > std::abs(spectrum[best])) best = k;
  }
  double coarse = static_cast<double>(best);
  if (best > 0) {
    // The tiny addend keeps the logarithm finite for an empty bin.
    const double l = std::log(std::abs(spectrum[best - 1]) + 1e-300);
    const double c = std::log(std::abs(spectrum[best]) + 1e-300);
    const double r = std::log(std::abs(spectrum[best + 1]) + 1e-300);
    const double denominator = l - 2.0 * c + r;
    // Moves to the vertex of the parabola, and just when it opens downwards. With l = −1, c = 0, r
    // = −2 the denominator is −3 and the shift −1/6 bin, towards the larger neighbour.
    if (denominator < 0.0) coarse += 0.5 * (l - r) / denominator;
  }
  const double coarseOmega = kTwoPi * coarse / static_cast<double>(size);

  // Fine: the fitted energy is unimodal within the main lobe of the
  // unwindowed segment, ±2π/n around the tone; the coarse value is far
  // closer than half of that.
  const double halfWidth = 0.5 * kTwoPi / static_cast<double>(n);
  double a = coarseOmega - halfWidth;
  double b = coarseOmega + halfWidth;
  // The inverse golden ratio, about 0.618. Since g·g = 1 − g, one of the two inner points lands
  // where the next, shorter interval needs it, so each round costs one new solve.
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - g * (b - a);
  double d = a + g * (b - a);
  double fc = solveAt(x, n, c).fittedEnergy();
  double fd = solveAt(x, n, d).fittedEnergy();
  for (int iteration = 0; iteration < 80 && (b - a) > 1e-14; ++iteration) {
    // The maximum lies on the side of the larger value, so the far end is dropped and the
    // surviving inner point is reused with its energy.
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = solveAt(x, n, c).fittedEnergy();
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = solveAt(x, n, d).fittedEnergy();
    }
  }
  const double omega = 0.5 * (a + b);
  return toFit(solveAt(x, n, omega), n, sampleRate, omega);
}

double bandEnergy(const float* x, std::size_t n, double sampleRate, double lowHz, double highHz) {
  std::size_t size = 1;
  while (size < n) size <<= 1;
  std::vector<std::complex<double>> a(size);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    a[i] = w * static_cast<double>(x[i]);
  }
  fft(a);
  double e = 0.0;
  // Sums the lower half of the spectrum, leaving out the mirror image. The total is not normalised
  // for length or window, so compare results taken with the same n.
  for (std::size_t k = 0; k < size / 2; ++k) {
    const double hz = static_cast<double>(k) * sampleRate / static_cast<double>(size);
    if (hz >= lowHz && hz < highHz) e += std::norm(a[k]);
  }
  return e;
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

std::vector<float> sine(std::size_t n, double frequencyHz, double sampleRate, double amplitude,
                        double phase) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(
        amplitude * std::sin(kTwoPi * frequencyHz * static_cast<double>(i) / sampleRate + phase));
  }
  return x;
}

double largestStep(const std::vector<float>& x, std::size_t start, std::size_t end) {
  double largest = 0.0;
  // Written as i + 1 < end so that end = 0 does not wrap around.
  for (std::size_t i = start; i + 1 < end; ++i) {
    largest = std::max(largest, std::fabs(static_cast<double>(x[i + 1]) - x[i]));
  }
  return largest;
}

double delayedErrorRms(const std::vector<float>& in, const std::vector<float>& out, double gain,
                       std::size_t start, std::size_t n, std::size_t delay) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = static_cast<double>(out[start + delay + i]) - gain * in[start + i];
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

DelayMatch matchDelay(const std::vector<float>& in, const std::vector<float>& out, double gain,
                      std::size_t start, std::size_t n, std::size_t minDelay,
                      std::size_t maxDelay) {
  // The furthest read of out is at maxDelay, which is itself tried. delayedErrorRms has no check
  // of its own, so direct callers must keep to the same limits.
  if (start + maxDelay + n > out.size() || start + n > in.size()) {
    throw std::invalid_argument("matchDelay: range outside the signals");
  }
  DelayMatch best{minDelay, std::numeric_limits<double>::infinity()};
  for (std::size_t d = minDelay; d <= maxDelay; ++d) {
    const double e = delayedErrorRms(in, out, gain, start, n, d);
    // The strict comparison keeps the shortest delay among equal errors.
    if (e < best.errorRms) best = DelayMatch{d, e};
  }
  return best;
}

}  // namespace tarnwick::test
