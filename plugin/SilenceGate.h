#pragma once
// Quiet-tail detector: once input and both outputs have been quiet for
// longer than the effect's tail, and the delay line's writes for longer than
// it reaches back, the instance sleeps and skips the mixer and the engine
// until a loud input sample arrives. It also counts the samples a sleep
// skips, so that the delay line can catch up on waking.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/EngineConstants.h"
#include "output_stage/LoopLimiter.h"
#include "output_stage/SanitizeInput.h"

namespace tarnwick {

// A sample is quiet when its magnitude is at most this.
inline constexpr float kQuietThreshold = 1e-4f;

class SilenceGate {
 public:
  // A NaN is loud: whatever produced it, it must not put the plugin to sleep.
  static bool isLoud(float x) { return !(std::fabs(x) <= kQuietThreshold); }
  // An input sample as the mixer takes it: a non-finite one counts as 0.
  static bool isLoudInput(float x) { return isLoud(sanitizeInput(x)); }
  // The same from the sample's bits, with no branch: a magnitude above the
  // threshold's and below infinity's (a NaN's is above). Ordering the
  // magnitudes of floats as integers orders their values; a capped sample
  // is loud either way.
  static std::uint32_t isLoudInputBits(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    return magnitude - (kQuietBits + 1) < kInfinityBits - (kQuietBits + 1) ? 1u : 0u;
  }

  // Index of the first loud input sample, or n. This is most of the work
  // of a sleeping instance: sixteen samples at a time, with no exit inside
  // a group, so that it runs in vector registers.
  static std::size_t leadingQuietInput(const float* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      std::uint32_t loud = 0;
#pragma GCC unroll 1
      for (std::size_t k = 0; k < 16; ++k) loud |= isLoudInputBits(x[i + k]);
      if (loud != 0) break;
    }
    while (i < n && !isLoudInput(x[i])) ++i;
    return i;
  }

  // Length of the quiet run of input samples that ends at x[n - 1].
  static std::size_t trailingQuietInput(const float* x, std::size_t n) {
    std::size_t q = 0;
    while (q < n && !isLoudInput(x[n - 1 - q])) ++q;
    return q;
  }

  // The same over the plugin's own output.
  static std::size_t trailingQuiet(const float* x, std::size_t n) {
    std::size_t q = 0;
    while (q < n && !isLoud(x[n - 1 - q])) ++q;
    return q;
  }

  // Setup: the rate, and a tail time of 0 (sleeping disabled until the
  // first run sets it).
  void prepare(float rate) {
    sampleRate_ = rate;
    setTail(0.0f);
    reset();
  }

  // Awake, nothing counted: a full reset of the instance.
  void reset() {
    wake();
    skippedSamples_ = 0;
  }

  // The tail behind a delay of delaySamples and an engine whose frame is
  // frameSamples long: both, and 0.1 s more. Never shorter than the time the
  // engine still sounds once its input is quiet, plus the delay: its frame,
  // that frame's read-back at the lowest pitch ratio, 1/2, which spreads it
  // over twice as long, and a hop of slack (at low rates, where 0.1 s is
  // less than that). The repeats of a feedback loop, repeatSamples, come
  // on top of either.
  void setTailAfter(float delaySamples, float frameSamples, float repeatSamples = 0.0f) {
    const float tail = (delaySamples + frameSamples + repeatSamples) / sampleRate_ + 0.1f;
    const float emptying = 3.0f * frameSamples + static_cast<float>(kBlockSize);
    const float emptied = (delaySamples + emptying + repeatSamples) / sampleRate_;
    setTail(tail < emptied ? emptied : tail);
    // A write into the delay line sounds when the read reaches it, whatever
    // the wet level then (2 samples on for the interpolation's neighbour),
    // and a repeat the loop fed back from that read still has the engine (or
    // its wait for the engine's latency) to go through.
    lineReachSamples_ = static_cast<std::uint64_t>(std::ceil(delaySamples)) + 2;
    emptyingSamples_ = static_cast<std::uint64_t>(std::ceil(emptying));
  }

