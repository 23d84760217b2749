#pragma once
// A test input that is the same on every processor, and a checksum of
// samples. The input uses integer arithmetic and single float multiplies
// and adds only (tests build with -ffp-contract=off, so nothing fuses), no
// maths library: builds for different processors can compare their outputs
// sample by sample, and a checksum recorded on one build holds on another.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnwick::test {

// Tones at 220 and 1234.5 Hz (at 48 kHz) from rotation recurrences, quiet
// noise from an integer generator, and exact silence over
// [silenceStart, silenceEnd).
inline std::vector<float> portableTonesWithNoise(std::size_t n, std::size_t silenceStart,
                                                 std::size_t silenceEnd) {
  std::vector<float> x(n);
  std::uint32_t state = 0x2545F491u;
  float c1 = 0.99958539f, s1 = 0.028793951f, re1 = 0.4f, im1 = 0.0f;
  float c2 = 0.98697180f, s2 = 0.16089329f, re2 = 0.2f, im2 = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float r1 = re1 * c1 - im1 * s1, i1 = re1 * s1 + im1 * c1;
    const float r2 = re2 * c2 - im2 * s2, i2 = re2 * s2 + im2 * c2;
    re1 = r1, im1 = i1, re2 = r2, im2 = i2;
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<std::int32_t>(state) >> 8) * 0x1p-23f;
    const bool silent = i >= silenceStart && i < silenceEnd;
    x[i] = silent ? 0.0f : re1 + re2 + 0.02f * noise;
  }
  return x;
}

// FNV-1a over the samples' bytes, least significant first.
inline constexpr std::uint64_t kChecksumStart = 1469598103934665603ull;

inline void addToChecksum(std::uint64_t& h, const std::vector<float>& x) {
  for (float v : x) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
  }
}

}  // namespace tarnwick::test
