/*
 * Chains the synthesis stages through the backward transform's buffers: propagatePhases writes the
 * spectrum into its input, keepAttacks may alter it there, and resynthesize transforms it and
 * overlap-adds the result. Each hop needs that order.
 */
#include "engine/Resynthesizer.h"

#include "engine/EngineConstants.h"

namespace tarnwick {

bool Resynthesizer::allocate(std::uint64_t blockCount, bool keepsAttacks) {
  frameSize_ = blockCount * kBlockSize;
  return schedule_.allocate(blockCount) && phases_.allocate(frameSize_) &&
         overlap_.allocate(frameSize_) && inverseFft_.allocate(frameSize_) &&
         (!keepsAttacks || attacks_.allocate(frameSize_));
}

void Resynthesizer::keepAttacks(const AttackMap& attacks, const AnalysedFrame& frame,
                                const HopValues& hop) {
  attacks_.apply(attacks, frame, hop, inverseFft_.input(), phases_.carriedRotations());
}

void Resynthesizer::reset() {
  // The transform's buffers are left as they are: the next hop overwrites the input before
  // transforming it.
  schedule_.reset();
  phases_.reset();
  overlap_.reset();
}

HopValues Resynthesizer::propagatePhases(const PeakList& peaks, const float* spectrum,
                                         float pitchSemitones) {
  // The schedule goes first: the locker needs its previous hop to advance the phases and its
  // cut-off bin to silence the top.
  const HopValues hop = schedule_.advance(pitchSemitones);
  phases_.propagate(peaks, spectrum, hop, inverseFft_.input());
  return hop;
}

void Resynthesizer::resynthesize(const HopValues& hop, const float* window, float* outputBlock) {
  inverseFft_.backward();
  overlap_.process(inverseFft_.output(), window, hop, outputBlock);
}

Span<const float> Resynthesizer::synthesisSpectrum() const {
  return Span<const float>{inverseFft_.input(), frameSize_};
}

Span<const float> Resynthesizer::synthesisFrame() const {
  return Span<const float>{inverseFft_.output(), frameSize_};
}

}  // namespace tarnwick
