// The engine's vector loops against their one-element-at-a-time forms,
// bit for bit, on hostile data and on every tail length; the fixed values of
// the arctangent and sine/cosine; and their accuracy against the library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/VectorMath.h"
#include "tests/support/FloatBits.h"

namespace tarnwick {
namespace {

using test::bitsOf;
using test::fromBits;

// Lengths around the four- and eight-lane widths: empty, remainder only,
// whole vectors, vectors plus remainders, and a long odd run.
const std::size_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 129};

// Floats built from raw generator bits, so the data are the same with every
// standard library. About a third of the elements are special: NaNs with
// random payloads and signs, infinities, signed zeros, subnormals, values near
// the top of the range and tiny normals.
class HostileFloats {
 public:
  explicit HostileFloats(std::uint32_t seed) : generator_(seed) {}

  float next(float ordinaryScale) {
    const std::uint32_t pick = generator_() % 24;
    const std::uint32_t r = generator_();
    const std::uint32_t sign = r & 0x80000000u;
    switch (pick) {
      case 0:
        return fromBits(0x7fc00000u | sign | (r & 0x003fffffu));  // quiet NaN, payload
      case 1:
        return fromBits(0x7f800001u | sign | (r & 0x003fffffu));  // signalling NaN
      case 2:
        return std::numeric_limits<float>::infinity();
      case 3:
        return -std::numeric_limits<float>::infinity();
      case 4:
        return 0.0f;
      case 5:
        return -0.0f;
      case 6:
        return fromBits(sign | (1u + (r & 0x007ffffeu)));  // subnormal
      case 7:
        return fromBits(sign | (0x7e800000u + (r & 0x00ffffffu)));  // 1e38 and up
      case 8:
        return fromBits(sign | (0x00800000u + (r & 0x03ffffffu)));  // tiny normal
      case 9:
        return fromBits(sign | (0x60000000u + (r & 0x0fffffffu)));  // 1e19 ... 1e30
      default: {
        // Ordinary values, with an occasional exact repeat so that ties of
        // |y| = |x| and plateaus occur.
        if (pick == 10 && have_) return sign ? -last_ : last_;
        const double unit = static_cast<double>(r) / 4294967296.0;  // [0, 1)
        last_ = static_cast<float>((2.0 * unit - 1.0) * ordinaryScale);
        have_ = true;
        return last_;
      }
    }
  }

  std::vector<float> fill(std::size_t n, float ordinaryScale) {
    std::vector<float> v(n);
    for (float& x : v) x = next(ordinaryScale);
    return v;
  }

 private:
  std::mt19937 generator_;
  float last_ = 0.0f;
  bool have_ = false;
};

// Elements after the written range are preset to this and must survive.
constexpr std::uint32_t kGuardBits = 0x7f8dead1u;  // a signalling NaN no loop produces
constexpr std::size_t kGuard = 8;
// Every loop is also called on data starting one to three floats past a
// 16-byte boundary: unaligned loads and stores must not change results.
constexpr std::size_t kMaxOffset = 3;

// Both forms must agree in every bit. Where both are NaN only the NaN-ness is
// required: IEEE 754 leaves open which operand's payload a NaN result carries,
// the compiler may order the operands of a commutative scalar operation either
// way, and the portable fused multiply-add is the C library's fmaf, whose
// choice of payload may differ from the vector instruction's. They do differ
// on x86-64, in the sign bit of NaNs where two NaN operands meet (cosine of a
// NaN angle, NaN times NaN). A NaN payload never reaches the audio, so
// nothing depends on it.
::testing::AssertionResult sameResult(float simd, float scalar) {
  if (std::isnan(simd) && std::isnan(scalar)) return ::testing::AssertionSuccess();
  if (bitsOf(simd) == bitsOf(scalar)) return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text, "simd %a (0x%08x) vs portable %a (0x%08x)",
                static_cast<double>(simd), bitsOf(simd), static_cast<double>(scalar),
                bitsOf(scalar));
  return ::testing::AssertionFailure() << text;
}

