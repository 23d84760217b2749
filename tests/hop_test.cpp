// One engine hop, stage by stage: the analysis frame and its spectra, pitch
// mapping and the integer hop bookkeeping, peak picking and its regions,
// phase propagation, and the overlap-add with its gain, read-back and slide.
// Each stage is driven through its own interface, with crafted spectra or
// frames where a case needs one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/FrameAnalyser.h"
#include "engine/HopSchedule.h"
#include "engine/OverlapAdder.h"
#include "engine/PeakPicker.h"
#include "engine/PhaseLocker.h"
#include "engine/Resynthesizer.h"
#include "engine/SpectralShifter.h"
#include "tests/support/CoreFixtures.h"
#include "tests/support/FloatBits.h"

namespace tarnwick {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using test::allZero;
using test::bitsOf;

std::uint64_t blocksOf(std::uint64_t slot) { return kEngineFrameBlocks[slot]; }

// The Hann window of an engine with this many blocks.
std::vector<float> windowFor(std::uint64_t blocks) {
  SpectralShifter e;
  EXPECT_TRUE(e.allocate(blocks));
  return std::vector<float>(e.window().begin(), e.window().end());
}

// The four stages of one engine, wired as the engine wires them, so that a
// test can look at what each hands on.
struct Pipeline {
  explicit Pipeline(std::uint64_t slot)
      : blocks(blocksOf(slot)), n(blocks * kBlockSize), window(windowFor(blocks)) {
    EXPECT_TRUE(analyser.allocate(n) && picker.allocate(n) && resynth.allocate(blocks));
  }

  // One hop: block in, HopValues out; the output block is in `output`.
  HopValues hop(const std::vector<float>& block, float pitch) {
    const AnalysedFrame frame = analyser.analyse(block.data(), window.data());
    const PeakList peaks = picker.pick(frame);
    const HopValues values = resynth.propagatePhases(peaks, frame.spectrum, pitch);
    synthesisDc = resynth.synthesisSpectrum()[0];
    synthesisNyquist = resynth.synthesisSpectrum()[1];
    resynth.resynthesize(values, window.data(), output.data());
    return values;
  }

  std::uint64_t blocks, n;
  std::vector<float> window;
  FrameAnalyser analyser;
  PeakPicker picker;
  Resynthesizer resynth;
  std::array<float, kBlockSize> output{};
  float synthesisDc = 0.0f, synthesisNyquist = 0.0f;
};

// First bin b >= 1 whose synthesis pair is zero, with every bin below it
// non-zero; binCount when no bin is zero.
std::uint64_t firstClearedBin(const std::vector<float>& synthesis) {
  const std::uint64_t bins = synthesis.size() / 2;
  for (std::uint64_t b = 1; b < bins; ++b) {
    if (synthesis[2 * b] == 0.0f && synthesis[2 * b + 1] == 0.0f) return b;
  }
  return bins;
}

// A spectrum with every bin non-zero, DC and Nyquist included; with one
// peak at bin 1 whose region covers all bins with a zero rotation, the
// synthesis spectrum is the analysed one except where it is cleared.
std::vector<float> craftFlatSpectrum(std::uint64_t n) {
  std::vector<float> spectrum(n);
  for (std::uint64_t b = 1; b < n / 2; ++b) {
    spectrum[2 * b] = 1.0f + 0.001f * static_cast<float>(b);
    spectrum[2 * b + 1] = -0.5f;
  }
  spectrum[0] = 7.0f;  // DC
  spectrum[1] = 9.0f;  // Nyquist
  return spectrum;
}

// A crafted peak list, held field by field as the picker holds its own.
class CraftedPeaks {
 public:
  explicit CraftedPeaks(const std::vector<Peak>& peaks) {
    for (const Peak& p : peaks) {
      bin_.push_back(static_cast<std::uint32_t>(p.bin));
      regionEnd_.push_back(static_cast<std::uint32_t>(p.regionEnd));
      phaseDelta_.push_back(p.phaseDelta);
      frequency_.push_back(p.frequency);
    }
  }
  PeakList view() const {
    std::size_t last = 0;
    for (std::uint32_t e : regionEnd_) last = e > last ? e : last;
    return PeakList{bin_.data(),       regionEnd_.data(), phaseDelta_.data(),
                    frequency_.data(), bin_.size(),       last};
  }

