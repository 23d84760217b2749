#pragma once
// A minimal LV2 host for tests: loads the built bundle's shared object with
// dlopen, finds lv2_descriptor, and drives one instance through the
// descriptor exactly as a host would.

#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

// The descriptor of the built plugin (the library stays loaded).
const LV2_Descriptor* loadDescriptor();
// Path of the built shared object inside the bundle.
std::string pluginBinaryPath();

// Control values in port order 3 ... 11, defaults of the description.
struct Controls {
  float pitch = -12.0f;
  float delayMs = 0.0f;
  float dryDb = -60.0f;
  float wetDb = 0.0f;
  float panPercent = 0.0f;
  float economy = 0.0f;
  float detail = 0.0f;
  float feedbackPercent = 0.0f;
  float cascade = 1.0f;
  float* at(std::uint32_t port);
};

class Lv2Plugin {
 public:
  explicit Lv2Plugin(double sampleRate);
  ~Lv2Plugin();
  Lv2Plugin(const Lv2Plugin&) = delete;
  Lv2Plugin& operator=(const Lv2Plugin&) = delete;

  LV2_Handle handle() const { return handle_; }
  const LV2_Descriptor* descriptor() const { return descriptor_; }
  Controls controls;

  // Connects the control ports to `controls` and activates.
  void activate();
  // Connects the audio ports to the given buffers and runs n samples.
  void run(const float* in, float* left, float* right, std::uint32_t n);
  // Processes a whole signal in blocks of blockSize; returns left and right.
  void process(const std::vector<float>& in, std::vector<float>& left, std::vector<float>& right,
               std::uint32_t blockSize = 256);

 private:
  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_;
};

}  // namespace tarnwick::test
