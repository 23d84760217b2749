// The per-sample mixer: dry path, crossfaded engine output through the delay
// line, wet gain and constant-power pan, and the engine hop every 128 samples.

#include <cmath>

#include "plugin/PitchDelayPlugin.h"

namespace tarnwick {

namespace {
constexpr float kQuarterPi = 0.7853982f;
}

void PitchDelayPlugin::switchEngineIfPending() {
  // Only once the old engine's output has faded out completely.
  if (requestedSlot == activeSlot || crossfadeGain != 0.0f) return;
  engines[requestedSlot]->takeOver(*engines[activeSlot]);
  activeSlot = requestedSlot;
  // No snap: the delay glides by the difference of the two latencies.
  delayLine.setTarget(delayLine.computeDelayTarget(activeSlot));
  // Keep the new engine silent until its output is steady: its frame fills
  // in one latency, but below unison its frames reach the read-back later,
  // building up over latency / ratio output samples (twice the latency an
  // octave down). Fading in earlier plays the onset of the handed-over
  // block as a click.
  const std::uint64_t latency = kEngineLatencyBlocks[activeSlot] * kBlockSize;
  const float lowestPitch = std::fmin(pitch.current(), pitch.target());
  crossfadeHold = lowestPitch < 0.0f
                      ? static_cast<std::uint64_t>(std::ceil(static_cast<double>(latency) *
                                                             std::exp2(-lowestPitch / 12.0)))
                      : latency;
}

// audio class: no allocation, locks or system calls.
void PitchDelayPlugin::process(const float* const* inputs, float* const* outputs, std::size_t n) {
  const float* in = inputs[0];
  float* left = outputs[0];
  float* right = outputs[1];

  for (std::size_t i = 0; i < n; ++i) {
    SpectralShifter& engine = *engines[activeSlot];
    const float x = in[i];  // read before this sample's outputs are written

    if (requestedSlot != activeSlot) {
      const float lowered = crossfadeGain - crossfadeStep;
      crossfadeGain = lowered > 0.0f ? lowered : 0.0f;
    } else if (crossfadeHold > 0) {
      --crossfadeHold;
    } else {
      const float raised = crossfadeGain + crossfadeStep;
      crossfadeGain = raised < 1.0f ? raised : 1.0f;
    }

    const float g = dryGain.next();
    const float dry = (x * kDryMonoToStereo) * g;

    const float w = crossfadeGain * engine.outputSample();
    const float wet = wetGain.next();
    const float y = delayLine.process(w);
    const float p = pan.next();
    const float s = wet * y;

    if (p != lastPan) {
      lastPan = p;
      const float clamped = p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p);
      const float theta = (clamped + 1.0f) * kQuarterPi;
      ::sincosf(theta, &panGainRight, &panGainLeft);
    }

    left[i] = dry + s * panGainLeft;
    right[i] = dry + s * panGainRight;

    if (engine.pushSample(x)) {
      switchEngineIfPending();
      const float hopPitch = pitch.next();  // the only place the pitch smoother steps
      engines[activeSlot]->processHop(hopPitch);
    }
  }
}

}  // namespace tarnwick