void expectSame(const std::vector<float>& simd, const std::vector<float>& scalar, std::size_t first,
                std::size_t end, const char* what) {
  ASSERT_EQ(simd.size(), scalar.size());
  for (std::size_t i = first; i < end; ++i) {
    ASSERT_TRUE(sameResult(simd[i], scalar[i])) << what << " element " << i;
  }
}

void expectGuardIntact(const std::vector<float>& v, std::size_t from, const char* what) {
  for (std::size_t i = from; i < v.size(); ++i) {
    ASSERT_EQ(bitsOf(v[i]), kGuardBits) << what << " wrote past its end at " << i;
  }
}

std::vector<float> guarded(std::size_t n) { return std::vector<float>(n, fromBits(kGuardBits)); }

TEST(VectorMath, ReportsItsPath) {
  std::printf("vector maths path: %s\n", vectorMathPath());
  RecordProperty("vectorMathPath", vectorMathPath());
  const std::string path = vectorMathPath();
  EXPECT_TRUE(path == "avx2-fma" || path == "neon" || path == "portable") << path;
#if defined(__aarch64__)
  EXPECT_EQ(path, "neon");  // every 64-bit ARM processor has NEON
#endif
}

// One row per loop: its dispatched and portable forms run on the same
// hostile data, n elements from `offset` floats past an aligned start, and
// must agree bit for bit without writing past their ends.
struct FormsCase {
  const char* name;
  std::uint32_t seed;
  void (*run)(HostileFloats& data, std::size_t n, std::size_t offset);
};

