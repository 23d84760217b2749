#include "output_stage/Mixer.h"

#include <algorithm>
#include <cmath>

#include "engine/CpuFeatures.h"
#include "output_stage/LoopLimiter.h"
#include "output_stage/SanitizeInput.h"
#include "output_stage/VoiceCeiling.h"
#include "output_stage/VoiceLatency.h"

namespace tarnwick {

Mixer::Mixer() {
  dryGain_.setTarget(0.0f);
  feedback_.setTarget(0.0f);
  cascade_.setTarget(1.0f);
}

bool Mixer::prepare(float sampleRate) {
  // Slot by slot; on a failure the engines built so far stay owned here and
  // go with the mixer, from the highest slot down.
  for (std::size_t slot = 0; slot < kEngineSlotCount; ++slot) {
    if (engines_[slot]) continue;
    engines_[slot].reset(new SpectralShifter());
    if (!engines_[slot] ||
        !engines_[slot]->allocate(kEngineFrameBlocks[slot], kEngineKeepsAttacks[slot]))
      return false;
  }
  dryGain_.configure(sampleRate, 20.0f);
  feedback_.configure(sampleRate, 20.0f);
  cascade_.configure(sampleRate, 20.0f);
  crossfade_.prepare(sampleRate);
  repeatTone_.prepare(sampleRate);
  engineInput_.setDuration(sampleRate, 0.005f);
  for (Voice& voice : voices_) {
    if (!voice.prepare(sampleRate)) return false;
  }
  if (!loopRing_.prepare(sampleRate, longestVoiceLatency())) return false;
  compensateLatency();
  return true;
}

void Mixer::reset() {
  crossfade_.reset();
  compensateLatency();
  engines_[crossfade_.activeSlot()]->reset();
  for (Voice& voice : voices_) voice.reset();
  dryGain_.snapToTarget();
  feedback_.snapToTarget();
  cascade_.snapToTarget();
  loopRing_.reset();
  repeatTone_.reset();
  loopRingStale_ = false;
  engineInput_.jumpTo(true);
}

float Mixer::loopSamples() const {
  const double ratio = pitchRatio(voices_[0].pitchTarget());
  const std::uint64_t latency =
      std::max({activeEngine().latency(), engines_[crossfade_.requestedSlot()]->latency(),
                voiceLatency(crossfade_.activeSlot(), ratio),
                voiceLatency(crossfade_.requestedSlot(), ratio)});
  return voices_[0].delayLine().reach() + static_cast<float>(latency);
}

bool Mixer::heard(std::size_t voice) const {
  return !voices_[voice].off() || (voice == 0 && !loopIdle());
}

float Mixer::longestDelayReach() const {
  float longest = -1.0f;
  for (std::size_t v = 0; v < kVoiceCount; ++v) {
    if (heard(v)) longest = std::max(longest, reachBeyondFrame(v));
  }
  return longest < 0.0f ? reachBeyondFrame(0) : longest;
}

std::uint64_t Mixer::compensation(std::uint64_t slot, float semitones) {
  return voiceLatency(slot, pitchRatio(semitones));
}

float Mixer::reachBeyondFrame(std::size_t voice) const {
  const DelayLine& line = voices_[voice].delayLine();
  const std::uint64_t frame = activeEngine().latency();
  const float beyond = static_cast<float>(line.latency()) - static_cast<float>(frame);
  const auto current = static_cast<float>(line.delayTime().current());
  const float gliding = current > 0.0f ? std::max(0.0f, current + beyond) : 0.0f;
  return std::max(line.targetFor(frame), gliding);
}

void Mixer::setPitch(std::size_t voice, float semitones) {
  // The engine's output turns to the new pitch over its frame, half of it
  // N / (2r) samples on; the delay line reads that output its delay later.
  const std::uint64_t slot = crossfade_.activeSlot();
  const double half = static_cast<double>(kEngineFrameBlocks[slot] * kBlockSize) * 0.5;
  voices_[voice].setPitch(semitones, half);
  settleIfOff(voice);
}

void Mixer::setWetGain(std::size_t voice, float gain) {
  settleIfOff(voice);
  voices_[voice].setWetGain(gain);
}

void Mixer::settleIfOff(std::size_t voice) {
  // A second voice that is off plays nothing and starts from silence at its
  // settings: its latency needs no wait.
  if (voice > 0 && voices_[voice].off() && voices_[voice].compensationWaits()) {
    compensateLatency(voice);
  }
}

void Mixer::compensateLatency(std::size_t voice, bool quickly) {
  const std::uint64_t slot = crossfade_.activeSlot();
  Voice& v = voices_[voice];
  v.setLatency(compensation(slot, v.pitchTarget()), quickly);
  if (voice != 0) return;
  const std::uint64_t frame = engines_[slot] ? engines_[slot]->latency() : 0;
  const DelayLine& line = v.delayLine();
  const float beyondFrame = line.targetFor(frame) - line.target();
  loopRing_.setLatency(static_cast<std::uint64_t>(static_cast<float>(frame) + beyondFrame));
}

void Mixer::compensateLatency() {
  for (std::size_t v = 0; v < kVoiceCount; ++v) compensateLatency(v);
}

void Mixer::hop() {
  for (std::size_t v = 0; v < kVoiceCount; ++v) {
    if (voices_[v].compensationDueWithin(kBlockSize)) compensateLatency(v, true);
  }
  switchEngineIfPending();
  // The only place the pitch smoothers step: the first voice's always, the
  // second's while it sounds (it takes its setting when it comes back on).
  float pitches[kVoiceCount];
  pitches[0] = voices_[0].nextHopPitch();
  std::size_t sounding = 1;
  if (!voices_[1].off()) pitches[sounding++] = voices_[1].nextHopPitch();
  engines_[crossfade_.activeSlot()]->processHop(pitches, sounding);
}

void Mixer::switchEngineIfPending() {
  // Only once the old engine's output has faded out completely.
  if (!crossfade_.switchDue()) return;
  SpectralShifter& previous = *engines_[crossfade_.activeSlot()];
  SpectralShifter& next = *engines_[crossfade_.requestedSlot()];
  next.takeOver(previous);
  // Keep the new engine silent until its output is steady: its frame fills
  // in one latency, but below unison its frames reach the read-back later,
  // building up over latency / ratio output samples (twice the latency an
  // octave down). Fading in earlier plays the onset of the handed-over
  // block as a click. The lowest of the voices that can be heard counts:
  // the first whenever its level or its repeats are up, or nothing is.
  const std::uint64_t latency = next.latency();
  float lowestPitch = INFINITY;
  for (std::size_t v = 0; v < kVoiceCount; ++v) {
    if (!heard(v)) continue;
    const SmoothedValue& pitch = voices_[v].pitch();
    lowestPitch = std::fmin(lowestPitch, std::fmin(pitch.current(), pitch.target()));
  }
  if (lowestPitch == INFINITY) {
    lowestPitch = std::fmin(voices_[0].pitch().current(), voices_[0].pitch().target());
  }
  crossfade_.completeSwitch(
      lowestPitch < 0.0f ? static_cast<std::uint64_t>(std::ceil(static_cast<double>(latency) *
                                                                std::exp2(-lowestPitch / 12.0)))
                         : latency);
  // No snap: the delays glide by the difference of the two latencies, and
  // the loop's wait round the engine by the same the other way.
  compensateLatency();
}

namespace {
// A steady run's mix. Built out of line where it vectorises: in the baseline
// build, and on x86_64 once more for AVX2 without FMA3 (eight lanes where the
// processor has them). Products and sums stay apart in both, as neither has
// a fused instruction to contract them into.
//
// The input sanitised first: each sample is read before any output is
// written (the outputs may share an input's buffer), and clean samples pass
// unchanged. With kFeedsEngine the run's feedback joins the input on its way
// to the engine (cascade), added after the input is sanitised.
template <bool kFeedsEngine>
__attribute__((always_inline)) inline void mixSteadyRunBody(const MonoInput& input,
                                                            const float* voice, const float* fed,
                                                            float* toEngine, float* left,
                                                            float* right, std::size_t run, float g,
                                                            float wet, PanGains gains) {
  float x[kBlockSize];
  for (std::size_t k = 0; k < run; ++k) x[k] = sanitizeInput(input.samples[k]);
  for (std::size_t k = 0; k < run; ++k) {
    toEngine[k] = kFeedsEngine ? x[k] + fed[k] : x[k];
    const float dry = (x[k] * kDryMonoToStereo) * g;
    const float s = wet * voice[k];
    left[k] = dry + s * gains.left;
    right[k] = dry + s * gains.right;
  }
}

template <bool kFeedsEngine>
__attribute__((always_inline)) inline void mixSteadyRunBody(const StereoInput& input,
                                                            const float* voice, const float* fed,
                                                            float* toEngine, float* left,
                                                            float* right, std::size_t run, float g,
                                                            float wet, PanGains gains) {
  float l[kBlockSize], r[kBlockSize];
  for (std::size_t k = 0; k < run; ++k) {
    l[k] = sanitizeInput(input.left[k]);
    r[k] = sanitizeInput(input.right[k]);
  }
  for (std::size_t k = 0; k < run; ++k) {
    const float mid = (l[k] + r[k]) * 0.5f;
    toEngine[k] = kFeedsEngine ? mid + fed[k] : mid;
    const float s = wet * voice[k];
    left[k] = l[k] * g + s * gains.left;
    right[k] = r[k] * g + s * gains.right;
  }
}

template <class Input>
__attribute__((noinline)) void mixSteadyRun(const Input& input, const float* voice, float* toEngine,
                                            float* left, float* right, std::size_t run, float g,
                                            float wet, PanGains gains) {
  mixSteadyRunBody<false>(input, voice, nullptr, toEngine, left, right, run, g, wet, gains);
}

#if defined(__x86_64__)
template <class Input>
__attribute__((noinline, target("avx2"))) void mixSteadyRunAvx2(const Input& input,
                                                                const float* voice, float* toEngine,
                                                                float* left, float* right,
                                                                std::size_t run, float g, float wet,
                                                                PanGains gains) {
  mixSteadyRunBody<false>(input, voice, nullptr, toEngine, left, right, run, g, wet, gains);
}
#endif

// The steady run with the feedback fed to the engine, in the same builds.
template <class Input>
__attribute__((noinline)) void mixSteadyRunCascade(const Input& input, const float* voice,
                                                   const float* fed, float* toEngine, float* left,
                                                   float* right, std::size_t run, float g,
                                                   float wet, PanGains gains) {
  mixSteadyRunBody<true>(input, voice, fed, toEngine, left, right, run, g, wet, gains);
}

#if defined(__x86_64__)
template <class Input>
__attribute__((noinline, target("avx2"))) void mixSteadyRunCascadeAvx2(
    const Input& input, const float* voice, const float* fed, float* toEngine, float* left,
    float* right, std::size_t run, float g, float wet, PanGains gains) {
  mixSteadyRunBody<true>(input, voice, fed, toEngine, left, right, run, g, wet, gains);
}
#endif

// A steady run's feedback from its delay reads: out of line, where it
// vectorises, in the same builds (products only, nothing to fuse).
__attribute__((noinline)) void feedRunBaseline(const float* voice, float g, float* fed,
                                               std::size_t run) {
  limitLoopRun(voice, g, fed, run);
}

#if defined(__x86_64__)
__attribute__((noinline, target("avx2"))) void feedRunAvx2(const float* voice, float g, float* fed,
                                                           std::size_t run) {
  limitLoopRun(voice, g, fed, run);
}
#endif

inline void feedRun(const float* voice, float g, float* fed, std::size_t run) {
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    feedRunAvx2(voice, g, fed, run);
    return;
  }
#endif
  feedRunBaseline(voice, g, fed, run);
}

// The steady mix in the build the processor runs best.
template <class Input>
inline void mixRun(const Input& input, const float* voice, float* toEngine, float* left,
                   float* right, std::size_t run, float g, float wet, PanGains gains) {
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    mixSteadyRunAvx2(input, voice, toEngine, left, right, run, g, wet, gains);
    return;
  }
#endif
  mixSteadyRun(input, voice, toEngine, left, right, run, g, wet, gains);
}

