/*
 * Drives the built plugin binary the way an LV2 host would, so tests go through the exported
 * descriptor rather than the core classes. Each wrapper instantiates a descriptor, connects the
 * control ports once to floats inside its own `controls`, then reconnects the audio ports on each
 * run. A test sets `controls`, calls activate, then run or process; later changes to `controls`
 * are there for the plugin to read at the next run. Failures to load or instantiate are thrown as
 * exceptions.
 */
#include "tests/support/Lv2Plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "plugin/ParameterTable.h"

namespace tarnwick::test {

std::string pluginBinaryPath() { return std::string(TARNWICK_BUNDLE_DIR) + "/tarnwick.so"; }

namespace {
const LV2_Descriptor* descriptorAt(std::uint32_t index) {
  using Entry = const LV2_Descriptor* (*)(uint32_t);
  // The library is loaded once, on the first call, and stays open for the life of the process, so
  // descriptors remain valid. If the initializer throws, the static stays uninitialized and the
  // next call tries again.
  static const Entry entry = [] {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a run; RTLD_LOCAL
    // keeps the plugin's symbols from resolving those of libraries loaded later.
    void* library = dlopen(pluginBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto found = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    if (found == nullptr) throw std::runtime_error("lv2_descriptor not exported");
    return found;
  }();
  const LV2_Descriptor* descriptor = entry(index);
  if (descriptor == nullptr) throw std::runtime_error("no descriptor at that index");
  return descriptor;
}
}  // namespace

const LV2_Descriptor* loadDescriptor() { return descriptorAt(0); }
const LV2_Descriptor* loadStereoDescriptor() { return descriptorAt(1); }

// One input selects index 0, the mono descriptor; two select index 1, the stereo one.
const LV2_Descriptor* PluginKind::descriptor() const { return descriptorAt(inputs - 1); }

// Feeds the same buffer to every input port, so a stereo plugin gets identical left and right
// sides, whose mid (x + x) / 2 is x again.
void PluginKind::connectAudio(LV2_Handle handle, const float* in, float* left, float* right) const {
  const LV2_Descriptor* d = descriptor();
  for (std::uint32_t port = 0; port < inputs; ++port) {
    d->connect_port(handle, port, const_cast<float*>(in));
  }
  d->connect_port(handle, outputLeft(), left);
  d->connect_port(handle, outputRight(), right);
}

// The result points into this object, so writing through it changes the control itself. An unknown
// symbol gives null.
float* Controls::bySymbol(const char* symbol) {
  const std::pair<const char*, float*> members[] = {
      {"pitch1", &pitch},        {"delay1", &delayMs},   {"dry", &dryDb},
      {"wet1", &wetDb},          {"pan1", &panPercent},  {"economy", &economy},
      {"detail", &detail},       {"enabled", &enabled},  {"feedback1", &feedbackPercent},
      {"cascade1", &cascade},    {"sync", &sync},        {"division1", &division1},
      {"division2", &division2}, {"lowcut1", &lowCutHz}, {"highcut1", &highCutHz},
      {"formant1", &formant},    {"pitch2", &pitch2},    {"delay2", &delay2Ms},
      {"wet2", &wet2Db},         {"pan2", &pan2Percent},
  };
  for (const auto& [name, member] : members) {
    if (std::strcmp(name, symbol) == 0) return member;
  }
  return nullptr;
}

// Takes port numbers as the mono plugin counts them. Audio ports and ports past the table give
// null; the range check must precede the subtraction, which would otherwise index outside the
// table.
float* Controls::at(std::uint32_t port) {
  if (port < kPortFirstControl || port >= kPortFirstControl + kParameterCount) return nullptr;
  return bySymbol(kParameterTable[port - kPortFirstControl].symbol);
}

// Throws where bySymbol returns null, so a misspelt symbol stops the test.
float& Controls::of(const char* symbol) {
  if (float* value = bySymbol(symbol)) return *value;
  throw std::runtime_error(std::string("no control ") + symbol);
}

// The ports keep addresses inside `controls`, so the object must stay where it was built while the
// handle lives.
Lv2Plugin::Lv2Plugin(double sampleRate) : descriptor_(loadDescriptor()) {
  handle_ = descriptor_->instantiate(descriptor_, sampleRate, TARNWICK_BUNDLE_DIR, nullptr);
  if (handle_ == nullptr) throw std::runtime_error("instantiate returned null");
  for (std::uint32_t row = 0; row < kParameterCount; ++row) {
    descriptor_->connect_port(handle_, kPortFirstControl + row, controls.atRow(row));
  }
}

Lv2Plugin::~Lv2Plugin() { descriptor_->cleanup(handle_); }

void Lv2Plugin::activate() { descriptor_->activate(handle_); }

void Lv2Plugin::run(const float* in, float* left, float* right, std::uint32_t n) {
  descriptor_->connect_port(handle_, 0, const_cast<float*>(in));
  descriptor_->connect_port(handle_, 1, left);
  descriptor_->connect_port(handle_, 2, right);
  descriptor_->run(handle_, n);
}

// The outputs are cleared before the input is read, so they must be different vectors from it.
// blockSize must be above zero for the loop to advance; the last block may be short: 600 samples
// at 256 run as 256, 256 and 88.
void Lv2Plugin::process(const std::vector<float>& in, std::vector<float>& left,
                        std::vector<float>& right, std::uint32_t blockSize) {
  left.assign(in.size(), 0.0f);
  right.assign(in.size(), 0.0f);
  for (std::size_t start = 0; start < in.size(); start += blockSize) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, in.size() - start));
    run(in.data() + start, left.data() + start, right.data() + start, n);
  }
}

