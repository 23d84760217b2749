#pragma once
// The per-sample mixer: the dry path, the active engine's output through the
// engine crossfade and each voice's delay line, level and pan (Voice), and
// an engine hop every 128 samples, with a pending engine switch carried out
// at that hop boundary.
//
// Two shifted voices, synthesised by the active engine from one analysis.
// The second adds to the outputs after the first, each sample's pair as
// (dry + first) + second; while its level is 0 it is left out altogether.
//
// The feedback loop takes the first voice's delayed signal before its level and pan,
// gives it the repeats' tone (RepeatTone), scales it by the feedback and
// limits it (LoopLimiter). With cascade on it
// joins the engine's input, so each repeat is shifted again; off, it waits
// out the engine's latency (FeedbackRing) and joins the delay line's input,
// keeping its pitch. Either way a repeat follows one loop later: the engine's
// latency plus the delay line's delay, the effective delay. The dry signal
// is never fed back. The two routes crossfade when cascade changes.
//
// Owns the engines (one per slot), the voices, the dry, feedback and cascade
// smoothers and the crossfade. prepare() builds the engines and sizes the
// delay lines: the only place that allocates, and the first call a mixer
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
#include "output_stage/Voice.h"

namespace tarnwick {

class Mixer {
 public:
  // The smoothers' initial targets: the first voice at unity an octave
  // down, the second off a fifth up, both centred, dry silent, no delay.
  // Allocates nothing.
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

  // The first voice's settings; with a voice index first, any voice's.
  void setPitch(float semitones) { setPitch(0, semitones); }
  void setWetGain(float gain) { setWetGain(0, gain); }
  void setPan(float position) { setPan(0, position); }
  // The pitch in semitones; the delay line takes off the voice's latency at
  // it. The voice already in the line keeps its time: the latency at the
  // new pitch is taken off where the new voice reaches the read (hop()).
  void setPitch(std::size_t voice, float semitones);
  void setWetGain(std::size_t voice, float gain);
  void setPan(std::size_t voice, float position) { voices_[voice].setPan(position); }
  void setDryGain(float gain) { dryGain_.setTarget(gain); }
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
  void setDelaySamples(float samples) { setDelaySamples(0, samples); }
  void setDelaySamples(std::size_t voice, float samples) {
    voices_[voice].setDelaySamples(samples);
    compensateLatency(voice);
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
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
      Voice& voice = voices_[v];
      // Nothing sounded meanwhile: a latency waiting for its moment applies.
      if (voice.compensationWaits()) compensateLatency(v);
      if (!voice.off()) voice.clearSkipped(samples);
    }
    loopRing_.clear();
    repeatTone_.reset();
  }

  // Whether a voice can be heard: its level is up, or (the first) its
  // repeats go round. What the switch's hold and the gate's tail follow.
  bool heard(std::size_t voice) const;
  // How far back a voice's delay line may still play, as if it took off
  // only the active engine's frame: the reach (DelayLine::reach) the silence
  // gate's tail covers beyond the frame. At a pitch below unison the voice's
  // latency exceeds the frame by at most half a frame, which the tail's
  // slack holds; at unison this is the reach itself.
  float reachBeyondFrame(std::size_t voice) const;
  // The longest of those among the voices that can be heard (the first
  // voice's when none can): what the silence gate's tail must cover.
  float longestDelayReach() const;
  // How much of a voice's delay setting the engine in `slot` takes up when
  // it shifts by `semitones`: the voice's latency at that pitch, which its
  // delay line takes off. The one place the figure is formed, for every
  // voice.
  static std::uint64_t compensation(std::uint64_t slot, float semitones);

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
  const Voice& voice(std::size_t v) const { return voices_[v]; }
  // The first voice's.
  const DelayLine& delayLine() const { return voices_[0].delayLine(); }
  const PanLaw& panLaw() const { return voices_[0].panLaw(); }
  const SmoothedValue& wetGain() const { return voices_[0].wetGain(); }
  const SmoothedValue& pan() const { return voices_[0].pan(); }
  const SmoothedValue& pitch() const { return voices_[0].pitch(); }
  const EngineCrossfade& crossfade() const { return crossfade_; }
  const RepeatTone& repeatTone() const { return repeatTone_; }
  const SmoothedValue& dryGain() const { return dryGain_; }
  const SmoothedValue& feedback() const { return feedback_; }
  const SmoothedValue& cascade() const { return cascade_; }

 private:
  // A voice's delay line told its latency through the active engine at the
  // pitch asked for (compensation); quickly where a pitch change reaches
  // the read. With the first voice, the loop too: the repeats that skip the
  // engine wait its frame, and what the line takes off beyond the frame, so
  // that the loop round it keeps its time, the frame plus the setting's
  // delay past the frame.
  void compensateLatency(std::size_t voice, bool quickly = false);
  // Every voice's, at once.
  void compensateLatency();
  // A second voice that is off takes a latency waiting for its pitch at once.
  void settleIfOff(std::size_t voice);
  void switchEngineIfPending();
  // At a block boundary: a pending switch, then the active engine's hop.
  void hop();
  // The second voice over the stretch the first has just processed:
  // `fade` is the crossfade as it stood at the stretch's start; with
  // `ceiling` (the feedback loop at work) held below the voices' ceiling.
  void addSecondVoice(const float* engineOutput, EngineCrossfade fade, bool ceiling, float* left,
                      float* right, std::size_t run);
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

  // Destroyed last: the delay lines' storage goes first, then the engines
  // from the highest slot down.
  std::array<std::unique_ptr<SpectralShifter>, kEngineSlotCount> engines_;
  std::array<Voice, kVoiceCount> voices_{Voice(1.0f, -12.0f), Voice(0.0f, 7.0f)};
  SmoothedValue dryGain_;
  SmoothedValue feedback_;
  SmoothedValue cascade_;  // 1 through the engine, 0 round it
  FeedbackRing loopRing_;
  RepeatTone repeatTone_;  // on the repeats only, before the limiter
  // The ring was left unwritten while the loop was idle or every repeat
  // went through the engine: cleared before repeats go round the engine
  // again, so no repeat from before comes back.
  bool loopRingStale_ = false;
  EngineCrossfade crossfade_;
  Fade engineInput_;  // full but after fadeInEngineInput()
};

}  // namespace tarnwick
