#include "plugin/PitchDelayPlugin.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plugin/FlushToZero.h"
#include "plugin/ParameterTable.h"

namespace tarnwick {

namespace {

// ln(10)/20 in single precision: exp(v x this) = 10^(v/20).
constexpr float kDecibelToNeper = 0.115129255f;

// -60 dB and below is silence, not a gain of 0.001.
float decibelsToGain(float v) { return v <= -60.0f ? 0.0f : std::exp(v * kDecibelToNeper); }

}  // namespace

// instantiation class: may allocate.
template <class AudioPorts>
PitchDelayInstance<AudioPorts>* PitchDelayInstance<AudioPorts>::create(
    double sampleRateHz, const LV2_Feature* const* features) noexcept {
  const float rate = static_cast<float>(sampleRateHz);
  // The smoothers and the gate divide by the rate, and run reads it with
  // flush-to-zero on: it must be a positive normal float. The delay line
  // holds one second, so a rate too large to size a buffer cannot be served.
  if (!(rate >= std::numeric_limits<float>::min()) || !(rate < 1.0e18f)) return nullptr;
  PitchDelayInstance* plugin = new PitchDelayInstance();
  if (plugin == nullptr) return nullptr;
  // Only allocation can fail here; the host's one failure signal is null.
  if (!plugin->mixer_.prepare(rate)) {
    delete plugin;
    return nullptr;
  }
  plugin->sampleRate_ = rate;
  plugin->tempo_.prepare(features);
  plugin->tempoSync_.prepare(rate);
  plugin->resetState();
  plugin->silenceGate_.prepare(rate);
  plugin->bypass_.prepare(rate);
  return plugin;
}

// audio class: stores a host pointer, nothing else.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::connectPort(std::uint32_t port, void* location) {
  if (audio_.connect(port, location)) return;
  if (port == AudioPorts::kControlInPort) {
    tempo_.connect(location);
    return;
  }
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    if (AudioPorts::kTable[row].port == port) {
      controls_.connect(row, static_cast<const float*>(location));
    }
  }
}

// instantiation class, but allocates nothing. The caller's floating-point
// state comes back as it was, its status flags too: the setters and the
// repeats' filter design round.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::activate() {
  const ScopedFlushToZero flushToZero;
  controls_.forget();
  pollControls();
  resetState();
  bypass_.jumpToSetting();
}

template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::resetState() {
  mixer_.reset();
  silenceGate_.reset();
}

// audio class: the values arrive clamped by the control poll.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::setParameter(ParameterId id, float v) {
  switch (id) {
    case ParameterId::kPitch:
      mixer_.setPitch(v);
      return;
    case ParameterId::kDelay:
      // (rate x ms) x 0.001, left to right: the other grouping rounds to a
      // different sample count for some settings.
      delaySetting1_ = std::round(sampleRate_ * v * 0.001f);
      applyDelay(0);
      return;
    case ParameterId::kDry:
      mixer_.setDryGain(decibelsToGain(v));
      return;
    case ParameterId::kWet:
      mixer_.setWetGain(decibelsToGain(v));
      return;
    case ParameterId::kPan:
      mixer_.setPan(v * 0.01f);
      return;
    case ParameterId::kEconomy:
      economy_ = v > 0.5f;
      requestEngine();
      return;
    case ParameterId::kDetail:
      detail_ = v > 0.5f;
      requestEngine();
      return;
    case ParameterId::kEnabled:
      bypass_.setEnabled(v > 0.5f);
      return;
    case ParameterId::kFeedback:
      mixer_.setFeedback(v * 0.01f);
      repeatLoops_ = SilenceGate::loopsToFade(v * 0.01f);
      return;
    case ParameterId::kCascade:
      mixer_.setCascade(v > 0.5f);
      return;
    case ParameterId::kLowCut:
      mixer_.setRepeatsLowCut(v);
      return;
    case ParameterId::kHighCut:
      mixer_.setRepeatsHighCut(v);
      return;
    case ParameterId::kFormant:
      mixer_.setKeepFormants(v > 0.5f);
      return;
    case ParameterId::kPitch2:
      mixer_.setPitch(1, v);
      return;
    case ParameterId::kDelay2:
      delaySetting2_ = std::round(sampleRate_ * v * 0.001f);
      applyDelay(1);
      return;
    case ParameterId::kWet2:
      mixer_.setWetGain(1, decibelsToGain(v));
      return;
    case ParameterId::kPan2:
      mixer_.setPan(1, v * 0.01f);
      return;
    case ParameterId::kSync:
      tempoSync_.setEnabled(v > 0.5f);
      applyDelays();
      return;
    case ParameterId::kDivision1:
      division1_ = v;
      applyDelay(0);
      return;
    case ParameterId::kDivision2:
      division2_ = v;
      applyDelay(1);
      return;
  }
}

