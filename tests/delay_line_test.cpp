// The delay line of the shifted voice, through its own interface: the
// latency-compensated target, the interpolated and wrapping read, the glide
// of the delay time, and the clearing after a sleep.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "output_stage/DelayLine.h"
#include "tests/support/FloatBits.h"
#include "tests/support/TestMode.h"

namespace tarnwick::test {
namespace {

struct TargetCase {
  const char* name;
  float delaySamples;
  std::uint64_t latency;
  float expected;
};

class DelayTarget : public ::testing::TestWithParam<TargetCase> {};

// At 48000 Hz: the line holds 48004 entries, the longest delay is 48002.
TEST_P(DelayTarget, SettingLessTheEngineLatencyClamped) {
  const TargetCase& c = GetParam();
  DelayLine line;
  ASSERT_TRUE(line.prepare(48000.0f));
  line.setLatency(c.latency);
  line.setDelaySamples(c.delaySamples);
  EXPECT_EQ(line.target(), c.expected);
  EXPECT_EQ(line.delayTime().target(), c.expected);
  line.reset();  // snaps
  EXPECT_EQ(line.delayTime().current(), c.expected);
  // The same target when the latency arrives after the setting.
  DelayLine other;
  ASSERT_TRUE(other.prepare(48000.0f));
  other.setDelaySamples(c.delaySamples);
  other.setLatency(c.latency);
  EXPECT_EQ(other.target(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayTarget,
                         ::testing::Values(TargetCase{"zero", 0.0f, 1280, 0.0f},
                                           TargetCase{"shorterThanLatency", 960.0f, 1280, 0.0f},
                                           TargetCase{"full100ms", 4800.0f, 1280, 3520.0f},
                                           TargetCase{"full1000ms", 48000.0f, 1280, 46720.0f},
                                           TargetCase{"economy100ms", 4800.0f, 1024, 3776.0f},
                                           TargetCase{"detail100ms", 4800.0f, 2048, 2752.0f},
                                           TargetCase{"noLatency", 4800.0f, 0, 4800.0f},
                                           // A setting beyond the line's length stops at L - 2.
                                           TargetCase{"targetLimited", 96000.0f, 1280, 48002.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DelayLine, HoldsJustOverOneSecond) {
  for (const float rate : {44100.0f, 48000.0f, 44100.5f}) {
    DelayLine line;
    ASSERT_TRUE(line.prepare(rate));
    EXPECT_EQ(line.length(), static_cast<std::size_t>(std::ceil(rate)) + 4) << rate;
    EXPECT_EQ(line.maximumDelay(), static_cast<float>(line.length() - 2)) << rate;
  }
}

// Distinct small integers per entry, so every interpolation below is exact.
float pattern(std::uint64_t index) { return static_cast<float>((index * 7919) % 1009); }

// Writes the pattern (each entry its own value) until the delay time has
// come to rest on `delay` and the write index is at `writeIndex`.
void settle(DelayLine& line, double delay, std::uint64_t writeIndex) {
  line.setDelaySamples(static_cast<float>(delay));
  for (std::size_t i = 0; i < 2 * line.length() || line.delayTime().current() != delay; ++i) {
    line.process(pattern(line.delayWriteIndex()));
  }
  while (line.delayWriteIndex() != writeIndex) line.process(pattern(line.delayWriteIndex()));
}

// A read case: write position, current delay, and the two entries (offsets
// from the start, negative ones from the end of the buffer) and the fraction
// the read must interpolate between. The entry at the write position holds
// the sample written in the same step.
struct ReadCase {
  const char* name;
  std::int64_t writeIndex;
  float delay;
  std::int64_t lower;
  std::int64_t upper;
  double fraction;
};

class DelayRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DelayRead, InterpolatesBetweenTheRightEntries) {
  const ReadCase& c = GetParam();
  DelayLine line;
  ASSERT_TRUE(line.prepare(48000.0f));
  const auto length = static_cast<std::int64_t>(line.length());
  ASSERT_EQ(length, 48004);
  auto entry = [&](std::int64_t offset) {
    return static_cast<std::uint64_t>((offset + length) % length);
  };
  const std::uint64_t writeIndex = entry(c.writeIndex);
  settle(line, c.delay, writeIndex);

  const float written = 5000.0f;
  auto stored = [&](std::int64_t offset) {
    const std::uint64_t i = entry(offset);
    return static_cast<double>(i == writeIndex ? written : pattern(i));
  };
  const double a = stored(c.lower), b = stored(c.upper);
  EXPECT_EQ(line.process(written), static_cast<float>(a + c.fraction * (b - a))) << c.name;
  EXPECT_EQ(line.delayWriteIndex(), entry(c.writeIndex + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayRead,
    ::testing::Values(ReadCase{"zeroReturnsTheSampleJustWritten", 0, 0.0f, 0, 1, 0.0},
                      ReadCase{"zeroInTheMiddle", 1234, 0.0f, 1234, 1235, 0.0},
                      ReadCase{"wholeSamples", 10, 3.0f, 7, 8, 0.0},
                      ReadCase{"fractionInside", 500, 10.75f, 489, 490, 0.25},
                      ReadCase{"halfwayAcrossTheWrap", 0, 2.5f, -3, -2, 0.5},
                      // p = L - 0.25: the upper neighbour of the last entry is entry 0.
                      ReadCase{"lastEntryAndEntryZero", 0, 0.25f, -1, 0, 0.75},
                      ReadCase{"wholeSampleAcrossTheWrap", 1, 3.0f, -2, -1, 0.0},
                      // The position L - 2^-20 stays below L: the last entry and entry 0.
                      ReadCase{"fineFractionBelowTheLength", 0, 0x1p-20f, -1, 0, 1.0 - 0x1p-20},
                      ReadCase{"maximumDelay", 0, 48002.0f, 2, 3, 0.0},
                      ReadCase{"lastWritePositionWraps", -1, 0.0f, -1, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A run at rest reads what process() reads, bit for bit, around the wrap and
// at the delays where the run's fast path starts and stops, with signed
// zeros, infinities and NaNs next to each other in the buffer.
TEST(DelayRun, AtRestGivesTheSamplesOfProcess) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> values = {-0.0f, 1.5f,  -0.0f,  -2.0f, -0.0f, -0.0f, 0.0f,   -0.0f,
                                     inf,   -0.0f, nan,    0.0f,  -inf,  3.0f,  1e-40f, -0.0f,
                                     0.0f,  7.0f,  -1e30f, -0.0f, 1e30f, 0.0f,  -0.0f};
  const std::size_t count = 128;
  for (const double delay :
       {0.0, 1.0, 2.0, 127.0, 128.0, 1000.0, 1000.5, 47874.0, 47875.0, 47900.0, 48002.0}) {
    for (const std::uint64_t start : {0u, 5u, 47900u, 48003u}) {
      DelayLine bySample, byRun;
      ASSERT_TRUE(bySample.prepare(48000.0f));
      ASSERT_TRUE(byRun.prepare(48000.0f));
      bySample.setDelaySamples(static_cast<float>(delay));
      byRun.setDelaySamples(static_cast<float>(delay));
      bySample.reset();
      byRun.reset();
      std::size_t next = 0;
      auto value = [&] { return values[next++ % values.size()]; };
      for (std::size_t i = 0; i < bySample.length() + start; ++i) {
        const float w = value();
        bySample.process(w);
        byRun.process(w);
      }
      std::vector<float> run(count);
      for (float& w : run) w = value();
      std::vector<float> expected(count);
      for (std::size_t k = 0; k < count; ++k) expected[k] = bySample.process(run[k]);
      if (start % 2 == 1) {
        byRun.processRun(run.data(), run.data(), count);  // in place
      } else {
        std::vector<float> from = run;
        byRun.processRun(from.data(), run.data(), count);
      }
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(bitsOf(run[k]), bitsOf(expected[k]))
            << "delay " << delay << ", start " << start << ", sample " << k;
      }
      EXPECT_EQ(byRun.delayWriteIndex(), bySample.delayWriteIndex());
      EXPECT_TRUE(std::equal(byRun.contents().begin(), byRun.contents().end(),
                             bySample.contents().begin(),
                             [](float a, float b) { return bitsOf(a) == bitsOf(b); }));
    }
  }
}

TEST(DelayTime, GlidesOneUpdatePerSample) {
  // From 100 ms to 140 ms, a change whose glide never moves the read head
  // below half speed: after 100 ms of samples the delay has covered 1 - 1/e
  // of the way (the 100 ms smoother steps once per sample).
  DelayLine line;
  ASSERT_TRUE(line.prepare(48000.0f));
  line.setLatency(1280);
  line.setDelaySamples(std::round(48000.0f * 100.0f * 0.001f));
  line.reset();
  ASSERT_EQ(line.delayTime().current(), 3520.0);
  line.setLatency(1280);
  line.setDelaySamples(std::round(48000.0f * 140.0f * 0.001f));
  ASSERT_EQ(line.delayTime().target(), 5440.0);
  for (int i = 0; i < 4800; ++i) line.process(0.0f);
  const double covered = (line.delayTime().current() - 3520.0) / 1920.0;
  // Rounding moves this by far less than 1e-6; a smoother stepped twice per
  // sample, or once per block, misses by tenths.
  EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 1e-6);
}

// After a sleep of n samples, the n entries the skipped writes would have
// taken, from the write index on and wrapping, are silent; the rest, which
// a reader at a steady delay still reaches, are kept.
struct SkipCase {
  const char* name;
  std::uint64_t writeIndex;
  std::uint64_t skipped;
};

class ClearSkipped : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ClearSkipped, SilencesWhatTheSleepWouldHaveOverwritten) {
  const SkipCase& c = GetParam();
  DelayLine line;
  ASSERT_TRUE(line.prepare(48000.0f));
  settle(line, 0.0, c.writeIndex);
  line.clearSkipped(c.skipped);
  const Span<const float> stored = line.contents();
  const std::uint64_t length = line.length();
  const std::uint64_t cleared = std::min<std::uint64_t>(c.skipped, length);
  for (std::uint64_t i = 0; i < length; ++i) {
    const std::uint64_t ahead = (i + length - c.writeIndex) % length;
    ASSERT_EQ(stored[i], ahead < cleared ? 0.0f : pattern(i)) << c.name << ", entry " << i;
  }
  EXPECT_EQ(line.delayWriteIndex(), c.writeIndex);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClearSkipped,
                         ::testing::Values(SkipCase{"nothing", 100, 0},
                                           SkipCase{"inside", 100, 5000},
                                           SkipCase{"acrossTheEnd", 47000, 2000},
                                           SkipCase{"allButOne", 3, 48003},
                                           SkipCase{"longerThanTheLine", 3, 10000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A NaN stored before a long sleep, then the delay raised to a second: the
// read glides back through the whole line and must find only what was
// written since, never the NaN (kept, it comes out as the read passes it).
TEST(ClearSkipped, ANaNStoredBeforeALongSleepNeverComesOut) {
  DelayLine line;
  ASSERT_TRUE(line.prepare(48000.0f));
  line.reset();
  line.process(std::numeric_limits<float>::quiet_NaN());
  for (int i = 0; i < 1000; ++i) line.process(0.0f);
  line.clearSkipped(30 * 48000);  // 30 s asleep
  line.setLatency(1280);
  line.setDelaySamples(std::round(48000.0f * 1000.0f * 0.001f));
  for (int i = 0; i < 3 * 48000; ++i) ASSERT_TRUE(std::isfinite(line.process(0.5f))) << i;
}

// A large change: the read head at half speed while the delay lengthens,
// at twice while it shortens, and no faster, until the exponential approach
// is gentler; never backwards.
TEST(DelayTime, ALargeChangeMovesTheReadHeadAtMostAnOctave) {
  for (const float toMs : {1000.0f, 0.0f}) {
    DelayLine line;
    ASSERT_TRUE(line.prepare(48000.0f));
    line.setLatency(1280);
    line.setDelaySamples(std::round(48000.0f * (1000.0f - toMs) * 0.001f));
    line.reset();
    line.setDelaySamples(std::round(48000.0f * toMs * 0.001f));
    double previous = line.delayTime().current(), longest = 0.0, shortest = 0.0;
    for (int i = 0; i < 10 * 48000 && !line.delayTime().atTarget(); ++i) {
      line.process(0.0f);
      const double step = line.delayTime().current() - previous;
      longest = std::max(longest, step);
      shortest = std::min(shortest, step);
      previous = line.delayTime().current();
    }
    EXPECT_EQ(line.delayTime().current(), line.target()) << toMs;
    // Held at the bounds through the long part of the glide.
    EXPECT_EQ(toMs > 0.0f ? longest : -shortest, toMs > 0.0f ? 0.5 : 1.0) << toMs;
    EXPECT_EQ(toMs > 0.0f ? shortest : longest, 0.0) << toMs;
  }
}

// A delay glide at every rate the plugin meets, with a 1 kHz tone through
// the line: once the glide's Doppler shift has fallen to 1 %, no step of the
// output from one sample to the next is more than 5 % above the tone's
// steady step (a jump of the read position is a click many times that), and
// the read position comes to rest with a last change below 1/1000 sample.
struct GlideCase {
  float rate;
  float fromMs, toMs;
};

class DelayGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P(DelayGlide, LandsWithoutAJump) {
  const GlideCase& c = GetParam();
  DelayLine line;
  ASSERT_TRUE(line.prepare(c.rate));
  const double omega = 2.0 * M_PI * 1000.0 / c.rate;
  std::uint64_t n = 0;
  auto tone = [&] { return static_cast<float>(0.5 * std::sin(omega * static_cast<double>(n++))); };

  line.setLatency(1280);
  line.setDelaySamples(std::round(c.rate * c.fromMs * 0.001f));
  line.reset();
  // A buffer full of the tone, then its steady step at rest.
  for (std::size_t i = 0; i < line.length(); ++i) line.process(tone());
  float previous = line.process(tone());
  double steadyStep = 0.0;
  for (int i = 0; i < 4096; ++i) {
    const float y = line.process(tone());
    steadyStep = std::max(steadyStep, static_cast<double>(std::fabs(y - previous)));
    previous = y;
  }

  line.setDelaySamples(std::round(c.rate * c.toMs * 0.001f));
  const float target = line.target();
  const double distance = std::fabs(target - line.delayTime().current());
  // Samples until the glide's speed, distance x (1 - c) x c^k samples per
  // sample, falls to 0.01, after it has moved at its bound for as long as
  // the exponential step would exceed it.
  const double coefficient = line.delayTime().coefficient();
  const double bound = target > line.delayTime().current() ? tarnwick::DelayGlide::kLongestStep
                                                           : -tarnwick::DelayGlide::kShortestStep;
  const double bounded = std::max(0.0, (distance - bound / (1.0 - coefficient)) / bound);
  const double exponential = std::min(distance, bound / (1.0 - coefficient));
  const double settled =
      bounded +
      std::max(0.0, std::log(0.01 / (exponential * (1.0 - coefficient))) / std::log(coefficient));

  double worstStep = 0.0, lastChange = 0.0, position = line.delayTime().current();
  std::uint64_t k = 0, restingSince = 0;
  for (; k < restingSince + 4096; ++k) {
    const float y = line.process(tone());
    if (static_cast<double>(k) >= settled) {
      worstStep = std::max(worstStep, static_cast<double>(std::fabs(y - previous)));
    }
    previous = y;
    const double now = line.delayTime().current();
    if (now != position) {
      lastChange = std::fabs(now - position);
      restingSince = k + 1;
    }
    position = now;
    ASSERT_LT(k, static_cast<std::uint64_t>(40.0 * c.rate)) << "never comes to rest";
  }
  EXPECT_EQ(position, static_cast<double>(target));
  std::printf(
      "%6.0f Hz %4.0f -> %4.0f ms: step %.4f x steady, last change %.2g samples, "
      "at rest after %.2f s\n",
      c.rate, c.fromMs, c.toMs, worstStep / steadyStep, lastChange,
      static_cast<double>(restingSince) / c.rate);
  EXPECT_LE(worstStep, 1.05 * steadyStep);
  EXPECT_LT(lastChange, 1e-3);
}

// Under emulation the two highest rates, which only run the same loop for
// longer, are left to the native run.
std::vector<GlideCase> glideCases() {
  std::vector<GlideCase> cases;
  for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f}) {
    if (flagSet("TARNWICK_EMULATED") && rate > 96000.0f) continue;
    cases.push_back({rate, 0.0f, 1000.0f});
    cases.push_back({rate, 1000.0f, 30.0f});
    cases.push_back({rate, 30.0f, 31.0f});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, DelayGlide, ::testing::ValuesIn(glideCases()),
                         [](const auto& info) {
                           const GlideCase& c = info.param;
                           return std::to_string(static_cast<int>(c.rate)) + "Hz_" +
                                  std::to_string(static_cast<int>(c.fromMs)) + "to" +
                                  std::to_string(static_cast<int>(c.toMs)) + "ms";
                         });

}  // namespace
}  // namespace tarnwick::test
