// Fixed programs whose every output bit is pinned by a checksum. Speed work
// and restructuring of the engine must not change one bit: a change shows
// here as a different checksum, recorded per processor family and PFFFT
// path (PFFFT's SSE and NEON builds round differently; its scalar build
// gives the same bits on every processor).
//
// The engine program drives the two engines through their public interface
// only (pushSample, outputSample, processHop, reset, takeOver) as the mixer
// does: tones with noise, silence and bursts in random stretches, a bad
// sample, pitch glides from a block-rate smoother at two sample rates, and
// engine switches at random hop boundaries.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"
#include "pffft.h"

namespace tarnwick {
namespace {

// FNV-1a over the bits of each sample; every NaN counts as one pattern, so
// a NaN's payload (which SIMD and scalar forms may set differently) does
// not matter, only where the NaNs are.
class Checksum {
 public:
  void add(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (std::isnan(v)) bits = 0x7fc00000u;
    for (int b = 0; b < 4; ++b) hash_ = (hash_ ^ ((bits >> (8 * b)) & 0xFFu)) * 1099511628211ull;
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 1469598103934665603ull;
};

// Which checksum table applies: the processor family and PFFFT's path.
std::string platformKey() {
  if (pffft_simd_size() == 1) return "scalar-pffft";
#if defined(__x86_64__)
  return "x86_64-sse-pffft";
#elif defined(__aarch64__)
  return "aarch64-neon-pffft";
#else
  return "other";
#endif
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Per rate: the pitch smoother's coefficient (5 ms at rate / 128) and the
// rotations by 2 pi f / rate for the two tones, 220 and 1234.5 Hz. Written
// out, with the input made by float multiplies and adds only, so that every
// processor feeds the engines the same bits.
struct RateConstants {
  double sampleRate;
  float pitchCoefficient;
  float c1, s1, c2, s2;
};
constexpr RateConstants kRates[] = {
    {44100.0, 0.559619122f, 0.999508795f, 0.0313395562f, 0.984571815f, 0.174980976f},
    {96000.0, 0.765928338f, 0.999896337f, 0.0143984688f, 0.99673763f, 0.0807099528f},
};

// One rate's engine program; returns the checksum of every output sample.
std::uint64_t engineProgram(const RateConstants& rate, std::uint32_t seed) {
  SpectralShifter engines[2] = {SpectralShifter(kEngineLatencyBlocks[0]),
                                SpectralShifter(kEngineLatencyBlocks[1])};
  int active = 0;
  bool switchPending = false;
  std::mt19937 random(seed);
  auto unit = [&random] {  // in [-1, 1), from the generator's integers only
    return static_cast<float>(static_cast<std::int32_t>(random())) * 0x1p-31f;
  };
  const float targets[] = {-12.0f, -7.5f, -14.0f, 0.0f, 0.3f, 5.0f, 7.0f, 12.0f, 13.0f, -1.0f};

  const float coefficient = rate.pitchCoefficient;
  float pitch = -12.0f;
  float pitchTarget = -12.0f;

  const std::size_t total = static_cast<std::size_t>(rate.sampleRate * 4.0);
  float re1 = 0.6f, im1 = 0.0f, re2 = 0.3f, im2 = 0.0f;
  Checksum sum;
  std::size_t t = 0;
  for (unsigned stretch = 0; t < total; ++stretch) {
    // A stretch of random length and kind.
    const std::size_t length = 200 + random() % 9000;
    const unsigned kind = random() % 8;
    const float level = kind == 0 ? 0.0f : kind == 1 ? 1e-6f : 0.05f + 0.6f * (unit() + 1.0f);
    if (random() % 3 == 0) pitchTarget = targets[random() % 10] + 0.25f * unit();
    if (random() % 5 == 0) switchPending = true;
    const bool badSample = stretch % 9 == 4;
    for (std::size_t i = 0; i < length && t < total; ++i, ++t) {
      const float r1 = re1 * rate.c1 - im1 * rate.s1, i1 = re1 * rate.s1 + im1 * rate.c1;
      const float r2 = re2 * rate.c2 - im2 * rate.s2, i2 = re2 * rate.s2 + im2 * rate.c2;
      re1 = r1, im1 = i1, re2 = r2, im2 = i2;
      float x = level * (re1 + re2);
      x += 0.02f * level * unit();
      if (badSample && i == length / 2) x = (t % 2) ? INFINITY : 1e30f;
      SpectralShifter& e = engines[active];
      sum.add(e.outputSample());
      if (!e.pushSample(x)) continue;
      if (switchPending) {
        engines[1 - active].takeOver(e);
        active = 1 - active;
        switchPending = false;
      }
      const float d = pitch - pitchTarget;
      const float v = std::fma(d, coefficient, pitchTarget);
      pitch = (v == pitch || std::fabs(d) < 1e-7f) ? pitchTarget : v;
      engines[active].processHop(pitch);
    }
    if (random() % 11 == 0) engines[active].reset();
  }
  return sum.value();
}

struct Expected {
  const char* key;
  const char* at44100;
  const char* at96000;
};

// Recorded from the engine before the pipeline and speed work.
const Expected kEngineChecksums[] = {
    {"x86_64-sse-pffft", "9ffb834065bc8e61", "fddc63a7708e9eb1"},
    {"aarch64-neon-pffft", "d9b4b22233c7eaed", "8ea29ea2b6d2e01c"},
    {"scalar-pffft", "dec8fb25a6115173", "bf31753b778fcce0"},
};

TEST(OutputChecksum, EngineProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::string got44 = hex(engineProgram(kRates[0], 11u));
  const std::string got96 = hex(engineProgram(kRates[1], 12u));
  std::printf("engine program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kEngineChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

}  // namespace
}  // namespace tarnwick
