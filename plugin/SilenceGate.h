#pragma once
// Quiet-tail detector: once input and both outputs have been quiet for
// longer than the effect's tail, the instance sleeps and skips the mixer
// and the engine until a loud input sample arrives.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// A sample is quiet when its magnitude is at most this.
inline constexpr float kQuietThreshold = 1e-4f;
// Added to the delay when the tail is computed: the full engine's latency.
inline constexpr float kTailExtraSamples = 1280.0f;

struct SilenceGate {
  float sampleRate = 0.0f;
  float tailSeconds = 0.0f;
  std::uint64_t tailSamples = 0;   // 0 disables sleeping
  std::uint64_t quietSamples = 0;  // quiet run up to the end of the last processed block
  bool sleeping = false;
  std::uint64_t skippedSamples = 0;  // passed through unprocessed since the last processing

  static bool isLoud(float x) { return std::fabs(x) > kQuietThreshold; }

  // Index of the first loud sample, or n.
  static std::size_t leadingQuiet(const float* x, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !isLoud(x[i])) ++i;
    return i;
  }

  // Length of the quiet run that ends at x[n - 1].
  static std::size_t trailingQuiet(const float* x, std::size_t n) {
    std::size_t q = 0;
    while (q < n && !isLoud(x[n - 1 - q])) ++q;
    return q;
  }

  void clear() {
    tailSeconds = 0.0f;
    tailSamples = 0;
    quietSamples = 0;
    sleeping = false;
    skippedSamples = 0;
  }

  // Awake, with nothing skipped: a full reset of the instance.
  void reset() {
    wake();
    skippedSamples = 0;
  }

  // Asleep, n samples were passed through without processing.
  void skip(std::uint64_t n) {
    skippedSamples = n < UINT64_MAX - skippedSamples ? skippedSamples + n : UINT64_MAX;
  }

  // The samples skipped by the sleep that has just ended, once.
  std::uint64_t takeSkipped() {
    const std::uint64_t n = skippedSamples;
    skippedSamples = 0;
    return n;
  }

  void wake() {
    quietSamples = 0;
    sleeping = false;
  }

  // Recomputes the tail length from a tail time in seconds.
  void setTail(float seconds) {
    tailSeconds = seconds;
    if (!(tailSeconds > 0.0f) || !(sampleRate > 0.0f)) {
      tailSamples = 0;
      wake();
      return;
    }
    const float samples = std::ceil(sampleRate * tailSeconds);
    // A tail beyond 2^64 samples is as good as never sleeping.
    tailSamples = samples < 1.8446744e19f ? static_cast<std::uint64_t>(samples) : UINT64_MAX;
    if (tailSamples == 0) wake();
  }

  // After processing m samples whose trailing quiet runs were quietIn on the
  // input and quietOut on both outputs.
  void update(std::uint64_t quietIn, std::uint64_t quietOut, std::uint64_t m) {
    if (tailSamples == 0) {
      quietSamples = 0;
      return;
    }
    const std::uint64_t q = quietIn < quietOut ? quietIn : quietOut;
    quietSamples = q < m ? q : quietSamples + m;
    if (quietSamples >= tailSamples) sleeping = true;
  }
};

}  // namespace tarnwick
