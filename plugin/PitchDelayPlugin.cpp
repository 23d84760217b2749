#include "plugin/PitchDelayPlugin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "output_stage/SanitizeInput.h"
#include "plugin/FlushToZero.h"
#include "plugin/ParameterTable.h"

namespace tarnwick {

namespace {

// ln(10)/20 in single precision: exp(v x this) = 10^(v/20).
constexpr float kDecibelToNeper = 0.115129255f;

// -60 dB and below is silence, not a gain of 0.001.
float decibelsToGain(float v) { return v <= -60.0f ? 0.0f : std::exp(v * kDecibelToNeper); }

}  // namespace

PitchDelayPlugin::PitchDelayPlugin() { resetState(); }

// instantiation class: may allocate.
PitchDelayPlugin* PitchDelayPlugin::create(double sampleRateHz) noexcept {
  const float rate = static_cast<float>(sampleRateHz);
  // The smoothers and the gate divide by the rate, and run reads it with
  // flush-to-zero on: it must be a positive normal float. The delay line
  // holds one second, so a rate too large to size a buffer cannot be served.
  if (!(rate >= std::numeric_limits<float>::min()) || !(rate < 1.0e18f)) return nullptr;
  try {
    std::unique_ptr<PitchDelayPlugin> plugin(new (std::nothrow) PitchDelayPlugin());
    if (!plugin) return nullptr;
    plugin->sampleRate_ = rate;
    plugin->mixer_.prepare(rate);
    plugin->resetState();
    plugin->silenceGate_.prepare(rate);
    return plugin.release();
  } catch (...) {
    // Only allocation can fail here; the host's one failure signal is null.
    return nullptr;
  }
}

// audio class: stores a host pointer, nothing else.
void PitchDelayPlugin::connectPort(std::uint32_t port, void* location) {
  switch (port) {
    case kPortInput:
      audioIn_ = static_cast<const float*>(location);
      return;
    case kPortOutputLeft:
      audioOutLeft_ = static_cast<float*>(location);
      return;
    case kPortOutputRight:
      audioOutRight_ = static_cast<float*>(location);
      return;
    default:
      for (std::size_t row = 0; row < kParameterCount; ++row) {
        if (kParameterTable[row].port == port) {
          controls_.connect(row, static_cast<const float*>(location));
        }
      }
      return;
  }
}

// instantiation class, but allocates nothing.
void PitchDelayPlugin::activate() {
  controls_.forget();
  pollControls();
  resetState();
}

void PitchDelayPlugin::resetState() {
  mixer_.reset();
  silenceGate_.reset();
}

// audio class: the values arrive clamped by the control poll.
void PitchDelayPlugin::setParameter(ParameterId id, float v) {
  switch (id) {
    case ParameterId::kPitch:
      mixer_.setPitch(v);
      return;
    case ParameterId::kDelay:
      // (rate x ms) x 0.001, left to right: the other grouping rounds to a
      // different sample count for some settings.
      mixer_.setDelaySamples(std::round(sampleRate_ * v * 0.001f));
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
    case ParameterId::kFeedback:
      mixer_.setFeedback(v * 0.01f);
      repeatLoops_ = SilenceGate::loopsToFade(v * 0.01f);
      return;
    case ParameterId::kCascade:
      mixer_.setCascade(v > 0.5f);
      return;
  }
}

// Detail asks for its engine whatever economy says; off, economy chooses.
void PitchDelayPlugin::requestEngine() {
  mixer_.requestSlot(detail_ ? kDetailSlot : (economy_ ? kEconomySlot : kFullSlot));
}

// audio class: one read and compare per row when nothing changed.
void PitchDelayPlugin::pollControls() {
  controls_.poll(kParameterTable, [this](std::size_t row, float value) {
    setParameter(kParameterTable[row].id, value);
  });
}

// audio class: no allocation, locks or system calls.
void PitchDelayPlugin::run(std::uint32_t sampleCount) {
  if (audioIn_ == nullptr || audioOutLeft_ == nullptr || audioOutRight_ == nullptr) return;
  const ScopedFlushToZero flushToZero;

  pollControls();

  // The tail follows the delay setting at once, even in an empty block. It
  // covers the active engine's frame, and never less than the full engine's:
  // the economy engine's shorter frame would only let the instance fall
  // asleep a few milliseconds sooner, and the full engine's keeps every
  // session rendered before sounding the same.
  // With feedback, the repeats come on top: a repeat at the loop's ceiling
  // fades below the gate's threshold after repeatLoops_ trips round it.
  const std::uint64_t frame = std::max(mixer_.activeEngine().latency(), mixer_.engine(0).latency());
  const float repeats =
      repeatLoops_ == 0 ? 0.0f : static_cast<float>(repeatLoops_) * mixer_.loopSamples();
  silenceGate_.setTailAfter(mixer_.delayLine().target(), static_cast<float>(frame), repeats);

  const std::size_t n = sampleCount;
  if (n == 0) return;

  std::size_t start = 0;
  if (silenceGate_.sleeping()) {
    const std::size_t k = SilenceGate::leadingQuietInput(audioIn_, n);
    // Asleep: quiet input passes through on the left, the right is silent.
    // In place too, since a non-finite input sample leaves as 0.
    for (std::size_t i = 0; i < k; ++i) audioOutLeft_[i] = sanitizeInput(audioIn_[i]);
    std::fill(audioOutRight_, audioOutRight_ + k, 0.0f);
    silenceGate_.skip(k);
    if (k == n) return;
    silenceGate_.wake();
    start = k;
  }

  const std::size_t m = n - start;
  const float* in = audioIn_ + start;
  float* left = audioOutLeft_ + start;
  float* right = audioOutRight_ + start;

  // The delay line catches up with the time it slept through, as if it had
  // taken in the quiet engine output all along.
  if (const std::uint64_t skipped = silenceGate_.takeSkipped()) mixer_.catchUpAfterSleep(skipped);

  // Measured first: the input may share its buffer with an output.
  const std::size_t quietIn = SilenceGate::trailingQuietInput(in, m);
  const float* const inputs[1] = {in};
  float* const outputs[2] = {left, right};
  mixer_.process(inputs, outputs, m);

  std::size_t quietOut = SilenceGate::trailingQuiet(left, m);
  if (quietOut > 0) quietOut = SilenceGate::trailingQuiet(right + (m - quietOut), quietOut);
  silenceGate_.update(quietIn, quietOut, m);
}

}  // namespace tarnwick
