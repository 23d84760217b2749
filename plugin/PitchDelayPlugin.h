#pragma once
// One plugin instance: the shell around the mixer. It holds the ports, reads
// the controls through the parameter table and its setters, runs the silence
// gate, keeps the floating-point mode for the audio thread, and wires the
// host's buffers to the mixer. The instance holds all mutable state of the
// effect as value members.
//
// Real-time contract. Everything is allocated by create() (the host's
// instantiate, instantiation class). activate() is instantiation class but
// allocates nothing either; run() and connectPort() are audio class: no
// allocation, no locks, no system calls. The host's port buffers are only
// referenced and may alias each other (each input sample is read before
// that sample's outputs are written).

#include <cstdint>

#include "output_stage/Mixer.h"
#include "plugin/ControlPoll.h"
#include "plugin/ParameterSpec.h"
#include "plugin/SilenceGate.h"

namespace tarnwick {

// Ports of the plugin, as the bundle describes them; the control ports in
// the order of the parameter table.
enum PortIndex : std::uint32_t {
  kPortInput = 0,
  kPortOutputLeft = 1,
  kPortOutputRight = 2,
  kPortPitch = 3,
  kPortDelay = 4,
  kPortDry = 5,
  kPortWet = 6,
  kPortPan = 7,
  kPortEconomy = 8,
  kPortCount = 9,
  kPortFirstControl = kPortPitch,
};

class PitchDelayPlugin {
 public:
  // Constructor state for 48000 Hz (engines, smoothers, delay line), reset.
  // Throws std::bad_alloc with everything built so far released.
  PitchDelayPlugin();
  PitchDelayPlugin(const PitchDelayPlugin&) = delete;
  PitchDelayPlugin& operator=(const PitchDelayPlugin&) = delete;

  // instantiation class: allocates. Null when the instance cannot be built
  // (allocation failure, or a sample rate that is not a positive normal
  // float, or too large for a one-second delay line).
  static PitchDelayPlugin* create(double sampleRateHz) noexcept;

  // audio class
  void connectPort(std::uint32_t port, void* location);
  // instantiation class, allocates nothing: applies every control, then resets.
  void activate();
  // audio class: one host block.
  void run(std::uint32_t sampleCount);

  // Setters of the parameter table: user units in, mixer targets out.
  void setPitch(float semitones);
  void setDelay(float milliseconds);
  void setDry(float decibels);
  void setWet(float decibels);
  void setPan(float percent);
  void setEconomy(float on);

  // Read-only views for tests of what the host cannot see.
  const Mixer& mixer() const { return mixer_; }
  const SilenceGate& silenceGate() const { return silenceGate_; }

 private:
  // Reads the control ports, clamps, and calls each changed row's setter.
  void pollControls();
  // The mixer's reset (active slot from the request, that engine reset,
  // smoothers snapped, delay line and crossfade cleared) and the gate's.
  void resetState();

  Mixer mixer_;
  float sampleRate_ = 48000.0f;
  const float* audioIn_ = nullptr;
  float* audioOutLeft_ = nullptr;
  float* audioOutRight_ = nullptr;
  ControlPoll controls_;
  SilenceGate silenceGate_;
};

}  // namespace tarnwick
