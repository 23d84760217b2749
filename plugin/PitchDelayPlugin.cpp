#include "plugin/PitchDelayPlugin.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tarnwick {

namespace {

// A full crossfade lasts 1/99.99999 s, about 10 ms.
float crossfadeStepFor(float rate) { return rate > 99.99999f ? 99.99999f / rate : 1.0f; }

}  // namespace

PitchDelayPlugin::PitchDelayPlugin() {
  // Engines for slots 0, 1, 2; if one throws, the unique_ptrs already built
  // release the earlier ones from the highest slot down.
  for (std::size_t slot = 0; slot < kEngineSlotCount; ++slot) {
    engines[slot] = std::make_unique<SpectralShifter>(kEngineLatencyBlocks[slot]);
  }
  configureForRate(48000.0f);
  wetGain.setTarget(1.0f);
  pan.setTarget(0.0f);
  delayLine.setTarget(0.0f);
  pitch.setTarget(-12.0f);
  dryGain.setTarget(0.0f);
  delayLine.prepare(48000.0f);
  resetState();
}

void PitchDelayPlugin::configureForRate(float rate) {
  wetGain.configure(rate, 20.0f);
  pan.configure(rate, 20.0f);
  pitch.configure(rate / 128.0f, 5.0f);  // stepped once per hop
  dryGain.configure(rate, 20.0f);
  sampleRate = rate;
  crossfadeStep = crossfadeStepFor(rate);
}

// instantiation class: may allocate.
PitchDelayPlugin* PitchDelayPlugin::create(double sampleRateHz) noexcept {
  const float rate = static_cast<float>(sampleRateHz);
  // The delay line holds one second: a rate that is negative, not a number,
  // or too large to size a buffer cannot be served.
  if (!(rate >= 0.0f) || !(rate < 1.0e18f)) return nullptr;
  try {
    std::unique_ptr<PitchDelayPlugin> plugin(new (std::nothrow) PitchDelayPlugin());
    if (!plugin) return nullptr;
    plugin->audioIn = nullptr;
    plugin->audioOutLeft = nullptr;
    plugin->audioOutRight = nullptr;
    plugin->controls.fill(nullptr);
    plugin->lastControlValue.fill(0.0f);
    plugin->controlSeen.fill(false);
    plugin->silenceGate.clear();
    plugin->configureForRate(rate);
    plugin->delayLine.prepare(rate);
    plugin->resetState();
    plugin->silenceGate.sampleRate = rate;
    plugin->silenceGate.setTail(plugin->silenceGate.tailSeconds);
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
      audioIn = static_cast<const float*>(location);
      break;
    case kPortOutputLeft:
      audioOutLeft = static_cast<float*>(location);
      break;
    case kPortOutputRight:
      audioOutRight = static_cast<float*>(location);
      break;
    default:
      if (port >= kPortFirstControl && port < kPortCount) {
        controls[port - kPortFirstControl] = static_cast<const float*>(location);
      }
      break;
  }
}

// instantiation class, but allocates nothing.
void PitchDelayPlugin::activate() {
  controlSeen.fill(false);
  pollControls();
  resetState();
}

void PitchDelayPlugin::resetState() {
  activeSlot = requestedSlot;
  delayLine.setTarget(delayLine.computeDelayTarget(activeSlot));
  engines[activeSlot]->reset();
  wetGain.snapToTarget();
  pan.snapToTarget();
  pitch.snapToTarget();
  dryGain.snapToTarget();
  delayLine.reset();
  crossfadeGain = 1.0f;
  crossfadeHold = 0;
  silenceGate.reset();
}

}  // namespace tarnwick