// With Sync off, or before the host has sent a tempo, each setting as it is.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::applyDelays() {
  applyDelay(0);
  applyDelay(1);
}

// One voice's alone: a setting of one voice leaves the other's glide be.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::applyDelay(std::size_t voice) {
  if (voice == 0) {
    mixer_.setDelaySamples(0, tempoSync_.delaySamples(division1_, delaySetting1_));
  } else {
    mixer_.setDelaySamples(1, tempoSync_.delaySamples(division2_, delaySetting2_));
  }
}

// Detail asks for its engine whatever economy says; off, economy chooses.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::requestEngine() {
  mixer_.requestSlot(detail_ ? kDetailSlot : (economy_ ? kEconomySlot : kFullSlot));
}

// audio class: one read and compare per row when nothing changed.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::pollControls() {
  controls_.poll(AudioPorts::kTable, [this](std::size_t row, float value) {
    setParameter(AudioPorts::kTable[row].id, value);
  });
}

// audio class: no allocation, locks or system calls.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::run(std::uint32_t sampleCount) {
  if (!audio_.connected()) return;
  const ScopedFlushToZero flushToZero;

  pollControls();

  // Each tempo the host sends applies from the frame it stands at: the block
  // is run up to there first, so a synced delay moves where the tempo does.
  const std::size_t n = sampleCount;
  std::size_t done = 0;
  tempo_.forEachTempo(n, [this, &done](std::size_t frame, double beatsPerMinute) {
    if (!tempoSync_.setTempo(beatsPerMinute) || !tempoSync_.enabled()) return;
    if (frame > done) {
      runSpan(done, frame - done);
      done = frame;
    }
    applyDelays();
  });
  if (done < n || n == 0) runSpan(done, n - done);
}

// audio class: samples offset ... offset + n - 1 of the block.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::runSpan(std::size_t offset, std::size_t n) {
  // The tail covers what the delay lines may still play, even in an empty
  // block: for each voice that can be heard the delay its read glides from
  // or the one it glides to, whichever is longer, and the longest of those
  // (the repeats are the first voice's). A shortened delay sweeps the read
  // over everything written since, so the tail shrinks only as the glide
  // goes on; sleeping on the new setting at once would drop an echo on its
  // way out. It covers the active engine's frame, and never less than the
  // full engine's:
  // the economy engine's shorter frame would only let the instance fall
  // asleep a few milliseconds sooner, and the full engine's keeps every
  // session rendered before sounding the same.
  // With feedback, the repeats come on top: a repeat at the loop's ceiling
  // fades below the gate's threshold after repeatLoops_ trips round it.
  const std::uint64_t frame = std::max(mixer_.activeEngine().latency(), mixer_.engine(0).latency());
  const float repeats =
      repeatLoops_ == 0 ? 0.0f : static_cast<float>(repeatLoops_) * mixer_.loopSamples();
  silenceGate_.setTailAfter(mixer_.longestDelayReach(), static_cast<float>(frame), repeats);

  if (n == 0) return;
  const AudioPorts span = audio_.from(offset);
  if (bypass_.effectOnly()) {
    runEffect(span, n);
    return;
  }
  runBypass(span, n);
}

