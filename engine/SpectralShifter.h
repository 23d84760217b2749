#pragma once
// One pitch-shift engine with a fixed frame of blockCount x 128 samples: a
// phase vocoder with identity phase locking around spectral peaks, followed
// by resampling. Its latency equals its frame length.
//
// Construction allocates everything (std::bad_alloc on failure, with all of
// it released); reset, takeOver, pushSample, outputSample and processHop
// allocate nothing and are safe on the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/Peak.h"
#include "engine/RealFft.h"
#include "engine/Resynthesizer.h"

namespace tarnwick {

// What the pitch mapping of a hop hands to the resynthesis.
struct HopValues {
  float pitchRatio;           // read-back step, 0.5 ... 2
  double synthesisHop;        // exact distance to the next frame, 128 x ratio
  std::uint64_t frameOffset;  // accumulator index of this hop's frame
  float readStart;            // accumulator position of the next block's first sample
};

class SpectralShifter {
 public:
  explicit SpectralShifter(std::uint64_t blockCount);
  SpectralShifter(const SpectralShifter&) = delete;
  SpectralShifter& operator=(const SpectralShifter&) = delete;

  // Full reset: silent frame, spectra, accumulator and blocks.
  void reset();
  // Engine switch: reset, then continue from the other engine's block.
  void takeOver(const SpectralShifter& previous);

  float outputSample() const { return outputBlock[blockPosition]; }
  // Stores x; true when the block is complete and a hop is due.
  bool pushSample(float x) {
    inputBlock[blockPosition] = x;
    if (blockPosition + 1 <= kBlockSize - 1) {
      ++blockPosition;
      return false;
    }
    blockPosition = 0;
    return true;
  }

  // One hop at the given pitch in semitones: analysis, peak picking, phase
  // propagation and resynthesis, refilling outputBlock.
  void processHop(float pitchSemitones);

  // The four steps of a hop, in the order processHop runs them.
  void analyse();
  void pickPeaks();
  HopValues propagatePhases(float pitchSemitones);
  void resynthesize(const HopValues& hop);

  std::uint64_t blockCount;
  std::uint64_t frameSize;
  std::uint64_t binCount;
  std::vector<float> frame;             // last N input samples, oldest first
  std::vector<float> window;            // symmetric Hann window
  std::vector<float> spectrum;          // this hop's ordered spectrum
  std::vector<float> previousSpectrum;  // the previous hop's
  std::vector<float> power;             // squared magnitude per bin; [0] stays 0
  std::vector<float> peakCross;         // per-hop scratch: re in [m], im in [binCount + m]
  std::vector<float> peakPhaseDelta;    // per-hop scratch
  std::vector<Peak> peaks;              // this hop's peaks, capacity binCount
  RealFft forwardFft;
  std::unique_ptr<Resynthesizer> resynth;
  std::array<float, kBlockSize> outputBlock{};
  std::array<float, kBlockSize> inputBlock{};
  std::uint64_t blockPosition = 0;
};

}  // namespace tarnwick
