// What a careless or hostile host can hand the plugin through the LV2
// interface: sample rates it cannot run at, and input samples that are not
// finite or far beyond any signal.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "plugin/SilenceGate.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

constexpr double kInfD = std::numeric_limits<double>::infinity();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// Integer noise, the same on every processor: no maths library involved.
struct Noise {
  std::uint64_t state;
  explicit Noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t bits() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Uniform in [-1, 1).
  float uniform() { return static_cast<float>(static_cast<double>(bits() >> 11) * 0x1p-52 - 1.0); }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(bits() % n); }
};

// Clean input with everything the input path treats specially short of bad
// values: a tone with noise, full-scale noise, loud but finite samples,
// subnormals, signed zeros, and silences long enough to put the gate to
// sleep (at every rate used here) before the signal wakes it again.
std::vector<float> cleanSession(std::uint64_t seed, std::size_t n) {
  Noise noise(seed);
  std::vector<float> x(n);
  // Rotation by 2 pi x 0.0125 per sample, in double: an exact recurrence.
  double c = 1.0, s = 0.0;
  const double cw = 0.99691733373312796, sw = 0.078459095727844944;
  for (std::size_t i = 0; i < n; ++i) {
    const double c2 = c * cw - s * sw;
    s = s * cw + c * sw;
    c = c2;
    const std::size_t section = (i / 24000) % 6;
    switch (section) {
      case 0:
        x[i] = static_cast<float>(0.4 * s) + 0.1f * noise.uniform();
        break;
      case 1:
        x[i] = noise.uniform();
        break;
      case 2:  // silence, with subnormals and signed zeros in it
        x[i] = noise.below(7) == 0 ? 1e-40f * noise.uniform() : (i % 2 == 0 ? 0.0f : -0.0f);
        break;
      case 3:
        x[i] = static_cast<float>(1e6 * s) * (noise.below(100) == 0 ? 1e3f : 1.0f);
        break;
      default:
        x[i] = section == 4 ? 0.0f : static_cast<float>(0.8 * s);
        break;
    }
  }
  return x;
}

// FNV-1a over the bits of both outputs.
std::uint64_t checksum(const std::vector<float>& left, const std::vector<float>& right,
                       std::uint64_t h = 0xCBF29CE484222325ull) {
  for (const std::vector<float>* v : {&left, &right}) {
    for (const float x : *v) {
      std::uint32_t b;
      std::memcpy(&b, &x, sizeof b);
      for (int k = 0; k < 4; ++k) {
        h ^= (b >> (8 * k)) & 0xFFu;
        h *= 0x100000001B3ull;
      }
    }
  }
  return h;
}

struct Render {
  std::vector<float> left, right;
};

// Runs `in` in seeded block sizes of 0 ... 2048, with the input buffer
// shared with the left output when inPlace is set.
Render render(Lv2Plugin& plugin, const std::vector<float>& in, std::uint64_t seed,
              bool inPlace = false) {
  Noise noise(seed);
  Render out{std::vector<float>(in.size()), std::vector<float>(in.size())};
  if (inPlace) out.left = in;
  for (std::size_t start = 0; start < in.size();) {
    const auto n =
        static_cast<std::uint32_t>(std::min<std::size_t>(noise.below(2049), in.size() - start));
    const float* input = inPlace ? out.left.data() + start : in.data() + start;
    plugin.run(input, out.left.data() + start, out.right.data() + start, n);
    start += n;
  }
  return out;
}

struct Setting {
  double rate;
  Controls controls;
  bool inPlace;
};

const Setting kSettings[] = {
    {48000.0, Controls{}, false},
    {48000.0, Controls{7.0f, 100.0f, 0.0f, 12.0f, -40.0f, 0.0f}, true},
    {44100.0, Controls{-5.0f, 30.0f, 12.0f, -6.0f, 100.0f, 1.0f}, false},
    {96000.0, Controls{12.0f, 0.0f, -3.0f, 3.0f, 25.0f, 1.0f}, false},
    {8000.0, Controls{-12.0f, 1000.0f, 6.0f, 12.0f, -100.0f, 0.0f}, true},
};

