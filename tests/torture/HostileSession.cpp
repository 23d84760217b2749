#include "tests/torture/HostileSession.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "engine/EngineConstants.h"
#include "output_stage/VoiceCeiling.h"
#include "plugin/FlushToZero.h"

namespace tarnwick::test {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// A buffer starts kLead floats into its 64-byte aligned arena (aligned) or
// up to 15 floats later (misaligned), with a guard before and after it.
constexpr std::size_t kLead = 16;
constexpr std::size_t kGuard = 16;
constexpr std::size_t kArenaFloats = 2 * kLead + kMaxBlock + kGuard;

// The longest frame of the engines: the detail engine's.
constexpr std::uint64_t kLongestFrame = kDetailFrameBlocks * kBlockSize;

// How long a huge sample can sound through the engine: it stays in the
// frame for one frame length, and the frames holding it spread over the
// read-back by up to twice that at the lowest ratio, 1/2. A hop of slack for
// the block boundaries.
constexpr std::uint64_t kRecoverySlack = 3 * kLongestFrame + 128;

// A control's row in the parameter table, by its symbol. Every row is drawn
// at random, within and beyond its range, by the control changes and storms
// ("cascade1" among them); the rows below are also moved on purpose.
constexpr int rowOf(std::string_view symbol) {
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    if (kControls[row].symbol == symbol) return static_cast<int>(row);
  }
  return -1;
}
constexpr int kDelayRow = rowOf("delay1");
constexpr int kDryRow = rowOf("dry");
constexpr int kWetRow = rowOf("wet1");
constexpr int kDetailRow = rowOf("detail");
constexpr int kEnabledRow = rowOf("enabled");
constexpr int kFeedbackRow = rowOf("feedback1");
constexpr int kSyncRow = rowOf("sync");
constexpr int kDivisionRows[] = {rowOf("division1"), rowOf("division2")};
// The note values of the division selectors, in beats.
constexpr float kNoteValues[] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f,
                                 1.0f,  4.0f / 3.0f, 1.5f,   2.0f, 3.0f,        4.0f};
constexpr int kCutRows[] = {rowOf("lowcut1"), rowOf("highcut1")};
constexpr int kFormantRow = rowOf("formant1");
constexpr int kDelay2Row = rowOf("delay2");
constexpr int kWet2Row = rowOf("wet2");
static_assert(kDelayRow >= 0 && kDetailRow >= 0 && kEnabledRow >= 0 && kFeedbackRow >= 0 &&
              kDryRow >= 0 && kWetRow >= 0 && kSyncRow >= 0 && kDivisionRows[0] >= 0 &&
              kDivisionRows[1] >= 0 && rowOf("cascade1") >= 0 && kCutRows[0] >= 0 &&
              kCutRows[1] >= 0 && kFormantRow >= 0 && kDelay2Row >= 0 && kWet2Row >= 0 &&
              rowOf("pitch2") >= 0 && rowOf("pan2") >= 0);

// A level control's gain, as the plugin forms it: -60 dB and below is 0.
double gainOf(float decibels) {
  return decibels <= -60.0f ? 0.0 : std::exp(static_cast<double>(decibels * 0.115129255f));
}

// An upper bound of a 20 ms smoother gliding from `bound` to `target` over
// `processed` samples: a glide a little slower than the real one.
double glideBound(double bound, double target, double processed, double rate) {
  if (bound <= target) return target;
  return target + (bound - target) * std::exp(-processed / (0.021 * rate));
}

// Where the asleep instance passed quiet input through, its awake twin may
// differ by what the gate calls quiet, through gains of up to +12 dB and
// the engine's crest: 1e-3 (-60 dBFS), and more with a quiet input floor.
float asleepTolerance(float input) { return 1e-3f + 16.0f * std::fabs(input); }

// The bypass fades over 5 ms; a sample of slack for the rounding.
std::uint64_t bypassFadeBound(double rate) {
  return static_cast<std::uint64_t>(std::ceil(rate * 0.005)) + 1;
}

std::uint32_t guardBits() { return 0x7FC0DEADu; }  // a NaN the plugin never writes

bool isGuard(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b == guardBits();
}

float guardValue() {
  const std::uint32_t b = guardBits();
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

bool isHuge(float x) { return std::isfinite(x) && std::fabs(x) > kNominalLimit; }

// An input sample as the plugin takes it.
float taken(float x) { return std::isfinite(x) ? std::clamp(x, -1e12f, 1e12f) : 0.0f; }

float uniform(Choices& c, float lo, float hi) {
  const float u = static_cast<float>(c.bits() >> 40) * 0x1p-24f;
  return lo + (hi - lo) * u;
}

// The host's own floating-point control states to call the plugin with.
#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint64_t kCallerStates[] = {0x1F80, 0x1F80 | 0x8040, 0x1F80 | 0x3F,
                                           0x1F80 | 0x8040 | 0x21};