Lv2Instance::Lv2Instance(const PluginKind& kind, double sampleRate)
    : kind_(kind), descriptor_(kind.descriptor()) {
  handle_ = descriptor_->instantiate(descriptor_, sampleRate, TARNWICK_BUNDLE_DIR, nullptr);
  if (handle_ == nullptr) throw std::runtime_error("instantiate returned null");
  for (std::uint32_t row = 0; row < kParameterCount; ++row) {
    descriptor_->connect_port(handle_, kind.firstControl() + row, controls.atRow(row));
  }
}

Lv2Instance::~Lv2Instance() { descriptor_->cleanup(handle_); }

void Lv2Instance::activate() { descriptor_->activate(handle_); }

void Lv2Instance::run(const float* in, float* left, float* right, std::uint32_t n) {
  kind_.connectAudio(handle_, in, left, right);
  descriptor_->run(handle_, n);
}

Lv2StereoPlugin::Lv2StereoPlugin(double sampleRate) : descriptor_(loadStereoDescriptor()) {
  handle_ = descriptor_->instantiate(descriptor_, sampleRate, TARNWICK_BUNDLE_DIR, nullptr);
  if (handle_ == nullptr) throw std::runtime_error("instantiate returned null");
  for (std::uint32_t row = 0; row < kParameterCount; ++row) {
    // Ports 0 to 3 are the two inputs and two outputs, so table row 0 is port 4.
    descriptor_->connect_port(handle_, 4 + row, controls.atRow(row));
  }
}

Lv2StereoPlugin::~Lv2StereoPlugin() { descriptor_->cleanup(handle_); }

void Lv2StereoPlugin::activate() { descriptor_->activate(handle_); }

// Pointers are handed over unchanged, so a caller can make an input share a buffer with either
// output.
void Lv2StereoPlugin::run(const float* inLeft, const float* inRight, float* left, float* right,
                          std::uint32_t n) {
  descriptor_->connect_port(handle_, 0, const_cast<float*>(inLeft));
  descriptor_->connect_port(handle_, 1, const_cast<float*>(inRight));
  descriptor_->connect_port(handle_, 2, left);
  descriptor_->connect_port(handle_, 3, right);
  descriptor_->run(handle_, n);
}

// The left input sets the length; the right must be at least as long, as it is read at the same
// offsets.
void Lv2StereoPlugin::process(const std::vector<float>& inLeft, const std::vector<float>& inRight,
                              std::vector<float>& left, std::vector<float>& right,
                              std::uint32_t blockSize) {
  left.assign(inLeft.size(), 0.0f);
  right.assign(inLeft.size(), 0.0f);
  for (std::size_t start = 0; start < inLeft.size(); start += blockSize) {
    const auto n =
        static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, inLeft.size() - start));
    run(inLeft.data() + start, inRight.data() + start, left.data() + start, right.data() + start,
        n);
  }
}

}  // namespace tarnwick::test