 private:
  std::vector<std::uint32_t> bin_, regionEnd_;
  std::vector<float> phaseDelta_, frequency_;
};

TEST(Analysis, SpectrumHandsOverAndSilenceClearsIt) {
  const std::vector<float> silence(kBlockSize, 0.0f);
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    const std::uint64_t k = blocksOf(slot);
    const std::uint64_t n = k * kBlockSize;
    const std::vector<float> window = windowFor(k);
    FrameAnalyser a;
    ASSERT_TRUE(a.allocate(n));
    // Some signal before the reset, so that the reset has something to clear.
    for (std::uint32_t hop = 0; hop < 3; ++hop) {
      a.analyse(test::seededNoise(kBlockSize, 100 + hop).data(), window.data());
    }
    a.reset();

    AnalysedFrame f = a.analyse(test::seededNoise(kBlockSize, 1).data(), window.data());
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(bitsOf(f.previousSpectrum[i]), 0u);
    const std::vector<float> first(f.spectrum, f.spectrum + n);
    ASSERT_FALSE(allZero(first));

    f = a.analyse(test::seededNoise(kBlockSize, 2).data(), window.data());
    for (std::uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(bitsOf(f.previousSpectrum[i]), bitsOf(first[i])) << "element " << i;
    }
    ASSERT_NE(std::vector<float>(f.spectrum, f.spectrum + n), first);

    // The last signal block leaves the frame only with the K-th silent hop:
    // until then it still sits under the rising edge of the window.
    for (std::uint64_t hop = 1; hop <= k; ++hop) {
      SCOPED_TRACE(testing::Message() << "silent hop " << hop);
      f = a.analyse(silence.data(), window.data());
      EXPECT_EQ(allZero(Span<const float>{f.spectrum, n}), hop == k);
      EXPECT_EQ(allZero(Span<const float>{f.power, n / 2}), hop == k);
    }
  }
}

TEST(Analysis, TheFrameHoldsTheLastNSamplesOldestFirst) {
  // The frame is a ring underneath: whatever hop it is, the frame view is
  // the last N samples in order, and the windowed transform sees exactly it.
  const std::uint64_t k = blocksOf(1);
  const std::uint64_t n = k * kBlockSize;
  const std::vector<float> window = windowFor(k);
  FrameAnalyser a;
  ASSERT_TRUE(a.allocate(n));
  const std::vector<float> x = test::seededNoise(3 * n + 5 * kBlockSize, 21);
  for (std::size_t hop = 0; hop * kBlockSize < x.size(); ++hop) {
    a.analyse(x.data() + hop * kBlockSize, window.data());
    const std::size_t end = (hop + 1) * kBlockSize;
    const Span<const float> frame = a.frame();
    ASSERT_EQ(frame.size, n);
    for (std::size_t i = 0; i < n; ++i) {
      const float expected = end >= n - i ? x[end - n + i] : 0.0f;
      ASSERT_EQ(bitsOf(frame[i]), bitsOf(expected)) << "hop " << hop << ", sample " << i;
    }
  }
}

TEST(Analysis, DcAndNyquistStayOutOfThePowerSpectrum) {
  struct Case {
    const char* name;
    float (*sample)(std::uint64_t n);
    std::size_t element;  // where the spectrum carries it: 0 DC, 1 Nyquist
  };
  const Case cases[] = {
      {"DC", [](std::uint64_t) { return 0.75f; }, 0},
      {"Nyquist", [](std::uint64_t n) { return n % 2 ? -0.75f : 0.75f; }, 1},
  };
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    const std::uint64_t k = blocksOf(slot);
    const std::vector<float> window = windowFor(k);
    FrameAnalyser a;
    ASSERT_TRUE(a.allocate(k * kBlockSize));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", " << c.name);
      a.reset();
      std::vector<float> block(kBlockSize);
      std::uint64_t n = 0;
      AnalysedFrame f;
      for (std::uint64_t hop = 0; hop < k + 1; ++hop) {
        for (float& v : block) v = c.sample(n++);
        f = a.analyse(block.data(), window.data());
        ASSERT_EQ(bitsOf(f.power[0]), 0u) << "hop " << hop;
      }
      // The windowed frame sums to about 0.75 x N/2 at that element.
      EXPECT_GT(std::fabs(f.spectrum[c.element]), 0.3f * static_cast<float>(k * kBlockSize));
    }
  }
}

struct PitchRow {
  float semitones;
  double synthesisHop;
  float pitchRatio;
  bool exact;               // hop and ratio exact, or known to a few decimals only
  std::uint64_t cutoff[2];  // slot 0, slot 1
};