constexpr std::uint64_t kNeutralState = 0x1F80;
// The exception flags record what a computation raised; the rest is the
// mode the caller chose (masks, rounding, flush-to-zero), which must survive.
constexpr std::uint64_t kStatusBits = 0x3F;
#elif defined(__aarch64__)
constexpr std::uint64_t kCallerStates[] = {0, std::uint64_t{1} << 24};
constexpr std::uint64_t kNeutralState = 0;
constexpr std::uint64_t kStatusBits = 0;  // FPCR holds no status
#else
constexpr std::uint64_t kCallerStates[] = {0};
constexpr std::uint64_t kNeutralState = 0;
constexpr std::uint64_t kStatusBits = 0;
#endif

}  // namespace

// ---- Choices ---------------------------------------------------------------

SeededChoices::SeededChoices(std::uint64_t seed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  state_ = (z ^ (z >> 31)) | 1;
}

std::uint64_t SeededChoices::bits() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1Dull;
}

std::uint32_t SeededChoices::below(std::uint32_t n) {
  return static_cast<std::uint32_t>((bits() >> 32) % n);
}

// ---- The input signal --------------------------------------------------------

struct HostileSession::Signal {
  enum Kind { kSilence, kLongSilence, kSubnormal, kNoise, kTone, kBadBurst, kRaw };
  Kind kind = kSilence;
  std::uint64_t remaining = 0;
  std::uint64_t noise = 1;
  double phase = 0.0, step = 0.0;
  float amplitude = 0.0f;
  float bad = 0.0f;
  std::uint32_t sprinkle = 0;  // 1 in `sprinkle` tone samples is bad; 0 none

  static float badValue(Choices& c) {
    const float values[] = {kNaN, -kNaN, kInf, -kInf, 1e30f, -1e30f, 1e38f, -1e38f, kMax, -kMax};
    return values[c.below(10)];
  }

  float noiseSample() {
    noise ^= noise << 13;
    noise ^= noise >> 7;
    noise ^= noise << 17;
    return static_cast<float>(static_cast<double>(noise >> 11) * 0x1p-52 - 1.0);
  }

  // A new segment; true when a long silence just ended (a delay change is due).
  bool next(Choices& c, double rate) {
    const bool longSilenceEnded = kind == kLongSilence;
    const std::uint32_t pick = c.segmentKind() % 100;
    noise = c.bits() | 1;
    if (pick < 15) {
      kind = kSilence;
      remaining = 100 + c.below(20000);
    } else if (pick < 23) {
      // Longer than the longest tail (a second of delay, the frame, 0.1 s).
      kind = kLongSilence;
      remaining = static_cast<std::uint64_t>(rate * 1.3) + kLongestFrame + c.below(4096);
    } else if (pick < 30) {
      kind = kSubnormal;
      remaining = 100 + c.below(8000);
    } else if (pick < 50) {
      kind = kNoise;
      remaining = 100 + c.below(20000);
      amplitude = c.below(2) == 0 ? 1.0f : uniform(c, 0.0f, 1.0f);
    } else if (pick < 87) {
      kind = kTone;
      remaining = 100 + c.below(30000);
      step = 6.283185307179586 * uniform(c, 20.0f, 0.45f * static_cast<float>(rate)) / rate;
      amplitude = uniform(c, 0.0f, 1.0f);
      sprinkle = c.below(4) == 0 ? 200 + c.below(4000) : 0;
    } else if (pick < 95) {
      kind = kBadBurst;
      const std::uint32_t length = c.below(4);
      remaining = length < 2 ? 1 : (length == 2 ? 2 + c.below(300) : 300 + c.below(3000));
      bad = badValue(c);
    } else {
      // Any bit pattern at all: NaN payloads, subnormals, every magnitude.
      kind = kRaw;
      remaining = 1 + c.below(64);
    }
    return longSilenceEnded;
  }

  float sample(Choices& c) {
    --remaining;
    switch (kind) {
      case kSilence:
      case kLongSilence:
        return 0.0f;
      case kSubnormal:
        return noiseSample() * 1e-39f;
      case kNoise:
        return amplitude * noiseSample();
      case kTone: {
        if (sprinkle != 0 && (noise % sprinkle) == 0) {
          noiseSample();
          return badValue(c);
        }
        noiseSample();
        phase += step;
        if (phase > 6.283185307179586) phase -= 6.283185307179586;
        return amplitude * static_cast<float>(std::sin(phase));
      }
      case kBadBurst:
        return bad;
      case kRaw: {
        const auto b = static_cast<std::uint32_t>(c.bits());
        float x;
        std::memcpy(&x, &b, sizeof x);
        return x;
      }
    }
    return 0.0f;
  }
};

// ---- The session -------------------------------------------------------------