// A rate that is not a positive normal number in single precision (the
// precision the instance keeps it in) would divide by zero, or by a value
// that flush-to-zero reads as zero, in the smoothers and the gate: the
// instance is refused. So are rates a one-second delay line cannot hold.
TEST(SampleRate, UnusableRatesAreRefused) {
  const LV2_Descriptor* d = loadDescriptor();
  for (const double rate : {0.0, -0.0, 1e-300, 1e-40, -1.0, -48000.0, -kInfD, kInfD, 1e300,
                            std::numeric_limits<double>::quiet_NaN()}) {
    LV2_Handle h = d->instantiate(d, rate, TARNWICK_BUNDLE_DIR, nullptr);
    EXPECT_EQ(h, nullptr) << rate;
    if (h != nullptr) d->cleanup(h);
  }
}

// Low but usable rates run, and control changes give finite output.
TEST(SampleRate, LowRatesRunWithFiniteOutput) {
  for (const double rate : {1.0, 50.0, 8000.0}) {
    SCOPED_TRACE(rate);
    Lv2Plugin plugin(rate);
    plugin.controls.dryDb = 0.0f;
    plugin.activate();
    std::vector<float> in(512, 0.25f), left(512), right(512);
    for (int block = 0; block < 8; ++block) {
      plugin.controls.dryDb = block % 2 == 0 ? -20.0f : 6.0f;
      plugin.controls.wetDb = block % 2 == 0 ? 6.0f : -30.0f;
      plugin.run(in.data(), left.data(), right.data(), 512);
      for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << block << ", " << i;
      }
    }
  }
}

bool allFinite(const Render& r) {
  const auto finite = [](float x) { return std::isfinite(x); };
  return std::all_of(r.left.begin(), r.left.end(), finite) &&
         std::all_of(r.right.begin(), r.right.end(), finite);
}

// Steady input at the largest magnitudes a float holds, in both engines, at
// the extreme pitches and the highest gains, where the engine's transform
// and power spectrum would overflow: the outputs stay finite throughout.
TEST(HugeInput, OutputsStayFinite) {
  struct Shape {
    const char* what;
    float (*at)(std::size_t i);
  };
  const Shape shapes[] = {
      {"steady", [](std::size_t) { return kMax; }},
      {"alternating", [](std::size_t i) { return i % 2 == 0 ? kMax : -kMax; }},
      {"square at bin 5", [](std::size_t i) { return (i / 128) % 2 == 0 ? 1e36f : -1e36f; }},
  };
  for (const Shape& shape : shapes) {
    for (const float economy : {0.0f, 1.0f}) {
      for (const float pitch : {-12.0f, 12.0f}) {
        SCOPED_TRACE(testing::Message()
                     << shape.what << ", economy " << economy << ", pitch " << pitch);
        Lv2Plugin plugin(48000.0);
        plugin.controls = Controls{pitch, 20.0f, 12.0f, 12.0f, 30.0f, economy};
        plugin.activate();
        std::vector<float> in(24000);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = shape.at(i);
        EXPECT_TRUE(allFinite(render(plugin, in, 7)));
      }
    }
  }
}

