#pragma once
// The synthesis of one shifted voice in one engine: its Resynthesizer (hop
// bookkeeping, phase propagation, backward transform, overlap-add), its
// formant correction at its own ratio, and the output block it reads back
// into. The voices of an engine share its
// analysis of a hop (frame, forward transform, peaks, spectral envelope); each lays its frames
// down at its own ratio, so each carries its own phases and accumulator.
//
// allocate() is the only place that allocates; everything else allocates
// nothing and is safe on the audio thread.

#include <array>
#include <cstdint>

#include "engine/EngineConstants.h"
#include "engine/FormantCorrection.h"
#include "engine/FrameAnalyser.h"
#include "engine/OnsetDetector.h"
#include "engine/Peak.h"
#include "engine/Resynthesizer.h"
#include "engine/SpectralEnvelope.h"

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
  // With keepsAttacks, the voice keeps the attacks its engine finds sharp.
  [[nodiscard]] bool allocate(std::uint64_t blockCount, bool keepsAttacks) {
    return resynth_.allocate(blockCount, keepsAttacks) &&
           formants_.allocate(blockCount * kBlockSize);
  }
  [[nodiscard]] bool allocate(std::uint64_t blockCount, bool keepsAttacks, EngineVoice& first) {
    return resynth_.allocateSharing(blockCount, keepsAttacks, first.resynth_) &&
           formants_.allocate(blockCount * kBlockSize);
  }

  // Silent: no frames laid down, an empty output block, the formant
  // correction at its setting (a voice from silence needs no fade).
  void reset() {
    resynth_.reset();
    formants_.reset();
    outputBlock_.fill(0.0f);
  }

  void setKeepFormants(bool on) { formants_.setEnabled(on); }
  // Whether the next hop corrects formants (on, or still fading out): the
  // engine estimates the envelope only then.
  bool keepsFormantsNow() const { return formants_.active(); }

  // One hop from the shared analysis at this voice's pitch: the next 128
  // output samples. The attacks (null for an engine that does not keep
  // them) are kept first, then the formants, whose envelope is read only
  // while keepsFormantsNow().
  void synthesize(const PeakList& peaks, const AnalysedFrame& frame, const AttackMap* attacks,
                  const SpectralEnvelope& envelope, const float* window, float pitchSemitones) {
    const HopValues hop = resynth_.propagatePhases(peaks, frame.spectrum, pitchSemitones);
    if (attacks != nullptr) resynth_.keepAttacks(*attacks, frame, hop);
    if (formants_.active()) {
      formants_.apply(envelope, hop.pitchRatio, hop.cutoffBin, resynth_.synthesis());
    }
    resynth_.resynthesize(hop, window, outputBlock_.data());
  }

  const std::array<float, kBlockSize>& outputBlock() const { return outputBlock_; }
  const Resynthesizer& resynthesis() const { return resynth_; }
  const FormantCorrection& formants() const { return formants_; }

 private:
  Resynthesizer resynth_;
  FormantCorrection formants_;
  std::array<float, kBlockSize> outputBlock_{};
};

}  // namespace tarnwick
