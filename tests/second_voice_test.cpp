// The second shifted voice through the plugins' LV2 interface: alone it is
// the first voice alone at the same settings, sample for sample, in every
// engine, through glides, an engine switch and a sleep of the gate; both
// together are the sum of each alone; at -60 dB it leaves the output as it
// was whatever its other controls do; and switched on and off it enters and
// leaves without a click.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Lv2Plugin.h"
#include "tests/support/SignalAnalysis.h"

namespace tarnwick::test {
namespace {

constexpr double kRate = 48000.0;

// One voice's four controls.
struct VoiceSetting {
  float pitch;
  float delayMs;
  float wetDb;
  float panPercent;
};

void setVoice(Controls& c, int voice, const VoiceSetting& v) {
  if (voice == 0) {
    c.pitch = v.pitch, c.delayMs = v.delayMs, c.wetDb = v.wetDb, c.panPercent = v.panPercent;
    return;
  }
  c.of("pitch2") = v.pitch, c.of("delay2") = v.delayMs, c.of("wet2") = v.wetDb;
  c.of("pan2") = v.panPercent;
}

enum Engine { kFull, kEconomy, kDetail };

void selectEngine(Controls& c, Engine e) {
  c.economy = e == kEconomy ? 1.0f : 0.0f;
  c.detail = e == kDetail ? 1.0f : 0.0f;
}

// Two tones and a little noise, from a seeded generator; exact silence in
// [quietFrom, quietTo), long enough for the gate to fall asleep.
std::vector<float> music(std::size_t n, std::size_t quietFrom = 0, std::size_t quietTo = 0) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    x[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 196.0 * t) +
                              0.2 * std::sin(2.0 * M_PI * 659.3 * t)) +
           noise(random);
    if (i >= quietFrom && i < quietTo) x[i] = 0.0f;
  }
  return x;
}

struct Output {
  std::vector<float> left, right;
};

// A program: before each block, change(sample) may move the controls.
using Program = std::function<void(Controls&, std::size_t)>;

// The plugin over `in` in host blocks of seeded random sizes (the same for
// every call), from `start` and with `program` applied before each block.
Output render(const PluginKind& kind, const Controls& start, const std::vector<float>& in,
              const Program& program) {
  Lv2Instance plugin(kind, kRate);
  plugin.controls = start;
  plugin.activate();
  Output out{std::vector<float>(in.size()), std::vector<float>(in.size())};
  std::mt19937 random(17);
  for (std::size_t s = 0; s < in.size();) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 700, in.size() - s);
    program(plugin.controls, s);
    plugin.run(in.data() + s, out.left.data() + s, out.right.data() + s,
               static_cast<std::uint32_t>(n));
    s += n;
  }
  return out;
}

// The first sample at which two outputs differ (equal values, signed zeros
// alike, count as the same), or n.
std::size_t firstDifference(const Output& a, const Output& b) {
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    if (!(a.left[i] == b.left[i]) || !(a.right[i] == b.right[i])) return i;
  }
  return a.left.size();
}

bool hasSound(const Output& o, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (std::fabs(o.left[i]) > 1e-3f || std::fabs(o.right[i]) > 1e-3f) return true;
  }
  return false;
}

const char* engineName(Engine e) {
  return e == kFull ? "full" : e == kEconomy ? "economy" : "detail";
}

// The voice under test goes through every glide: pitch across unison, the
// delay up and down, the pan across, the level; then another engine, Keep
// Formants, and a stretch of silence in which the gate falls asleep and
// wakes again.
TEST(SecondVoice, AloneIsTheFirstVoiceAloneSampleForSample) {
  const std::size_t n = static_cast<std::size_t>(kRate * 6.5);
  const std::vector<float> in =
      music(n, static_cast<std::size_t>(kRate * 3.6), static_cast<std::size_t>(kRate * 5.4));
  for (const PluginKind& kind : kBothPlugins) {
    for (const Engine engine : {kFull, kEconomy, kDetail}) {
      SCOPED_TRACE(std::string(kind.name) + ", from the " + engineName(engine) + " engine");
      const Engine other = engine == kDetail ? kFull : kDetail;
      Output alone[2];
      for (int voice = 0; voice < 2; ++voice) {
        Controls c;
        c.dryDb = -12.0f;
        selectEngine(c, engine);
        // The silent voice somewhere else entirely: nothing of it may count.
        setVoice(c, 1 - voice, {voice == 0 ? -3.0f : 9.0f, 700.0f, -60.0f, -100.0f});
        setVoice(c, voice, {-12.0f, 30.0f, 0.0f, -40.0f});
        const Program program = [voice, other](Controls& k, std::size_t s) {
          if (s >= 24000) setVoice(k, voice, {5.0f, 200.0f, -9.0f, 70.0f});
          if (s >= 52000) setVoice(k, voice, {-4.5f, 60.0f, 3.0f, 100.0f});
          if (s >= 80000) selectEngine(k, other);
          if (s >= 120000) setVoice(k, voice, {0.2f, 15.0f, -3.0f, 0.0f});
          if (s >= 100000) k.formant = 1.0f;  // both voices keep formants
        };
        alone[voice] = render(kind, c, in, program);
      }
      ASSERT_TRUE(hasSound(alone[0], 24000, 40000));
      EXPECT_EQ(firstDifference(alone[0], alone[1]), n);
    }
  }
}

