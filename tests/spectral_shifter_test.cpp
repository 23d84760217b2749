// The engine object: sizes per slot, the analysis/synthesis window, the full
// reset, the sample exchange with the mixer and the engine side of a switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/SpectralShifter.h"
#include "tests/support/CoreFixtures.h"
#include "tests/support/FloatBits.h"

namespace tarnwick::test {
namespace {

// Feeds x sample by sample, running a hop whenever a block completes, as the
// mixer does (without an engine switch).
void feed(SpectralShifter& engine, const std::vector<float>& x, float pitchSemitones) {
  for (float v : x) {
    if (engine.pushSample(v)) engine.processHop(pitchSemitones);
  }
}

template <class T>
std::vector<std::remove_const_t<T>> copyOf(Span<T> v) {
  return std::vector<std::remove_const_t<T>>(v.begin(), v.end());
}

std::vector<float> copyOf(const float* v, std::size_t n) { return std::vector<float>(v, v + n); }

// Everything that carries from hop to hop, for before/after comparisons.
struct CarriedState {
  std::vector<float> frame, spectrum, previousSpectrum, power, binPhase, accumulator;
  std::vector<std::uint64_t> hopHistory;
  double hopCarry;
  std::array<float, kBlockSize> outputBlock, inputBlock;
  std::uint64_t blockPosition;
  std::size_t peakCount;

  explicit CarriedState(const SpectralShifter& e)
      : frame(copyOf(e.analysis().frame())),
        spectrum(copyOf(e.analysis().current().spectrum, e.frameSize())),
        previousSpectrum(copyOf(e.analysis().current().previousSpectrum, e.frameSize())),
        power(copyOf(e.analysis().current().power, e.binCount())),
        binPhase(copyOf(e.resynthesis().phases().binPhase())),
        accumulator(copyOf(e.resynthesis().overlap().accumulator())),
        hopHistory(copyOf(e.resynthesis().schedule().hopHistory())),
        hopCarry(e.resynthesis().schedule().hopCarry()),
        outputBlock(e.outputBlock()),
        inputBlock(e.inputBlock()),
        blockPosition(e.blockPosition()),
        peakCount(e.peaks().size) {}

  bool operator==(const CarriedState& o) const {
    return frame == o.frame && spectrum == o.spectrum && previousSpectrum == o.previousSpectrum &&
           power == o.power && binPhase == o.binPhase && accumulator == o.accumulator &&
           hopHistory == o.hopHistory && hopCarry == o.hopCarry && outputBlock == o.outputBlock &&
           inputBlock == o.inputBlock && blockPosition == o.blockPosition &&
           peakCount == o.peakCount;
  }
};

void expectResetState(const SpectralShifter& e) {
  const CarriedState s(e);
  EXPECT_TRUE(allZero(s.frame));
  EXPECT_TRUE(allZero(s.spectrum));
  EXPECT_TRUE(allZero(s.previousSpectrum));
  EXPECT_TRUE(allZero(s.power));
  EXPECT_EQ(s.peakCount, 0u);
  EXPECT_EQ(s.hopHistory, std::vector<std::uint64_t>(e.blockCount(), kBlockSize));
  EXPECT_TRUE(allZero(s.binPhase));
  EXPECT_TRUE(allZero(s.accumulator));
  EXPECT_EQ(s.hopCarry, 0.0);
  EXPECT_TRUE(allZero(s.outputBlock));
  EXPECT_EQ(s.blockPosition, 0u);
}

struct SizeCase {
  std::uint64_t blocks;
  std::uint64_t frameSize;
  std::uint64_t binCount;
};

class EngineSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EngineSizes, EveryBufferHasItsSizeForTheSlot) {
  const SizeCase c = GetParam();
  SpectralShifter e;
  ASSERT_TRUE(e.allocate(c.blocks));
  EXPECT_EQ(e.blockCount(), c.blocks);
  EXPECT_EQ(e.frameSize(), c.frameSize);
  EXPECT_EQ(e.binCount(), c.binCount);
  EXPECT_EQ(e.window().size, c.frameSize);
  EXPECT_EQ(e.analysis().frame().size, c.frameSize);
  EXPECT_EQ(e.analysis().current().binCount, c.binCount);

  const Resynthesizer& r = e.resynthesis();
  EXPECT_EQ(r.frameSize(), c.frameSize);
  EXPECT_EQ(r.overlap().accumulator().size, 3 * c.frameSize);
  EXPECT_EQ(r.schedule().hopHistory().size, c.blocks);
  EXPECT_EQ(r.phases().binPhase().size, c.binCount);
  EXPECT_EQ(r.phases().peakRotation().size, c.binCount);
  EXPECT_EQ(r.synthesisSpectrum().size, c.frameSize);