template <class Input>
inline void mixRunCascade(const Input& input, const float* voice, const float* fed, float* toEngine,
                          float* left, float* right, std::size_t run, float g, float wet,
                          PanGains gains) {
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    mixSteadyRunCascadeAvx2(input, voice, fed, toEngine, left, right, run, g, wet, gains);
    return;
  }
#endif
  mixSteadyRunCascade(input, voice, fed, toEngine, left, right, run, g, wet, gains);
}
}  // namespace

// The per-sample loop with feedback, up to the end of the engine's block
// (the caller advances the engine and runs its hop), or up to the sample at
// which the loop falls idle: from there the loop is left out, at that very
// sample whatever the host's blocks. Returns where it stopped. The repeat
// read first: the delayed voice, and with it the feedback, depends only on
// samples before this one.
template <class Input>
__attribute__((always_inline)) inline std::size_t Mixer::processLoopSamples(
    SpectralShifter& engine, const Input& input, float* left, float* right, std::size_t i,
    std::size_t end) {
  Voice& first = voices_[0];
  for (std::size_t k = 0; i < end && !loopIdle(); ++i, ++k) {
    const InputFrame x = input.at(i);  // read before this sample's outputs are written

    const float fade = crossfade_.process();
    const float gain = dryGain_.next();
    const float dryLeft = x.dryLeft * gain;
    const float dryRight = x.dryRight * gain;
    const float wet = first.nextWetGain();
    const float g = feedback_.next();
    const float c = cascade_.next();
    const float back = loopRing_.read();
    const float delayed = first.delay(fade * engine.outputRun()[k] + (1.0f - c) * back);
    const float y = g > 0.0f ? ceilVoice(delayed) : delayed;
    const float fed = limitLoop(g * repeatTone_.process(y));
    // Every repeat of this sample goes through the engine: what the ring
    // takes now never plays (as in a steady run, which leaves it alone).
    if (c == 1.0f) loopRingStale_ = true;
    loopRing_.write(fed);
    const float s = wet * y;
    const PanGains gains = first.nextPanGains();

    left[i] = dryLeft + s * gains.left;
    right[i] = dryRight + s * gains.right;

    const float mid = engineInput_.full() ? x.mid : x.mid * engineInput_.up();
    engine.inputRun()[k] = mid + c * fed;
  }
  return i;
}