TEST(PitchMapping, RatioHopAndCutoffFollowTheTable) {
  const PitchRow rows[] = {
      {-20.0f, 64.0, 0.5f, true, {640, 512}},
      {-12.5f, 64.0, 0.5f, true, {640, 512}},
      // At ±12 the formula itself gives the clamped values exactly.
      {-12.0f, 64.0, 0.5f, true, {640, 512}},
      {0.0f, 128.0, 1.0f, true, {640, 512}},
      {1.0f, 135.611276, 1.0594631f, false, {605, 484}},
      {7.0f, 191.783305, 1.4983071f, false, {428, 342}},
      {12.0f, 256.0, 2.0f, true, {320, 256}},
      {20.0f, 256.0, 2.0f, true, {320, 256}},
  };
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    const std::uint64_t k = blocksOf(slot);
    const std::uint64_t n = k * kBlockSize;
    const std::vector<float> spectrum = craftFlatSpectrum(n);
    const std::vector<Peak> onePeak = {Peak{1, n / 2 - 1, 0.0f, 0.0f}};
    HopSchedule schedule;
    ASSERT_TRUE(schedule.allocate(k));
    PhaseLocker locker;
    ASSERT_TRUE(locker.allocate(n));
    for (const PitchRow& row : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", pitch " << row.semitones);
      schedule.reset();
      locker.reset();
      const HopValues hop = schedule.advance(row.semitones);
      if (row.exact) {
        EXPECT_EQ(hop.synthesisHop, row.synthesisHop);
      } else {
        EXPECT_NEAR(hop.synthesisHop, row.synthesisHop, 1e-6);  // the six decimals given
      }
      EXPECT_EQ(bitsOf(hop.pitchRatio), bitsOf(row.pitchRatio));
      // The first hop after a reset lays its frame at (K - 1) x 128 and reads
      // from there with no carried fraction.
      EXPECT_EQ(hop.frameOffset, (k - 1) * 128);
      EXPECT_EQ(hop.readStart, static_cast<float>((k - 1) * 128));
      EXPECT_EQ(hop.cutoffBin, row.cutoff[slot]);

      // Bins from the cut-off up are cleared, those below carry the spectrum
      // unchanged (a zero rotation), and DC and Nyquist are never written.
      // The synthesis buffer starts out dirty: every element is written.
      std::vector<float> in(n, 3.0f);
      locker.propagate(CraftedPeaks(onePeak).view(), spectrum.data(), hop, in.data());
      EXPECT_EQ(firstClearedBin(in), row.cutoff[slot]);
      for (std::uint64_t b = 1; b < n / 2; ++b) {
        if (b < row.cutoff[slot]) {
          ASSERT_EQ(in[2 * b], spectrum[2 * b]) << "bin " << b;
          ASSERT_EQ(in[2 * b + 1], spectrum[2 * b + 1]) << "bin " << b;
        } else {
          ASSERT_EQ(in[2 * b], 0.0f) << "bin " << b;
          ASSERT_EQ(in[2 * b + 1], 0.0f) << "bin " << b;
        }
        // Cleared bins keep the rotation of their region all the same.
        ASSERT_EQ(locker.binPhase()[b], 0.0f) << "bin " << b;
      }
      EXPECT_EQ(in[0], 0.0f);
      EXPECT_EQ(in[1], 0.0f);
    }
  }
}

TEST(HopBookkeeping, OneSemitoneUpAlternatesAroundTheExactHop) {
  const std::uint64_t k = blocksOf(0);
  HopSchedule schedule;
  ASSERT_TRUE(schedule.allocate(k));
  struct Step {
    std::uint64_t hop;
    double carry;
  };
  const Step first[] = {{136, -0.3887239}, {135, 0.2225522}, {136, -0.1661718}};
  for (const Step& step : first) {
    schedule.advance(1.0f);
    EXPECT_EQ(schedule.hopHistory()[k - 1], step.hop);
    EXPECT_NEAR(schedule.hopCarry(), step.carry, 1e-7);  // the decimals given
  }
  // Over many hops the integer hops never drift more than half a sample from
  // the exact ones, and each is one of the two integers around 128 x r.
  const double exact = std::exp2(1.0 / 12.0) * 128.0;
  std::uint64_t storedSum = 136 + 135 + 136;
  for (int i = 3; i < 5000; ++i) {
    schedule.advance(1.0f);
    const std::uint64_t h = schedule.hopHistory()[k - 1];
    ASSERT_TRUE(h == 135 || h == 136) << "hop " << i << ": " << h;
    storedSum += h;
    const double drift = static_cast<double>(storedSum) - exact * (i + 1);
    ASSERT_LE(std::fabs(drift), 0.5 + 1e-9) << "hop " << i;
    ASSERT_GE(schedule.hopCarry(), -0.5);
    ASSERT_LT(schedule.hopCarry(), 0.5);
  }
}

TEST(HopBookkeeping, UnisonKeepsEveryHopAt128) {
  // Whole hops on noise, peaks and all: at a ratio of exactly 1 nothing is
  // ever carried, and the frame and the read stay where the reset put them.
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    Pipeline e(slot);
    const std::uint64_t offset = (e.blocks - 1) * 128;
    for (std::uint32_t hopIndex = 0; hopIndex < 300; ++hopIndex) {
      const HopValues hop = e.hop(test::seededNoise(kBlockSize, 1000 + hopIndex), 0.0f);
      if (hopIndex >= e.blocks) {
        ASSERT_FALSE(e.picker.peaks().empty()) << "hop " << hopIndex;
      }
      ASSERT_EQ(hop.synthesisHop, 128.0);
      ASSERT_EQ(hop.pitchRatio, 1.0f);
      ASSERT_EQ(hop.frameOffset, offset) << "hop " << hopIndex;
      ASSERT_EQ(hop.readStart, static_cast<float>(offset)) << "hop " << hopIndex;
      for (std::uint64_t h : e.resynth.schedule().hopHistory()) {
        ASSERT_EQ(h, 128u) << "hop " << hopIndex;
      }
      ASSERT_EQ(e.resynth.schedule().hopCarry(), 0.0) << "hop " << hopIndex;
    }
  }
}