HostileSession::HostileSession(const LV2_Descriptor* descriptor, double sampleRate,
                               Choices& choices, CallProbe* probe, bool checkFpState,
                               std::uint32_t inputs, const GateAccess* gate)
    : descriptor_(descriptor),
      rate_(sampleRate),
      choices_(choices),
      probe_(probe),
      checkFpState_(checkFpState),
      inputs_(inputs == 2 ? 2 : 1),
      gate_(gate) {
  for (float*& a : arena_) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, kArenaFloats * sizeof(float)) != 0) std::abort();
    a = static_cast<float*>(p);
    std::fill(a, a + kArenaFloats, 0.0f);
  }
  source_[0] = new float[kMaxBlock];
  source_[1] = new float[kMaxBlock];
  signal_ = new Signal;
  tempo_ = new SessionTempo;
  for (int row = 0; row < kHostileControlCount; ++row) {
    controlStore_[0][row] = controlStore_[1][row] = kControls[row].minimum;
  }
  controlStore_[0][0] = -12.0f;
  controlStore_[0][kEnabledRow] = controlStore_[1][kEnabledRow] = 1.0f;
  // Most hosts lend urid:map; some lend nothing at all. The twin gets the
  // same, and hears the same tempos.
  const LV2_Feature* const* features = choices_.below(4) == 0 ? nullptr : tempo_->features();
  handle_ = descriptor_->instantiate(descriptor_, sampleRate, "/nonexistent/", features);
  if (handle_ == nullptr) return;
  if (gate_ != nullptr) {
    twin_ = descriptor_->instantiate(descriptor_, sampleRate, "/nonexistent/", features);
    if (twin_ == nullptr) std::abort();
    gate_->keepAwake(twin_);
    twinBuffers_ = new float[4 * kMaxBlock]();
    for (std::uint32_t k = 0; k < inputs_ + 2; ++k) {
      descriptor_->connect_port(twin_, k,
                                twinBuffers_ + (k < inputs_ ? k : k - inputs_ + 2) * kMaxBlock);
    }
  }
  input_[0] = arena_[0] + kLead;
  input_[1] = arena_[3] + kLead;
  left_ = arena_[1] + kLead;
  right_ = arena_[2] + kLead;
  connectAudio();
  for (std::uint32_t row = 0; row < kHostileControlCount; ++row)
    connect(controlPort(row), &controlStore_[0][row]);
  connect(tempoPort(), tempo_->buffer());
  noteControlsInForce();
  bypassedFor_ = bypassInForce_ ? UINT64_MAX / 2 : 0;  // activate switches at once
  callChecked(descriptor_->activate, "activate");
  ++stats_.activations;
  delayMsGliding_ = delayMsInForce_;
  dryBound_ = static_cast<float>(gainOf(dryDbInForce_));
  wetBound_ = static_cast<float>(gainOf(wetDbInForce_));
  wet2Bound_ = static_cast<float>(gainOf(wet2DbInForce_));
}

HostileSession::~HostileSession() {
  if (handle_ != nullptr) descriptor_->cleanup(handle_);
  if (twin_ != nullptr) descriptor_->cleanup(twin_);
  delete[] twinBuffers_;
  delete signal_;
  delete tempo_;
  delete[] source_[0];
  delete[] source_[1];
  for (float* a : arena_) std::free(a);
}

bool HostileSession::fail(const char* what, std::uint64_t sample, float value) {
  if (failure_.what == nullptr) {
    failure_.what = what;
    failure_.call = stats_.calls;
    failure_.sample = sample;
    failure_.value = value;
  }
  return false;
}

// One descriptor call with the caller's floating-point state chosen at
// random and required back unchanged, inside the probe.
template <class Call>
static const char* checkedCall(CallProbe* probe, Choices& choices, bool checkFpState, Call&& call) {
  const std::uint64_t state = kCallerStates[choices.below(std::size(kCallerStates))];
  if (!checkFpState) {
    if (probe) probe->begin();
    call();
    return probe ? probe->end() : nullptr;
  }
  writeFpControl(state);
#if defined(__x86_64__) || defined(__i386__)
  std::uint16_t x87Before, x87After;
  __asm__ __volatile__("fnstcw %0" : "=m"(x87Before));
#endif
  if (probe) probe->begin();
  call();
  const char* problem = probe ? probe->end() : nullptr;
  const std::uint64_t after = readFpControl();
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("fnstcw %0" : "=m"(x87After));
  if (x87After != x87Before) problem = "the x87 control word changed";
#endif
  writeFpControl(kNeutralState);
  if ((after & ~kStatusBits) != (state & ~kStatusBits)) {
    return "the caller's floating-point control state changed";
  }
  return problem;
}

bool HostileSession::callChecked(void (*call)(LV2_Handle), const char* what) {
  (void)what;
  ++stats_.calls;
  const char* problem = checkedCall(probe_, choices_, checkFpState_, [&] { call(handle_); });
  if (twin_ != nullptr) call(twin_);
  return problem == nullptr ? true : fail(problem);
}

bool HostileSession::connect(std::uint32_t port, void* location) {
  ++stats_.calls;
  const char* problem = checkedCall(probe_, choices_, checkFpState_,
                                    [&] { descriptor_->connect_port(handle_, port, location); });
  // The twin reads the same control stores; its audio buffers are its own.
  if (twin_ != nullptr && port >= inputs_ + 2) descriptor_->connect_port(twin_, port, location);
  return problem == nullptr ? true : fail(problem);
}