// audio class: a block with the bypass fading or in force.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::runBypass(AudioPorts block, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const AudioPorts ports = block.from(done);
    const std::size_t rest = n - done;
    if (bypass_.bypassed()) {
      ports.passThrough(rest);
      return;
    }
    if (bypass_.effectOnly()) {
      runEffect(ports, rest);
      return;
    }
    if (bypass_.restartDue()) {
      // From silence, as activate leaves it: nothing from before the
      // bypass sounds again, and settings changed meanwhile apply without
      // a glide.
      resetState();
      mixer_.fadeInEngineInput();
    }
    const auto m = static_cast<std::size_t>(
        std::min<std::uint64_t>({rest, bypass_.fadeRemaining(), Bypass::kBlock}));
    // The effect reads a copy of the input: its outputs may overwrite the
    // host's buffers before the crossfade mixes the input back in.
    ports.keepBypassSignal(m, bypass_.keptLeft(), bypass_.keptRight());
    runEffect(ports.reading(bypass_.keptLeft(), bypass_.keptRight()), m);
    bypass_.mix(ports.outputLeft(), ports.outputRight(), m);
    done += m;
  }
}

// audio class: n > 0 samples through the silence gate and the mixer.
template <class AudioPorts>
void PitchDelayInstance<AudioPorts>::runEffect(AudioPorts ports, std::size_t n) {
  std::size_t start = 0;
  if (silenceGate_.sleeping()) {
    const std::size_t k = ports.passQuietThrough(n);
    silenceGate_.skip(k);
    if (k == n) return;
    silenceGate_.wake();
    start = k;
  }

  const std::size_t m = n - start;

  // The delay line catches up with the time it slept through, as if it had
  // taken in the quiet engine output all along.
  if (const std::uint64_t skipped = silenceGate_.takeSkipped()) mixer_.catchUpAfterSleep(skipped);

  // Measured first: an input may share its buffer with an output. The
  // feedback's target changes only between runs: a loop idle now stays so.
  const std::size_t quietIn = ports.trailingQuietInput(start, m);
  const bool loopActive = !(mixer_.feedback().atTarget() && mixer_.feedback().target() == 0.0f);
  ports.process(mixer_, start, m);

  const float* left = ports.outputLeft() + start;
  const float* right = ports.outputRight() + start;
  std::size_t quietOut = SilenceGate::trailingQuiet(left, m);
  if (quietOut > 0) quietOut = SilenceGate::trailingQuiet(right + (m - quietOut), quietOut);
  silenceGate_.update(quietIn, quietOut, trailingQuietWrites(m), loopActive, m);
}

// audio class: the quiet run among the delay lines' last m writes, newest
// first. The outputs show what a line holds only through its voice's wet
// level, and at -60 dB not at all; raised later, that level plays it. The
// second voice's line counts while the voice sounds: switched off, it is
// cleared before it sounds again.
template <class AudioPorts>
std::size_t PitchDelayInstance<AudioPorts>::trailingQuietWrites(std::size_t m) const {
  std::size_t quiet = trailingQuietWrites(mixer_.voice(0).delayLine(), m);
  for (std::size_t v = 1; v < kVoiceCount; ++v) {
    if (!mixer_.voice(v).off())
      quiet = std::min(quiet, trailingQuietWrites(mixer_.voice(v).delayLine(), m));
  }
  return quiet;
}

template <class AudioPorts>
std::size_t PitchDelayInstance<AudioPorts>::trailingQuietWrites(const DelayLine& line,
                                                                std::size_t m) {
  const float* entries = line.contents().data;
  const auto end = static_cast<std::size_t>(line.delayWriteIndex());
  const std::size_t count = std::min(m, line.length());
  const std::size_t recent = std::min(count, end);
  std::size_t q = SilenceGate::trailingQuiet(entries + (end - recent), recent);
  if (q == recent && count > recent) {
    q += SilenceGate::trailingQuiet(entries + line.length() - (count - recent), count - recent);
  }
  // A block longer than the line: what it cannot hold any more is gone.
  return q == count ? m : q;
}

template class PitchDelayInstance<MonoAudioPorts>;
template class PitchDelayInstance<StereoAudioPorts>;

}  // namespace tarnwick