const FormsCase kFormsCases[] = {
    {"fastAtan2", 11,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::vector<float> y = data.fill(n + kMaxOffset, 4.0f);
       const std::vector<float> x = data.fill(n + kMaxOffset, 4.0f);
       std::vector<float> simd = guarded(n + kMaxOffset + kGuard), scalar = simd;
       fastAtan2(y.data() + offset, x.data() + offset, simd.data() + offset, n);
       portable::fastAtan2(y.data() + offset, x.data() + offset, scalar.data() + offset, n);
       expectSame(simd, scalar, offset, offset + n, "fastAtan2");
       expectGuardIntact(simd, offset + n, "fastAtan2");
       expectGuardIntact(scalar, offset + n, "portable::fastAtan2");
     }},
    // Mostly angles in [-pi, pi], the engine's domain, but the hostile values
    // too: outside the domain the results are meaningless, yet both forms
    // must still compute the same meaningless value.
    {"fastSinCos", 12,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::vector<float> angle = data.fill(n + kMaxOffset, 3.1415927f);
       std::vector<float> simdSin = guarded(n + kMaxOffset + kGuard), simdCos = simdSin;
       std::vector<float> scalarSin = simdSin, scalarCos = simdSin;
       fastSinCos(angle.data() + offset, simdSin.data() + offset, simdCos.data() + offset, n);
       portable::fastSinCos(angle.data() + offset, scalarSin.data() + offset,
                            scalarCos.data() + offset, n);
       expectSame(simdSin, scalarSin, offset, offset + n, "sine");
       expectSame(simdCos, scalarCos, offset, offset + n, "cosine");
       expectGuardIntact(simdSin, offset + n, "fastSinCos sine");
       expectGuardIntact(simdCos, offset + n, "fastSinCos cosine");
     }},
    {"multiplyElements", 13,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::vector<float> a = data.fill(n + kMaxOffset, 2.0f);
       const std::vector<float> b = data.fill(n + kMaxOffset, 2.0f);
       std::vector<float> simd = guarded(n + kMaxOffset + kGuard), scalar = simd;
       multiplyElements(a.data() + offset, b.data() + offset, simd.data() + offset, n);
       portable::multiplyElements(a.data() + offset, b.data() + offset, scalar.data() + offset, n);
       expectSame(simd, scalar, offset, offset + n, "multiplyElements");
       expectGuardIntact(simd, offset + n, "multiplyElements");
     }},
    // binCount n + 1 writes bins 1 ... n; element 0 (DC and Nyquist) is never
    // written.
    {"powerSpectrum", 14,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::size_t bins = n + 1;
       const std::vector<float> spectrum = data.fill(2 * bins + 2 * kMaxOffset, 100.0f);
       std::vector<float> simd = guarded(bins + kMaxOffset + kGuard), scalar = simd;
       powerSpectrum(spectrum.data() + 2 * offset, simd.data() + offset, bins);
       portable::powerSpectrum(spectrum.data() + 2 * offset, scalar.data() + offset, bins);
       ASSERT_EQ(bitsOf(simd[offset]), kGuardBits);
       ASSERT_EQ(bitsOf(scalar[offset]), kGuardBits);
       expectSame(simd, scalar, offset + 1, offset + bins, "powerSpectrum");
       expectGuardIntact(simd, offset + bins, "powerSpectrum");
       expectGuardIntact(scalar, offset + bins, "portable::powerSpectrum");
     }},
    {"overlapAdd", 15,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::vector<float> frame = data.fill(n + kMaxOffset, 50.0f);
       const std::vector<float> window = data.fill(n + kMaxOffset, 1.0f);
       const float gain = data.next(0.01f);
       std::vector<float> simd = data.fill(n + kMaxOffset, 3.0f);
       simd.resize(n + kMaxOffset + kGuard, fromBits(kGuardBits));
       std::vector<float> scalar = simd;
       overlapAdd(simd.data() + offset, frame.data() + offset, window.data() + offset, gain, n);
       portable::overlapAdd(scalar.data() + offset, frame.data() + offset, window.data() + offset,
                            gain, n);
       expectSame(simd, scalar, 0, n + kMaxOffset, "overlapAdd");
       expectGuardIntact(simd, n + kMaxOffset, "overlapAdd");
     }},
    // A power spectrum of n + 1 bins with NaNs, infinities, zeros and
    // plateaus: the same peaks in the same order, the same cross products.
    {"scanPeaks", 16,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::size_t bins = n + 1;
       std::vector<float> power = data.fill(bins + kMaxOffset, 8.0f);
       for (std::size_t i = 1; i < power.size(); i += 3) power[i] = power[i - 1];  // plateaus
       for (float& v : power) v = std::fabs(v);
       power[offset] = 0.0f;
       const std::vector<float> spectrum = data.fill(2 * (bins + kMaxOffset), 10.0f);
       const std::vector<float> previous = data.fill(2 * (bins + kMaxOffset), 10.0f);
       std::vector<std::uint32_t> simdBins(bins + 8), scalarBins(bins + 8);
       std::vector<float> simdRe = guarded(bins + kGuard), simdIm = simdRe, scalarRe = simdRe,
                          scalarIm = simdRe;
       const float* sp = spectrum.data() + 2 * offset;
       const float* pp = previous.data() + 2 * offset;
       const std::size_t m = scanPeaks(power.data() + offset, bins, sp, pp, simdBins.data(),
                                       simdRe.data(), simdIm.data());
       const std::size_t ms =
           portable::scanPeaks(power.data() + offset, bins, sp, pp, scalarBins.data(),
                               scalarRe.data(), scalarIm.data());
       ASSERT_EQ(m, ms);
       for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(simdBins[i], scalarBins[i]) << "peak " << i;
       // The portable form is the plain scan itself.
       std::size_t expected = 0;
       for (std::size_t k = 1; k < bins; ++k) {
         const float* p = power.data() + offset;
         const float right = k + 1 < bins ? p[k + 1] : 0.0f;
         if (p[k] > p[k - 1] && p[k] >= right) {
           ASSERT_EQ(scalarBins[expected++], k);
         }
       }
       ASSERT_EQ(ms, expected);
       expectSame(simdRe, scalarRe, 0, m, "cross re");
       expectSame(simdIm, scalarIm, 0, m, "cross im");
       expectGuardIntact(simdRe, m, "scanPeaks");
     }},
    {"peakFrequencies", 17,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       std::mt19937 generator(static_cast<std::uint32_t>(n * 4 + offset));
       std::vector<std::uint32_t> bins(n + kMaxOffset);
       for (std::uint32_t& b : bins) b = 1 + generator() % 639;
       const std::vector<float> delta = data.fill(n + kMaxOffset, 3.1415927f);
       std::vector<float> simd = guarded(n + kMaxOffset + kGuard), scalar = simd;
       const float width = 6.2831855f / 1280.0f;
       peakFrequencies(bins.data() + offset, delta.data() + offset, simd.data() + offset, width, n);
       portable::peakFrequencies(bins.data() + offset, delta.data() + offset,
                                 scalar.data() + offset, width, n);
       expectSame(simd, scalar, offset, offset + n, "peakFrequencies");
       expectGuardIntact(simd, offset + n, "peakFrequencies");
     }},
    {"peakRotations", 18,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const std::vector<float> frequency = data.fill(n + kMaxOffset, 0.5f);
       const std::vector<float> delta = data.fill(n + kMaxOffset, 3.1415927f);
       const std::vector<float> carried = data.fill(n + kMaxOffset, 3.1415927f);
       const float distance = static_cast<float>(64 + n % 193);
       std::vector<float> simd = guarded(n + kMaxOffset + kGuard), scalar = simd;
       peakRotations(frequency.data() + offset, delta.data() + offset, carried.data() + offset,
                     distance, simd.data() + offset, n);
       portable::peakRotations(frequency.data() + offset, delta.data() + offset,
                               carried.data() + offset, distance, scalar.data() + offset, n);
       expectSame(simd, scalar, offset, offset + n, "peakRotations");
       expectGuardIntact(simd, offset + n, "peakRotations");
       for (std::size_t i = offset; i < offset + n; ++i) {
         ASSERT_TRUE(std::isfinite(scalar[i])) << "a non-finite rotation restarts from 0";
       }
     }},
    // Regions over n + 1 bins (n peaks at most), contiguous except where a
    // region ends below the cursor, into dirty buffers.
    {"lockRegions", 19,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       std::mt19937 generator(static_cast<std::uint32_t>(n * 4 + offset));
       const std::size_t bins = n + 1;
       std::vector<std::uint32_t> ends;
       for (std::size_t e = 1; e < bins; e += 1 + generator() % 6) {
         ends.push_back(static_cast<std::uint32_t>(std::min(e, bins - 1)));
         if (generator() % 5 == 0)
           ends.push_back(static_cast<std::uint32_t>(e / 2));  // passed over
       }
       if (offset % 2 == 0 && !ends.empty()) ends.back() = static_cast<std::uint32_t>(bins - 1);
       const std::size_t count = ends.size();
       const std::size_t lastEnd = ends.empty() ? 0 : *std::max_element(ends.begin(), ends.end());
       const std::vector<float> cosine = data.fill(count + 1, 1.0f);
       const std::vector<float> sine = data.fill(count + 1, 1.0f);
       const std::vector<float> rotation = data.fill(count + 1, 3.0f);
       const std::vector<float> spectrum = data.fill(2 * bins + 2 * kMaxOffset, 10.0f);
       std::vector<float> simd = guarded(2 * bins + kGuard), scalar = simd;
       std::vector<float> simdPhase = guarded(bins + kGuard), scalarPhase = simdPhase;
       const float* sp = spectrum.data() + 2 * offset;
       const std::size_t cursor =
           lockRegions(ends.data(), lastEnd, cosine.data(), sine.data(), rotation.data(), count, sp,
                       simd.data(), simdPhase.data());
       const std::size_t scalarCursor =
           portable::lockRegions(ends.data(), lastEnd, cosine.data(), sine.data(), rotation.data(),
                                 count, sp, scalar.data(), scalarPhase.data());
       ASSERT_EQ(cursor, scalarCursor);
       // Beyond the cursor the synthesis holds nothing the caller keeps.
       expectSame(simd, scalar, 2, 2 * cursor, "synthesis");
       expectSame(simdPhase, scalarPhase, 0, bins + kGuard, "binPhase");
       expectGuardIntact(simd, 2 * bins, "lockRegions");
     }},
    // The accumulator positions the read-back reaches at ratios 0.5 to 2.
    {"readBack", 20,
     [](HostileFloats& data, std::size_t n, std::size_t offset) {
       const float ratio = 0.5f + 0.25f * static_cast<float>((n + offset) % 7);
       const float start = 100.0f + 0.37f * static_cast<float>(offset) + 0.125f;
       const std::vector<float> acc = data.fill(static_cast<std::size_t>(start) + 2 * n + 8, 5.0f);
       std::vector<float> simd = guarded(n + kGuard), scalar = simd;
       readBack(acc.data(), ratio, start, simd.data(), n);
       portable::readBack(acc.data(), ratio, start, scalar.data(), n);
       expectSame(simd, scalar, 0, n, "readBack");
       expectGuardIntact(simd, n, "readBack");
     }},
};