void HostileSession::changeControls() {
  const bool storm = choices_.below(20) == 0;
  const std::uint32_t count = storm ? kHostileControlCount : 1 + choices_.below(3);
  for (std::uint32_t k = 0; k < count; ++k) {
    const int row =
        storm ? static_cast<int>(k) : static_cast<int>(choices_.below(kHostileControlCount));
    const ParameterSpec& r = kControls[row];
    float v;
    switch (choices_.below(16)) {
      case 8:
        v = r.minimum;
        break;
      case 9:
        v = r.maximum;
        break;
      case 10:
        v = choices_.below(2) == 0 ? r.maximum + 1e6f : r.minimum - 1.0f;
        break;
      case 11:
        v = kNaN;
        break;
      case 12:
        v = kInf;
        break;
      case 13:
        v = -kInf;
        break;
      case 14:
        v = choices_.below(2) == 0 ? -0.0f : 1e-40f;
        break;
      case 15:
        v = choices_.below(2) == 0 ? kMax : -kMax;
        break;
      default:
        v = uniform(choices_, r.minimum, r.maximum);
        break;
    }
    // The effect in use most of the time: the bypass mostly goes back on.
    if (row == kEnabledRow && choices_.below(8) != 0) v = 1.0f;
    // The note values mostly at the selectors' points, as hosts set them.
    if ((row == kDivisionRows[0] || row == kDivisionRows[1]) && choices_.below(2) == 0) {
      v = kNoteValues[choices_.below(std::size(kNoteValues))];
    }
    // The store not connected gets its own value: it must never be read.
    controlStore_[choices_.below(2)][row] = v;
  }
}

bool HostileSession::connectAudio() {
  bool ok = true;
  for (std::uint32_t k = 0; k < inputs_ && ok; ++k) ok = connect(k, input_[k]);
  return ok && connect(inputs_, left_) && connect(inputs_ + 1, right_);
}

bool HostileSession::reconnect() {
  ++stats_.reconnections;
  auto offset = [&] {
    return kLead + (choices_.below(2) == 0 ? 0 : 1 + choices_.below(kLead - 1));
  };
  if (inputs_ == 1) {
    const std::uint32_t a = choices_.below(5);
    alias_[0] = a < 3 ? -1 : static_cast<int>(a - 3);
  } else {
    // Either input on either output, both in place, or crossed over; never
    // both inputs on one buffer, as they carry different signals.
    const int layouts[7][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 0}};
    const std::uint32_t a = choices_.below(10);
    alias_[0] = a < 3 ? -1 : layouts[a - 3][0];
    alias_[1] = a < 3 ? -1 : layouts[a - 3][1];
  }
  left_ = arena_[1] + offset();
  right_ = arena_[2] + offset();
  for (std::uint32_t k = 0; k < inputs_; ++k) {
    input_[k] =
        alias_[k] == 0 ? left_ : (alias_[k] == 1 ? right_ : arena_[k == 0 ? 0 : 3] + offset());
  }
  bool ok = connectAudio();
  for (std::uint32_t row = 0; row < kHostileControlCount && ok; ++row) {
    if (choices_.below(3) != 0) continue;
    const std::uint32_t where = choices_.below(8);
    controlWhere_[row] = where == 0 ? -1 : static_cast<int>(where % 2);
    ok = connect(controlPort(row),
                 controlWhere_[row] < 0 ? nullptr : &controlStore_[controlWhere_[row]][row]);
  }
  if (ok && choices_.below(3) == 0) {
    tempoConnected_ = choices_.below(4) != 0;
    ok = connect(tempoPort(), tempoConnected_ ? tempo_->buffer() : nullptr);
  }
  return ok;
}

