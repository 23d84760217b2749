// The sound, pinned: fixed programs through the built plugin's LV2
// interface, with the checksum of every output sample required to equal the
// one recorded from an earlier build. A restructuring or an optimisation
// that changes a single bit fails here.
//
// The programs change every control but the delay setting (a delay glide
// is what the read position's double precision changes on purpose), switch
// engines where both engines' delay targets are 0, sleep and wake with no
// delay change while asleep, and run in host blocks of seeded random sizes
// at two rates. The input is the same on every processor.
//
// PFFFT's SSE and NEON paths round differently, so each processor family
// has its own checksums; a processor without a recorded set skips.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/Lv2Plugin.h"
#include "tests/support/PortableSignal.h"

namespace tarnwick::test {
namespace {

struct Step {
  std::size_t atSample;
  std::uint32_t port;
  float value;
};

struct Program {
  const char* name;
  double sampleRate;
  std::size_t length;
  Controls start;
  std::vector<Step> steps;
  // Exact silence on the input over [silenceStart, silenceEnd): long enough
  // for the gate to sleep, then a loud sample wakes it.
  std::size_t silenceStart, silenceEnd;
  std::uint32_t blockSeed;
};

// Recorded checksums, per program, for the processor this was built for.
struct Recorded {
  const char* name;
  std::uint64_t x86_64;
  std::uint64_t aarch64;
};

Controls controls(float pitch, float delayMs, float dryDb, float wetDb, float pan, float economy,
                  float detail = 0.0f) {
  Controls c;
  c.pitch = pitch;
  c.delayMs = delayMs;
  c.dryDb = dryDb;
  c.wetDb = wetDb;
  c.panPercent = pan;
  c.economy = economy;
  c.detail = detail;
  return c;
}

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      // Engine switches both ways with a 10 ms delay: both targets are 0.
      // Pitch up and down, a dry glide, a pan sweep, wet changes, and a
      // pan change while asleep.
      {"switches-48k",
       48000,
       150000,
       controls(-12, 10, -20, 0, 0, 0),
       {{9000, 8, 1},
        {16000, 3, 5},
        {21000, 7, -60},
        {30000, 8, 0},
        {33000, 5, -6},
        {40000, 6, -10},
        {47000, 3, -3.5f},
        {52000, 7, 100},
        {58000, 8, 1},
        {64000, 6, 6},
        {90000, 7, -40},
        {118000, 3, 12},
        {125000, 8, 0},
        {131000, 5, -60}},
       70000,
       112000,
       0x9E3779B9u},
      // A constant 250 ms delay at 44.1 kHz in the economy engine, sleeping
      // longer than the delay line, with pitch, wet and pan moving around it.
      {"delayed-economy-44k1",
       44100,
       170000,
       controls(7, 250, -12, -3, 30, 1),
       {{11000, 3, -7},
        {20000, 7, -100},
        {26000, 6, 0},
        {32000, 3, 0},
        {38000, 5, -60},
        {85000, 7, 55},
        {100000, 3, 4},
        {121000, 6, -20},
        {135000, 3, -2},
        {150000, 7, -30}},
       42000,
       125000,
       0x85EBCA6Bu},
      // The detail engine at 48 kHz: switches to and from it with both
      // other engines, economy moved while detail holds, pitch down and up,
      // and a detail change while asleep.
      {"detail-48k",
       48000,
       160000,
       controls(-12, 0, -20, 0, -20, 0, 1),
       {{8000, 8, 1},
        {15000, 3, 7},
        {22000, 9, 0},
        {31000, 3, -5},
        {38000, 8, 0},
        {45000, 9, 1},
        {52000, 7, 60},
        {80000, 9, 0},
        {100000, 9, 1},
        {112000, 3, 12},
        {124000, 8, 1},
        {136000, 9, 0},
        {148000, 3, -12}},
       60000,
       98000,
       0xC2B2AE35u},
  };
  return all;
}

// The programs' checksums (FNV-1a over the left then the right output's
// bytes), recorded from the build before the output stage became
// components: x86_64 natively (the same with and without FMA, and in the
// sanitizer build), aarch64 under qemu-user.
const Recorded kRecorded[] = {
    {"switches-48k", 0xa18533432cd1b9ddull, 0x0830920ee5b3da34ull},
    {"delayed-economy-44k1", 0xddc259ff87f242a5ull, 0x8054f11877b66ac8ull},
    // Recorded with the detail engine's frame at 2560 samples and its
    // attacks kept sharp.
    {"detail-48k", 0x00cfdbea9add4a0cull, 0x49f866487b3c14a1ull},
};

std::uint64_t render(const Program& p) {
  const std::vector<float> in = portableTonesWithNoise(p.length, p.silenceStart, p.silenceEnd);
  std::vector<float> left(p.length), right(p.length);
  Lv2Plugin plugin(p.sampleRate);
  plugin.controls = p.start;
  plugin.activate();
  std::uint32_t state = p.blockSeed;
  std::size_t next = 0;
  for (std::size_t start = 0; start < p.length;) {
    for (; next < p.steps.size() && p.steps[next].atSample <= start; ++next) {
      *plugin.controls.at(p.steps[next].port) = p.steps[next].value;
    }
    // 1 ... 700 samples, the host's block size drawn afresh for every run.
    state = state * 1664525u + 1013904223u;
    std::size_t n = 1 + (state >> 8) % 700;
    if (n > p.length - start) n = p.length - start;
    plugin.run(in.data() + start, left.data() + start, right.data() + start,
               static_cast<std::uint32_t>(n));
    start += n;
  }
  std::uint64_t h = kChecksumStart;
  addToChecksum(h, left);
  addToChecksum(h, right);
  return h;
}

TEST(RenderChecksum, EveryProgramSoundsAsRecorded) {
#if defined(__x86_64__)
  const bool haveRecord = true;
  auto expected = [](const Recorded& r) { return r.x86_64; };
#elif defined(__aarch64__)
  const bool haveRecord = true;
  auto expected = [](const Recorded& r) { return r.aarch64; };
#else
  const bool haveRecord = false;
  auto expected = [](const Recorded&) { return std::uint64_t{0}; };
#endif
  const std::vector<Program>& all = programs();
  ASSERT_EQ(all.size(), std::size(kRecorded));
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::uint64_t h = render(all[k]);
    std::printf("%-24s %016llx\n", all[k].name, static_cast<unsigned long long>(h));
    ASSERT_STREQ(all[k].name, kRecorded[k].name);
    if (haveRecord) {
      EXPECT_EQ(h, expected(kRecorded[k])) << all[k].name << " sounds different";
    }
  }
  if (!haveRecord) GTEST_SKIP() << "no checksums recorded for this processor";
}

}  // namespace
}  // namespace tarnwick::test
