#pragma once
// A minimal LV2 host for tests: loads the built bundle's shared object with
// dlopen, finds lv2_descriptor, and drives one instance through the
// descriptor exactly as a host would.

#include <lv2/core/lv2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

// The descriptor of the built plugin (the library stays loaded).
const LV2_Descriptor* loadDescriptor();
// The descriptor of Tarnwick Stereo, index 1 of the same library.
const LV2_Descriptor* loadStereoDescriptor();
// Path of the built shared object inside the bundle.
std::string pluginBinaryPath();

// The library's two plugins, for tests that run the same host session on
// both: the audio inputs at ports 0 ... inputs - 1, the outputs after them,
// then the controls.
struct PluginKind {
  const char* name;
  std::uint32_t inputs;
  const LV2_Descriptor* descriptor() const;
  std::uint32_t outputLeft() const { return inputs; }
  std::uint32_t outputRight() const { return inputs + 1; }
  std::uint32_t firstControl() const { return inputs + 2; }
  // Every input to `in`, and the two outputs.
  void connectAudio(LV2_Handle handle, const float* in, float* left, float* right) const;
};
inline constexpr PluginKind kMonoPlugin{"Tarnwick", 1};
inline constexpr PluginKind kStereoPlugin{"TarnwickStereo", 2};
inline constexpr PluginKind kBothPlugins[] = {kMonoPlugin, kStereoPlugin};

// Control values, defaults of the description; at() finds them by the
// symbol of the parameter table's row at that port.
struct Controls {
  float pitch = -12.0f;
  float delayMs = 0.0f;
  float dryDb = -60.0f;
  float wetDb = 0.0f;
  float panPercent = 0.0f;
  float economy = 0.0f;
  float detail = 0.0f;
  float enabled = 1.0f;
  float feedbackPercent = 0.0f;
  float cascade = 1.0f;
  float lowCutHz = 20.0f;
  float highCutHz = 20000.0f;
  float formant = 0.0f;
  float pitch2 = 7.0f;
  float delay2Ms = 0.0f;
  float wet2Db = -60.0f;
  float pan2Percent = 0.0f;
  float sync = 0.0f;
  float division1 = 1.0f;
  float division2 = 1.0f;
  // The mono plugin's control at `port`, or null for any other port.
  float* at(std::uint32_t port);
  // The control of a symbol, or null.
  float* bySymbol(const char* symbol);
  // The control of a parameter-table row, whichever plugin's port it is.
  float* atRow(std::size_t row) { return at(static_cast<std::uint32_t>(3 + row)); }
  // The control with this symbol (which must be in the table).
  float& of(const char* symbol);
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

// Either plugin, with every input fed the same signal.
class Lv2Instance {
 public:
  Lv2Instance(const PluginKind& kind, double sampleRate);
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  LV2_Handle handle() const { return handle_; }
  const LV2_Descriptor* descriptor() const { return descriptor_; }
  const PluginKind& kind() const { return kind_; }
  Controls controls;

  void activate();
  void run(const float* in, float* left, float* right, std::uint32_t n);

 private:
  PluginKind kind_;
  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_;
};

// Tarnwick Stereo, driven the same way: ports 0 and 1 the input pair, 2 and
// 3 the outputs, the controls from port 4 on.
class Lv2StereoPlugin {
 public:
  explicit Lv2StereoPlugin(double sampleRate);
  ~Lv2StereoPlugin();
  Lv2StereoPlugin(const Lv2StereoPlugin&) = delete;
  Lv2StereoPlugin& operator=(const Lv2StereoPlugin&) = delete;

  LV2_Handle handle() const { return handle_; }
  const LV2_Descriptor* descriptor() const { return descriptor_; }
  Controls controls;

  void activate();
  void run(const float* inLeft, const float* inRight, float* left, float* right, std::uint32_t n);
  // Processes a whole pair in blocks of blockSize; returns left and right.
  void process(const std::vector<float>& inLeft, const std::vector<float>& inRight,
               std::vector<float>& left, std::vector<float>& right, std::uint32_t blockSize = 256);

 private:
  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_;
};

}  // namespace tarnwick::test