TEST(HopBookkeeping, HalfAFractionRoundsUp) {
  // s = carry + synthesisHop landing on a half: 127.5 at 0 semitones, and
  // 128.5 at 0.1 semitones (hop 128.74), where rounding to even would go down
  // to 128 and leave a carry of +0.5, outside [-0.5, 0.5).
  for (const float p : {0.0f, 0.1f}) {
    SCOPED_TRACE(testing::Message() << "pitch " << p);
    const std::uint64_t k = blocksOf(1);
    HopSchedule schedule;
    ASSERT_TRUE(schedule.allocate(k));
    const double hop = std::exp2(static_cast<double>(p) * 0.08333333333333333) * 128.0;
    const double half = std::floor(hop) + 0.5 > hop ? std::floor(hop) - 0.5 : std::floor(hop) + 0.5;
    const std::vector<std::uint64_t> history(k, 128);
    schedule.seed(history.data(), half - hop);  // exact: the two are within a factor of 2
    schedule.advance(p);
    EXPECT_EQ(schedule.hopHistory()[k - 1], static_cast<std::uint64_t>(half + 0.5));
    EXPECT_EQ(schedule.hopCarry(), -0.5);
  }
}

TEST(HopBookkeeping, ReadPositionAdvancesByTheExactHopWhateverThePitch) {
  // Output time as the accumulator sees it: index 0 moves on by the hop the
  // slide drops (hopHistory[0] after the update). The position read from,
  // index 0's time plus readStart, must advance by exactly the synthesis hop
  // of each hop, so consecutive blocks join without a gap or an overlap.
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> pitch(-14.0f, 14.0f);
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    const std::uint64_t k = blocksOf(slot);
    const std::uint64_t n = k * kBlockSize;
    HopSchedule schedule;
    ASSERT_TRUE(schedule.allocate(k));
    double origin = 0.0;      // output time of accumulator index 0
    double exactRead = -1.0;  // exact sum of synthesis hops so far, from the first read
    double storedSum = 0.0, exactSum = 0.0;
    for (int i = 0; i < 2000; ++i) {
      // Mostly steady stretches with occasional jumps, as a smoothed control gives.
      const float p = (i % 50 < 40) ? static_cast<float>(i / 50 % 25 - 12) : pitch(generator);
      const std::uint64_t previous = schedule.hopHistory()[k - 1];
      const HopValues hop = schedule.advance(p);
      const Span<const std::uint64_t> history = schedule.hopHistory();
      std::uint64_t sum = 0;
      for (std::uint64_t j = 0; j + 1 < k; ++j) sum += history[j];
      ASSERT_EQ(hop.frameOffset, sum);
      ASSERT_EQ(hop.previousHop, previous);
      ASSERT_EQ(hop.droppedHop, history[0]);
      ASSERT_LE(hop.frameOffset, 2 * n - 256);
      const std::uint64_t h = history[k - 1];
      ASSERT_GE(h, 64u);
      ASSERT_LE(h, 256u);
      storedSum += static_cast<double>(h);
      exactSum += hop.synthesisHop;
      ASSERT_LE(std::fabs(storedSum - exactSum), 0.5 + 1e-9) << "hop " << i;

      const double read = origin + static_cast<double>(hop.readStart);
      if (exactRead >= 0.0) {
        // readStart is a float below 4096: its rounding is at most half an
        // ulp there, 1.2e-4.
        ASSERT_NEAR(read, exactRead, 3e-4) << "hop " << i;
      } else {
        exactRead = read;
      }
      exactRead += hop.synthesisHop;
      origin += static_cast<double>(history[0]);
    }
  }
}

// Peak picking on crafted power spectra, slot 0 (640 bins).
struct PeakCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, float>> power;  // bin, power; all others 0
  std::vector<std::uint64_t> bins;
  std::vector<std::uint64_t> regionEnds;
};

// A crafted analysis result: power as given, spectra as given (zeros when
// empty).
struct CraftedFrame {
  explicit CraftedFrame(std::uint64_t n) : spectrum(n), previous(n), power(n / 2) {}
  AnalysedFrame view() const {
    return AnalysedFrame{spectrum.data(), previous.data(), power.data(), power.size()};
  }
  std::vector<float> spectrum, previous, power;
};

