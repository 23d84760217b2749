#pragma once
// The mono plugin's audio ports: one input and a stereo pair of outputs, the
// control ports after them. What the instance does with the audio that
// depends on the ports is here: which buffers make a complete connection,
// the quiet scans of the input, the pass-through while asleep, and the
// mixer's view of the input. All of it audio class.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "output_stage/Mixer.h"
#include "output_stage/SanitizeInput.h"
#include "plugin/ParameterTable.h"
#include "plugin/SilenceGate.h"

namespace tarnwick {

class MonoAudioPorts {
 public:
  static constexpr const ParameterTable& kTable = kParameterTable;
  static constexpr std::uint32_t kControlInPort = kPortControlIn;

  // False when `port` is not an audio port.
  bool connect(std::uint32_t port, void* location) {
    switch (port) {
      case kPortInput:
        in_ = static_cast<const float*>(location);
        return true;
      case kPortOutputLeft:
        left_ = static_cast<float*>(location);
        return true;
      case kPortOutputRight:
        right_ = static_cast<float*>(location);
        return true;
      default:
        return false;
    }
  }
  bool connected() const { return in_ != nullptr && left_ != nullptr && right_ != nullptr; }

  // Asleep: the leading quiet input passes through on the left, the right is
  // silent; returns how many samples that was. In place too, since a
  // non-finite input sample leaves as 0.
  std::size_t passQuietThrough(std::size_t n) {
    const std::size_t k = SilenceGate::leadingQuietInput(in_, n);
    for (std::size_t i = 0; i < k; ++i) left_[i] = sanitizeInput(in_[i]);
    std::fill(right_, right_ + k, 0.0f);
    return k;
  }

  // The same ports from sample `offset` of the block on.
  MonoAudioPorts from(std::size_t offset) const {
    MonoAudioPorts ports = *this;
    ports.in_ += offset;
    ports.left_ += offset;
    ports.right_ += offset;
    return ports;
  }
  // The same outputs, the input read from `left` instead (a kept copy).
  MonoAudioPorts reading(const float* left, const float*) const {
    MonoAudioPorts ports = *this;
    ports.in_ = left;
    return ports;
  }

  // The bypass signal, the input unprocessed on both outputs, over n samples.
  void passThrough(std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) {
      const float x = sanitizeInput(in_[i]);  // read before this sample's outputs are written
      left_[i] = x;
      right_[i] = x;
    }
  }
  // The same n samples into the given sides instead of the outputs.
  void keepBypassSignal(std::size_t n, float* left, float* right) const {
    for (std::size_t i = 0; i < n; ++i) left[i] = right[i] = sanitizeInput(in_[i]);
  }

  // The quiet run at the end of input samples start ... start + m - 1.
  std::size_t trailingQuietInput(std::size_t start, std::size_t m) const {
    return SilenceGate::trailingQuietInput(in_ + start, m);
  }

  void process(Mixer& mixer, std::size_t start, std::size_t m) {
    const float* const inputs[1] = {in_ + start};
    float* const outputs[2] = {left_ + start, right_ + start};
    mixer.process(inputs, outputs, m);
  }

  float* outputLeft() const { return left_; }
  float* outputRight() const { return right_; }

 private:
  const float* in_ = nullptr;
  float* left_ = nullptr;
  float* right_ = nullptr;
};

}  // namespace tarnwick
