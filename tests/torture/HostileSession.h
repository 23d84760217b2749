#pragma once
// A hostile LV2 host: one plugin instance driven through its descriptor with
// every calling pattern the interface allows, checking after every call what
// must hold whatever the host does.
//
// The plugin has one audio input (Tarnwick) or two (Tarnwick Stereo, whose
// right input gets a signal of its own segment by segment: the left's, its
// negated half, silence, or noise of its own). Each step reconnects ports or
// not (aligned or misaligned buffers, either input shared with either
// output, both crossed over, unconnected control ports, now and then an
// unconnected audio port), changes controls (in range, out of range, NaN,
// infinities, storms of all eight; at times the bypass switched on every
// call), now and then deactivates and activates,
// and runs a block of 0 ... 8192 samples whose size changes every call. The
// audio alternates silence, subnormals, full-scale noise, tones, and bad
// samples (NaN, infinities, 1e30, 1e38, single and in bursts), raw bit
// patterns, and long silences that put the gate to sleep followed by a
// delay change.
//
// Checked after every call:
// - bypassed, once its fade is over, both outputs the input bit for bit;
// - every output sample finite, written exactly where the block is, the
//   input buffers untouched unless they are outputs too, and nothing written
//   at all when an audio port is unconnected;
// - the output level back to normal (kNormalLevel) within the recovery
//   window after the last huge input sample: the frame, the latency and the
//   spread of its read-back at the lowest ratio, and the longest delay in
//   force since, counted in samples the plugin processed (not those it may
//   have passed through asleep); a loud output with no huge input behind it
//   fails at once;
// - with feedback above 0, the shifted voice never past its ceiling of
//   +7 dBFS (so within 1 dB of the larger of +6 dBFS and its peak without
//   feedback): each output no louder than the most the dry path and the
//   bypass can bring (from the gains the host set, gliding) plus the wet
//   gain times the ceiling;
// - given a GateAccess, nothing audible dropped by sleep: a twin instance
//   that is kept awake gets the same calls, controls and input, and where
//   the session's instance was asleep and passed quiet input through, the
//   twin's outputs must be quiet there too, whatever the wet level did,
//   but for a delay raised while asleep (the twin's read then sweeps back
//   over what the line held before the sleep) or the second voice switched
//   on while asleep (the twin starts it from the quiet input in its frame);
// - the caller's floating-point control state unchanged;
// - whatever the CallProbe checks around the call (the tests count
//   allocations and locks there).
//
// Every decision comes from a Choices source: a seeded generator for the
// torture test, the fuzz input for the fuzzer. Construction allocates all
// buffers; step() allocates nothing and makes no system call, so that it can
// run on a thread in seccomp's strict mode.

#include <lv2/core/lv2.h>

#include <cstddef>
#include <cstdint>

#include "plugin/ParameterTable.h"
#include "tests/torture/GateAccess.h"
#include "tests/torture/HostileTempo.h"

namespace tarnwick::test {

// Where a session's decisions come from.
class Choices {
 public:
  virtual ~Choices() = default;
  // A value in 0 ... n - 1 (n > 0).
  virtual std::uint32_t below(std::uint32_t n) = 0;
  // 64 bits to seed sample generators with, or to use as raw samples.
  virtual std::uint64_t bits() = 0;
  // The kind of the next input segment, 0 ... 99 (see HostileSession.cpp):
  // a separate call, so that a scripted source can steer the signal.
  virtual std::uint32_t segmentKind() { return below(100); }
  // True once the source has nothing more to say (the fuzz input ran out).
  virtual bool exhausted() const { return false; }
};

// xorshift64*, seeded through splitmix64: the same on every processor.
class SeededChoices : public Choices {
 public:
  explicit SeededChoices(std::uint64_t seed);
  std::uint32_t below(std::uint32_t n) override;
  std::uint64_t bits() override;