  // A newly built engine is already in the reset state.
  expectResetState(e);
  EXPECT_TRUE(allZero(e.inputBlock()));
}

INSTANTIATE_TEST_SUITE_P(Slots, EngineSizes,
                         ::testing::Values(SizeCase{kEngineFrameBlocks[0], 1280, 640},
                                           SizeCase{kEngineFrameBlocks[1], 1024, 512},
                                           SizeCase{kEngineFrameBlocks[2],
                                                    kDetailFrameBlocks* kBlockSize,
                                                    kDetailFrameBlocks* kBlockSize / 2},
                                           SizeCase{0, 0, 0}));

TEST(SpectralShifter, WindowIsTheSymmetricHann) {
  for (std::uint64_t blocks : kEngineFrameBlocks) {
    SpectralShifter e;
    ASSERT_TRUE(e.allocate(blocks));
    const std::vector<float> w = copyOf(e.window());
    const std::size_t n = w.size();
    EXPECT_EQ(w[0], 0.0f);
    // cos(2 pi) in single precision need not give exactly 1.
    EXPECT_NEAR(w[n - 1], 0.0f, 1e-6f);
    for (std::size_t i = 0; i < n; ++i) {
      // Single-precision argument and cosine: measured deviations stay below
      // 4e-7, from the ideal window and between mirrored entries alike; a
      // periodic window (N instead of N - 1) is off by 1e-3 near the centre.
      const double ideal = 0.5 * (1.0 - std::cos(6.283185307179586 * i / (n - 1)));
      ASSERT_NEAR(w[i], ideal, 1e-6) << blocks << " blocks, entry " << i;
      ASSERT_NEAR(w[i], w[n - 1 - i], 1e-6f) << blocks << " blocks, entry " << i;
    }
    // The two middle entries sit half a step either side of the peak.
    EXPECT_FLOAT_EQ(w[n / 2 - 1], w[n / 2]);
    EXPECT_LT(w[n / 2], 1.0f);
    const double halfStep = 3.141592653589793 / (n - 1);
    EXPECT_NEAR(w[n / 2], 0.5 * (1.0 + std::cos(halfStep)), 2e-7);
  }
}

TEST(SpectralShifter, ResetReturnsARunEngineToSilence) {
  for (std::uint64_t blocks : kEngineFrameBlocks) {
    SpectralShifter e;
    ASSERT_TRUE(e.allocate(blocks));
    const std::vector<float> window = copyOf(e.window());
    // Twelve hops of noise at -5 semitones (synthesis hop 96, not 128), and
    // then part of a block, so every carried member has moved.
    feed(e, seededNoise(12 * kBlockSize + 37, 7u), -5.0f);
    ASSERT_EQ(e.blockPosition(), 37u);
    ASSERT_FALSE(allZero(e.resynthesis().overlap().accumulator()));
    ASSERT_FALSE(allZero(e.outputBlock()));
    ASSERT_NE(e.resynthesis().schedule().hopHistory()[blocks - 1], kBlockSize);

    e.reset();
    expectResetState(e);
    EXPECT_TRUE(allZero(e.inputBlock()));
    EXPECT_EQ(copyOf(e.window()), window);

    // The block read after a reset is silent, whatever is pushed meanwhile.
    const std::vector<float> x = seededNoise(kBlockSize, 8u);
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      ASSERT_EQ(e.outputSample(), 0.0f) << i;
      e.pushSample(x[i]);
    }
  }
}

TEST(SpectralShifter, SilenceAfterResetStaysExactlySilent) {
  // With nothing but zeros in the frame after a reset, every hop must
  // synthesize zeros, bit for bit: nothing may leak from before the reset
  // (phases, carry, accumulator, spectra), at any pitch, in either engine.
  for (std::uint64_t blocks : kEngineFrameBlocks) {
    SpectralShifter e;
    ASSERT_TRUE(e.allocate(blocks));
    for (const float pitch : {-12.0f, -5.5f, 0.0f, 7.0f, 12.0f}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, pitch " << pitch);
      feed(e, seededNoise(6 * kBlockSize, 9u), 3.0f);
      e.reset();
      for (std::uint64_t hop = 0; hop < 3 * blocks; ++hop) {
        feed(e, std::vector<float>(kBlockSize, 0.0f), pitch);
        ASSERT_TRUE(e.peaks().empty()) << "hop " << hop;
        for (float v : e.outputBlock()) ASSERT_EQ(bitsOf(v), 0u) << "hop " << hop;
      }
      EXPECT_TRUE(allZero(e.resynthesis().overlap().accumulator()));
    }
  }
}

