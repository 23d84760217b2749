#pragma once
// Attacks in the analysis, once per hop: an onset is a sharp rise of the
// input's slope energy (its first difference) in 32-sample slices, found a
// block after it entered the frame; the bins that rise well above their
// level before the onset while its attack travels to the window's centre
// are the bins the attack dominates. Each such bin counts down through the
// frames before the attack reaches the centre, the frame where it does, and
// the frame's worth of hops after it; what a voice's resynthesis does with
// it then is AttackKeeper's. Bins the attack does not raise (a note ringing
// under it) are left to the peak locking.
//
// Steady sound (tones, chords, vibrato) never rises so sharply against its
// own past, and finds no onset.

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/FrameAnalyser.h"

namespace tarnwick {

// One hop's attack bins, valid until the next hop or reset. Per bin a
// countdown: 0 when no attack holds it; above resetAt while the attack is
// on its way to the centre (the bin is kept out); resetAt at the frame
// where it arrives (reset); below that, resetAt - countdown hops after the
// reset (1 ... frameSize / 128), while it may follow its own phase (how
// long depends on the voice's pitch ratio).
struct AttackMap {
  const std::int32_t* countdown = nullptr;
  std::int32_t resetAt = 0;
  std::size_t binCount = 0;
  std::size_t active = 0;  // bins an attack holds
};

class OnsetDetector {
 public:
  // Setup for frames of frameSize samples; false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  void reset();
  // An engine that takes over from another starts from a silent frame that
  // its first blocks fill: that is no attack, and no onset is sought until
  // the frame is full.
  void ignoreFirstFrame() { quietHops_ = frameSize_ / 128; }
  // One hop: the analysis just made and the block of 128 input samples it
  // took in; returns the stages of every bin.
  AttackMap detect(const AnalysedFrame& frame, const float* block);

  AttackMap current() const;
  // The countdown of a bin at the frame where its attack reaches the
  // centre: a whole frame's hops, which a voice may follow it after that.
  std::int32_t resetAt() const { return static_cast<std::int32_t>(frameSize_ / 128) + 1; }
  // Onsets found since the last reset.
  std::uint64_t onsetCount() const { return onsets_; }

 private:
  static constexpr std::size_t kSlicesPerBlock = 4;
  static constexpr std::size_t kSliceCount = 4 * kSlicesPerBlock;  // the last four blocks
  // The slice of the block before the newest at which an onset is, or -1.
  int findOnset(const float* block);
  // Every bin's countdown, while an attack is in the frame or on its way.
  void updateBins(const float* power);

  std::size_t frameSize_ = 0;
  std::size_t binCount_ = 0;
  std::uint64_t onsets_ = 0;
  std::size_t quietHops_ = 0;
  std::size_t active_ = 0;
  // Hops until the newest onset's attack reaches the window's centre, while
  // bins may still join it; 0 when none is on its way.
  int joinHops_ = 0;
  AlignedBuffer<float> before_;  // power before the newest onset
  // Per bin: 0 when idle; else counts down by one a hop, through the hops
  // kept out, the reset at resetAt and the frameSize / 128 hops after it.
  AlignedBuffer<std::int32_t> countdown_;
  AlignedBuffer<float> slices_;  // slope energy per slice, oldest first
  float lastSample_ = 0.0f;
};

}  // namespace tarnwick
