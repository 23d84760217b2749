#include "engine/OnsetDetector.h"

#include <algorithm>
#include <cstring>

#include "engine/EngineConstants.h"
#include "engine/VectorMath.h"

namespace tarnwick {

namespace {
// A bin joins an attack when its power has grown more than 8 times (9 dB)
// over its level before the onset; an attack entering the frame's tail
// grows by hundreds, a partial ringing under it not at all.
constexpr float kRise = 8.0f;
// Bins count only within 60 dB of the frame's strongest.
constexpr float kSignificant = 1e-6f;
// The onset itself is found in the input: a slice of 32 samples whose
// slope energy (the first difference, which a low note hardly has) is 16
// times the mean of the 256 samples before it, and within 9 dB of the
// loudest slice of the 128 samples after it. A swell from silence never
// passes both: growing as t^2 or t^4 it is either not yet loud against its
// past or still far below its future.
constexpr float kSliceRise = 16.0f;
constexpr float kSliceReach = 8.0f;
// Below this slope energy a slice is silence (about -100 dB a sample).
constexpr float kSliceFloor = 32e-10f;
}  // namespace

bool OnsetDetector::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  return before_.allocate(binCount_) && countdown_.allocate(binCount_) &&
         slices_.allocate(kSliceCount);
}

void OnsetDetector::reset() {
  before_.clear();
  countdown_.clear();
  onsets_ = 0;
  // The first block after a reset has no past to rise against: the host
  // may have started playing in the middle of a note. No onset is sought
  // in it (it is judged at the second hop).
  quietHops_ = 2;
  active_ = 0;
  joinHops_ = 0;
  slices_.clear();
  lastSample_ = 0.0f;
}

AttackMap OnsetDetector::current() const {
  return AttackMap{countdown_.data(), resetAt(), binCount_, active_};
}

int OnsetDetector::findOnset(const float* block) {
  // The newest block's four slices join the three blocks before them.
  float* slice = slices_.data();
  std::memmove(slice, slice + kSlicesPerBlock, (kSliceCount - kSlicesPerBlock) * sizeof(float));
  // Four running sums a slice, one per sample of every four, added
  // pairwise at the end: a fixed order that vector units can keep.
  constexpr std::size_t kSliceLength = kBlockSize / kSlicesPerBlock;
  for (std::size_t s = 0; s < kSlicesPerBlock; ++s) {
    const float* x = block + s * kSliceLength;
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < kSliceLength; i += 4) {
      for (std::size_t k = 0; k < 4; ++k) {
        const float before = i + k > 0 ? x[i + k - 1] : (s > 0 ? x[-1] : lastSample_);
        const float d = x[i + k] - before;
        sum[k] += d * d;
      }
    }
    slice[kSliceCount - kSlicesPerBlock + s] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  }
  lastSample_ = block[kBlockSize - 1];
  // The slices of the block before the newest: 256 samples of past, 128 of
  // future.
  for (std::size_t j = 0; j < kSlicesPerBlock; ++j) {
    const std::size_t s = kSliceCount - 2 * kSlicesPerBlock + j;
    float past = 0.0f, future = 0.0f;
    for (std::size_t k = s - 2 * kSlicesPerBlock; k < s; ++k) past += slice[k];
    for (std::size_t k = s + 1; k <= s + kSlicesPerBlock; ++k) future = std::max(future, slice[k]);
    const float e = slice[s];
    if (e > kSliceFloor && e * static_cast<float>(2 * kSlicesPerBlock) > kSliceRise * past &&
        e * kSliceReach >= future) {
      return static_cast<int>(j);
    }
  }
  return -1;
}

AttackMap OnsetDetector::detect(const AnalysedFrame& frame, const float* block) {
  const std::size_t bins = binCount_;
  if (bins < 2) return current();
  const int onsetSlice = findOnset(block);

  bool onset = onsetSlice >= 0;
  if (quietHops_ > 0) {
    --quietHops_;
    onset = false;
  }

  if (joinHops_ > 0) --joinHops_;
  if (onset && joinHops_ == 0) {
    // A new attack in the block before the newest, slice j of it: in this
    // frame at 256 - 32 j - 16 samples before the end, and at the centre
    // (within half a hop) this many hops on. The previous hop's frame had
    // at most its first 128 samples, in the window's last 128 (below 0.025):
    // its bins' levels are the levels before it.
    ++onsets_;
    const std::size_t offset =
        frameSize_ - 2 * kBlockSize +
        static_cast<std::size_t>(onsetSlice) * (kBlockSize / kSlicesPerBlock) +
        kBlockSize / (2 * kSlicesPerBlock);
    joinHops_ = static_cast<int>((offset - frameSize_ / 2 + kBlockSize / 2) / kBlockSize);
    powerSpectrum(frame.previousSpectrum, before_.data(), bins);
  }

  // Most hops hold no attack at all: nothing to do per bin, and every
  // countdown is 0 since the last hop that had one.
  if (active_ > 0 || joinHops_ > 0) updateBins(frame.power);
  return current();
}

void OnsetDetector::updateBins(const float* power) {
  const std::size_t bins = binCount_;
  std::int32_t* countdown = countdown_.data();
  const std::int32_t reset = resetAt();
  // Every attack moves on by a hop.
  for (std::size_t b = 1; b < bins; ++b) countdown[b] -= countdown[b] > 0 ? 1 : 0;
  // While the attack travels to the centre, a bin joins it once the attack
  // has raised it well above its level before the onset (within 60 dB of
  // the frame's strongest bin); one already kept out for it stays with it.
  if (joinHops_ > 0) {
    const float* before = before_.data();
    float strongest = 0.0f;
    for (std::size_t b = 1; b < bins; ++b) strongest = std::max(strongest, power[b]);
    const float floor = strongest * kSignificant;
    const std::int32_t joined = reset + joinHops_;
    for (std::size_t b = 1; b < bins; ++b) {
      const float p = power[b];
      if (countdown[b] <= reset && p > floor && p > kRise * before[b]) countdown[b] = joined;
    }
  }
  std::size_t active = 0;
  for (std::size_t b = 1; b < bins; ++b) active += countdown[b] > 0 ? 1 : 0;
  active_ = active;
}

}  // namespace tarnwick