// What run or activate will take as the delay setting and the bypass. With
// Sync on, a tempo may set the delay anywhere up to a second.
void HostileSession::noteControlsInForce() {
  auto inForce = [&](int row, float& value) {
    if (const int where = controlWhere_[row]; where >= 0) {
      const float v = controlStore_[where][row];
      if (!std::isnan(v)) value = std::clamp(v, kControls[row].minimum, kControls[row].maximum);
    }
  };
  const float delayBefore = delayMsInForce_;
  const float wet2Before = wet2DbInForce_;
  inForce(kDelayRow, voiceDelayMs_[0]);
  inForce(kDelay2Row, voiceDelayMs_[1]);
  if (const int where = controlWhere_[kSyncRow]; where >= 0) {
    const float v = controlStore_[where][kSyncRow];
    if (!std::isnan(v)) syncInForce_ = v > 0.5f;
  }
  // Either voice may carry a huge sample: the longer delay bounds both. With
  // Sync on, a tempo may set either delay anywhere up to a second.
  delayMsInForce_ =
      syncInForce_ ? kControls[kDelayRow].maximum : std::max(voiceDelayMs_[0], voiceDelayMs_[1]);
  inForce(kWetRow, wetDbInForce_);
  inForce(kWet2Row, wet2DbInForce_);
  // Until a loud input: a longer delay sweeps the twin's read back over what
  // the line held before the sleep, further back than the gate waits for,
  // which the sleeping instance's read reaches only once it wakes.
  if (delayMsInForce_ > delayBefore) delayRaisedAsleep_ = true;
  // Likewise a second voice switched on: the awake twin starts it at once
  // from its engine's frame, the shift of the quiet input there at up to
  // +12 dB; the sleeping instance from the frame it finds on waking.
  if (wet2Before <= -60.0f && wet2DbInForce_ > -60.0f) delayRaisedAsleep_ = true;
  inForce(kFeedbackRow, feedbackInForce_);
  // A ratio that flush-to-zero turns into 0 leaves the loop idle.
  if (!(feedbackInForce_ * 0.01f >= std::numeric_limits<float>::min())) feedbackInForce_ = 0.0f;
  inForce(kDryRow, dryDbInForce_);
  dryBound_ = std::max(dryBound_, static_cast<float>(gainOf(dryDbInForce_)));
  wetBound_ = std::max(wetBound_, static_cast<float>(gainOf(wetDbInForce_)));
  wet2Bound_ = std::max(wet2Bound_, static_cast<float>(gainOf(wet2DbInForce_)));
  if (const int where = controlWhere_[kEnabledRow]; where >= 0) {
    const float v = controlStore_[where][kEnabledRow];
    if (!std::isnan(v)) {
      const bool bypass = !(v > 0.5f);
      if (bypass && !bypassInForce_) bypassedFor_ = 0;
      bypassInForce_ = bypass;
    }
  }
}

// Now and then the bypass switched on every call for a while, as a host
// that lets its user hammer the footswitch does.
void HostileSession::flutterBypass() {
  if (flutter_ == 0) {
    if (choices_.below(250) != 0) return;
    flutter_ = 1 + choices_.below(32);
  }
  --flutter_;
  const int where = controlWhere_[kEnabledRow] < 0 ? 0 : controlWhere_[kEnabledRow];
  float& v = controlStore_[where][kEnabledRow];
  v = v > 0.5f && flutter_ != 0 ? 0.0f : 1.0f;  // and back on at the end
}

bool HostileSession::activateCycle() {
  if (!callChecked(descriptor_->deactivate, "deactivate")) return false;
  if (choices_.below(2) == 0) changeControls();
  if (choices_.below(2) == 0 && !reconnect()) return false;
  noteControlsInForce();
  if (!callChecked(descriptor_->activate, "activate")) return false;
  ++stats_.activations;
  delayMsGliding_ = delayMsInForce_;                      // activate snaps the delay to its setting
  dryBound_ = static_cast<float>(gainOf(dryDbInForce_));  // and the gains to theirs
  wetBound_ = static_cast<float>(gainOf(wetDbInForce_));
  wet2Bound_ = static_cast<float>(gainOf(wet2DbInForce_));
  bypassedFor_ = bypassInForce_ ? UINT64_MAX / 2 : 0;
  // A full reset: nothing from before can come back.
  hugeSeen_ = false;
  return true;
}

