// Fixed programs whose every output bit is pinned by a checksum. Speed work
// and restructuring of the engine must not change one bit: a change shows
// here as a different checksum, recorded per processor family and PFFFT
// path (PFFFT's SSE and NEON builds round differently; its scalar build
// gives the same bits on every processor).
//
// The plugin program runs the built plugin through its LV2 interface with
// every control moving: pitch glides, delay changes (glides included),
// engine switches, dry, wet and pan, sleep and wake (with a delay change
// while asleep), in host blocks of seeded random sizes at two rates.
//
// The engine program drives two engines through their public interface
// only (pushSample, outputSample, processHop, reset, takeOver) as the mixer
// does: tones with noise, silence and bursts in random stretches, a bad
// sample, pitch glides from a block-rate smoother at two sample rates, and
// engine switches at random hop boundaries. It runs once with the full and
// the economy engine, and once with the detail and the full engine; the
// plugin program once more with the detail control toggled among the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"
#include "pffft.h"
#include "plugin/ParameterTable.h"
#include "tests/support/Lv2Plugin.h"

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

// One rate's engine program with engines of the two slots given, the first
// in use at the start; returns the checksum of every output sample.
std::uint64_t engineProgram(const RateConstants& rate, std::uint32_t seed, std::uint64_t first,
                            std::uint64_t second) {
  SpectralShifter engines[2];
  EXPECT_TRUE(engines[0].allocate(kEngineFrameBlocks[first], kEngineKeepsAttacks[first]) &&
              engines[1].allocate(kEngineFrameBlocks[second], kEngineKeepsAttacks[second]));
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
  const std::string got44 = hex(engineProgram(kRates[0], 11u, kFullSlot, kEconomySlot));
  const std::string got96 = hex(engineProgram(kRates[1], 12u, kFullSlot, kEconomySlot));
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

// Recorded from the detail engine with its frame of 2560 samples and its
// attacks kept sharp.
const Expected kDetailEngineChecksums[] = {
    {"x86_64-sse-pffft", "99350e06a252aa04", "659b60f7153962a8"},
    {"aarch64-neon-pffft", "f2708330013c503c", "66ec94f4d31e849f"},
    {"scalar-pffft", "b2953f28c3d08658", "cacffda7a2dfedee"},
};

TEST(OutputChecksum, DetailEngineProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::string got44 = hex(engineProgram(kRates[0], 13u, kDetailSlot, kFullSlot));
  const std::string got96 = hex(engineProgram(kRates[1], 14u, kDetailSlot, kFullSlot));
  std::printf("detail engine program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kDetailEngineChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// Control changes at fixed fractions of the program: (fraction, port, value).
struct Change {
  float at;
  std::uint32_t port;
  float value;
};

const std::vector<Change> kChanges = {
    {0.05f, 4, 250.0f}, {0.10f, 3, 7.0f},   {0.14f, 8, 1.0f},   {0.20f, 4, 1000.0f},
    {0.24f, 7, -60.0f}, {0.27f, 3, -5.5f},  {0.31f, 8, 0.0f},   {0.34f, 4, 30.0f},
    {0.36f, 6, -12.0f}, {0.38f, 4, 31.0f},  {0.40f, 5, -3.0f},  {0.43f, 3, 12.0f},
    {0.52f, 4, 600.0f},  // while asleep
    {0.53f, 7, 80.0f},  {0.60f, 8, 1.0f},   {0.62f, 3, -12.0f}, {0.66f, 4, 0.0f},
    {0.70f, 8, 0.0f},   {0.71f, 4, 120.0f}, {0.75f, 3, 0.0f},   {0.80f, 5, -60.0f},
    {0.84f, 6, 0.0f},   {0.88f, 4, 5.0f},   {0.92f, 3, -9.0f},  {0.95f, 7, -25.0f},
};

// The same with detail on and off: over economy, during a pitch glide,
// during a switch, and while asleep.
const std::vector<Change> kDetailChanges = {
    {0.03f, 9, 1.0f},   {0.05f, 4, 250.0f}, {0.10f, 3, 7.0f},    {0.101f, 9, 0.0f},
    {0.14f, 8, 1.0f},   {0.143f, 9, 1.0f},  {0.20f, 4, 1000.0f}, {0.24f, 7, -60.0f},
    {0.27f, 3, -5.5f},  {0.31f, 8, 0.0f},   {0.34f, 4, 30.0f},   {0.36f, 6, -12.0f},
    {0.38f, 4, 31.0f},  {0.40f, 5, -3.0f},  {0.43f, 3, 12.0f},   {0.52f, 4, 600.0f},
    {0.53f, 7, 80.0f},  {0.54f, 9, 0.0f},   {0.55f, 9, 1.0f},    {0.60f, 8, 1.0f},
    {0.62f, 3, -12.0f}, {0.63f, 9, 0.0f},   {0.66f, 4, 0.0f},    {0.70f, 8, 0.0f},
    {0.71f, 4, 120.0f}, {0.72f, 9, 1.0f},   {0.75f, 3, 0.0f},    {0.80f, 5, -60.0f},
    {0.84f, 6, 0.0f},   {0.88f, 4, 5.0f},   {0.92f, 3, -9.0f},   {0.95f, 7, -25.0f},
};

// Feedback and Cascade among the rest: repeats climbing and falling, kept
// at pitch, at the highest feedback at unison (the limiter at work), through
// engine switches and pitch glides, feedback moving while asleep, Cascade
// changed with repeats in the loop, and the feedback taken back to 0.
const std::vector<Change> kFeedbackChanges = {
    {0.02f, 11, 60.0f}, {0.05f, 4, 250.0f}, {0.10f, 3, 7.0f},   {0.12f, 12, 0.0f},
    {0.14f, 8, 1.0f},   {0.18f, 11, 95.0f}, {0.19f, 3, 0.0f},   {0.20f, 4, 30.0f},
    {0.22f, 6, 6.0f},   {0.25f, 12, 1.0f},  {0.27f, 3, -5.5f},  {0.31f, 8, 0.0f},
    {0.33f, 9, 1.0f},   {0.34f, 11, 40.0f}, {0.36f, 6, -12.0f}, {0.38f, 4, 1000.0f},
    {0.40f, 11, 0.0f},  {0.43f, 3, 12.0f},  {0.52f, 11, 30.0f},  // while asleep
    {0.53f, 7, 80.0f},  {0.56f, 9, 0.0f},   {0.60f, 12, 0.0f},  {0.62f, 3, -12.0f},
    {0.66f, 4, 0.0f},   {0.70f, 11, 85.0f}, {0.71f, 4, 120.0f}, {0.75f, 3, 0.0f},
    {0.78f, 12, 1.0f},  {0.80f, 5, -60.0f}, {0.84f, 6, 0.0f},   {0.88f, 11, 0.0f},
    {0.92f, 3, -9.0f},  {0.95f, 7, -25.0f},
};

// One rate's plugin program; returns the checksum of both outputs. In
// Tarnwick Stereo the left input is the mono plugin's input and the right
// another mixture of the same tones, so that the sides and their mid differ.
std::uint64_t pluginProgram(const RateConstants& rate, std::uint32_t seed,
                            const std::vector<Change>& changes, bool stereo = false) {
  std::unique_ptr<test::Lv2Plugin> mono;
  std::unique_ptr<test::Lv2StereoPlugin> pair;
  if (stereo) {
    pair = std::make_unique<test::Lv2StereoPlugin>(rate.sampleRate);
  } else {
    mono = std::make_unique<test::Lv2Plugin>(rate.sampleRate);
  }
  test::Controls& c = stereo ? pair->controls : mono->controls;
  c.pitch = -12.0f;
  c.delayMs = 0.0f;
  c.dryDb = -20.0f;
  c.wetDb = 0.0f;
  c.panPercent = 0.0f;
  c.economy = 0.0f;
  if (stereo) {
    pair->activate();
  } else {
    mono->activate();
  }
  std::mt19937 random(seed);
  auto unit = [&random] {
    return static_cast<float>(static_cast<std::int32_t>(random())) * 0x1p-31f;
  };
  const std::size_t total = static_cast<std::size_t>(rate.sampleRate * 8.0);
  // Exact silence from 45 % to 58 %: over a second, so the gate sleeps.
  const std::size_t quietFrom = total * 45 / 100, quietTo = total * 58 / 100;
  std::vector<float> in(1024), inRight(1024), left(1024), right(1024);
  float re1 = 0.5f, im1 = 0.0f, re2 = 0.25f, im2 = 0.0f;
  Checksum sum;
  std::size_t next = 0;
  for (std::size_t t = 0; t < total;) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 1024, total - t);
    for (; next < changes.size() &&
           static_cast<std::size_t>(changes[next].at * static_cast<float>(total)) <= t;
         ++next) {
      *c.at(changes[next].port) = changes[next].value;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float r1 = re1 * rate.c1 - im1 * rate.s1, i1 = re1 * rate.s1 + im1 * rate.c1;
      const float r2 = re2 * rate.c2 - im2 * rate.s2, i2 = re2 * rate.s2 + im2 * rate.c2;
      re1 = r1, im1 = i1, re2 = r2, im2 = i2;
      const bool quiet = t + i >= quietFrom && t + i < quietTo;
      in[i] = quiet ? 0.0f : re1 + re2 + 0.01f * unit();
      if (stereo) inRight[i] = quiet ? 0.0f : re2 - 0.5f * re1 + 0.01f * unit();
    }
    if (stereo) {
      pair->run(in.data(), inRight.data(), left.data(), right.data(),
                static_cast<std::uint32_t>(n));
    } else {
      mono->run(in.data(), left.data(), right.data(), static_cast<std::uint32_t>(n));
    }
    for (std::size_t i = 0; i < n; ++i) {
      sum.add(left[i]);
      sum.add(right[i]);
    }
    t += n;
  }
  return sum.value();
}

// Recorded from the plugin as it stood before the engine's speed work (with
// the output stage's delay glide already in its final form).
const Expected kPluginChecksums[] = {
    {"x86_64-sse-pffft", "025e89fafc46ece3", "bb262efda003c019"},
    {"aarch64-neon-pffft", "34c674f995edebc7", "90babafc3239fc87"},
    {"scalar-pffft", "5b79ae1956c7679c", "dc37a2933f3cf4e4"},
};

TEST(OutputChecksum, PluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::string got44 = hex(pluginProgram(kRates[0], 21u, kChanges));
  const std::string got96 = hex(pluginProgram(kRates[1], 22u, kChanges));
  std::printf("plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kPluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// Recorded from the plugin with the detail engine at 2560 samples, its
// attacks kept sharp and the delay measured from the voice's latency at its
// own pitch.
const Expected kDetailPluginChecksums[] = {
    {"x86_64-sse-pffft", "cd7921eaabd87d67", "7263919c37e82ebf"},
    {"aarch64-neon-pffft", "aea6026a83d30c95", "c2d815447ae93167"},
    {"scalar-pffft", "977cd885b27c4671", "a96394b2f85d84b6"},
};

TEST(OutputChecksum, DetailPluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::string got44 = hex(pluginProgram(kRates[0], 23u, kDetailChanges));
  const std::string got96 = hex(pluginProgram(kRates[1], 24u, kDetailChanges));
  std::printf("detail plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kDetailPluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// Tarnwick Stereo's own, recorded when it was added.
const Expected kStereoPluginChecksums[] = {
    {"x86_64-sse-pffft", "e1b2c2dfcaa35304", "45b17c94f332c4e1"},
    {"aarch64-neon-pffft", "1eedd9d82469bef3", "fff3e70a79db3623"},
    {"scalar-pffft", "4ee21e34b07b5cfc", "8637a679da91dc0c"},
};

TEST(OutputChecksum, StereoPluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::string got44 = hex(pluginProgram(kRates[0], 31u, kChanges, true));
  const std::string got96 = hex(pluginProgram(kRates[1], 32u, kChanges, true));
  std::printf("stereo plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kStereoPluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// The plugin program once more with the plugin's own bypass switched off
// and on: over moving controls, in the middle of an engine switch, while
// asleep (waking bypassed), and back within its fade.
std::vector<Change> bypassChanges() {
  const std::uint32_t enabled = portOf(kParameterTable, ParameterId::kEnabled);
  std::vector<Change> changes = kChanges;
  for (const auto& [at, value] : {std::pair{0.07f, 0.0f},
                                  {0.12f, 1.0f},
                                  {0.15f, 0.0f},
                                  {0.19f, 1.0f},
                                  {0.30f, 0.0f},
                                  {0.3005f, 1.0f},
                                  {0.50f, 0.0f},
                                  {0.59f, 1.0f},
                                  {0.77f, 0.0f},
                                  {0.7702f, 1.0f},
                                  {0.7704f, 0.0f},
                                  {0.86f, 1.0f}}) {
    changes.push_back({at, enabled, value});
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.at < b.at; });
  return changes;
}

// Recorded when the bypass was added.
const Expected kBypassPluginChecksums[] = {
    {"x86_64-sse-pffft", "dbc34ffc7b7b2a9a", "2fbf9a1028c22fd2"},
    {"aarch64-neon-pffft", "c1da67b5df7827e5", "3171e971cdfe076b"},
    {"scalar-pffft", "dfe64edc60695fbb", "7becb327252b973f"},
};

TEST(OutputChecksum, BypassPluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::vector<Change> changes = bypassChanges();
  const std::string got44 = hex(pluginProgram(kRates[0], 21u, changes));
  const std::string got96 = hex(pluginProgram(kRates[1], 22u, changes));
  std::printf("bypass plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kBypassPluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// Recorded from the plugin when feedback was added, with the detail
// engine at 2560 samples; again when the loop came to fall idle at the very
// sample its feedback reaches 0, not at the next engine block; and again
// when the detail engine kept its attacks sharp and the delay came to be
// measured from the voice's latency at its own pitch.
const Expected kFeedbackPluginChecksums[] = {
    {"x86_64-sse-pffft", "87a3168d767da304", "137278addc9f65fd"},
    {"aarch64-neon-pffft", "23f142b3a1d3f53f", "e6a2bb5bb5367fbb"},
    {"scalar-pffft", "0cd15d5a089f7e2e", "d983ba60e31100d2"},
};

TEST(OutputChecksum, FeedbackPluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::string got44 = hex(pluginProgram(kRates[0], 25u, kFeedbackChanges));
  const std::string got96 = hex(pluginProgram(kRates[1], 26u, kFeedbackChanges));
  std::printf("feedback plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kFeedbackPluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// The feedback program once more with the repeats' cuts: set, glided
// across their ranges, moved every few blocks, changed while asleep, with
// Cascade off and on, and taken back to off.
std::vector<Change> repeatToneChanges() {
  const std::uint32_t low = portOf(kParameterTable, ParameterId::kLowCut);
  const std::uint32_t high = portOf(kParameterTable, ParameterId::kHighCut);
  std::vector<Change> changes = kFeedbackChanges;
  for (const Change& c :
       {Change{0.03f, low, 150.0f}, Change{0.06f, high, 3000.0f}, Change{0.11f, low, 2000.0f},
        Change{0.115f, high, 500.0f}, Change{0.13f, low, 20.0f}, Change{0.16f, high, 20000.0f},
        Change{0.21f, low, 400.0f}, Change{0.212f, low, 90.0f}, Change{0.214f, low, 1200.0f},
        Change{0.216f, high, 7000.0f}, Change{0.30f, high, 20000.0f}, Change{0.35f, high, 2500.0f},
        Change{0.50f, low, 250.0f},  // while asleep
        Change{0.61f, high, 900.0f}, Change{0.72f, low, 20.0f}, Change{0.79f, high, 20000.0f}}) {
    changes.push_back(c);
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.at < b.at; });
  return changes;
}

// The feedback program with the second voice among the rest: switched on
// early, its pitch, delay and pan gliding (across the first voice's pitch,
// and below it through an engine switch), off and on again, on while
// asleep, and with the first voice silenced while it plays.
std::vector<Change> twoVoiceChanges() {
  const std::uint32_t pitch2 = portOf(kParameterTable, ParameterId::kPitch2);
  const std::uint32_t delay2 = portOf(kParameterTable, ParameterId::kDelay2);
  const std::uint32_t wet2 = portOf(kParameterTable, ParameterId::kWet2);
  const std::uint32_t pan2 = portOf(kParameterTable, ParameterId::kPan2);
  std::vector<Change> changes = kFeedbackChanges;
  for (const Change& c : std::initializer_list<Change>{
           {0.01f, wet2, -3.0f},    {0.04f, pitch2, 4.0f},   {0.06f, pan2, -100.0f},
           {0.08f, delay2, 300.0f}, {0.13f, pitch2, -12.0f}, {0.16f, delay2, 15.0f},
           {0.21f, wet2, -60.0f},   {0.23f, pitch2, 9.5f},   {0.26f, wet2, 6.0f},
           {0.29f, pan2, 60.0f},    {0.32f, pitch2, 0.1f},   {0.37f, delay2, 1000.0f},
           {0.44f, wet2, -20.0f},   {0.50f, delay2, 25.0f},  // while asleep
           {0.57f, pan2, 0.0f},     {0.64f, 6, -60.0f},      {0.68f, pitch2, 7.0f},
           {0.74f, 6, 0.0f},        {0.82f, wet2, -60.0f},   {0.86f, pitch2, -7.0f},
           {0.90f, wet2, 0.0f}}) {
    changes.push_back(c);
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.at < b.at; });
  return changes;
}

// Recorded when the repeats' cuts were added; again when the detail engine
// kept its attacks sharp and the delay came to be measured from the voice's
// latency at its own pitch.
const Expected kRepeatTonePluginChecksums[] = {
    {"x86_64-sse-pffft", "8d1052327a6f6157", "c21b5bfd48a7f196"},
    {"aarch64-neon-pffft", "492c383f67dc7c23", "17eed1caf5b5a4d4"},
    {"scalar-pffft", "31a34a1a07d8b1c4", "59df588347857a14"},
};

TEST(OutputChecksum, RepeatTonePluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::vector<Change> changes = repeatToneChanges();
  const std::string got44 = hex(pluginProgram(kRates[0], 27u, changes));
  const std::string got96 = hex(pluginProgram(kRates[1], 28u, changes));
  std::printf("repeat tone plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n",
              key.c_str(), vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kRepeatTonePluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// Keep Formants among the rest: switched on during a pitch glide, off and
// on again during engine switches (economy, detail), in the detail engine,
// while asleep, and left on to the end.
std::vector<Change> formantChanges() {
  const std::uint32_t formant = portOf(kParameterTable, ParameterId::kFormant);
  const std::uint32_t detail = portOf(kParameterTable, ParameterId::kDetail);
  std::vector<Change> changes = kChanges;
  for (const auto& [at, port, value] :
       {Change{0.101f, formant, 1.0f}, Change{0.141f, formant, 0.0f}, Change{0.143f, formant, 1.0f},
        Change{0.30f, detail, 1.0f}, Change{0.318f, formant, 0.0f}, Change{0.322f, formant, 1.0f},
        Change{0.33f, detail, 0.0f}, Change{0.331f, formant, 0.0f}, Change{0.335f, formant, 1.0f},
        Change{0.521f, formant, 0.0f}, Change{0.525f, formant, 1.0f}, Change{0.621f, formant, 0.0f},
        Change{0.70f, formant, 1.0f}}) {
    changes.push_back({at, port, value});
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.at < b.at; });
  return changes;
}

// Recorded again when the envelope came to run through the partials.
const Expected kFormantPluginChecksums[] = {
    {"x86_64-sse-pffft", "193b841e1bc1127a", "f0ef3d78892b2c0c"},
    {"aarch64-neon-pffft", "766c5321c420e3a3", "670e395a429d4819"},
    {"scalar-pffft", "6f2c1ba3e4bea32e", "c23a3ed5b67a0bd2"},
};

TEST(OutputChecksum, FormantPluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::vector<Change> changes = formantChanges();
  const std::string got44 = hex(pluginProgram(kRates[0], 27u, changes));
  const std::string got96 = hex(pluginProgram(kRates[1], 28u, changes));
  std::printf("formant plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kFormantPluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

// Recorded again with each voice's exact delay (the latency at its own pitch).
const Expected kTwoVoicePluginChecksums[] = {
    {"x86_64-sse-pffft", "b35a2159a9aa0737", "6c24f1058b0922e0"},
    {"scalar-pffft", "05c55f233fbe446f", "db8360fd46f7fe4a"},
    {"aarch64-neon-pffft", "f919ac93a700a384", "d44eac70c757b35b"},
};

TEST(OutputChecksum, TwoVoicePluginProgramIsBitIdentical) {
  const std::string key = platformKey();
  const std::vector<Change> changes = twoVoiceChanges();
  const std::string got44 = hex(pluginProgram(kRates[0], 27u, changes));
  const std::string got96 = hex(pluginProgram(kRates[1], 28u, changes));
  std::printf("two-voice plugin program on %s (vector maths %s): 44100 %s, 96000 %s\n", key.c_str(),
              vectorMathPath(), got44.c_str(), got96.c_str());
  for (const Expected& e : kTwoVoicePluginChecksums) {
    if (key != e.key) continue;
    EXPECT_EQ(got44, e.at44100);
    EXPECT_EQ(got96, e.at96000);
    return;
  }
  GTEST_SKIP() << "no checksums recorded for " << key;
}

}  // namespace
}  // namespace tarnwick