TEST(PeakPicking, CraftedSpectra) {
  const PeakCase cases[] = {
      {"rise then plateau: 0, 1, 3, 3, 1", {{1, 1}, {2, 3}, {3, 3}, {4, 1}}, {2}, {639}},
      {"peaks at 10 and 14 share bin 12 to the lower", {{10, 5}, {14, 5}}, {10, 14}, {12, 639}},
      {"peaks at 10 and 13", {{10, 5}, {13, 2}}, {10, 13}, {11, 639}},
      {"a rising last bin is a peak", {{638, 1}, {639, 2}}, {639}, {639}},
      {"bin 1 with power above bin 2", {{1, 2}, {2, 1}}, {1}, {639}},
      {"bin 1 with power 0 never peaks", {{2, 1}, {3, 0.5f}}, {2}, {639}},
      {"silence", {}, {}, {}},
      {"a plateau peaks at its first bin", {{30, 4}, {31, 4}, {32, 4}}, {30}, {639}},
      // Comparisons with NaN are false: the NaN bin and its neighbours fail.
      {"NaN bins never peak", {{20, kNaN}, {19, 1}, {21, 1}, {40, 2}}, {40}, {639}},
      {"an infinite bin is a peak", {{50, std::numeric_limits<float>::infinity()}}, {50}, {639}},
  };
  PeakPicker picker;
  ASSERT_TRUE(picker.allocate(1280));
  for (const PeakCase& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedFrame f(1280);
    for (const auto& [bin, value] : c.power) f.power[bin] = value;
    std::vector<std::uint64_t> bins, ends;
    for (const Peak p : picker.pick(f.view())) {
      bins.push_back(p.bin);
      ends.push_back(p.regionEnd);
    }
    EXPECT_EQ(bins, c.bins);
    EXPECT_EQ(ends, c.regionEnds);
  }
}

TEST(PeakPicking, RegionsTileBinsOneToTheLast) {
  // Seeded power spectra with plateaus, zeros, NaNs and infinities: the peaks
  // are exactly the bins that rise strictly from the left and do not fall
  // below the right, and the regions tile 1 ... binCount - 1 with every
  // halfway bin going to the lower peak.
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> kind(0, 10);
  std::uniform_real_distribution<float> level(0.0f, 4.0f);
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    const std::uint64_t n = blocksOf(slot) * kBlockSize;
    const std::uint64_t bins = n / 2;
    PeakPicker picker;
    ASSERT_TRUE(picker.allocate(n));
    for (int trial = 0; trial < 50; ++trial) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", trial " << trial);
      CraftedFrame f(n);
      std::vector<float>& power = f.power;
      for (std::uint64_t b = 1; b < bins; ++b) {
        const int k = kind(generator);
        power[b] = k == 0    ? 0.0f
                   : k == 1  ? kNaN
                   : k == 2  ? power[b - 1]
                   : k == 10 ? std::numeric_limits<float>::infinity()
                             : level(generator);
      }
      const PeakList peaks = picker.pick(f.view());
      std::vector<bool> isPeak(bins, false);
      for (std::uint64_t b = 1; b < bins; ++b) {
        const float right = b + 1 < bins ? power[b + 1] : 0.0f;
        isPeak[b] = power[b] > power[b - 1] && power[b] >= right;
      }
      std::uint64_t start = 1;
      std::size_t m = 0;
      for (std::uint64_t b = 1; b < bins; ++b) {
        if (!isPeak[b]) continue;
        ASSERT_LT(m, peaks.size);
        const Peak p = peaks[m];
        ASSERT_EQ(p.bin, b);
        ASSERT_GE(p.bin, start);  // inside its own region
        ASSERT_LE(p.bin, p.regionEnd);
        if (m + 1 < peaks.size) {
          ASSERT_EQ(p.regionEnd, (p.bin + peaks[m + 1].bin) / 2);
        }
        start = p.regionEnd + 1;
        ++m;
      }
      ASSERT_EQ(m, peaks.size);
      if (m > 0) {
        ASSERT_EQ(peaks[m - 1].regionEnd, bins - 1);
      }
      ASSERT_LE(peaks.size, bins / 2);
    }
  }
}

TEST(PeakPicking, FirstHopAfterResetLandsOnWholeTurns) {
  // previousSpectrum is zero: every phase change is 0, and each frequency is
  // the whole multiple of 2pi/128 nearest the bin's centre.
  CraftedFrame f(1280);
  f.power[1] = 2.0f;
  f.power[2] = 1.0f;
  f.power[10] = 3.0f;
  f.spectrum[2 * 1] = 1.0f;
  f.spectrum[2 * 10] = -2.0f;
  f.spectrum[2 * 10 + 1] = 1.5f;
  PeakPicker picker;
  ASSERT_TRUE(picker.allocate(1280));
  const PeakList peaks = picker.pick(f.view());
  ASSERT_EQ(peaks.size, 2u);
  EXPECT_EQ(peaks[0].bin, 1u);
  EXPECT_EQ(peaks[0].phaseDelta, 0.0f);
  EXPECT_EQ(peaks[0].frequency, 0.0f);
  EXPECT_EQ(peaks[1].bin, 10u);
  EXPECT_EQ(peaks[1].phaseDelta, 0.0f);
  EXPECT_EQ(bitsOf(peaks[1].frequency), bitsOf(6.2831855f / 128.0f));
}

