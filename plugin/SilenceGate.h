#pragma once
// Quiet-tail detector: once input and both outputs have been quiet for
// longer than the effect's tail, the instance sleeps and skips the mixer
// and the engine until a loud input sample arrives.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "output_stage/SanitizeInput.h"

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

  // A NaN is loud: whatever produced it, it must not put the plugin to sleep.
  static bool isLoud(float x) { return !(std::fabs(x) <= kQuietThreshold); }
  // An input sample as the mixer takes it: a non-finite one counts as 0.
  static bool isLoudInput(float x) { return isLoud(sanitizeInput(x)); }

  // Index of the first loud input sample, or n.
  static std::size_t leadingQuietInput(const float* x, std::size_t n) {
    std::size_t i = 0;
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

  void clear() {
    tailSeconds = 0.0f;
    tailSamples = 0;
    quietSamples = 0;
    sleeping = false;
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