  // Trips round a feedback loop of this ratio (0 ... 0.95) after which a
  // repeat at the loop's ceiling is quiet: 0 without feedback. Setup-rate
  // maths, called when the feedback changes.
  static std::uint32_t loopsToFade(float ratio) {
    if (!(ratio > 0.0f)) return 0;
    const double loops = std::ceil(std::log(static_cast<double>(kQuietThreshold) / kLoopCeiling) /
                                   std::log(static_cast<double>(ratio)));
    return loops < 1.0 ? 1u : (loops > 1e6 ? 1000000u : static_cast<std::uint32_t>(loops));
  }

  // Recomputes the tail length from a tail time in seconds.
  void setTail(float seconds) {
    tailSeconds_ = seconds;
    if (!(tailSeconds_ > 0.0f) || !(sampleRate_ > 0.0f)) {
      tailSamples_ = 0;
      wake();
      return;
    }
    const float samples = std::ceil(sampleRate_ * tailSeconds_);
    // A tail beyond 2^64 samples is as good as never sleeping.
    tailSamples_ = samples < 1.8446744e19f ? static_cast<std::uint64_t>(samples) : UINT64_MAX;
    if (tailSamples_ == 0) wake();
  }

  void wake() {
    quietSamples_ = 0;
    quietWrites_ = 0;
    loopIdleSamples_ = 0;
    sleeping_ = false;
  }

  // Never to sleep again: for tests that hold a session against the same
  // session awake throughout. Resets leave it so.
  void keepAwake() {
    keptAwake_ = true;
    wake();
  }

  // Asleep, n samples were passed through without processing.
  void skip(std::uint64_t n) {
    skippedSamples_ = n < UINT64_MAX - skippedSamples_ ? skippedSamples_ + n : UINT64_MAX;
  }

  // The samples skipped since processing last ran, once.
  std::uint64_t takeSkipped() {
    const std::uint64_t n = skippedSamples_;
    skippedSamples_ = 0;
    return n;
  }

  // After processing m samples whose trailing quiet runs were quietIn on the
  // input, quietOut on both outputs and quietWrites in the delay line's
  // input, with the feedback loop at work in them (loopActive) or idle.
  void update(std::uint64_t quietIn, std::uint64_t quietOut, std::uint64_t quietWrites,
              bool loopActive, std::uint64_t m) {
    if (tailSamples_ == 0 || keptAwake_) {
      quietSamples_ = 0;
      quietWrites_ = 0;
      return;
    }
    const std::uint64_t q = quietIn < quietOut ? quietIn : quietOut;
    quietSamples_ = q < m ? q : quietSamples_ + m;
    quietWrites_ = quietWrites < m ? quietWrites : quietWrites_ + m;
    loopIdleSamples_ = loopActive ? 0 : loopIdleSamples_ + m;
    // Once the loop has been idle for the engine's emptying, all it fed back
    // is in the line, where the writes show it.
    const std::uint64_t lineTail =
        lineReachSamples_ + (loopIdleSamples_ >= emptyingSamples_ ? 0 : emptyingSamples_);
    if (quietSamples_ >= tailSamples_ && quietWrites_ >= lineTail) sleeping_ = true;
  }

  bool sleeping() const { return sleeping_; }
  float tailSeconds() const { return tailSeconds_; }
  std::uint64_t tailSamples() const { return tailSamples_; }  // 0 disables sleeping
  // Quiet run up to the end of the last processed block.
  std::uint64_t quietSamples() const { return quietSamples_; }
  // The same over the delay line's writes.
  std::uint64_t quietWrites() const { return quietWrites_; }

 private:
  static constexpr std::uint32_t kQuietBits = 0x38d1b717u;  // 1e-4f, kQuietThreshold
  static constexpr std::uint32_t kInfinityBits = 0x7f800000u;

  float sampleRate_ = 0.0f;
  float tailSeconds_ = 0.0f;
  std::uint64_t tailSamples_ = 0;
  std::uint64_t quietSamples_ = 0;
  std::uint64_t lineReachSamples_ = 0;
  std::uint64_t emptyingSamples_ = 0;
  std::uint64_t quietWrites_ = 0;
  std::uint64_t loopIdleSamples_ = 0;
  bool sleeping_ = false;
  bool keptAwake_ = false;
  std::uint64_t skippedSamples_ = 0;
};

}  // namespace tarnwick