TEST(VectorMath, EveryLoopsFormsAgreeBitForBit) {
  for (const FormsCase& c : kFormsCases) {
    HostileFloats data(c.seed);
    for (std::size_t n : kLengths) {
      for (std::size_t offset = 0; offset <= kMaxOffset; ++offset) {
        SCOPED_TRACE(testing::Message() << c.name << ", n " << n << ", offset " << offset);
        c.run(data, n, offset);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(VectorMath, PowerSpectrumFusesTheRealSquare) {
  // Im^2 is rounded first and Re^2 enters one fused add. With re = 1 + 2^-12
  // and im = 2^-12 the exact sum 1 + 2^-11 + 2^-23 is a float, but rounding
  // re^2 on its own loses its last bit 2^-24 and the sum then rounds to even.
  const float re = 1.0f + 0x1p-12f;
  const float im = 0x1p-12f;
  const float spectrum[4] = {9.0f, 9.0f, re, im};
  float simd[2] = {-1.0f, -1.0f}, scalar[2] = {-1.0f, -1.0f};
  powerSpectrum(spectrum, simd, 2);
  portable::powerSpectrum(spectrum, scalar, 2);
  EXPECT_EQ(simd[1], 1.0f + 0x1p-11f + 0x1p-23f);
  EXPECT_EQ(scalar[1], 1.0f + 0x1p-11f + 0x1p-23f);
  EXPECT_EQ(simd[0], -1.0f);
}

TEST(VectorMath, OverlapAddRoundsTheWindowProductThenFuses) {
  // p = frame x window is rounded, then gain x p + acc is fused.
  const float frame[5] = {1.0f + 0x1p-12f, 3.0f, -7.5f, 0.25f, 1e-3f};
  const float window[5] = {1.0f + 0x1p-12f, 0.5f, 0.125f, -2.0f, 0.7f};
  const float gain = 1.0f + 0x1p-20f;
  float simd[5] = {-1.0f, 2.0f, 0.0f, 1e-3f, -1e-3f};
  float scalar[5];
  std::memcpy(scalar, simd, sizeof simd);
  const std::vector<float> before(simd, simd + 5);
  overlapAdd(simd, frame, window, gain, 5);
  portable::overlapAdd(scalar, frame, window, gain, 5);
  for (int i = 0; i < 5; ++i) {
    const float expected = std::fma(gain, frame[i] * window[i], before[i]);
    EXPECT_EQ(bitsOf(simd[i]), bitsOf(expected)) << i;
    EXPECT_EQ(bitsOf(scalar[i]), bitsOf(expected)) << i;
  }
}

// The fixed points of the two polynomials. Every decimal below is the float
// nearest to the value that the stated formula produces on this build, and
// all of them agree with the formula to the last bit.
struct Atan2Case {
  float y, x, expected;
};

TEST(VectorMath, Atan2FixedValues) {
  const Atan2Case cases[] = {
      {0.0f, 0.0f, 0.0f},
      {-0.0f, 0.0f, -0.0f},
      // Both zeros give a zero with the sign of y, whatever the sign of x.
      {0.0f, -0.0f, 0.0f},
      {-0.0f, -0.0f, -0.0f},
      {0.0f, -1.0f, 3.1415927f},
      {-0.0f, -1.0f, -3.1415927f},
      {1.0f, 0.0f, 1.5707964f},
      {1.0f, -0.0f, 1.5707964f},
      {1.0f, 1.0f, 0.7853981f},
      {-1.0f, -1.0f, -2.3561945f},
      {3.0f, -4.0f, 2.4980917f},
  };
  for (const bool simdForm : {true, false}) {
    for (const Atan2Case& c : cases) {
      // Pad each call to a full vector so the SIMD body, not only the
      // remainder, computes the value; and call it alone for the remainder.
      const float y[5] = {c.y, c.y, c.y, c.y, c.y};
      const float x[5] = {c.x, c.x, c.x, c.x, c.x};
      float r[5];
      if (simdForm) {
        fastAtan2(y, x, r, 5);
      } else {
        portable::fastAtan2(y, x, r, 5);
      }
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bitsOf(r[i]), bitsOf(c.expected))
            << (simdForm ? "simd" : "portable") << " atan2(" << c.y << ", " << c.x << ") = " << r[i]
            << ", want " << c.expected << " (lane " << i << ")";
      }
    }
  }
}

struct SinCosCase {
  float angle, sine, cosine;
};

TEST(VectorMath, SinCosFixedValues) {
  const SinCosCase cases[] = {
      {0.0f, 0.0f, 1.0f},
      {-0.0f, -0.0f, 1.0f},
      {1.5707964f, 1.0f, -6.229855e-8f},
      // Reflected to exactly 0: sine +0 on both sides, cosine -1.
      {3.1415927f, 0.0f, -1.0f},
      {-3.1415927f, 0.0f, -1.0f},
      {1.0f, 0.84147096f, 0.5403023f},
      {0.7853982f, 0.70710677f, 0.70710677f},
  };
  for (const bool simdForm : {true, false}) {
    for (const SinCosCase& c : cases) {
      const float a[5] = {c.angle, c.angle, c.angle, c.angle, c.angle};
      float s[5], co[5];
      if (simdForm) {
        fastSinCos(a, s, co, 5);
      } else {
        portable::fastSinCos(a, s, co, 5);
      }
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bitsOf(s[i]), bitsOf(c.sine))
            << (simdForm ? "simd" : "portable") << " sin(" << c.angle << ") = " << s[i];
        EXPECT_EQ(bitsOf(co[i]), bitsOf(c.cosine))
            << (simdForm ? "simd" : "portable") << " cos(" << c.angle << ") = " << co[i];
      }
    }
  }
}