bool HostileSession::runBlock() {
  std::uint32_t n;
  switch (choices_.below(10)) {
    case 0:
      n = 0;
      break;
    case 1:
    case 2:
      n = 1 + choices_.below(16);
      break;
    case 3:
    case 4:
    case 5:
      n = 17 + choices_.below(496);
      break;
    case 9:
      n = 4097 + choices_.below(kMaxBlock - 4096);
      break;
    default:
      n = 513 + choices_.below(3584);
      break;
  }

  // Now and then one audio port is unconnected: run must do nothing at all.
  if (choices_.below(50) == 0) {
    const std::uint32_t port = choices_.below(inputs_ + 2);
    if (!connect(port, nullptr)) return false;
    for (float* a : arena_) std::fill(a, a + kArenaFloats, guardValue());
    ++stats_.runs;
    ++stats_.noOpRuns;
    ++stats_.calls;
    const char* problem =
        checkedCall(probe_, choices_, checkFpState_, [&] { descriptor_->run(handle_, n); });
    if (problem != nullptr) return fail(problem);
    for (float* a : arena_) {
      for (std::size_t i = 0; i < kArenaFloats; ++i) {
        if (!isGuard(a[i])) return fail("run wrote with an audio port unconnected", i);
      }
    }
    float* const where[4] = {input_[0], input_[1], left_, right_};
    return connect(port, where[port < inputs_ ? port : port - inputs_ + 2]);
  }

  Signal& s = *signal_;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (s.remaining == 0) {
      if (s.next(choices_, rate_)) delayChangePending_ = true;
      if (inputs_ == 2) rightMode_ = static_cast<int>(choices_.below(4));
      // Now and then the delay shortened a quarter second into a silence,
      // while an echo may still be on its way out.
      if ((s.kind == Signal::kSilence || s.kind == Signal::kLongSilence) &&
          choices_.below(3) == 0) {
        shortenIn_ = static_cast<std::uint64_t>(0.25 * rate_) + (n - i);
      }
    }
    const float x = s.sample(choices_);
    source_[0][i] = x;
    if (inputs_ == 2) source_[1][i] = rightSample(x);
  }
  // Guards around every buffer, unwritten outputs holding a NaN.
  float* const buffers[4] = {left_, right_, input_[0], input_[1]};
  for (std::uint32_t b = 0; b < inputs_ + 2; ++b) {
    float* p = buffers[b];
    std::fill(p - 1, p, guardValue());
    std::fill(p + n, p + n + kGuard, guardValue());
    std::fill(p, p + n, guardValue());
  }
  for (std::uint32_t k = 0; k < inputs_; ++k) std::copy(source_[k], source_[k] + n, input_[k]);

  noteControlsInForce();
  const std::uint64_t positionsBefore = tempo_->positionsSent();
  tempo_->write(choices_, n);
  stats_.positions += tempo_->positionsSent() - positionsBefore;
  asleepBefore_ = gate_ != nullptr && gate_->sleeping(handle_);
  runTwin(n);
  ++stats_.runs;
  ++stats_.calls;
  const char* problem =
      checkedCall(probe_, choices_, checkFpState_, [&] { descriptor_->run(handle_, n); });
  if (problem != nullptr) return fail(problem);
  stats_.samples += n;
  if (!checkAsleep(n)) return false;

  for (std::uint32_t b = 0; b < inputs_ + 2; ++b) {
    const float* p = buffers[b];
    if (!isGuard(p[-1])) return fail("run wrote before the start of a buffer");
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (!isGuard(p[n + i])) return fail("run wrote beyond the end of a buffer", n + i);
    }
  }
  for (std::uint32_t k = 0; k < inputs_; ++k) {
    if (alias_[k] < 0 && std::memcmp(input_[k], source_[k], n * sizeof(float)) != 0) {
      return fail("run changed its input buffer");
    }
  }

  // The delay glides to its setting with a 100 ms time constant, at most a
  // sample shorter a sample (the read head at twice its speed), and stands
  // still while the gate sleeps: over this block it lies between where it
  // was and the setting. An upper bound of it: the setting when it rises;
  // when it falls, a glide a little slower than the real one, over only the
  // samples surely processed (from the first loud input sample on; leading
  // quiet input may have found the plugin asleep).
  const float delayBound = std::max(delayMsGliding_, delayMsInForce_);
  if (delayMsGliding_ <= delayMsInForce_) {
    delayMsGliding_ = delayMsInForce_;
  } else {
    std::uint32_t quiet = 0;
    while (quiet < n && !loudInput(quiet)) ++quiet;
    const double processed = n - quiet;
    const double exponential = delayMsInForce_ + (delayMsGliding_ - delayMsInForce_) *
                                                     std::exp(-processed / (0.105 * rate_));
    const double steepest = delayMsGliding_ - 0.95 * processed * 1000.0 / rate_;
    delayMsGliding_ = static_cast<float>(std::max(exponential, steepest));
  }
  maxDelayMsSinceHuge_ = std::max(maxDelayMsSinceHuge_, delayBound);
  const std::uint64_t fadeBound = bypassFadeBound(rate_);
  for (std::uint32_t i = 0; i < n; ++i) {
    bool huge = false;
    for (std::uint32_t k = 0; k < inputs_; ++k) {
      const float x = source_[k][i];
      if (!std::isfinite(x) || isHuge(x)) ++stats_.badSamples;
      huge = huge || isHuge(x);
    }
    if (huge) {
      ++stats_.hugeSamples;
      hugeSeen_ = true;
      lastHuge_ = clock_ + 1;  // this sample is processed: a huge one is loud
      maxDelayMsSinceHuge_ = delayBound;
    }
    // The recovery window runs on the plugin's clock: while the gate sleeps
    // nothing inside it moves. A sample that looks passed through (in
    // Tarnwick the input on the left as the plugin takes it and the right 0,
    // in Tarnwick Stereo each input on its own side) may have been skipped,
    // so it does not count, unless it is huge: that one woke the plugin (in
    // Tarnwick Stereo the dry path at 0 dB looks the same).
    const float takenLeft = taken(source_[0][i]);
    const float takenRight = inputs_ == 2 ? taken(source_[1][i]) : 0.0f;
    if (huge || !(right_[i] == takenRight && left_[i] == takenLeft)) ++clock_;
    // Bypassed, once the fade is over: the input unprocessed, exactly (in
    // Tarnwick on both outputs, in Tarnwick Stereo each side on its own).
    const float bypassRight = inputs_ == 2 ? takenRight : takenLeft;
    if (bypassInForce_ && bypassedFor_ + i >= fadeBound &&
        !(left_[i] == takenLeft && right_[i] == bypassRight)) {
      return fail("bypassed, an output is not the input", i,
                  left_[i] == takenLeft ? right_[i] : left_[i]);
    }
    if (!checkCeiling(i)) return false;
    for (const float y : {left_[i], right_[i]}) {
      if (!std::isfinite(y)) return fail("non-finite output sample", i, y);
      if (std::fabs(y) <= kNormalLevel) continue;
      if (!hugeSeen_) return fail("loud output with no huge input before it", i, y);
      const std::uint64_t d = clock_ - lastHuge_;
      const auto delay =
          static_cast<std::uint64_t>(std::ceil(maxDelayMsSinceHuge_ * 0.001 * rate_)) + 2;
      if (d > kRecoverySlack + delay) {
        return fail("output still disturbed after the recovery window", i, y);
      }
      if (d > stats_.worstRecovery) {
        stats_.worstRecovery = d;
        stats_.worstRecoveryDelay = delay;
      }
      if (d > delay && d - delay > stats_.worstBeyondDelay) {
        stats_.worstBeyondDelay = d - delay;
        stats_.worstBeyondDelayRate = rate_;
      }
    }
  }
  if (bypassInForce_) {
    bypassedFor_ += n;
    stats_.bypassedSamples += n;
  }
  if (shortenIn_ > 0) {
    shortenIn_ = shortenIn_ > n ? shortenIn_ - n : 0;
    shortenDue_ = shortenIn_ == 0;
  }
  std::uint32_t quiet = 0;
  while (quiet < n && !loudInput(quiet)) ++quiet;
  if (quiet < n) delayRaisedAsleep_ = false;  // awake now, whatever it was
  noteGains(n - quiet);
  return true;
}