// A steady run with feedback: within the engine's block the delayed voice
// does not depend on the block's input, so the run's feedback comes from the
// run's delay reads at once.
template <class Input>
__attribute__((always_inline)) inline void Mixer::processLoopRun(SpectralShifter& engine,
                                                                 const Input& input, float* left,
                                                                 float* right, std::size_t run) {
  Voice& first = voices_[0];
  const float g = dryGain_.next();
  const float wet = first.nextWetGain();
  const PanGains gains = first.nextPanGains();
  const float ratio = feedback_.next();
  float voice[kBlockSize];
  float toned[kBlockSize];
  if (cascade_.next() == 1.0f) {
    float fed[kBlockSize];
    first.delayRun(engine.outputRun(), voice, run);
    ceilVoiceRun(voice, run);
    feedRun(repeatTone_.process(voice, toned, run), ratio, fed, run);
    // Every repeat goes through the engine: the ring, which only repeats
    // round it need, is cleared before they do.
    loopRingStale_ = true;
    mixRunCascade(input, voice, fed, engine.inputRun(), left, right, run, g, wet, gains);
    return;
  }
  // The repeats round the engine join its output on the way into the delay.
  float into[kBlockSize];
  loopRing_.addRunTo(engine.outputRun(), into, run);
  first.delayRun(into, voice, run);
  ceilVoiceRun(voice, run);
  loopRing_.feedRun(repeatTone_.process(voice, toned, run), ratio, run);
  mixRun(input, voice, engine.inputRun(), left, right, run, g, wet, gains);
}