// Distance in units in the last place of the float nearest the reference.
double ulpError(float value, double reference) {
  const float nearest = static_cast<float>(reference);
  const float next = std::nextafter(std::fabs(nearest), std::numeric_limits<float>::infinity());
  const double ulp = static_cast<double>(next) - std::fabs(nearest);
  return std::fabs(static_cast<double>(value) - reference) / ulp;
}

TEST(VectorMath, Atan2IsWithinAFewUlpOfTheLibrary) {
  // Seeded pairs over every quadrant and magnitudes from 1e-6 to 1e6, plus a
  // dense sweep of directions on the unit circle.
  std::mt19937 generator(21);
  std::uniform_real_distribution<double> exponent(-6.0, 6.0);
  std::uniform_int_distribution<int> coin(0, 1);
  std::vector<float> y, x;
  for (int i = 0; i < 100000; ++i) {
    y.push_back(
        static_cast<float>((coin(generator) ? 1 : -1) * std::pow(10.0, exponent(generator))));
    x.push_back(
        static_cast<float>((coin(generator) ? 1 : -1) * std::pow(10.0, exponent(generator))));
  }
  for (int i = 0; i <= 100000; ++i) {
    const double a = -M_PI + 2.0 * M_PI * i / 100000.0;
    y.push_back(static_cast<float>(std::sin(a)));
    x.push_back(static_cast<float>(std::cos(a)));
  }
  std::vector<float> r(y.size());
  fastAtan2(y.data(), x.data(), r.data(), r.size());
  double worst = 0.0;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double e = ulpError(r[i], std::atan2(static_cast<double>(y[i]), x[i]));
    if (e > worst) {
      worst = e;
      worstAt = i;
    }
  }
  std::printf("fastAtan2: worst error %.2f ulp at atan2(%g, %g)\n", worst,
              static_cast<double>(y[worstAt]), static_cast<double>(x[worstAt]));
  // The polynomial is good to about 2e-8 on [0, 1], an ulp or so of
  // atan(t); the quotient, the reflections and the final product add an ulp
  // each at most.
  EXPECT_LE(worst, 4.0);
}

