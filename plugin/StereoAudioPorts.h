#pragma once
// Tarnwick Stereo's audio ports: a stereo input pair and a stereo output
// pair, the same controls as the mono plugin after them. Each side of the
// input keeps to its own output, on the dry path and whenever the input
// passes through unprocessed; the engine shifts the mid signal. The gate
// hears both inputs: it sleeps only when both are quiet. All of it audio
// class; either input may share its buffer with either output.

#include <cstddef>
#include <cstdint>

#include "output_stage/Mixer.h"
#include "output_stage/SanitizeInput.h"
#include "plugin/ParameterTable.h"
#include "plugin/SilenceGate.h"

namespace tarnwick {

enum StereoPortIndex : std::uint32_t {
  kStereoPortInputLeft = 0,
  kStereoPortInputRight = 1,
  kStereoPortOutputLeft = 2,
  kStereoPortOutputRight = 3,
  kStereoPortFirstControl = 4,
  kStereoPortControlIn = kStereoPortFirstControl + kParameterCount,
  kStereoPortCount = kStereoPortControlIn + 1,
};

// The mono plugin's controls, one port later.
inline constexpr ParameterTable kStereoParameterTable = placeControls(kStereoPortFirstControl);

class StereoAudioPorts {
 public:
  static constexpr const ParameterTable& kTable = kStereoParameterTable;
  static constexpr std::uint32_t kControlInPort = kStereoPortControlIn;

  // False when `port` is not an audio port.
  bool connect(std::uint32_t port, void* location) {
    switch (port) {
      case kStereoPortInputLeft:
        inLeft_ = static_cast<const float*>(location);
        return true;
      case kStereoPortInputRight:
        inRight_ = static_cast<const float*>(location);
        return true;
      case kStereoPortOutputLeft:
        left_ = static_cast<float*>(location);
        return true;
      case kStereoPortOutputRight:
        right_ = static_cast<float*>(location);
        return true;
      default:
        return false;
    }
  }
  bool connected() const {
    return inLeft_ != nullptr && inRight_ != nullptr && left_ != nullptr && right_ != nullptr;
  }

  // Asleep: the leading samples quiet on both inputs pass through, each side
  // to its own output; returns how many samples that was.
  std::size_t passQuietThrough(std::size_t n) {
    const std::size_t k =
        SilenceGate::leadingQuietInput(inRight_, SilenceGate::leadingQuietInput(inLeft_, n));
    passThrough(0, k);
    return k;
  }

  // Each side to its own output, unprocessed, over samples start ... start +
  // count - 1: the signal a host's own bypass gives. Both sides of a sample
  // are read before either is written, as the host may have crossed the
  // buffers (the left input is the right output).
  void passThrough(std::size_t start, std::size_t count) const {
    for (std::size_t i = start; i < start + count; ++i) {
      const float l = sanitizeInput(inLeft_[i]);
      const float r = sanitizeInput(inRight_[i]);
      left_[i] = l;
      right_[i] = r;
    }
  }

  // The same ports from sample `offset` of the block on.
  StereoAudioPorts from(std::size_t offset) const {
    StereoAudioPorts ports = *this;
    ports.inLeft_ += offset;
    ports.inRight_ += offset;
    ports.left_ += offset;
    ports.right_ += offset;
    return ports;
  }
  // The same outputs, the inputs read from kept copies instead.
  StereoAudioPorts reading(const float* left, const float* right) const {
    StereoAudioPorts ports = *this;
    ports.inLeft_ = left;
    ports.inRight_ = right;
    return ports;
  }

  // The bypass signal over n samples: each side to its own output.
  void passThrough(std::size_t n) const { passThrough(0, n); }
  // The same n samples into the given sides instead of the outputs.
  void keepBypassSignal(std::size_t n, float* left, float* right) const {
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = sanitizeInput(inLeft_[i]);
      right[i] = sanitizeInput(inRight_[i]);
    }
  }

  // The run of samples quiet on both inputs at the end of samples start ...
  // start + m - 1.
  std::size_t trailingQuietInput(std::size_t start, std::size_t m) const {
    const std::size_t q = SilenceGate::trailingQuietInput(inLeft_ + start, m);
    return q == 0 ? 0 : SilenceGate::trailingQuietInput(inRight_ + start + (m - q), q);
  }

  void process(Mixer& mixer, std::size_t start, std::size_t m) {
    const float* const inputs[2] = {inLeft_ + start, inRight_ + start};
    float* const outputs[2] = {left_ + start, right_ + start};
    mixer.processStereo(inputs, outputs, m);
  }

  float* outputLeft() const { return left_; }
  float* outputRight() const { return right_; }

 private:
  const float* inLeft_ = nullptr;
  const float* inRight_ = nullptr;
  float* left_ = nullptr;
  float* right_ = nullptr;
};

}  // namespace tarnwick