TEST(SpectralShifter, PushSampleDueEvery128thCallOnly) {
  SpectralShifter e;
  ASSERT_TRUE(e.allocate(8));
  const std::vector<float> x = seededNoise(5 * kBlockSize + 37, 10u);
  for (std::size_t call = 0; call < x.size(); ++call) {
    const std::uint64_t position = e.blockPosition();
    ASSERT_EQ(position, call % kBlockSize);
    const bool due = e.pushSample(x[call]);
    ASSERT_EQ(e.inputBlock()[position], x[call]);
    ASSERT_EQ(due, (call + 1) % kBlockSize == 0) << call;
    ASSERT_LT(e.blockPosition(), kBlockSize);
    // outputSample reads the block at the current position.
    if (due) e.processHop(0.0f);
    ASSERT_EQ(e.outputSample(), e.outputBlock()[e.blockPosition()]);
  }
}

TEST(SpectralShifter, RunsOfSamplesMatchSampleBySample) {
  // The mixer's two ways of exchanging samples: in runs up to the block's
  // end through outputRun/inputRun/advance, or one by one.
  const std::vector<float> x = seededNoise(20 * kBlockSize + 37, 13u);
  SpectralShifter single, runs;
  ASSERT_TRUE(single.allocate(10) && runs.allocate(10));
  std::vector<float> outSingle, outRuns;
  for (float v : x) {
    outSingle.push_back(single.outputSample());
    if (single.pushSample(v)) single.processHop(-7.0f);
  }
  std::mt19937 generator(14);
  for (std::size_t i = 0; i < x.size();) {
    const std::size_t count =
        std::min<std::size_t>({runs.samplesToBlockEnd(), x.size() - i, 1 + generator() % 100});
    outRuns.insert(outRuns.end(), runs.outputRun(), runs.outputRun() + count);
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(i),
              x.begin() + static_cast<std::ptrdiff_t>(i + count), runs.inputRun());
    i += count;
    if (runs.advance(count)) runs.processHop(-7.0f);
  }
  EXPECT_EQ(outRuns, outSingle);
  EXPECT_EQ(runs.blockPosition(), single.blockPosition());
}

TEST(SpectralShifter, TakeOverContinuesFromTheOldEnginesBlock) {
  for (std::size_t tail : {std::size_t{0}, std::size_t{37}}) {
    // The full engine has been running; the economy engine holds stale state
    // from an earlier turn.
    SpectralShifter old;
    ASSERT_TRUE(old.allocate(10));
    SpectralShifter next;
    ASSERT_TRUE(next.allocate(8));
    feed(old, seededNoise(5 * kBlockSize + tail, 11u), -12.0f);
    feed(next, seededNoise(9 * kBlockSize + 5, 12u), 7.0f);
    ASSERT_EQ(old.blockPosition(), tail);
    const CarriedState before(old);

    next.takeOver(old);

    EXPECT_EQ(next.inputBlock(), old.inputBlock());
    EXPECT_EQ(next.blockPosition(), tail);
    const CarriedState after(next);
    EXPECT_TRUE(allZero(after.frame));
    EXPECT_TRUE(allZero(after.accumulator));
    EXPECT_EQ(after.hopHistory, std::vector<std::uint64_t>(8, kBlockSize));
    EXPECT_TRUE(allZero(after.outputBlock));
    EXPECT_TRUE(CarriedState(old) == before) << "the old engine was touched";

    if (tail == 0) {
      // The hop that is due runs on the new engine: the copied block becomes
      // the newest 128 samples of an otherwise silent frame.
      next.processHop(-12.0f);
      const Span<const float> frame = next.analysis().frame();
      EXPECT_TRUE(
          std::all_of(frame.begin(), frame.end() - kBlockSize, [](float v) { return v == 0.0f; }));
      EXPECT_TRUE(
          std::equal(old.inputBlock().begin(), old.inputBlock().end(), frame.end() - kBlockSize));
    }
  }
}

// The empty slot's engine has no frame: a hop on it stays silent and touches
// no storage (the sanitizer build would see a stray access).
TEST(SpectralShifter, EmptyEngineHopIsSilent) {
  SpectralShifter engine;
  ASSERT_TRUE(engine.allocate(0));
  for (int hop = 0; hop < 3; ++hop) {
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      EXPECT_EQ(engine.outputSample(), 0.0f);
      if (engine.pushSample(0.5f)) engine.processHop(0.0f);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
