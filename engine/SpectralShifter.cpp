#include "engine/SpectralShifter.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

SpectralShifter::SpectralShifter(std::uint64_t blocks)
    : blockCount(blocks),
      frameSize(blocks * kBlockSize),
      binCount(frameSize / 2),
      frame(frameSize, 0.0f),
      window(frameSize, 0.0f),
      spectrum(frameSize, 0.0f),
      previousSpectrum(frameSize, 0.0f),
      power(binCount, 0.0f),
      forwardFft(frameSize) {
  // Symmetric Hann window: zero at both ends, applied at analysis and again
  // at synthesis.
  if (frameSize > 0) {
    const float step = 6.2831855f / static_cast<float>(frameSize - 1);
    for (std::uint64_t i = 0; i < frameSize; ++i) {
      window[i] = (1.0f - std::cos(static_cast<float>(i) * step)) * 0.5f;
    }
  }
  // At most binCount / 2 peaks per hop: reserving binCount keeps the hop
  // from ever reallocating.
  peaks.reserve(binCount);
  peakPhaseDelta.resize(binCount, 0.0f);
  peakCross.resize(frameSize, 0.0f);
  resynth = std::make_unique<Resynthesizer>(blocks);
}

void SpectralShifter::reset() {
  std::fill(frame.begin(), frame.end(), 0.0f);
  std::fill(spectrum.begin(), spectrum.end(), 0.0f);
  std::fill(previousSpectrum.begin(), previousSpectrum.end(), 0.0f);
  std::fill(power.begin(), power.end(), 0.0f);
  peaks.clear();
  resynth->reset();
  outputBlock.fill(0.0f);
  inputBlock.fill(0.0f);
  blockPosition = 0;
}

void SpectralShifter::takeOver(const SpectralShifter& previous) {
  reset();
  inputBlock = previous.inputBlock;
  blockPosition = previous.blockPosition;
}

void SpectralShifter::processHop(float pitchSemitones) {
  // An engine without a frame (the empty slot, never selected) has nothing
  // to analyse or overlap: its output block stays silent.
  if (frameSize < kBlockSize) return;
  analyse();
  pickPeaks();
  const HopValues hop = propagatePhases(pitchSemitones);
  resynthesize(hop);
}

}  // namespace tarnwick
