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
      !window_.allocate(frameSize_) || (keepsAttacks_ && !onsets_.allocate(frameSize_)) ||
      !envelope_.allocate(frameSize_)) {
    return false;
  }
  if (!voices_[0].allocate(blocks, keepsAttacks_)) return false;
  for (std::size_t v = 1; v < kVoiceCount; ++v) {
    if (!voices_[v].allocate(blocks, keepsAttacks_, voices_[0])) return false;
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
  for (EngineVoice& voice : voices_) voice.reset();
  for (std::size_t v = 1; v < kVoiceCount; ++v) running_[v] = false;
  envelope_.restart();
  inputBlock_.fill(0.0f);
  blockPosition_ = 0;
}

void SpectralShifter::takeOver(const SpectralShifter& previous) {
  reset();
  onsets_.ignoreFirstFrame();
  inputBlock_ = previous.inputBlock_;
  blockPosition_ = previous.blockPosition_;
}

void SpectralShifter::processHop(const float* pitches, std::size_t voiceCount) {
  // An engine without a frame has nothing to analyse or overlap: its output
  // blocks stay silent.
  if (frameSize_ < kBlockSize) return;
  const AnalysedFrame frame = analyser_.analyse(inputBlock_.data(), window_.data());
  const PeakList peaks = picker_.pick(frame);
  // The onsets and the envelope once a hop, for every voice: the attacks
  // for an engine that keeps them, the envelope while a voice keeps
  // formants.
  AttackMap attacks{};
  if (keepsAttacks_) attacks = onsets_.detect(frame, inputBlock_.data());
  const AttackMap* kept = keepsAttacks_ ? &attacks : nullptr;
  if (voices_[0].keepsFormantsNow() || (voiceCount > 1 && voices_[1].keepsFormantsNow())) {
    envelope_.estimate(frame, peaks);
  } else {
    envelope_.restart();
  }
  voices_[0].synthesize(peaks, frame, kept, envelope_, window_.data(), pitches[0]);
  for (std::size_t v = 1; v < kVoiceCount; ++v) {
    const bool asked = v < voiceCount;
    // Starting and stopping both leave the voice silent: it comes back
    // without a trace of what it played before.
    if (asked != running_[v]) voices_[v].reset();
    running_[v] = asked;
    if (asked) voices_[v].synthesize(peaks, frame, kept, envelope_, window_.data(), pitches[v]);
  }
}

SpectralShifter::FiniteState SpectralShifter::finiteState() const {
  const AnalysedFrame a = analyser_.current();
  const Span<const float> power{a.power, binCount_};
  const bool spectra = allFinite(Span<const float>{a.spectrum, frameSize_}) &&
                       allFinite(Span<const float>{a.previousSpectrum, frameSize_});
  FiniteState state{
      allFinite(analyser_.frame()), spectra, allFinite(power), true, true, true, true, true};
  // Every voice's synthesis state, whether it runs or not.
  for (const EngineVoice& voice : voices_) {
    const Resynthesizer& r = voice.resynthesis();
    const Span<const float> out{voice.outputBlock().data(), voice.outputBlock().size()};
    state.binPhase = state.binPhase && allFinite(r.phases().binPhase());
    state.peakRotation = state.peakRotation && allFinite(r.phases().peakRotation());
    state.accumulator = state.accumulator && allFinite(r.overlap().accumulator());
    state.outputBlock = state.outputBlock && allFinite(out);
    state.hopCarry = state.hopCarry && std::isfinite(r.schedule().hopCarry());
  }
  return state;
}

}  // namespace tarnwick