TEST(VectorMath, SinCosIsWithinAFewUlpOfTheLibrary) {
  std::vector<float> angle;
  for (int i = 0; i <= 200000; ++i) {
    angle.push_back(static_cast<float>(-M_PI + 2.0 * M_PI * i / 200000.0));
  }
  angle.push_back(3.1415927f);
  angle.push_back(-3.1415927f);
  angle.push_back(1.5707964f);
  angle.push_back(std::nextafter(1.5707964f, 2.0f));
  std::vector<float> s(angle.size()), c(angle.size());
  fastSinCos(angle.data(), s.data(), c.data(), angle.size());

  // Two effects besides the polynomials' own error of about 2e-9:
  // - Angles beyond pi/2 are reflected about the float pi, which lies 8.7e-8
  //   above the true one; the result is then that of an angle 8.7e-8 away, an
  //   absolute error that is many ulps of a result near 0 (sine near ±pi,
  //   cosine just beyond ±pi/2).
  // - Near its zeros at ±pi/2 the cosine comes out of 1 - u/2 + ..., a
  //   cancellation whose rounding is an absolute error of up to about half an
  //   ulp of 1 (cos(1.5707964) gives -6.2e-8 for -4.4e-8).
  // So ulps are counted against the library where the result is at least 1/2;
  // against the sine and cosine of the reflected angle, which isolates the
  // polynomials, for the sine everywhere and for the cosine from 1/2 on, with
  // the cosine's absolute error bounded below that; and the absolute error
  // against the library is bounded everywhere.
  double againstLibrary = 0.0, sinPolynomial = 0.0, cosPolynomial = 0.0;
  double cosPolynomialAbsolute = 0.0, absolute = 0.0;
  for (std::size_t i = 0; i < angle.size(); ++i) {
    const double a = angle[i];
    const bool reflect = std::fabs(angle[i]) > 1.5707964f;
    // Exact in double: the float subtraction it stands for is exact too.
    const double reflected = reflect ? std::copysign(static_cast<double>(3.1415927f), a) - a : a;
    const double polySin = std::sin(reflected);
    const double polyCos = reflect ? -std::cos(reflected) : std::cos(reflected);
    const double trueSin = std::sin(a), trueCos = std::cos(a);
    if (std::fabs(trueSin) >= 0.5)
      againstLibrary = std::max(againstLibrary, ulpError(s[i], trueSin));
    if (std::fabs(trueCos) >= 0.5)
      againstLibrary = std::max(againstLibrary, ulpError(c[i], trueCos));
    sinPolynomial = std::max(sinPolynomial, ulpError(s[i], polySin));
    if (std::fabs(polyCos) >= 0.5) cosPolynomial = std::max(cosPolynomial, ulpError(c[i], polyCos));
    cosPolynomialAbsolute = std::max(cosPolynomialAbsolute, std::fabs(c[i] - polyCos));
    absolute = std::max({absolute, std::fabs(s[i] - trueSin), std::fabs(c[i] - trueCos)});
  }
  std::printf(
      "fastSinCos: worst %.2f ulp against the library where |result| >= 1/2; "
      "polynomials: sine %.2f ulp, cosine %.2f ulp (|cos| >= 1/2) and %.3g absolute; "
      "worst absolute error against the library %.3g\n",
      againstLibrary, sinPolynomial, cosPolynomial, cosPolynomialAbsolute, absolute);
  EXPECT_LE(againstLibrary, 4.0);
  EXPECT_LE(sinPolynomial, 4.0);
  EXPECT_LE(cosPolynomial, 4.0);
  EXPECT_LE(cosPolynomialAbsolute, 0x1p-23);  // the cancellation: at most an ulp of 1
  // Half an ulp of 1 from the cancellation plus the 8.7e-8 of the float pi.
  EXPECT_LE(absolute, 0x1p-22);
}

}  // namespace
}  // namespace tarnwick