TEST(PeakPicking, SteadySinusoidGivesItsFrequency) {
  // Through the analysis, as a hop sees it: once the frame holds input
  // alone, the peak at a steady tone measures its frequency from the phase
  // turned over one hop. Tones away from bin centres (by up to half a bin)
  // included.
  const double kRate = 48000.0;
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    for (const double hz : {187.3, 440.0, 1000.0, 2345.6, 3999.0}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", " << hz << " Hz");
      const std::uint64_t k = blocksOf(slot);
      const std::uint64_t n = k * kBlockSize;
      const std::vector<float> window = windowFor(k);
      FrameAnalyser analyser;
      ASSERT_TRUE(analyser.allocate(n));
      PeakPicker picker;
      ASSERT_TRUE(picker.allocate(n));
      const double omega = 2.0 * M_PI * hz / kRate;
      std::uint64_t t = 0;
      std::vector<float> block(kBlockSize);
      PeakList peaks;
      for (std::uint64_t hop = 0; hop < k + 2; ++hop) {
        for (std::size_t i = 0; i < kBlockSize; ++i, ++t) {
          block[i] = static_cast<float>(0.5 * std::sin(omega * static_cast<double>(t)));
        }
        peaks = picker.pick(analyser.analyse(block.data(), window.data()));
      }
      const double binWidth = 2.0 * M_PI / static_cast<double>(n);
      const Peak* nearest = nullptr;
      Peak best{};
      for (const Peak p : peaks) {
        if (!nearest ||
            std::fabs(p.bin * binWidth - omega) < std::fabs(nearest->bin * binWidth - omega)) {
          best = p;
          nearest = &best;
        }
        ASSERT_GE(p.phaseDelta, -3.1415927f);
        ASSERT_LE(p.phaseDelta, 3.1415927f);
      }
      ASSERT_NE(nearest, nullptr);
      // The phase difference of a Hann-windowed steady tone at its peak bin
      // is its frequency times the hop, up to the leakage of its mirror image
      // and float rounding of the spectrum: 1e-5 rad/sample is 0.08 Hz.
      EXPECT_NEAR(nearest->frequency, omega, 1e-5);
    }
  }
}

// One hop of phase propagation at 0 semitones from a reset schedule
// (previous hop 128), into a dirty synthesis buffer.
std::vector<float> propagateAtUnison(PhaseLocker& locker, std::uint64_t k,
                                     const std::vector<Peak>& peaks,
                                     const std::vector<float>& spectrum) {
  HopSchedule schedule;
  EXPECT_TRUE(schedule.allocate(k));
  std::vector<float> synthesis(spectrum.size(), 5.0f);
  locker.propagate(CraftedPeaks(peaks).view(), spectrum.data(), schedule.advance(0.0f),
                   synthesis.data());
  return synthesis;
}

TEST(PhasePropagation, APeakContinuesFromTheBinWhereItLiesNow) {
  // The peak moved from bin 10 to bin 11: its rotation continues from
  // binPhase[11]. With frequency x previousHop equal to phaseDelta the new
  // rotation is that stored value, and every bin of the single region takes it.
  const std::uint64_t n = 1280, bins = n / 2;
  PhaseLocker locker;
  ASSERT_TRUE(locker.allocate(n));
  std::vector<float> phases(bins, 0.0f);
  phases[10] = -1.0f;
  phases[11] = 0.5f;
  locker.seedBinPhase(phases.data());
  const float frequency = 0.03125f;  // x 128 = 4 exactly
  const std::vector<Peak> peaks = {Peak{11, bins - 1, 4.0f, frequency}};
  std::vector<float> spectrum(n, 0.0f);
  for (std::uint64_t b = 1; b < bins; ++b) {
    spectrum[2 * b] = 1.0f;
    spectrum[2 * b + 1] = 0.25f * static_cast<float>(b % 5);
  }
  const std::vector<float> in = propagateAtUnison(locker, 10, peaks, spectrum);
  EXPECT_EQ(locker.peakRotation()[0], 0.5f);
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  for (std::uint64_t b = 1; b < bins; ++b) {
    ASSERT_EQ(locker.binPhase()[b], 0.5f) << b;
    const float re = spectrum[2 * b], im = spectrum[2 * b + 1];
    // One rotation per region: magnitude kept, angle advanced by 0.5. The
    // fast sine and cosine are within a few ulp: 1e-6 covers them.
    ASSERT_NEAR(in[2 * b], c * re - s * im, 1e-6) << b;
    ASSERT_NEAR(in[2 * b + 1], s * re + c * im, 1e-6) << b;
  }
  EXPECT_EQ(in[0], 0.0f);
  EXPECT_EQ(in[1], 0.0f);
}

TEST(PhasePropagation, RotationWrapsIntoPlusMinusPi) {
  // 3 turns and a bit past: the stored rotation is the wrapped angle.
  const std::uint64_t n = 1024, bins = n / 2;
  PhaseLocker locker;
  ASSERT_TRUE(locker.allocate(n));
  std::vector<float> phases(bins, 0.0f);
  phases[5] = 3.0f;
  locker.seedBinPhase(phases.data());
  const std::vector<Peak> peaks = {Peak{5, bins - 1, 0.0f, 0.125f}};  // x 128 = 16 rad
  propagateAtUnison(locker, 8, peaks, std::vector<float>(n, 1.0f));
  const float rotation = locker.peakRotation()[0];
  EXPECT_NEAR(rotation, std::remainder(19.0, 2.0 * M_PI), 1e-5);
  EXPECT_GE(rotation, -3.1415927f);
  EXPECT_LE(rotation, 3.1415927f);
}

