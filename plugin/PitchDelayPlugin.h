#pragma once
// One plugin instance: the shell around the mixer. It holds the ports, reads
// the controls through the parameter table, runs the silence gate and the
// bypass, keeps the floating-point mode for the audio thread, and wires the
// host's buffers to the mixer. The instance holds all mutable state of the
// effect as value members. Its audio ports (AudioPorts: MonoAudioPorts for
// Tarnwick, StereoAudioPorts for Tarnwick Stereo) decide what the input is
// to the mixer and the gate; everything else is the same in both plugins.
//
// Real-time contract. Everything is allocated by create() (the host's
// instantiate, instantiation class). activate() is instantiation class but
// allocates nothing either; run() and connectPort() are audio class: no
// allocation, no locks, no system calls. The host's port buffers are only
// referenced and may alias each other (each input sample is read before
// that sample's outputs are written).

#include <lv2/core/lv2.h>

#include <cstdint>

#include "engine/MallocAllocated.h"
#include "output_stage/Mixer.h"
#include "plugin/Bypass.h"
#include "plugin/ControlPoll.h"
#include "plugin/MonoAudioPorts.h"
#include "plugin/ParameterSpec.h"
#include "plugin/ParameterTable.h"
#include "plugin/SilenceGate.h"
#include "plugin/StereoAudioPorts.h"
#include "plugin/TempoFollower.h"
#include "plugin/TempoSync.h"

namespace tarnwick {

// Made by create() on the C library's heap; the host's cleanup (or a test's
// delete) destroys it: the delay buffer, then the engines from the highest
// slot down, then the instance's memory.
template <class AudioPorts>
class PitchDelayInstance : public MallocAllocated {
 public:
  PitchDelayInstance(const PitchDelayInstance&) = delete;
  PitchDelayInstance& operator=(const PitchDelayInstance&) = delete;

  // instantiation class: allocates. Null when the instance cannot be built
  // (allocation failure, with everything built so far released, or a sample
  // rate that is not a positive normal float, or too large for a one-second
  // delay line).
  // The host's features (null-terminated, or null) may offer urid:map, with
  // which the atom input brings the host's tempo.
  static PitchDelayInstance* create(double sampleRateHz,
                                    const LV2_Feature* const* features = nullptr) noexcept;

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

  // For tests that compare a session with the same session never asleep.
  void keepAwake() { silenceGate_.keepAwake(); }

  // Read-only views for tests of what the host cannot see.
  const Mixer& mixer() const { return mixer_; }
  const SilenceGate& silenceGate() const { return silenceGate_; }
  const Bypass& bypass() const { return bypass_; }
  const TempoSync& tempoSync() const { return tempoSync_; }

 private:
  // Nothing allocated yet: create() builds the rest.
  PitchDelayInstance() = default;

  // Reads the control ports, clamps, and applies each changed row.
  void pollControls();
  // The engine the economy and detail switches ask for, to the mixer.
  void requestEngine();
  // The mixer's reset (active slot from the request, that engine reset,
  // smoothers snapped, delay line and crossfade cleared) and the gate's.
  void resetState();
  // Every voice's delay target from its source: the Delay setting, or its
  // note value at the host's tempo with Sync on.
  void applyDelays();
  // One voice's (0 or 1).
  void applyDelay(std::size_t voice);
  // Samples from `offset` of the block on, n of them (n may be 0): the tail
  // of the silence gate, then the bypass or the effect.
  void runSpan(std::size_t offset, std::size_t n);
  // A block with the bypass fading or in force.
  void runBypass(AudioPorts ports, std::size_t n);
  // n > 0 samples of the effect: the silence gate and the mixer.
  void runEffect(AudioPorts ports, std::size_t n);
  // The quiet run among the last m writes of the delay lines that can still
  // sound, and of one line.
  std::size_t trailingQuietWrites(std::size_t m) const;
  static std::size_t trailingQuietWrites(const DelayLine& line, std::size_t m);

  Mixer mixer_;
  float sampleRate_ = 48000.0f;
  AudioPorts audio_;
  ControlPoll controls_;
  TempoFollower tempo_;
  TempoSync tempoSync_;
  // Each voice's Delay setting in whole samples, and its note value in beats.
  float delaySetting1_ = 0.0f;
  float delaySetting2_ = 0.0f;
  float division1_ = 1.0f;
  float division2_ = 1.0f;
  bool economy_ = false;
  bool detail_ = false;
  // Trips round the feedback loop a repeat takes to fade, at the feedback set.
  std::uint32_t repeatLoops_ = 0;
  SilenceGate silenceGate_;
  Bypass bypass_;
};

// Tarnwick: one input.
using PitchDelayPlugin = PitchDelayInstance<MonoAudioPorts>;
// Tarnwick Stereo: a stereo input pair.
using StereoPitchDelayPlugin = PitchDelayInstance<StereoAudioPorts>;

extern template class PitchDelayInstance<MonoAudioPorts>;
extern template class PitchDelayInstance<StereoAudioPorts>;

}  // namespace tarnwick
