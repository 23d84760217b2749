#pragma once
// The per-sample mixer: the dry path, the active engine's output through the
// engine crossfade and the delay line, the wet gain and the pan law, and an
// engine hop every 128 samples, with a pending engine switch carried out at
// that hop boundary.
//
// The feedback loop takes the delayed voice before the wet gain and the pan,
// gives it the repeats' tone (RepeatTone), scales it by the feedback and
// limits it (LoopLimiter). With cascade on it
// joins the engine's input, so each repeat is shifted again; off, it waits
// out the engine's latency (FeedbackRing) and joins the delay line's input,
// keeping its pitch. Either way a repeat follows one loop later: the engine's
// latency plus the delay line's delay, the effective delay. The dry signal
// is never fed back. The two routes crossfade when cascade changes.
//
// Owns the engines (one per slot), the four control smoothers, the delay
// line, the crossfade and the pan law. prepare() builds the engines and sizes
// the delay line: the only place that allocates, and the first call a mixer
// needs. reset(), the setters, process() and catchUpAfterSleep() allocate
// nothing and are safe on the audio thread. Targets arrive in internal units
// (linear gains, -1 ... 1, semitones, whole samples of delay).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/EngineConstants.h"
#include "engine/SpectralShifter.h"
#include "output_stage/DelayLine.h"
#include "output_stage/EngineCrossfade.h"
#include "output_stage/Fade.h"
#include "output_stage/FeedbackRing.h"
#include "output_stage/MixerInput.h"
#include "output_stage/PanLaw.h"
#include "output_stage/RepeatTone.h"
#include "output_stage/SmoothedValue.h"
#include "output_stage/StereoInput.h"