TEST(PhasePropagation, NoPeaksGiveSilenceAndKeepThePhases) {
  const std::uint64_t n = 1280, bins = n / 2;
  PhaseLocker locker;
  ASSERT_TRUE(locker.allocate(n));
  std::vector<float> phases(bins);
  for (std::uint64_t b = 0; b < bins; ++b) phases[b] = 0.001f * static_cast<float>(b);
  locker.seedBinPhase(phases.data());
  HopSchedule schedule;
  ASSERT_TRUE(schedule.allocate(10));
  std::vector<float> in(n, 5.0f);
  locker.propagate(PeakList{}, std::vector<float>(n, 1.0f).data(), schedule.advance(7.0f),
                   in.data());
  EXPECT_TRUE(allZero(in));
  EXPECT_TRUE(std::equal(phases.begin(), phases.end(), locker.binPhase().begin()));
  EXPECT_EQ(schedule.hopHistory()[9], 192u);                   // 191.78 rounded
  EXPECT_NEAR(schedule.hopCarry(), 191.783305 - 192.0, 1e-6);  // the six decimals given
}

TEST(PhasePropagation, RegionsAPeakListSkipsLeaveTheirBinsSilent) {
  // A region that ends below the cursor is passed over; bins no region
  // reaches are zero, however dirty the buffer was.
  const std::uint64_t n = 1024, bins = n / 2;
  PhaseLocker locker;
  ASSERT_TRUE(locker.allocate(n));
  const std::vector<Peak> peaks = {Peak{3, 40, 0.0f, 0.0f}, Peak{20, 30, 0.0f, 0.0f},
                                   Peak{60, 100, 0.0f, 0.0f}};
  const std::vector<float> in = propagateAtUnison(locker, 8, peaks, std::vector<float>(n, 1.0f));
  for (std::uint64_t b = 1; b < bins; ++b) {
    const bool covered = b <= 100;
    ASSERT_EQ(in[2 * b] != 0.0f, covered) << "bin " << b;
  }
}

// Gain constants: 128, 64 and 256 samples of hop times 8/3, over N^2.
struct GainRow {
  float semitones;
  float hopTimesEightThirds;
};

TEST(Resynthesis, OverlapGainReadBackAndSlide) {
  // A crafted time frame into a reset accumulator: after the hop the frame
  // sits one slide (128) before its offset, each sample the gain times the
  // rounded window product; the read-back at ratio 1 from an integer start
  // copies accumulator entries bit for bit.
  const GainRow rows[] = {{0.0f, 341.33334f}, {-12.0f, 170.66667f}, {12.0f, 682.6667f}};
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    const std::uint64_t k = blocksOf(slot);
    const std::uint64_t n = k * kBlockSize;
    const std::vector<float> window = windowFor(k);
    const float m = static_cast<float>(n);
    OverlapAdder adder;
    ASSERT_TRUE(adder.allocate(n));
    for (const GainRow& row : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", pitch " << row.semitones);
      adder.reset();
      HopSchedule schedule;
      ASSERT_TRUE(schedule.allocate(k));
      const HopValues hop = schedule.advance(row.semitones);
      std::vector<float> frame(n);
      for (float& v : frame) v = value(generator);
      std::array<float, kBlockSize> out{};
      adder.process(frame.data(), window.data(), hop, out.data());

      const float gain = row.hopTimesEightThirds / (m * m);
      const std::uint64_t d = hop.droppedHop;
      ASSERT_EQ(d, 128u);
      const Span<const float> acc = adder.accumulator();
      ASSERT_EQ(acc.size, 3 * n);
      for (std::uint64_t i = 0; i < n; ++i) {
        // Added to 0 by the fused multiply-add (which also turns -0 into +0).
        const float expected = std::fma(gain, frame[i] * window[i], 0.0f);
        ASSERT_EQ(bitsOf(acc[hop.frameOffset - d + i]), bitsOf(expected)) << "sample " << i;
      }
      for (std::uint64_t i = hop.frameOffset + n - d; i < acc.size; ++i) {
        ASSERT_EQ(acc[i], 0.0f) << "index " << i;
      }
      if (row.semitones == 0.0f) {
        for (std::size_t i = 0; i < kBlockSize; ++i) {
          ASSERT_EQ(bitsOf(out[i]), bitsOf(acc[hop.frameOffset - d + i])) << i;
        }
      }
    }
  }
}