 private:
  std::uint64_t state_;
};

using SessionTempo = HostileTempo<Choices>;

// Checks of its own around each descriptor call the session makes.
class CallProbe {
 public:
  virtual ~CallProbe() = default;
  virtual void begin() {}
  // Null when all is well, else what went wrong (a static string).
  virtual const char* end() { return nullptr; }
};

struct SessionStats {
  std::uint64_t calls = 0;        // descriptor calls of every kind
  std::uint64_t runs = 0;         // run calls
  std::uint64_t samples = 0;      // samples run
  std::uint64_t badSamples = 0;   // NaN, infinite or out-of-range input samples
  std::uint64_t hugeSamples = 0;  // the finite ones among them: beyond kNominalLimit
  std::uint64_t activations = 0;
  std::uint64_t reconnections = 0;
  std::uint64_t noOpRuns = 0;         // runs with an audio port unconnected
  std::uint64_t positions = 0;        // time:Position objects sent, odd tempos among them
  std::uint64_t bypassedSamples = 0;  // run with the bypass in force
  // Samples from the last huge input sample to the last output sample above
  // kNormalLevel, the worst seen, with the delay in force then (samples).
  std::uint64_t worstRecovery = 0;
  std::uint64_t worstRecoveryDelay = 0;
  // The same less the longest delay in force since that sample: the part
  // the engine takes.
  std::uint64_t worstBeyondDelay = 0;
  double worstBeyondDelayRate = 0.0;
  // Samples held against the awake twin while asleep, and the worst
  // difference there.
  std::uint64_t asleepSamples = 0;
  float worstAsleepDifference = 0.0f;
  // Samples checked against the voice's ceiling (feedback above 0).
  std::uint64_t ceilingSamples = 0;
};

struct SessionFailure {
  const char* what = nullptr;  // null: nothing failed
  std::uint64_t call = 0;      // index of the failing call
  std::uint64_t sample = 0;    // index in the block, where it applies
  float value = 0.0f;          // the offending sample, where it applies
};

// Input within kNominalLimit (12 dB above full scale) keeps every output
// below kNormalLevel, whatever the controls; anything beyond is "huge".
inline constexpr float kNominalLimit = 4.0f;
inline constexpr float kNormalLevel = 100.0f;
inline constexpr std::uint32_t kMaxBlock = 8192;

// The controls the session drives: every row of the parameter table, after
// the plugin's audio ports.
inline constexpr int kHostileControlCount = static_cast<int>(kParameterCount);

class HostileSession {
 public:
  // Instantiates at `sampleRate` and activates; instance() is null when the
  // plugin refused the rate. `inputs` is the plugin's number of audio
  // inputs, at ports 0 ... inputs - 1; the outputs and controls follow.
  // checkFpState off where the processor model cannot hold a floating-point
  // mode (valgrind has no flush-to-zero): the caller's state is left alone.
  // `gate`, when given, brings the twin kept awake (made here, with its
  // buffers: step() still allocates nothing).
  HostileSession(const LV2_Descriptor* descriptor, double sampleRate, Choices& choices,
                 CallProbe* probe = nullptr, bool checkFpState = true, std::uint32_t inputs = 1,
                 const GateAccess* gate = nullptr);
  ~HostileSession();
  HostileSession(const HostileSession&) = delete;
  HostileSession& operator=(const HostileSession&) = delete;

  LV2_Handle instance() const { return handle_; }
  // One step (see above). False once something failed or the choices ran out.
  bool step();
  // Steps until `count` run calls were made or step() returns false.
  bool runFor(std::uint64_t count);

  const SessionStats& stats() const { return stats_; }
  const SessionFailure& failure() const { return failure_; }
  double sampleRate() const { return rate_; }

