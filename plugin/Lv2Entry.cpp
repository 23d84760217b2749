// The library's one exported symbol and the two plugins' descriptors behind
// it: Tarnwick (mono input) and Tarnwick Stereo.

#include <lv2/core/lv2.h>

#include <iterator>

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

template <class Instance>
Instance* self(LV2_Handle handle) {
  return static_cast<Instance*>(handle);
}

// instantiation class: may allocate. The sample rate and, when the host
// offers it, urid:map for the tempo on the atom input.
template <class Instance>
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
  return Instance::create(sampleRate, features);
}

// audio class: no allocation, locks or system calls.
template <class Instance>
void connectPort(LV2_Handle handle, uint32_t port, void* location) {
  self<Instance>(handle)->connectPort(port, location);
}

// instantiation class: allocates nothing.
template <class Instance>
void activate(LV2_Handle handle) {
  self<Instance>(handle)->activate();
}

// audio class: no allocation, locks or system calls.
template <class Instance>
void run(LV2_Handle handle, uint32_t sampleCount) {
  self<Instance>(handle)->run(sampleCount);
}

// instantiation class: nothing to do.
void deactivate(LV2_Handle) {}

// instantiation class: frees everything.
template <class Instance>
void cleanup(LV2_Handle handle) {
  delete self<Instance>(handle);
}

const void* extensionData(const char*) { return nullptr; }

template <class Instance>
constexpr LV2_Descriptor describe(const char* uri) {
  return {
      uri,        instantiate<Instance>, connectPort<Instance>, activate<Instance>, run<Instance>,
      deactivate, cleanup<Instance>,     extensionData};
}

// Index 0 the mono plugin, index 1 Tarnwick Stereo.
const LV2_Descriptor kDescriptors[] = {
    describe<PitchDelayPlugin>(kPluginUri),
    describe<StereoPitchDelayPlugin>(kStereoPluginUri),
};

}  // namespace
}  // namespace tarnwick

// LV2_SYMBOL_EXPORT carries the extern "C" itself.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  (void)tarnwick::kLoadFlushToZero;
  return index < std::size(tarnwick::kDescriptors) ? &tarnwick::kDescriptors[index] : nullptr;
}