// A sample that is not finite counts as 0 on every path: through the dry
// path and the engine, while the gate sleeps (passed through on the left),
// in the gate's own measurements, and with the input buffer shared with an
// output. A session sprinkled with NaN and infinities, single and in bursts,
// renders exactly as the same session with zeros in their place.
TEST(NonFiniteInput, CountsAsZeroOnEveryPath) {
  for (std::size_t k = 0; k < std::size(kSettings); ++k) {
    const Setting& setting = kSettings[k];
    SCOPED_TRACE(testing::Message() << "setting " << k);
    std::vector<float> withZeros = cleanSession(k + 1, 6 * 24000);
    std::vector<float> withBad = withZeros;
    Noise noise(k + 201);
    const float bad[] = {kNaN, -kNaN, kInf, -kInf};
    for (int burst = 0; burst < 60; ++burst) {
      const std::size_t at = noise.below(static_cast<std::uint32_t>(withBad.size() - 400));
      const std::size_t length = noise.below(4) == 0 ? 1 + noise.below(300) : 1;
      for (std::size_t i = at; i < at + length; ++i) {
        withBad[i] = bad[noise.below(4)];
        withZeros[i] = 0.0f;
      }
    }
    Lv2Plugin a(setting.rate), b(setting.rate);
    a.controls = b.controls = setting.controls;
    a.activate();
    b.activate();
    const Render fromBad = render(a, withBad, k + 101, setting.inPlace);
    const Render fromZeros = render(b, withZeros, k + 101, setting.inPlace);
    EXPECT_TRUE(allFinite(fromBad));
    EXPECT_EQ(checksum(fromBad.left, fromBad.right), checksum(fromZeros.left, fromZeros.right));
    EXPECT_TRUE(fromBad.left == fromZeros.left && fromBad.right == fromZeros.right);
  }
}

// The gate's measure of the plugin's own output: outputs are always finite,
// but if a NaN ever came out it would count as loud, never as the silence
// that lets the plugin sleep. Input samples are taken as the mixer takes
// them, a non-finite one as 0.
TEST(SilenceGateMeasure, NanOutputIsLoudAndNonFiniteInputIsQuiet) {
  EXPECT_TRUE(SilenceGate::isLoud(kNaN));
  EXPECT_TRUE(SilenceGate::isLoud(-kInf));
  EXPECT_FALSE(SilenceGate::isLoud(1e-4f));
  const float output[] = {0.5f, kNaN, 0.0f, 0.0f};
  EXPECT_EQ(SilenceGate::trailingQuiet(output, 4), 2u);
  const float input[] = {kNaN, kInf, -kInf, 0.0f, 0.5f, kNaN};
  EXPECT_EQ(SilenceGate::leadingQuietInput(input, 6), 4u);
  EXPECT_EQ(SilenceGate::trailingQuietInput(input, 6), 1u);
}

// The sleeping gate's scan takes sixteen samples at a time from their bits:
// it must stop at the same sample as the sample-by-sample rule, wherever in
// a group that sample falls, for every kind of value.
TEST(SilenceGateMeasure, GroupedScanStopsWhereTheRuleDoes) {
  const float threshold = 1e-4f;
  const float values[] = {0.5f,
                          -0.5f,
                          std::nextafter(threshold, 1.0f),
                          -std::nextafter(threshold, 1.0f),
                          threshold,
                          -threshold,
                          std::nextafter(threshold, 0.0f),
                          1e13f,
                          -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          -0.0f,
                          kNaN,
                          -kNaN,
                          kInf,
                          -kInf};
  for (const float v : values) {
    for (std::size_t at = 0; at < 41; ++at) {
      std::vector<float> x(40, 0.0f);
      // Quiet values of every kind before the one tried.
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i % 3 == 0 ? kNaN : (i % 3 == 1 ? -kInf : threshold);
      if (at < x.size()) x[at] = v;
      std::size_t expected = 0;
      while (expected < x.size() && !SilenceGate::isLoudInput(x[expected])) ++expected;
      EXPECT_EQ(SilenceGate::leadingQuietInput(x.data(), x.size()), expected)
          << "value " << v << " at " << at;
    }
  }
}

