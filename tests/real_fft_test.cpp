// The transform contract the engine relies on: ordered real layout, forward
// sign e^(-2 pi i k n / N), no scaling in either direction, 64-byte aligned
// buffers, and size 0 as an empty object without a plan.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RealFft.h"
#include "pffft.h"
#include "tests/support/CoreFixtures.h"

namespace tarnwick::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Naive DFT in double precision, written in the ordered real layout.
std::vector<double> naiveOrderedSpectrum(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> out(n, 0.0);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      // k t mod N keeps the angle small, so the reference stays exact to ~1e-15.
      const double angle = kTwoPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
      re += x[t] * std::cos(angle);
      im -= x[t] * std::sin(angle);
    }
    if (k == 0) {
      out[0] = re;
    } else if (k == n / 2) {
      out[1] = re;
    } else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  return out;
}

enum class Signal { kConstant, kCosine, kSine, kNyquist, kImpulse, kNoise };

struct SpectrumCase {
  const char* name;
  std::size_t size;
  Signal signal;
  std::size_t bin;  // for kCosine and kSine
};

std::vector<float> makeSignal(const SpectrumCase& c) {
  const std::size_t n = c.size;
  std::vector<float> x(n, 0.0f);
  switch (c.signal) {
    case Signal::kConstant:
      for (float& v : x) v = 0.75f;
      break;
    case Signal::kCosine:
    case Signal::kSine:
      for (std::size_t t = 0; t < n; ++t) {
        const double angle = kTwoPi * static_cast<double>((c.bin * t) % n) / static_cast<double>(n);
        x[t] = static_cast<float>(c.signal == Signal::kCosine ? std::cos(angle) : std::sin(angle));
      }
      break;
    case Signal::kNyquist:
      for (std::size_t t = 0; t < n; ++t) x[t] = t % 2 == 0 ? 1.0f : -1.0f;
      break;
    case Signal::kImpulse:
      x[0] = 1.0f;
      break;
    case Signal::kNoise:
      x = seededNoise(n, 1234u + static_cast<std::uint32_t>(n), 1.0f);
      break;
  }
  return x;
}

// The spectrum the contract promises, in closed form where there is one.
std::vector<double> expectedSpectrum(const SpectrumCase& c, const std::vector<float>& x) {
  const std::size_t n = c.size;
  const double half = static_cast<double>(n) / 2.0;
  std::vector<double> e(n, 0.0);
  switch (c.signal) {
    case Signal::kConstant:
      e[0] = 0.75 * static_cast<double>(n);
      break;
    case Signal::kCosine:
      e[2 * c.bin] = half;
      break;
    case Signal::kSine:
      e[2 * c.bin + 1] = -half;
      break;
    case Signal::kNyquist:
      e[1] = static_cast<double>(n);
      break;
    case Signal::kImpulse:
      e[0] = 1.0;
      e[1] = 1.0;
      for (std::size_t k = 1; k < n / 2; ++k) e[2 * k] = 1.0;
      break;
    case Signal::kNoise:
      e = naiveOrderedSpectrum(x);
      break;
  }
  return e;
}

class RealFftSpectrum : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P(RealFftSpectrum, ForwardGivesTheOrderedUnscaledSpectrum) {
  const SpectrumCase& c = GetParam();
  RealFft fft;
  ASSERT_TRUE(fft.allocate(c.size));
  const std::vector<float> x = makeSignal(c);
  std::copy(x.begin(), x.end(), fft.input());
  fft.forward();
  const std::vector<double> expected = expectedSpectrum(c, x);
  // Single-precision rounding on outputs of size up to N: the largest error
  // measured on these cases is 3e-5 (a cosine's N/2 peak). Any layout, sign
  // or scaling mistake moves some index by 0.5 or more.
  const double tolerance = 2e-4;
  for (std::size_t i = 0; i < c.size; ++i) {
    ASSERT_NEAR(fft.output()[i], expected[i], tolerance) << c.name << " index " << i;
  }
}

TEST_P(RealFftSpectrum, BackwardOfForwardIsTheInputTimesN) {
  const SpectrumCase& c = GetParam();
  RealFft forward;
  ASSERT_TRUE(forward.allocate(c.size));
  RealFft backward;
  ASSERT_TRUE(backward.allocate(c.size));
  const std::vector<float> x = makeSignal(c);
  std::copy(x.begin(), x.end(), forward.input());
  forward.forward();
  std::copy(forward.output(), forward.output() + c.size, backward.input());
  backward.backward();
  const double n = static_cast<double>(c.size);
  for (std::size_t i = 0; i < c.size; ++i) {
    // Two transforms' rounding on values of size N * |x|: measured at most
    // 4e-7 * N; a scaling mistake is off by a factor, not a few ulps.
    ASSERT_NEAR(backward.output()[i], n * x[i], 1e-5 * n) << c.name << " sample " << i;
  }
}

