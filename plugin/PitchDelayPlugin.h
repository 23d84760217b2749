#pragma once
// One plugin instance: all mutable state of the effect.
//
// Real-time contract. Everything is allocated by create() (the host's
// instantiate, instantiation class). activate() is instantiation class but
// allocates nothing either; run(), process() and connectPort() are audio
// class: no allocation, no locks, no system calls. The host's port buffers
// are only referenced and may alias each other (each input sample is read
// before that sample's outputs are written).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/SpectralShifter.h"
#include "output_stage/DelayLine.h"
#include "output_stage/SmoothedValue.h"
#include "plugin/ParameterTable.h"
#include "plugin/SilenceGate.h"

namespace tarnwick {

// Ports of the plugin, as the bundle describes them.
enum PortIndex : std::uint32_t {
  kPortInput = 0,
  kPortOutputLeft = 1,
  kPortOutputRight = 2,
  kPortFirstControl = 3,
  kPortCount = 9,
};

// 1/sqrt(2): the mono input on each output.
inline constexpr float kDryMonoToStereo = 0.70710677f;

class PitchDelayPlugin {
 public:
  // Constructor state for 48000 Hz (engines, smoothers, delay line), reset.
  // Throws std::bad_alloc with everything built so far released.
  PitchDelayPlugin();
  PitchDelayPlugin(const PitchDelayPlugin&) = delete;
  PitchDelayPlugin& operator=(const PitchDelayPlugin&) = delete;

  // instantiation class: allocates. Null when the instance cannot be built
  // (allocation failure, or a sample rate that is negative or not a number).
  static PitchDelayPlugin* create(double sampleRateHz) noexcept;

  // audio class
  void connectPort(std::uint32_t port, void* location);
  // instantiation class, allocates nothing: applies every control, then resets.
  void activate();
  // audio class: one host block.
  void run(std::uint32_t sampleCount);

  // Setters of the parameter table: user units in, smoother targets out.
  void setPitch(float semitones);
  void setDelay(float milliseconds);
  void setDry(float decibels);
  void setWet(float decibels);
  void setPan(float percent);
  void setEconomy(float on);

  // Reads the control ports, clamps, and calls each changed row's setter.
  void pollControls();
  // Active slot from the request, full reset of that engine, smoothers
  // snapped, delay line, crossfade and gate cleared.
  void resetState();
  // The per-sample mixer over n > 0 samples, with a hop every 128.
  void process(const float* const* inputs, float* const* outputs, std::size_t n);

  std::array<std::unique_ptr<SpectralShifter>, kEngineSlotCount> engines;
  SmoothedValue wetGain;
  SmoothedValue pan;
  DelayLine delayLine;
  SmoothedValue pitch;
  float lastPan = 2.0f;  // outside -1 ... 1, so the first sample computes the gains
  float panGainLeft = 0.0f;
  float panGainRight = 0.0f;
  SmoothedValue dryGain;
  float sampleRate = 48000.0f;
  float crossfadeGain = 1.0f;
  float crossfadeStep = 0.0f;
  std::uint64_t crossfadeHold = 0;
  std::uint64_t requestedSlot = 0;
  std::uint64_t activeSlot = 0;
  const float* audioIn = nullptr;
  float* audioOutLeft = nullptr;
  float* audioOutRight = nullptr;
  std::array<const float*, kParameterCount> controls{};
  std::array<float, kParameterCount> lastControlValue{};
  std::array<bool, kParameterCount> controlSeen{};
  SilenceGate silenceGate;

 private:
  void configureForRate(float rate);
  void switchEngineIfPending();
};

}  // namespace tarnwick
