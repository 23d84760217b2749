#pragma once
// What a hostile session may know of the silence gate beyond the LV2
// interface: whether the instance sleeps, and a way to keep an instance
// awake throughout, so that a session can be held against its sleepless
// twin. The handle is the plugin's instance, of the class for its number of
// audio inputs.

#include <lv2/core/lv2.h>

#include <cstdint>

#include "plugin/PitchDelayPlugin.h"

namespace tarnwick::test {

struct GateAccess {
  bool (*sleeping)(LV2_Handle);
  void (*keepAwake)(LV2_Handle);
};

template <class Plugin>
inline constexpr GateAccess kGateAccessOf{
    [](LV2_Handle h) { return static_cast<Plugin*>(h)->silenceGate().sleeping(); },
    [](LV2_Handle h) { static_cast<Plugin*>(h)->keepAwake(); }};

// For Tarnwick (1 input) or Tarnwick Stereo (2).
inline const GateAccess* gateAccessFor(std::uint32_t inputs) {
  return inputs == 2 ? &kGateAccessOf<StereoPitchDelayPlugin> : &kGateAccessOf<PitchDelayPlugin>;
}

}  // namespace tarnwick::test
