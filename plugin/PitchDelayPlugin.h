#pragma once
// One plugin instance: the shell around the mixer. It holds the ports, reads
// the controls through the parameter table, runs the silence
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
#include "plugin/ParameterTable.h"
#include "plugin/SilenceGate.h"

namespace tarnwick {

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

  // One parameter's value, in its user unit and already clamped to its
  // row's range, to the mixer's target in its internal unit: the one place
  // where the units change.
  void setParameter(ParameterId id, float value);

  // Read-only views for tests of what the host cannot see.
  const Mixer& mixer() const { return mixer_; }
  const SilenceGate& silenceGate() const { return silenceGate_; }

 private:
  // Reads the control ports, clamps, and applies each changed row.
  void pollControls();
  // The engine the economy and detail switches ask for, to the mixer.
  void requestEngine();
  // The mixer's reset (active slot from the request, that engine reset,
  // smoothers snapped, delay line and crossfade cleared) and the gate's.
  void resetState();

  Mixer mixer_;
  float sampleRate_ = 48000.0f;
  const float* audioIn_ = nullptr;
  float* audioOutLeft_ = nullptr;
  float* audioOutRight_ = nullptr;
  ControlPoll controls_;
  bool economy_ = false;
  bool detail_ = false;
  // Trips round the feedback loop a repeat takes to fade, at the feedback set.
  std::uint32_t repeatLoops_ = 0;
  SilenceGate silenceGate_;
};

}  // namespace tarnwick
