// The library's one exported symbol and the descriptor behind it.

#include <lv2/core/lv2.h>

#include "plugin/FlushToZero.h"
#include "plugin/PitchDelayPlugin.h"
#include "plugin/PluginUri.h"

namespace tarnwick {
namespace {

// Flush-to-zero on the thread that loads the library.
const bool kLoadFlushToZero = [] {
  writeFpControl(kLoadFpControl);
  return true;
}();

PitchDelayPlugin* self(LV2_Handle handle) { return static_cast<PitchDelayPlugin*>(handle); }

// instantiation class: may allocate. Only the sample rate is used.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
  return PitchDelayPlugin::create(sampleRate);
}

// audio class: no allocation, locks or system calls.
void connectPort(LV2_Handle handle, uint32_t port, void* location) {
  self(handle)->connectPort(port, location);
}

// instantiation class: allocates nothing.
void activate(LV2_Handle handle) { self(handle)->activate(); }

// audio class: no allocation, locks or system calls.
void run(LV2_Handle handle, uint32_t sampleCount) { self(handle)->run(sampleCount); }

// instantiation class: nothing to do.
void deactivate(LV2_Handle) {}

// instantiation class: frees everything.
void cleanup(LV2_Handle handle) { delete self(handle); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace
}  // namespace tarnwick

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  (void)tarnwick::kLoadFlushToZero;
  return index == 0 ? &tarnwick::kDescriptor : nullptr;
}