namespace tarnwick {

class Mixer {
 public:
  // The smoothers' initial targets: wet at unity, pan centred, pitch an
  // octave down, dry silent, no delay. Allocates nothing.
  Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Setup for the host rate: the engines for every slot (on the first
  // call), the smoothers, the crossfade step and the delay line. Allocates;
  // false when memory runs out, and then the mixer is only fit to be
  // destroyed, which releases what was built.
  [[nodiscard]] bool prepare(float sampleRate);
  // The requested engine active and fully reset, the delay line told its
  // latency, every smoother snapped, the delay line silent, the
  // crossfade at full gain. The other engines and the pan cache stay.
  void reset();

  // The pitch in semitones; the delay line takes off the voice's latency at it.
  // The voice already in the line keeps its time: the latency at the new
  // pitch is taken off where the new voice reaches the read (hop()).
  void setPitch(float semitones);
  void setDryGain(float gain) { dryGain_.setTarget(gain); }
  void setWetGain(float gain) { wetGain_.setTarget(gain); }
  void setPan(float position) { pan_.setTarget(position); }
  // Each repeat's level against the one before, 0 ... 0.95, in amplitude.
  void setFeedback(float ratio) { feedback_.setTarget(ratio); }
  // On: each repeat goes through the engine again; off: it keeps its pitch.
  void setCascade(bool on) { cascade_.setTarget(on ? 1.0f : 0.0f); }
  // The repeats' low and high cut in Hz; 20 and 20000 are off.
  void setRepeatsLowCut(float hz) { repeatTone_.setLowCut(hz); }
  void setRepeatsHighCut(float hz) { repeatTone_.setHighCut(hz); }
  // On: every engine's voice keeps the input's formants.
  void setKeepFormants(bool on) {
    for (auto& engine : engines_) {
      if (engine) engine->setKeepFormants(on);
    }
  }
  // The delay setting in whole samples, measured from the dry signal; the
  // delay glides to its new target.
  void setDelaySamples(float samples) {
    delayLine_.setDelaySamples(samples);
    compensateLatency();
  }
  // The engine slot asked for; the switch happens through the crossfade.
  void requestSlot(std::uint64_t slot) { crossfade_.request(slot); }

  // n > 0 samples of one mono input into two outputs, which may alias it.
  void process(const float* const* inputs, float* const* outputs, std::size_t n);
  // n > 0 samples of a stereo pair (left, right) into two outputs, which may
  // alias either input: each side's dry path to its own output, the mid
  // signal through the engine.
  void processStereo(const float* const* inputs, float* const* outputs, std::size_t n);

  // After a reset on a running signal: the engine's input rises from
  // silence over 5 ms, so that the restarted engine's first frames hold no
  // step where the signal was cut in. A reset ends the fade at full gain.
  void fadeInEngineInput() { engineInput_.jumpTo(false); }

  // Processing resumes after the silence gate skipped `samples` samples.
  void catchUpAfterSleep(std::uint64_t samples) {
    // Nothing sounded meanwhile: a latency waiting for its moment applies.
    if (compensationDue_ != 0) compensateLatency();
    delayLine_.clearSkipped(samples);
    loopRing_.clear();
    repeatTone_.reset();
  }

  // How far back the delay line may still play, as if it took off only the
  // active engine's frame: the reach (DelayLine::reach) the silence gate's
  // tail covers beyond the frame. At a pitch below unison the voice's
  // latency exceeds the frame by at most half a frame, which the tail's
  // slack holds; at unison this is the reach itself.
  float reachBeyondFrame() const;

  // One trip round the feedback loop in samples, for the engine in use and
  // the one asked for, whichever is longer: the delay line's reach (the
  // longer of its glide's two ends) plus that latency.
  float loopSamples() const;

  std::uint64_t activeSlot() const { return crossfade_.activeSlot(); }
  std::uint64_t requestedSlot() const { return crossfade_.requestedSlot(); }
  // The engine in use, whose latency the delay line takes off and whose
  // frame the silence gate's tail covers.
  const SpectralShifter& activeEngine() const { return *engines_[crossfade_.activeSlot()]; }
  const SpectralShifter& engine(std::uint64_t slot) const { return *engines_[slot]; }
  const DelayLine& delayLine() const { return delayLine_; }
  const EngineCrossfade& crossfade() const { return crossfade_; }
  const PanLaw& panLaw() const { return panLaw_; }
  const SmoothedValue& dryGain() const { return dryGain_; }
  const SmoothedValue& wetGain() const { return wetGain_; }
  const SmoothedValue& pan() const { return pan_; }
  const SmoothedValue& pitch() const { return pitch_; }
  const SmoothedValue& feedback() const { return feedback_; }
  const SmoothedValue& cascade() const { return cascade_; }
  const RepeatTone& repeatTone() const { return repeatTone_; }

 private:
  // The delay line and the loop told the latency of the voice through the
  // active engine at the pitch asked for (voiceLatency). The repeats that
  // skip the engine wait its frame, and what the line takes off beyond the
  // frame: the loop round it keeps its time, the frame plus the setting's
  // delay past the frame. Quickly where a Pitch change reaches the read.
  void compensateLatency(bool quickly = false);
  void switchEngineIfPending();
  // At a block boundary: a pending switch, then the active engine's hop.
  void hop();
  template <class Input>
  void processInput(const Input& input, float* const* outputs, std::size_t n);
  template <class Input>
  void processSamples(const Input& input, float* const* outputs, std::size_t n);
  // Samples i ... end - 1, within the active engine's block, with the
  // feedback loop at work: one at a time (stopping, and returning where, at
  // the sample the loop falls idle), or as one steady run (from the input,
  // left, right on, run samples). The caller advances the engine.
  template <class Input>
  std::size_t processLoopSamples(SpectralShifter& engine, const Input& input, float* left,
                                 float* right, std::size_t i, std::size_t end);
  template <class Input>
  void processLoopRun(SpectralShifter& engine, const Input& input, float* left, float* right,
                      std::size_t run);
  // True while feedback is 0 and staying there: the loop is left out.
  bool loopIdle() const { return feedback_.atTarget() && feedback_.target() == 0.0f; }
#if defined(__x86_64__)
  template <class Input>
  void processSamplesFused(const Input& input, float* const* outputs, std::size_t n);
#endif

  // Destroyed last: the delay line's storage goes first, then the engines
  // from the highest slot down.
  std::array<std::unique_ptr<SpectralShifter>, kEngineSlotCount> engines_;
  SmoothedValue wetGain_;
  SmoothedValue pan_;
  SmoothedValue pitch_;  // stepped once per hop
  SmoothedValue dryGain_;
  SmoothedValue feedback_;
  SmoothedValue cascade_;  // 1 through the engine, 0 round it
  DelayLine delayLine_;
  FeedbackRing loopRing_;
  RepeatTone repeatTone_;  // on the repeats only, before the limiter
  // The ring was left unwritten while the loop was idle or every repeat
  // went through the engine: cleared before repeats go round the engine
  // again, so no repeat from before comes back.
  bool loopRingStale_ = false;
  // Samples until the latency at a new pitch is taken off; 0: none waits.
  std::uint64_t compensationDue_ = 0;
  EngineCrossfade crossfade_;
  PanLaw panLaw_;
  Fade engineInput_;  // full but after fadeInEngineInput()
};

}  // namespace tarnwick