const SpectrumCase kSpectrumCases[] = {
    {"constant1280", 1280, Signal::kConstant, 0},
    {"cosineBin1_1280", 1280, Signal::kCosine, 1},
    {"cosineBin37_1280", 1280, Signal::kCosine, 37},
    {"cosineBin639_1280", 1280, Signal::kCosine, 639},
    {"sineBin1_1280", 1280, Signal::kSine, 1},
    {"sineBin37_1280", 1280, Signal::kSine, 37},
    {"sineBin639_1280", 1280, Signal::kSine, 639},
    {"nyquist1280", 1280, Signal::kNyquist, 0},
    {"impulse1280", 1280, Signal::kImpulse, 0},
    {"noise1280", 1280, Signal::kNoise, 0},
    {"constant1024", 1024, Signal::kConstant, 0},
    {"cosineBin5_1024", 1024, Signal::kCosine, 5},
    {"cosineBin511_1024", 1024, Signal::kCosine, 511},
    {"sineBin5_1024", 1024, Signal::kSine, 5},
    {"sineBin511_1024", 1024, Signal::kSine, 511},
    {"nyquist1024", 1024, Signal::kNyquist, 0},
    {"impulse1024", 1024, Signal::kImpulse, 0},
    {"noise1024", 1024, Signal::kNoise, 0},
    {"cosineBin3_2048", 2048, Signal::kCosine, 3},
    {"sineBin1023_2048", 2048, Signal::kSine, 1023},
    {"nyquist2048", 2048, Signal::kNyquist, 0},
    {"noise2048", 2048, Signal::kNoise, 0},
    {"cosineBin7_2560", 2560, Signal::kCosine, 7},
    {"noise2560", 2560, Signal::kNoise, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealFftSpectrum, ::testing::ValuesIn(kSpectrumCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool aligned64(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

TEST(RealFft, EngineSizesPlanWithAlignedDistinctBuffers) {
  for (std::size_t n :
       {std::size_t{1280}, std::size_t{1024}, std::size_t{2048}, std::size_t{2560}}) {
    RealFft fft;
    ASSERT_TRUE(fft.allocate(n));
    EXPECT_TRUE(fft.hasPlan()) << n;
    EXPECT_EQ(fft.size(), n);
    for (const float* p : {fft.input(), fft.output(), fft.work()}) {
      ASSERT_NE(p, nullptr) << n;
      EXPECT_TRUE(aligned64(p)) << n;
    }
    EXPECT_NE(fft.input(), fft.output());
    EXPECT_NE(fft.output(), fft.work());
    EXPECT_NE(fft.input(), fft.work());
  }
}

TEST(RealFft, SizeZeroHasNoPlanAndTransformsDoNothing) {
  // The never-run slot-2 engine: built, transformed by mistake and destroyed
  // without a plan. PFFFT itself would assert on size 0.
  RealFft fft;
  ASSERT_TRUE(fft.allocate(0));
  EXPECT_FALSE(fft.hasPlan());
  EXPECT_EQ(fft.size(), 0u);
  for (const float* p : {fft.input(), fft.output(), fft.work()}) {
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned64(p));
  }
  fft.forward();
  fft.backward();
}

TEST(RealFft, CanPlanAgreesWithPffftOnEveryMultipleOf32) {
  // PFFFT refuses (returns null) a multiple of 32 whose quarter has another
  // prime factor; sizes that are not multiples of 32 it does not check at
  // all, so canPlan must turn them away itself.
  for (std::size_t n = 32; n <= 4096; n += 32) {
    PFFFT_Setup* setup = pffft_new_setup(static_cast<int>(n), PFFFT_REAL);
    EXPECT_EQ(RealFft::canPlan(n), setup != nullptr) << n;
    if (setup != nullptr) pffft_destroy_setup(setup);
  }
  for (std::size_t n : {0, 1, 16, 48, 1000, 1279, 1281}) EXPECT_FALSE(RealFft::canPlan(n)) << n;
}

TEST(RealFft, UnplannableSizeIsRefusedInsteadOfReachingPffft) {
  for (std::size_t n : {224, 1000}) {  // 224 / 4 = 56 = 8 x 7; 1000 is no multiple of 32
    RealFft fft;
    EXPECT_FALSE(fft.allocate(n)) << n;
    EXPECT_FALSE(fft.hasPlan()) << n;
    EXPECT_EQ(fft.size(), 0u) << n;
    EXPECT_EQ(fft.input(), nullptr) << n;
  }
}

}  // namespace
}  // namespace tarnwick::test