 private:
  struct Signal;
  bool fail(const char* what, std::uint64_t sample = 0, float value = 0.0f);
  bool callChecked(void (*call)(LV2_Handle), const char* what);
  bool connect(std::uint32_t port, void* location);
  bool connectAudio();
  std::uint32_t controlPort(std::uint32_t row) const { return inputs_ + 2 + row; }
  // The atom input for the tempo, after every control.
  std::uint32_t tempoPort() const { return controlPort(kHostileControlCount); }
  float rightSample(float left);
  // A sample loud on some input.
  bool loudInput(std::uint32_t i) const;
  void changeControls();
  bool reconnect();
  // Keep Formants from on to off or back, wherever its port is connected.
  void toggleFormants();
  bool activateCycle();
  void noteControlsInForce();
  void flutterBypass();
  bool runBlock();
  // The twin's run of the same block, before the session's own.
  void runTwin(std::uint32_t n);
  // The ceiling with feedback, and the sleep against the twin, over a block.
  bool checkCeiling(std::uint32_t i);
  bool checkAsleep(std::uint32_t n);
  // The gains the host set, as upper bounds of the smoothed ones.
  void noteGains(std::uint32_t processed);

  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_ = nullptr;
  double rate_;
  Choices& choices_;
  CallProbe* probe_;
  bool checkFpState_;
  SessionStats stats_;
  SessionFailure failure_;
  Signal* signal_ = nullptr;
  SessionTempo* tempo_ = nullptr;
  bool tempoConnected_ = true;

  std::uint32_t inputs_;  // audio inputs: 1 or 2
  // Host buffers: arenas with room for misaligned starts and a guard.
  float* arena_[4] = {};  // input, left output, right output, right input
  float* input_[2] = {};  // the (left) input, the right input
  float* left_ = nullptr;
  float* right_ = nullptr;
  float* source_[2] = {};  // the generated inputs, kept to check the input buffers
  // Per input: -1 a buffer of its own, 0 the left output's, 1 the right's.
  int alias_[2] = {-1, -1};
  int rightMode_ = 0;  // the right input's signal in this segment
  std::uint64_t rightNoise_ = 0x2545F4914F6CDD1Dull;
  float controlStore_[2][kHostileControlCount] = {};
  int controlWhere_[kHostileControlCount] = {};  // 0 or 1: which store; -1 unconnected

  // What the host knows of the plugin's state, for the recovery window.
  float voiceDelayMs_[2] = {};   // each voice's setting run or activate takes
  float delayMsInForce_ = 0.0f;  // the longer of the two (a second, synced)
  float delayMsGliding_ = 0.0f;  // where the delay glides from, modelled
  bool syncInForce_ = false;
  std::uint64_t clock_ = 0;  // samples the plugin surely processed
  bool hugeSeen_ = false;    // a huge input sample since the last activate
  std::uint64_t lastHuge_ = 0;
  float maxDelayMsSinceHuge_ = 0.0f;
  bool delayChangePending_ = false;
  std::uint64_t shortenIn_ = 0;  // samples of silence before the delay shortens; 0 none
  bool shortenDue_ = false;
  bool bypassInForce_ = false;     // the setting run or activate takes
  std::uint64_t bypassedFor_ = 0;  // samples run since it went on
  std::uint32_t flutter_ = 0;      // calls left that switch the bypass
  bool feedbackEveryCall_ = false;
  bool cutsEveryCall_ = false;
  bool secondVoiceEveryCall_ = false;

  // The feedback the next run takes (clamped), and upper bounds of the
  // smoothed dry and wet gains over the next block: each glides from where
  // it was to the gain set, and stands still while the gate sleeps.
  float feedbackInForce_ = 0.0f;
  float dryDbInForce_ = -60.0f, wetDbInForce_ = 0.0f, wet2DbInForce_ = -60.0f;
  float dryBound_ = 0.0f, wetBound_ = 1.0f, wet2Bound_ = 0.0f;

  // The awake twin: its own buffers, the same control stores.
  const GateAccess* gate_ = nullptr;
  LV2_Handle twin_ = nullptr;
  float* twinBuffers_ = nullptr;  // inputs (2), left, right: kMaxBlock each
  bool asleepBefore_ = false;     // the session's instance, before this run
  bool delayRaisedAsleep_ = false;
};

}  // namespace tarnwick::test
