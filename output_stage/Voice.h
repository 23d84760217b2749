#pragma once
// One shifted voice after the engine: its wet level, its delay line, its
// constant-power pan and the pitch it asks the engine for, each with its
// smoother. The mixer holds one per voice; the engine synthesises each from
// the one shared analysis (SpectralShifter).
//
// A voice whose level is 0 and stays there is off: the mixer leaves it out
// and it costs nothing. When it comes back on it starts from silence: its
// delay line is cleared and its delay and pitch take their settings at once
// (nothing sounded meanwhile to glide from), while its level rises through
// its smoother.
//
// prepare() allocates; everything else allocates nothing and is safe on
// the audio thread. The per-sample steps are inline, so that the mixer's
// loop builds them with the fused multiply-add it runs with.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "output_stage/DelayLine.h"
#include "output_stage/EngineCrossfade.h"
#include "output_stage/PanLaw.h"
#include "output_stage/SmoothedValue.h"
#include "output_stage/VoiceCeiling.h"
#include "output_stage/VoiceLatency.h"

namespace tarnwick {

class Voice {
 public:
  // The initial targets: level (linear), pitch in semitones, centred.
  Voice(float wetGain, float pitchSemitones) {
    wetGain_.setTarget(wetGain);
    pan_.setTarget(0.0f);
    pitch_.setTarget(pitchSemitones);
  }
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // Setup for the host rate: the smoothers and the delay line. False when
  // memory runs out.
  [[nodiscard]] bool prepare(float sampleRate);
  // Every smoother snapped, the delay line silent.
  void reset();

  // The pitch in semitones. The voice already in the line keeps its time:
  // the latency at the new pitch waits until the new voice reaches the read,
  // half the frame (`halfFrame` input samples, N / (2r) output samples) and
  // the delay later; a change while one waits is taken off with it, so the
  // delay still follows a pitch that keeps moving.
  void setPitch(float semitones, double halfFrame) {
    pitch_.setTarget(semitones);
    if (compensationDue_ != 0) return;
    const double due = delayLine_.delayTime().current() + halfFrame / pitchRatio(semitones);
    compensationDue_ = static_cast<std::uint64_t>(due) + 1;
  }
  void setWetGain(float gain) { wetGain_.setTarget(gain); }
  void setPan(float position) { pan_.setTarget(position); }
  void setDelaySamples(float samples) { delayLine_.setDelaySamples(samples); }
  // What the delay line takes off the setting: the voice's latency through
  // the engine in use at its pitch (quickly where a pitch change reaches the
  // read). Nothing waits after it.
  void setLatency(std::uint64_t samples, bool quickly = false) {
    compensationDue_ = 0;
    delayLine_.setLatency(samples, quickly);
  }
  // Whether a latency waits for a pitch change to reach the read.
  bool compensationWaits() const { return compensationDue_ != 0; }
  // A hop of `samples` on: whether the waiting latency is due now.
  bool compensationDueWithin(std::uint64_t samples) {
    if (compensationDue_ == 0) return false;
    if (compensationDue_ <= samples) return true;
    compensationDue_ -= samples;
    return false;
  }
  // The pitch the voice is set to, in semitones (where a glide ends).
  float pitchTarget() const { return pitch_.target(); }

  // Its level at 0 and staying there: nothing of the voice can be heard.
  bool off() const { return wetGain_.atTarget() && wetGain_.target() == 0.0f; }
  // At the start of each stretch the mixer processes: false while off; on
  // the first stretch after being off, starts the voice from silence.
  bool sounds() {
    if (off()) {
      sounding_ = false;
      return false;
    }
    if (!sounding_) restart();
    return true;
  }
  // Nothing moves: level, pan and delay at their targets, the pan's gains
  // cached.
  bool steady() const {
    return wetGain_.atTarget() && pan_.atTarget() && delayLine_.delayTime().atTarget() &&
           panLaw_.cachedFor(pan_.target());
  }

  // The per-sample steps, in the mixer's order: the level, the delay line
  // (write w, read the delayed voice), the pan's gains.
  float nextWetGain() { return wetGain_.next(); }
  float delay(float w) { return delayLine_.process(w); }
  PanGains nextPanGains() { return panLaw_.process(pan_.next()); }
  // The pitch for the engine's next hop: stepped once a hop, here only.
  float nextHopPitch() { return pitch_.next(); }

  // n samples of the voice added to the outputs, from the engine's output
  // for it, faded by the engine crossfade (a copy of the mixer's, stepped
  // as the mixer steps its own over the same samples); with `ceiling` the
  // delayed voice is held below its ceiling, as the first voice's is while
  // the feedback loop runs.
  __attribute__((always_inline)) void addSamples(EngineCrossfade& fade, const float* engineOutput,
                                                 bool ceiling, float* left, float* right,
                                                 std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const float f = fade.process();
      const float wet = nextWetGain();
      const float delayed = delay(f * engineOutput[k]);
      const float s = wet * (ceiling ? ceilVoice(delayed) : delayed);
      const PanGains gains = nextPanGains();
      left[k] = left[k] + s * gains.left;
      right[k] = right[k] + s * gains.right;
    }
  }
  // The same while steady() and at the full fade: the delay held, the gains
  // in registers; the same operations, so the same bits.
  void addRun(const float* engineOutput, bool ceiling, float* left, float* right, std::size_t n);

  // After the silence gate skipped `samples` samples (DelayLine).
  void clearSkipped(std::uint64_t samples) { delayLine_.clearSkipped(samples); }
  // The delay line's own run, for the first voice's loop.
  void delayRun(const float* w, float* y, std::size_t n) { delayLine_.processRun(w, y, n); }

  const DelayLine& delayLine() const { return delayLine_; }
  const PanLaw& panLaw() const { return panLaw_; }
  const SmoothedValue& wetGain() const { return wetGain_; }
  const SmoothedValue& pan() const { return pan_; }
  const SmoothedValue& pitch() const { return pitch_; }

 private:
  void restart();

  SmoothedValue wetGain_;
  SmoothedValue pan_;
  SmoothedValue pitch_;  // stepped once per hop
  DelayLine delayLine_;
  PanLaw panLaw_;
  bool sounding_ = true;
  // Samples until the latency at a new pitch is taken off; 0: none waits.
  std::uint64_t compensationDue_ = 0;
};

}  // namespace tarnwick