// Without dry signal each output is (first + second), which the two alone
// give as first + second: the same bits, through glides of both voices.
TEST(SecondVoice, BothAreTheSumOfEachAlone) {
  const std::size_t n = static_cast<std::size_t>(kRate * 3.0);
  const std::vector<float> in = music(n);
  const VoiceSetting first{4.0f, 0.0f, -3.0f, -60.0f}, second{7.0f, 120.0f, -6.0f, 45.0f};
  for (const PluginKind& kind : kBothPlugins) {
    for (const Engine engine : {kFull, kDetail}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + engineName(engine) + " engine");
      Output out[3];  // first alone, second alone, both
      for (int k = 0; k < 3; ++k) {
        Controls c;
        selectEngine(c, engine);
        setVoice(c, 0, first);
        setVoice(c, 1, second);
        if (k == 0) c.of("wet2") = -60.0f;
        if (k == 1) c.wetDb = -60.0f;
        const Program program = [k](Controls& p, std::size_t s) {
          if (s < 40000) return;
          if (k != 1) setVoice(p, 0, {-12.0f, 90.0f, 0.0f, 20.0f});
          if (k != 0) setVoice(p, 1, {12.0f, 10.0f, -2.0f, -100.0f});
        };
        out[k] = render(kind, c, in, program);
      }
      Output sum = out[0];
      for (std::size_t i = 0; i < n; ++i) {
        sum.left[i] = out[0].left[i] + out[1].left[i];
        sum.right[i] = out[0].right[i] + out[1].right[i];
      }
      ASSERT_TRUE(hasSound(out[1], 40000, n));
      EXPECT_EQ(firstDifference(sum, out[2]), n);
    }
  }
}

// With wet2 at -60 dB the output is bit for bit that of the second voice at
// its defaults while pitch2, delay2 and pan2 move every block; switched on
// for a while, its traces are gone once its level has come down to 0 again.
TEST(SecondVoice, OffMeansOff) {
  const std::size_t n = static_cast<std::size_t>(kRate * 4.0);
  const std::vector<float> in = music(n);
  for (const PluginKind& kind : kBothPlugins) {
    SCOPED_TRACE(kind.name);
    Controls c;
    c.dryDb = -6.0f;
    c.delayMs = 80.0f;
    c.panPercent = 30.0f;
    c.feedbackPercent = 40.0f;
    // An engine switch while the second voice is off again.
    auto economy = [](Controls& p, std::size_t s) {
      p.economy = s >= 100000 && s < 140000 ? 1.0f : 0.0f;
    };
    const Output reference = render(kind, c, in, economy);
    std::mt19937 random(3);
    const Output moved = render(kind, c, in, [&random, economy](Controls& p, std::size_t s) {
      economy(p, s);
      const bool on = s >= 60000 && s < 90000;
      p.of("pitch2") = static_cast<float>(static_cast<int>(random() % 25) - 12);
      p.of("delay2") = static_cast<float>(random() % (on ? 101 : 1001));  // heard soon when on
      p.of("pan2") = static_cast<float>(static_cast<int>(random() % 201) - 100);
      p.of("wet2") = on ? 0.0f : -60.0f;
    });
    // Off up to its entry; on, the second voice sounds; once its level has
    // glided down and rests at 0 (well within 0.5 s), nothing of it is left.
    EXPECT_GE(firstDifference(reference, moved), 60000u);
    Output during = moved;
    for (std::size_t i = 0; i < n; ++i) during.left[i] -= reference.left[i];
    EXPECT_TRUE(hasSound(during, 62000, 90000));
    Output late = reference, lateMoved = moved;
    const std::size_t settled = 90000 + static_cast<std::size_t>(kRate * 0.5);
    for (Output* o : {&late, &lateMoved}) {
      o->left.erase(o->left.begin(), o->left.begin() + settled);
      o->right.erase(o->right.begin(), o->right.begin() + settled);
    }
    EXPECT_EQ(firstDifference(late, lateMoved), n - settled);
  }
}