// The second voice over a stretch of the first's: a steady run when nothing
// of it moves and the crossfade is at full gain, else sample by sample with
// the crossfade's copy stepped as the first voice stepped the original.
__attribute__((always_inline)) inline void Mixer::addSecondVoice(const float* engineOutput,
                                                                 EngineCrossfade fade, bool ceiling,
                                                                 float* left, float* right,
                                                                 std::size_t run) {
  Voice& second = voices_[1];
  if (fade.steady() && second.steady()) {
    second.addRun(engineOutput, ceiling, left, right, run);
  } else {
    second.addSamples(fade, engineOutput, ceiling, left, right, run);
  }
}

// The per-sample loop, inlined into each of the two builds of it below.
// Runs of samples in which nothing moves (every smoother at its target, no
// fade, the pan gains cached) up to the engine's next hop go through a
// tighter loop with the gains and the delay in registers: the same
// operations in the same order, so the same bits. Each stretch is the first
// voice with the dry signal, then the second voice added where it sounds,
// then the hop that ends the engine's block.
template <class Input>
__attribute__((always_inline)) inline void Mixer::processSamples(const Input& input,
                                                                 float* const* outputs,
                                                                 std::size_t n) {
  float* left = outputs[0];
  float* right = outputs[1];
  Voice& first = voices_[0];

  std::size_t i = 0;
  while (i < n) {
    SpectralShifter& engine = *engines_[crossfade_.activeSlot()];
    const std::size_t start = i;
    const std::size_t run = std::min(n - i, engine.samplesToBlockEnd());
    // The second voice's share of the block the last hop made, and the
    // crossfade, as they stand before the first voice moves them on.
    const bool second = voices_[1].sounds();
    const float* secondOutput = nullptr;
    EngineCrossfade fadeAtStart;
    if (second) {
      secondOutput = engine.outputRun(1);
      fadeAtStart = crossfade_;
    }
    const bool steady =
        crossfade_.steady() && engineInput_.full() && dryGain_.atTarget() && first.steady();
    bool hopDue = false;
    // With the loop at work the voices are held below their ceiling.
    const bool looping = !loopIdle();
    if (looping) {
      // Cleared once repeats are to go round the engine: until then every
      // repeat went through it.
      if (loopRingStale_ && !(cascade_.atTarget() && cascade_.target() == 1.0f)) {
        loopRing_.clear();
        loopRingStale_ = false;
      }
      std::size_t done = run;
      if (steady && feedback_.atTarget() && cascade_.atTarget() && loopRing_.steady()) {
        processLoopRun(engine, input.from(i), left + i, right + i, run);
      } else {
        done = processLoopSamples(engine, input, left, right, i, i + run) - i;
      }
      i += done;
      hopDue = engine.advance(done);
    } else {
      // No feedback: the loop is left alone, and its ring is stale from here;
      // its filters rest, to start afresh with the next repeats.
      loopRingStale_ = true;
      repeatTone_.reset();
      cascade_.snapToTarget();
      if (steady) {
        const float g = dryGain_.next();
        const float wet = first.nextWetGain();
        const PanGains gains = first.nextPanGains();
        // At the full fade the engine's output goes into the delay as it is
        // (x times 1 is x).
        float voice[kBlockSize];
        first.delayRun(engine.outputRun(), voice, run);
        mixRun(input.from(i), voice, engine.inputRun(), left + i, right + i, run, g, wet, gains);
        i += run;
        hopDue = engine.advance(run);
      } else {
        for (const std::size_t end = i + run; i < end; ++i) {
          const InputFrame x = input.at(i);  // read before this sample's outputs are written

          const float fade = crossfade_.process();
          const float g = dryGain_.next();
          const float dryLeft = x.dryLeft * g;
          const float dryRight = x.dryRight * g;
          const float wet = first.nextWetGain();
          const float s = wet * first.delay(fade * engine.outputSample());
          const PanGains gains = first.nextPanGains();

          left[i] = dryLeft + s * gains.left;
          right[i] = dryRight + s * gains.right;

          // Only the block's last sample completes it.
          hopDue = engine.pushSample(engineInput_.full() ? x.mid : x.mid * engineInput_.up());
        }
      }
    }
    if (second) {
      addSecondVoice(secondOutput, fadeAtStart, looping, left + start, right + start, i - start);
    }
    if (hopDue) hop();
  }
}

