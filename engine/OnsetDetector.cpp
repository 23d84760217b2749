#include "engine/OnsetDetector.h"

#include <algorithm>
#include <cstring>

#include "engine/EngineConstants.h"

namespace tarnwick {

namespace {
// A bin rises when its power grows more than 8 times (9 dB) over two hops;
// an attack entering the frame's tail grows by hundreds, a steady partial
// not at all, vibrato by a few per cent.
constexpr float kRise = 8.0f;
// Bins count only within 60 dB of the frame's strongest: the sidelobe nulls
// of a gliding partial swing widely far below that.
constexpr float kSignificant = 1e-6f;
// An onset: at least this many bins rise, and an eighth of those that count.
constexpr std::size_t kFewestRising = 24;
}  // namespace

bool OnsetDetector::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  return older_.allocate(binCount_) && previous_.allocate(binCount_) &&
         before_.allocate(binCount_) && countdown_.allocate(binCount_) &&
         stage_.allocate(binCount_) && age_.allocate(binCount_);
}

void OnsetDetector::reset() {
  older_.clear();
  previous_.clear();
  before_.clear();
  countdown_.clear();
  stage_.clear();
  age_.clear();
  onsets_ = 0;
  quietHops_ = 0;
  active_ = 0;
  joinHops_ = 0;
}

AttackMap OnsetDetector::current() const {
  return AttackMap{stage_.data(), age_.data(), binCount_, active_};
}

AttackMap OnsetDetector::detect(const AnalysedFrame& frame) {
  const std::size_t bins = binCount_;
  if (bins < 2) return current();
  const float* power = frame.power;
  float* older = older_.data();
  float* previous = previous_.data();
  float* before = before_.data();
  std::int32_t* countdown = countdown_.data();
  AttackStage* stage = stage_.data();

  // The attack's way through the frame: it reaches the centre half a frame
  // after it enters; a voice an octave down follows it for a whole frame
  // after that (see AttackKeeper).
  const auto followHops = static_cast<std::int32_t>(frameSize_ / kBlockSize);
  const std::int32_t resetAt = followHops + 1;
  std::uint8_t* age = age_.data();

  float strongest = 0.0f;
  for (std::size_t b = 1; b < bins; ++b) strongest = std::max(strongest, power[b]);
  const float floor = strongest * kSignificant;
  std::size_t significant = 0, rising = 0;
  for (std::size_t b = 1; b < bins; ++b) {
    const float p = power[b];
    if (!(p > floor)) continue;
    ++significant;
    if (p > kRise * older[b]) ++rising;
  }
  bool onset = rising >= kFewestRising && rising * 8 >= significant;
  if (quietHops_ > 0) {
    --quietHops_;
    onset = false;
  }

  if (joinHops_ > 0) --joinHops_;
  if (onset && joinHops_ == 0) {
    // A new attack, just inside the frame's newest blocks: the centre is
    // half a frame away. The bins' levels of two hops back are the levels
    // before it.
    ++onsets_;
    joinHops_ = static_cast<int>(frameSize_ / (2 * kBlockSize)) - 1;
    std::memcpy(before, older, bins * sizeof(float));
  }

  std::size_t active = 0;
  for (std::size_t b = 1; b < bins; ++b) {
    std::int32_t c = countdown[b];
    if (c > 0) --c;
    // While the attack travels to the centre, a bin joins it once the
    // attack has raised it well above its level before the onset; one
    // already kept out for it stays with it.
    if (joinHops_ > 0 && c <= resetAt && power[b] > floor && power[b] > kRise * before[b]) {
      c = resetAt + joinHops_;
    }
    countdown[b] = c;
    AttackStage s = AttackStage::kNone;
    if (c > resetAt) {
      s = AttackStage::kKeepOut;
    } else if (c == resetAt) {
      s = AttackStage::kReset;
    } else if (c > 0) {
      s = AttackStage::kFollow;
    }
    age[b] = static_cast<std::uint8_t>(c > 0 && c < resetAt ? resetAt - c : 0);
    stage[b] = s;
    active += s != AttackStage::kNone ? 1 : 0;
  }
  stage[0] = AttackStage::kNone;
  active_ = active;

  std::memcpy(older, previous, bins * sizeof(float));
  std::memcpy(previous, power, bins * sizeof(float));
  return current();
}

}  // namespace tarnwick