// Found by the torture host. While the shifted voice is muted, nothing but
// the gate's tail decides when the plugin sleeps; at low rates that tail
// (the delay, 1280 samples and 0.1 s) ends before the engine has played out
// what it holds below unison (its frame and that frame read back at half
// speed). The sleep froze that audio inside the engine, and it played on
// waking: a note from before the silence, under the next one. The tail now
// lasts at least as long as the active engine takes to empty, the detail
// engine's longer frame included.
TEST(SilenceGate, SleepFreezesNoAudioInsideTheEngine) {
  struct Switches {
    float economy, detail;
  };
  for (const double rate : {8000.0, 22050.0}) {
    for (const Switches engine : {Switches{0, 0}, Switches{1, 0}, Switches{0, 1}}) {
      SCOPED_TRACE(testing::Message()
                   << rate << " Hz, economy " << engine.economy << ", detail " << engine.detail);
      Lv2Plugin plugin(rate);
      plugin.controls = Controls{-12.0f, 0.0f, -60.0f, -60.0f, 0.0f, engine.economy, engine.detail};
      plugin.activate();
      // A note with the shifted voice muted, then silence long enough to sleep.
      std::vector<float> in(40000, 0.0f);
      for (std::size_t i = 1000; i < 1400; ++i) {
        in[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
      }
      Render out = render(plugin, in, 5);
      // The voice unmuted, and a barely loud sample to wake the plugin.
      plugin.controls.wetDb = 0.0f;
      std::vector<float> wake(20000, 0.0f);
      wake[0] = 2e-4f;
      out = render(plugin, wake, 6);
      float loudest = 0.0f;
      for (std::size_t i = 0; i < wake.size(); ++i) {
        loudest = std::max({loudest, std::fabs(out.left[i]), std::fabs(out.right[i])});
      }
      // The wake-up sample alone gives about 2e-5; the frozen note gave
      // 2.5e-3 at 8000 Hz (and a huge sample in its place 1e9).
      EXPECT_LT(loudest, 2e-4f) << "the muted note came out after the sleep";
    }
  }
}

// Clean input passes every path (mixer, engine, sleep and wake, in-place
// buffers) bit for bit as before: the checksums of these renders were
// recorded before the input path learned to refuse bad samples. The 8000 Hz
// one was recorded again when the gate's tail was made to outlast the
// engine at low rates (the others did not change).
TEST(CleanInput, RendersAreUnchanged) {
  // valgrind's processor model has no flush-to-zero: other bits, same sound.
  if (std::getenv("TARNWICK_VALGRIND") != nullptr)
    GTEST_SKIP() << "no flush-to-zero under valgrind";
#if defined(__x86_64__)
  const std::uint64_t recorded[] = {0xc3fbda0a588eac5dull, 0xf41be9ae34887a2eull,
                                    0x884c616803a44db7ull, 0x16ad9c3f10005410ull,
                                    0xa300ab4a8277d0feull};
#elif defined(__aarch64__)
  const std::uint64_t recorded[] = {0x18d7501b6a4939ddull, 0x783b123dbfc4cbfaull,
                                    0x1a604793489ab622ull, 0xf5d2640f46034ac3ull,
                                    0x1ee959bfd3455a92ull};
#else
  GTEST_SKIP() << "no checksums recorded for this processor";
#endif
  static_assert(std::size(recorded) == std::size(kSettings));
  for (std::size_t k = 0; k < std::size(kSettings); ++k) {
    const Setting& setting = kSettings[k];
    Lv2Plugin plugin(setting.rate);
    plugin.controls = setting.controls;
    plugin.activate();
    const std::vector<float> in = cleanSession(k + 1, 6 * 24000);
    const Render out = render(plugin, in, k + 101, setting.inPlace);
    const std::uint64_t h = checksum(out.left, out.right);
    std::printf("clean render %zu (%.0f Hz): checksum 0x%016llx\n", k, setting.rate,
                static_cast<unsigned long long>(h));
    EXPECT_EQ(h, recorded[k]) << "setting " << k;
  }
}

}  // namespace
}  // namespace tarnwick::test