TEST(Resynthesis, ReadBackAndSlideAtTheClampedRatios) {
  // The accumulator holds a ramp (entry i is i) up to the end of this hop's
  // frame, so linear interpolation is exact and each output sample is the
  // position it was read from. The frame adds zeros. The hop two before the
  // update (the one the slide drops) is set per row, including the jumps of
  // a pitch that moved between the clamps.
  struct Row {
    float semitones;
    float ratio;
    std::uint64_t dropped;
    double carry;
  };
  const Row rows[] = {
      {12.0f, 2.0f, 256, 0.0}, {12.0f, 2.0f, 256, 0.375}, {12.0f, 2.0f, 64, -0.25},
      {-12.0f, 0.5f, 64, 0.0}, {-12.0f, 0.5f, 64, 0.25},  {-12.0f, 0.5f, 256, -0.5},
  };
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    const std::uint64_t k = blocksOf(slot);
    const std::uint64_t n = k * kBlockSize;
    const std::vector<float> window = windowFor(k);
    const std::vector<float> silentFrame(n, 0.0f);
    HopSchedule schedule;
    ASSERT_TRUE(schedule.allocate(k));
    OverlapAdder adder;
    ASSERT_TRUE(adder.allocate(n));
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", pitch " << row.semitones
                                      << ", dropped " << row.dropped << ", carry " << row.carry);
      // Oldest first; entry 0 goes with the update and entry 1 becomes the
      // oldest. The others differ from it, so a slide by any other hop shows.
      std::vector<std::uint64_t> history(k, 128u);
      history[0] = 100;
      history[1] = row.dropped;
      history[k - 1] = 150;
      schedule.seed(history.data(), row.carry);
      const HopValues hop = schedule.advance(row.semitones);
      const std::uint64_t offset = row.dropped + (k - 3) * 128 + 150;
      ASSERT_EQ(hop.frameOffset, offset);
      ASSERT_EQ(hop.pitchRatio, row.ratio);
      ASSERT_EQ(hop.droppedHop, row.dropped);
      const std::uint64_t end = offset + n;
      std::vector<float> ramp(3 * n, 0.0f);
      for (std::uint64_t i = 0; i < end; ++i) ramp[i] = static_cast<float>(i);
      adder.seedAccumulator(ramp.data());
      std::array<float, kBlockSize> out{};
      adder.process(silentFrame.data(), window.data(), hop, out.data());

      // Positions readStart + i x ratio: readStart, +2, ..., +254 at +12 and
      // 0.5 apart over 63.5 samples at -12, from the carried fraction on.
      const double start = static_cast<double>(offset) + row.carry;
      for (std::size_t i = 0; i < kBlockSize; ++i) {
        ASSERT_EQ(static_cast<double>(out[i]),
                  start + static_cast<double>(i) * static_cast<double>(row.ratio))
            << "sample " << i;
      }
      EXPECT_EQ(out[127] - out[0], 127.0f * row.ratio);

      // The slide drops exactly the oldest hop and clears what it uncovers.
      const std::uint64_t d = row.dropped;
      const Span<const float> acc = adder.accumulator();
      for (std::uint64_t i = 0; i < acc.size; ++i) {
        const float expected = i < end - d ? static_cast<float>(i + d) : 0.0f;
        ASSERT_EQ(acc[i], expected) << "index " << i;
      }
    }
  }
}

TEST(Resynthesis, EveryHopKeepsTheInvariants) {
  // A seeded mix of tones and noise at a wandering pitch, through all four
  // stages and past several moves of the accumulator's live window: DC and
  // Nyquist of the synthesis spectrum stay 0, the accumulator is 0 from
  // frameOffset + N - d on after the slide, the output is finite, and
  // hopCarry stays in [-0.5, 0.5).
  std::mt19937 generator(9);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::uniform_real_distribution<float> pitch(-13.0f, 13.0f);
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    Pipeline e(slot);
    std::uint64_t t = 0;
    float p = 0.0f;
    std::vector<float> block(kBlockSize);
    for (int hopIndex = 0; hopIndex < 300; ++hopIndex) {
      if (hopIndex % 20 == 0) p = pitch(generator);
      for (std::size_t i = 0; i < kBlockSize; ++i, ++t) {
        const double time = static_cast<double>(t);
        block[i] = static_cast<float>(0.4 * std::sin(0.05 * time) + 0.2 * std::sin(0.31 * time)) +
                   noise(generator);
      }
      const HopValues hop = e.hop(block, p);
      ASSERT_EQ(e.synthesisDc, 0.0f) << "hop " << hopIndex;
      ASSERT_EQ(e.synthesisNyquist, 0.0f) << "hop " << hopIndex;
      const std::uint64_t d = hop.droppedHop;
      const Span<const float> acc = e.resynth.overlap().accumulator();
      for (std::uint64_t i = hop.frameOffset + e.n - d; i < acc.size; ++i) {
        ASSERT_EQ(acc[i], 0.0f) << "hop " << hopIndex << ", index " << i;
      }
      for (float v : e.output) ASSERT_TRUE(std::isfinite(v)) << "hop " << hopIndex;
      ASSERT_GE(e.resynth.schedule().hopCarry(), -0.5);
      ASSERT_LT(e.resynth.schedule().hopCarry(), 0.5);
    }
  }
}

}  // namespace
}  // namespace tarnwick