// A steady tone through the second voice alone, switched on and off twice,
// once mid-hop and once on a block boundary: no output step beyond what
// the steady voice and its level's glide make.
TEST(SecondVoice, SwitchesOnAndOffWithoutAClick) {
  const double inputHz = 220.0, amplitude = 0.5, semitones = 7.0;
  const double outputHz = inputHz * std::exp2(semitones / 12.0);
  const std::size_t n = static_cast<std::size_t>(kRate * 3.0);
  const std::vector<float> in = sine(n, inputHz, kRate, amplitude);
  const std::size_t switches[] = {24000, 48000, 72064, 100000};
  for (const PluginKind& kind : kBothPlugins) {
    for (const Engine engine : {kFull, kDetail}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + engineName(engine) + " engine");
      Controls c;
      selectEngine(c, engine);
      c.wetDb = -60.0f;
      setVoice(c, 1, {static_cast<float>(semitones), 0.0f, -60.0f, 0.0f});
      Lv2Instance plugin(kind, kRate);
      plugin.controls = c;
      plugin.activate();
      std::vector<float> left(n), right(n);
      for (std::size_t s = 0, next = 0; s < n;) {
        if (next < 4 && s == switches[next]) {
          plugin.controls.of("wet2") = next % 2 == 0 ? 0.0f : -60.0f;
          ++next;
        }
        const std::size_t end = next < 4 ? switches[next] : n;
        const std::size_t m = std::min<std::size_t>(256, end - s);
        plugin.run(in.data() + s, left.data() + s, right.data() + s, static_cast<std::uint32_t>(m));
        s += m;
      }
      // Nothing before the first switch; the voice in full after it.
      EXPECT_EQ(largestStep(left, 0, switches[0]), 0.0);
      const double voice = amplitude * 0.70710677;  // centred
      const ToneFit on = fitToneAt(left.data() + switches[0] + 9600, 9600, kRate, outputHz);
      EXPECT_NEAR(on.amplitude, voice, 0.1 * voice);
      // A steady voice changes by at most A x 2 sin(pi f / rate) a sample,
      // the level's 20 ms glide adds at most A / 960; 20 % on top for the
      // vocoder's ripple. A click of a tenth of the voice is several times
      // over it.
      const double bound = voice * 1.2 * (2.0 * std::sin(M_PI * outputHz / kRate) + 1.0 / 960.0);
      EXPECT_LE(largestStep(left, 0, n), bound);
      EXPECT_LE(largestStep(right, 0, n), bound);
    }
  }
}

// The repeats' peak rule with both voices: with feedback the first voice's
// repeats run round the loop and, with Cascade on, through the engine, where
// the second voice shifts them too. For input within +-1 each voice's peak
// with feedback is at most the larger of +6 dBFS and its peak in the same
// session without feedback, plus 1 dB. The first voice hard left, the
// second hard right, dry silent: the left output is the first voice (and
// the second at -147 dB), the right the second.
TEST(SecondVoice, RepeatsKeepThePeakRuleWithBothVoices) {
  struct Case {
    const char* name;
    const PluginKind* kind;
    float pitch1, pitch2;
    Engine engine;
  };
  const Case cases[] = {
      {"unison and an octave down, economy", &kMonoPlugin, 0.3f, -12.0f, kEconomy},
      {"a fifth over unison, full", &kMonoPlugin, 0.3f, 7.0f, kFull},
      {"octave down under unison, detail", &kMonoPlugin, -12.0f, 0.3f, kDetail},
      {"stereo, unison and a fourth, economy", &kStereoPlugin, 0.3f, 5.0f, kEconomy}};
  const std::size_t n = static_cast<std::size_t>(kRate * 3.0);
  std::vector<float> in(n);
  for (std::size_t i = 0; i < n; ++i) in[i] = (i / 240) % 2 == 0 ? 1.0f : -1.0f;  // 100 Hz square
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto peaks = [&](float feedbackPercent) {
      Controls c;
      selectEngine(c, k.engine);
      setVoice(c, 0, {k.pitch1, 0.0f, 0.0f, -100.0f});
      setVoice(c, 1, {k.pitch2, 0.0f, 0.0f, 100.0f});
      c.feedbackPercent = feedbackPercent;
      const Output o = render(*k.kind, c, in, [](Controls&, std::size_t) {});
      float left = 0.0f, right = 0.0f;
      for (std::size_t i = 0; i < n; ++i) {
        left = std::max(left, std::fabs(o.left[i]));
        right = std::max(right, std::fabs(o.right[i]));
      }
      return std::pair<float, float>{left, right};
    };
    const auto alone = peaks(0.0f);
    ASSERT_GT(alone.second, 0.1f);  // the second voice sounds
    for (const float feedback : {30.0f, 95.0f}) {
      SCOPED_TRACE(feedback);
      const auto with = peaks(feedback);
      EXPECT_LE(with.first, std::max(1.9952623f, alone.first) * 1.1220185f);  // +6 dBFS, +1 dB
      EXPECT_LE(with.second, std::max(1.9952623f, alone.second) * 1.1220185f);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
