#include "tests/support/Lv2Plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

namespace tarnwick::test {

std::string pluginBinaryPath() { return std::string(TARNWICK_BUNDLE_DIR) + "/tarnwick.so"; }

const LV2_Descriptor* loadDescriptor() {
  static const LV2_Descriptor* descriptor = [] {
    void* library = dlopen(pluginBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    if (entry == nullptr) throw std::runtime_error("lv2_descriptor not exported");
    return entry(0);
  }();
  return descriptor;
}

float* Controls::at(std::uint32_t port) {
  switch (port) {
    case 3:
      return &pitch;
    case 4:
      return &delayMs;
    case 5:
      return &dryDb;
    case 6:
      return &wetDb;
    case 7:
      return &panPercent;
    case 8:
      return &economy;
    case 9:
      return &detail;
    case 10:
      return &feedbackPercent;
    case 11:
      return &cascade;
    default:
      return nullptr;
  }
}

Lv2Plugin::Lv2Plugin(double sampleRate) : descriptor_(loadDescriptor()) {
  handle_ = descriptor_->instantiate(descriptor_, sampleRate, TARNWICK_BUNDLE_DIR, nullptr);
  if (handle_ == nullptr) throw std::runtime_error("instantiate returned null");
  for (std::uint32_t port = 3; port <= 11; ++port) {
    descriptor_->connect_port(handle_, port, controls.at(port));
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

void Lv2Plugin::process(const std::vector<float>& in, std::vector<float>& left,
                        std::vector<float>& right, std::uint32_t blockSize) {
  left.assign(in.size(), 0.0f);
  right.assign(in.size(), 0.0f);
  for (std::size_t start = 0; start < in.size(); start += blockSize) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, in.size() - start));
    run(in.data() + start, left.data() + start, right.data() + start, n);
  }
}

}  // namespace tarnwick::test