void HostileSession::runTwin(std::uint32_t n) {
  if (twin_ == nullptr) return;
  for (std::uint32_t k = 0; k < inputs_; ++k) {
    std::copy(source_[k], source_[k] + n, twinBuffers_ + k * kMaxBlock);
  }
  descriptor_->run(twin_, n);
}

void HostileSession::noteGains(std::uint32_t processed) {
  dryBound_ = static_cast<float>(glideBound(dryBound_, gainOf(dryDbInForce_), processed, rate_));
  wetBound_ = static_cast<float>(glideBound(wetBound_, gainOf(wetDbInForce_), processed, rate_));
  wet2Bound_ = static_cast<float>(glideBound(wet2Bound_, gainOf(wet2DbInForce_), processed, rate_));
}

// With feedback above 0 every sample of the block has the loop at work (the
// smoothed feedback leaves 0 at the first sample), so each voice is within
// its ceiling; on top of it the dry path (in Tarnwick 1/sqrt(2) of the
// input on each side, in Tarnwick Stereo each side's own) and, through the
// bypass's crossfade or a sleep's pass-through, the input once more.
bool HostileSession::checkCeiling(std::uint32_t i) {
  if (!(feedbackInForce_ > 0.0f)) return true;
  ++stats_.ceilingSamples;
  const double dryScale = inputs_ == 2 ? 1.0 : 0.70710677;
  const float inputs[2] = {taken(source_[0][i]), taken(source_[inputs_ == 2 ? 1 : 0][i])};
  const float outputs[2] = {left_[i], right_[i]};
  for (int side = 0; side < 2; ++side) {
    const double bound = (dryBound_ * dryScale + 1.0) * std::fabs(inputs[side]) +
                         static_cast<double>(wetBound_ + wet2Bound_) * kVoiceCeiling;
    if (std::fabs(outputs[side]) > bound * (1.0 + 1e-5) + 1e-6) {
      return fail("with feedback, the shifted voice past its ceiling", i, outputs[side]);
    }
  }
  return true;
}

// The samples passed through asleep: those before the first loud input,
// while the outputs show the pass-through.
bool HostileSession::checkAsleep(std::uint32_t n) {
  if (!asleepBefore_ || delayRaisedAsleep_) return true;
  const float* twinLeft = twinBuffers_ + 2 * kMaxBlock;
  const float* twinRight = twinBuffers_ + 3 * kMaxBlock;
  for (std::uint32_t i = 0; i < n && !loudInput(i); ++i) {
    const float takenLeft = taken(source_[0][i]);
    const float takenRight = inputs_ == 2 ? taken(source_[1][i]) : 0.0f;
    if (!(left_[i] == takenLeft && right_[i] == takenRight)) break;
    ++stats_.asleepSamples;
    const float tolerance = asleepTolerance(std::max(std::fabs(takenLeft), std::fabs(takenRight)));
    for (const float d : {twinLeft[i] - left_[i], twinRight[i] - right_[i]}) {
      if (!(std::fabs(d) <= tolerance)) {
        return fail("asleep, the instance dropped what its awake twin plays", i, d);
      }
      stats_.worstAsleepDifference = std::max(stats_.worstAsleepDifference, std::fabs(d));
    }
  }
  return true;
}

