#pragma once
// The synthesis of one shifted voice in one engine: its Resynthesizer (hop
// bookkeeping, phase propagation, backward transform, overlap-add) and the
// output block it reads back into. The voices of an engine share its
// analysis of a hop (frame, forward transform, peaks); each lays its frames
// down at its own ratio, so each carries its own phases and accumulator.
//
// allocate() is the only place that allocates; everything else allocates
// nothing and is safe on the audio thread.

#include <array>
#include <cstdint>

#include "engine/EngineConstants.h"
#include "engine/FrameAnalyser.h"
#include "engine/Peak.h"
#include "engine/Resynthesizer.h"

namespace tarnwick {

class EngineVoice {
 public:
  EngineVoice() = default;
  EngineVoice(const EngineVoice&) = delete;
  EngineVoice& operator=(const EngineVoice&) = delete;

  // Setup for frames of blockCount blocks, in the reset state; false when
  // memory runs out. With `first`, the backward transform is that voice's
  // (Resynthesizer::allocateSharing): the voices of an engine run one after
  // the other.
  [[nodiscard]] bool allocate(std::uint64_t blockCount) { return resynth_.allocate(blockCount); }
  [[nodiscard]] bool allocate(std::uint64_t blockCount, EngineVoice& first) {
    return resynth_.allocateSharing(blockCount, first.resynth_);
  }

  // Silent: no frames laid down, an empty output block.
  void reset() {
    resynth_.reset();
    outputBlock_.fill(0.0f);
  }

  // One hop from the shared analysis at this voice's pitch: the next 128
  // output samples.
  void synthesize(const PeakList& peaks, const AnalysedFrame& frame, const float* window,
                  float pitchSemitones) {
    const HopValues hop = resynth_.propagatePhases(peaks, frame.spectrum, pitchSemitones);
    resynth_.resynthesize(hop, window, outputBlock_.data());
  }

  const std::array<float, kBlockSize>& outputBlock() const { return outputBlock_; }
  const Resynthesizer& resynthesis() const { return resynth_; }

 private:
  Resynthesizer resynth_;
  std::array<float, kBlockSize> outputBlock_{};
};

}  // namespace tarnwick
