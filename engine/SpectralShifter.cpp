#include "engine/SpectralShifter.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {
bool allFinite(Span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}
}  // namespace

bool SpectralShifter::allocate(std::uint64_t blocks, bool keepsAttacks) {
  blockCount_ = blocks;
  keepsAttacks_ = keepsAttacks && blocks > 0;
  frameSize_ = blocks * kBlockSize;
  binCount_ = frameSize_ / 2;
  blockPosition_ = 0;
  if (!analyser_.allocate(frameSize_) || !picker_.allocate(frameSize_) ||
      !resynth_.allocate(blocks, keepsAttacks_) || !window_.allocate(frameSize_) ||
      (keepsAttacks_ && !onsets_.allocate(frameSize_)) || !envelope_.allocate(frameSize_) ||
      !formants_.allocate(frameSize_)) {
    return false;
  }
  // Symmetric Hann window: zero at both ends, applied at analysis and again
  // at synthesis.
  if (frameSize_ > 0) {
    const float step = 6.2831855f / static_cast<float>(frameSize_ - 1);
    for (std::uint64_t i = 0; i < frameSize_; ++i) {
      window_[i] = (1.0f - std::cos(static_cast<float>(i) * step)) * 0.5f;
    }
  }
  return true;
}

void SpectralShifter::reset() {
  analyser_.reset();
  picker_.reset();
  onsets_.reset();
  resynth_.reset();
  formants_.reset();
  envelope_.restart();
  outputBlock_.fill(0.0f);
  inputBlock_.fill(0.0f);
  blockPosition_ = 0;
}

void SpectralShifter::takeOver(const SpectralShifter& previous) {
  reset();
  onsets_.ignoreFirstFrame();
  inputBlock_ = previous.inputBlock_;
  blockPosition_ = previous.blockPosition_;
}

void SpectralShifter::processHop(float pitchSemitones) {
  // An engine without a frame has nothing to analyse or overlap: its output
  // block stays silent.
  if (frameSize_ < kBlockSize) return;
  const AnalysedFrame frame = analyser_.analyse(inputBlock_.data(), window_.data());
  const PeakList peaks = picker_.pick(frame);
  const HopValues hop = resynth_.propagatePhases(peaks, frame.spectrum, pitchSemitones);
  if (keepsAttacks_) resynth_.keepAttacks(onsets_.detect(frame, inputBlock_.data()), frame, hop);
  if (formants_.active()) {
    envelope_.estimate(frame, peaks);
    formants_.apply(envelope_, hop.pitchRatio, hop.cutoffBin, resynth_.synthesis());
  } else {
    envelope_.restart();
  }
  resynth_.resynthesize(hop, window_.data(), outputBlock_.data());
}

SpectralShifter::FiniteState SpectralShifter::finiteState() const {
  const AnalysedFrame a = analyser_.current();
  const Span<const float> power{a.power, binCount_};
  const bool spectra = allFinite(Span<const float>{a.spectrum, frameSize_}) &&
                       allFinite(Span<const float>{a.previousSpectrum, frameSize_});
  const Span<const float> out{outputBlock_.data(), outputBlock_.size()};
  return FiniteState{allFinite(analyser_.frame()),
                     spectra,
                     allFinite(power),
                     allFinite(resynth_.phases().binPhase()),
                     allFinite(resynth_.phases().peakRotation()),
                     allFinite(resynth_.overlap().accumulator()),
                     allFinite(out),
                     std::isfinite(resynth_.schedule().hopCarry())};
}

}  // namespace tarnwick