float HostileSession::rightSample(float left) {
  switch (rightMode_) {
    case 0:
      return left;
    case 1:
      return 0.0f;
    case 2:
      return -0.5f * left;
    default:
      // Noise of its own at a level between quiet and loud.
      rightNoise_ ^= rightNoise_ << 13;
      rightNoise_ ^= rightNoise_ >> 7;
      rightNoise_ ^= rightNoise_ << 17;
      return static_cast<float>(static_cast<double>(rightNoise_ >> 11) * 0x1p-52 - 0.5) * 0.2f;
  }
}

bool HostileSession::loudInput(std::uint32_t i) const {
  for (std::uint32_t k = 0; k < inputs_; ++k) {
    const float x = source_[k][i];
    if (std::fabs(x) > 1e-4f && std::isfinite(x)) return true;
  }
  return false;
}

bool HostileSession::step() {
  if (handle_ == nullptr) return fail("instantiate returned null");
  if (failure_.what != nullptr || choices_.exhausted()) return false;
  if (choices_.below(200) == 0 && !activateCycle()) return false;
  if (choices_.below(4) == 0) changeControls();
  flutterBypass();
  if (delayChangePending_) {
    // The gate has been asleep: now the delay moves.
    delayChangePending_ = false;
    const int delayRow = choices_.below(3) == 0 ? kDelay2Row : kDelayRow;
    const int where = controlWhere_[delayRow] < 0 ? 0 : controlWhere_[delayRow];
    controlStore_[where][delayRow] = uniform(choices_, 0.0f, 1000.0f);
    // And now and then the detail engine, asked for or given up while asleep.
    if (choices_.below(2) == 0) {
      const int at = controlWhere_[kDetailRow] < 0 ? 0 : controlWhere_[kDetailRow];
      controlStore_[at][kDetailRow] = controlStore_[at][kDetailRow] > 0.5f ? 0.0f : 1.0f;
    }
    // Keep Formants switched while asleep, too.
    if (choices_.below(2) == 0) toggleFormants();
  }
  if (shortenDue_) {
    shortenDue_ = false;
    const int where = controlWhere_[kDelayRow] < 0 ? 0 : controlWhere_[kDelayRow];
    controlStore_[where][kDelayRow] = uniform(choices_, 0.0f, 150.0f);
  }
  // Keep Formants switched often, so that it lands in glides, engine
  // switches and the bad input alike.
  if (choices_.below(16) == 0) toggleFormants();
  // Stretches with the feedback moved before every run, often to its top.
  if (choices_.below(40) == 0) feedbackEveryCall_ = !feedbackEveryCall_;
  if (feedbackEveryCall_) {
    const int at = controlWhere_[kFeedbackRow] < 0 ? 0 : controlWhere_[kFeedbackRow];
    controlStore_[at][kFeedbackRow] =
        choices_.below(3) == 0 ? kControls[kFeedbackRow].maximum : uniform(choices_, 0.0f, 95.0f);
  }
  // Stretches with the repeats' cuts swept before every run, over their
  // whole ranges, now and then to NaN or far beyond them.
  if (choices_.below(40) == 0) cutsEveryCall_ = !cutsEveryCall_;
  if (cutsEveryCall_) {
    for (const int row : kCutRows) {
      const int at = controlWhere_[row] < 0 ? 0 : controlWhere_[row];
      const ParameterSpec& r = kControls[row];
      const std::uint32_t pick = choices_.below(16);
      controlStore_[at][row] =
          pick == 0   ? kNaN
          : pick == 1 ? (choices_.below(2) == 0 ? r.maximum * 1e3f : -r.maximum)
          : pick == 2 ? r.minimum
          : pick == 3 ? r.maximum
                      : r.minimum * std::pow(r.maximum / r.minimum, uniform(choices_, 0.0f, 1.0f));
    }
  }
  // Stretches with the second voice switched on or off before every run:
  // its level at -60 dB (off) or raised, often only for one call.
  if (choices_.below(30) == 0) secondVoiceEveryCall_ = !secondVoiceEveryCall_;
  if (secondVoiceEveryCall_) {
    const int at = controlWhere_[kWet2Row] < 0 ? 0 : controlWhere_[kWet2Row];
    controlStore_[at][kWet2Row] = controlStore_[at][kWet2Row] > -60.0f
                                      ? kControls[kWet2Row].minimum
                                      : uniform(choices_, -40.0f, 12.0f);
  }
  if (choices_.below(8) == 0 && !reconnect()) return false;
  return runBlock();
}

void HostileSession::toggleFormants() {
  const int at = controlWhere_[kFormantRow] < 0 ? 0 : controlWhere_[kFormantRow];
  controlStore_[at][kFormantRow] = controlStore_[at][kFormantRow] > 0.5f ? 0.0f : 1.0f;
}

bool HostileSession::runFor(std::uint64_t count) {
  const std::uint64_t end = stats_.runs + count;
  while (stats_.runs < end) {
    if (!step()) return failure_.what == nullptr && choices_.exhausted();
  }
  return true;
}

}  // namespace tarnwick::test