#if defined(__x86_64__)
// The same loop built for FMA3: std::fma becomes one instruction. Only the
// explicit fused operations fuse (-ffp-contract=off holds here too), and
// GCC's vectorisers stay off, as they may fuse products and sums regardless.
// clang (the fuzz build) has no such attribute, and its vectorisers keep to
// -ffp-contract=off.
#if defined(__clang__)
#define TARNWICK_NO_GCC_VECTORISERS
#else
#define TARNWICK_NO_GCC_VECTORISERS \
  __attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize")))
#endif
template <class Input>
__attribute__((target("fma"))) TARNWICK_NO_GCC_VECTORISERS void Mixer::processSamplesFused(
    const Input& input, float* const* outputs, std::size_t n) {
  processSamples(input, outputs, n);
}
#endif

template <class Input>
void Mixer::processInput(const Input& input, float* const* outputs, std::size_t n) {
#if defined(__x86_64__)
  // The per-sample loop runs with the processor's fused multiply-add where
  // it has one, and calls the C library's fmaf otherwise.
  if (cpu::kHasFma) {
    processSamplesFused(input, outputs, n);
    return;
  }
#endif
  processSamples(input, outputs, n);
}

// audio class: no allocation, locks or system calls.
void Mixer::process(const float* const* inputs, float* const* outputs, std::size_t n) {
  processInput(MonoInput{inputs[0]}, outputs, n);
}

// audio class: no allocation, locks or system calls.
void Mixer::processStereo(const float* const* inputs, float* const* outputs, std::size_t n) {
  processInput(StereoInput{inputs[0], inputs[1]}, outputs, n);
}

}  // namespace tarnwick
