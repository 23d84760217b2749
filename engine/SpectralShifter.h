#pragma once
// One pitch-shift engine with a fixed frame of blockCount x 128 samples: a
// phase vocoder with identity phase locking around spectral peaks, followed
// by resampling. Its latency equals its frame length.
//
// A hop is a pipeline of four stages, each owning its scratch and handing
// its result to the next as a view: FrameAnalyser (frame, window, forward
// transform, power), PeakPicker (peaks, regions, phase change, frequency),
// then in the Resynthesizer the HopSchedule and PhaseLocker (pitch mapping,
// phase propagation into the synthesis spectrum) and the OverlapAdder
// (backward transform, overlap-add, read-back).
//
// allocate() is the only place that allocates (false when memory runs out;
// what it had allocated goes with the engine); reset, takeOver, pushSample,
// outputSample and processHop allocate nothing and are safe on the audio
// thread. Engines live on the C library's heap (MallocAllocated).

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/EngineConstants.h"
#include "engine/FormantCorrection.h"
#include "engine/FrameAnalyser.h"
#include "engine/MallocAllocated.h"
#include "engine/OnsetDetector.h"
#include "engine/Peak.h"
#include "engine/PeakPicker.h"
#include "engine/Resynthesizer.h"
#include "engine/Span.h"
#include "engine/SpectralEnvelope.h"

namespace tarnwick {

class SpectralShifter : public MallocAllocated {
 public:
  SpectralShifter() = default;
  SpectralShifter(const SpectralShifter&) = delete;
  SpectralShifter& operator=(const SpectralShifter&) = delete;

  // Setup: an engine with frames of blockCount blocks (0: the empty engine),
  // its window filled, in the reset state; with keepsAttacks, it finds
  // onsets and keeps their attacks sharp. False when memory runs out.
  [[nodiscard]] bool allocate(std::uint64_t blockCount, bool keepsAttacks = false);

  // Full reset: silent frame, spectra, accumulator and blocks.
  void reset();
  // Engine switch: reset, then continue from the other engine's block.
  void takeOver(const SpectralShifter& previous);

  float outputSample() const { return outputBlock_[blockPosition_]; }
  // Stores x; true when the block is complete and a hop is due.
  bool pushSample(float x) {
    inputBlock_[blockPosition_] = x;
    if (blockPosition_ + 1 <= kBlockSize - 1) {
      ++blockPosition_;
      return false;
    }
    blockPosition_ = 0;
    return true;
  }

  // A run of samples at once, for a mixer with nothing changing in between:
  // the samples left in this block, the output block from the current
  // position and the input block's storage there. advance(count), count at
  // most samplesToBlockEnd(), moves on over samples stored through
  // inputRun() and returns true when the block is complete (a hop is due),
  // as that many pushSample calls would.
  std::size_t samplesToBlockEnd() const { return kBlockSize - blockPosition_; }
  const float* outputRun() const { return outputBlock_.data() + blockPosition_; }
  float* inputRun() { return inputBlock_.data() + blockPosition_; }
  bool advance(std::size_t count) {
    blockPosition_ += count;
    if (blockPosition_ < kBlockSize) return false;
    blockPosition_ = 0;
    return true;
  }

  // Formants kept (the input's envelope at the frequencies the partials
  // land on) from the next hop on, faded in or out over a few hops.
  void setKeepFormants(bool on) { formants_.setEnabled(on); }
  bool keepsFormants() const { return formants_.enabled(); }

  // One hop at the given pitch in semitones: analysis, peak picking, phase
  // propagation and resynthesis, refilling the output block.
  void processHop(float pitchSemitones);

  // How late the shifted voice leaves the engine, in samples: one frame.
  // The one source of the figure for the delay line, the switch's hold and
  // the silence gate.
  std::uint64_t latency() const { return frameSize_; }
  std::uint64_t blockCount() const { return blockCount_; }
  std::uint64_t frameSize() const { return frameSize_; }
  std::uint64_t binCount() const { return binCount_; }
  std::uint64_t blockPosition() const { return blockPosition_; }
  Span<const float> window() const { return Span<const float>{window_.data(), window_.size()}; }
  const std::array<float, kBlockSize>& inputBlock() const { return inputBlock_; }
  const std::array<float, kBlockSize>& outputBlock() const { return outputBlock_; }
  // The stages, read-only: what the last hop left in each.
  const FrameAnalyser& analysis() const { return analyser_; }
  PeakList peaks() const { return picker_.peaks(); }
  const Resynthesizer& resynthesis() const { return resynth_; }
  bool keepsAttacks() const { return keepsAttacks_; }
  const OnsetDetector& onsets() const { return onsets_; }
  const SpectralEnvelope& envelope() const { return envelope_; }
  const FormantCorrection& formants() const { return formants_; }

  // Whether any state the engine carries from hop to hop holds a NaN or an
  // infinity: a narrow seam for the bad-input tests.
  struct FiniteState {
    bool frame, spectra, power, binPhase, peakRotation, accumulator, outputBlock, hopCarry;
  };
  FiniteState finiteState() const;

 private:
  std::uint64_t blockCount_ = 0;
  std::uint64_t frameSize_ = 0;
  std::uint64_t binCount_ = 0;
  AlignedBuffer<float> window_;  // symmetric Hann, at analysis and synthesis
  FrameAnalyser analyser_;
  PeakPicker picker_;
  bool keepsAttacks_ = false;
  OnsetDetector onsets_;
  Resynthesizer resynth_;
  SpectralEnvelope envelope_;   // estimated only while formants are kept
  FormantCorrection formants_;  // the voice's correction at its ratio
  std::array<float, kBlockSize> outputBlock_{};
  std::array<float, kBlockSize> inputBlock_{};
  std::uint64_t blockPosition_ = 0;
};

}  // namespace tarnwick
