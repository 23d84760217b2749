#pragma once
// Base-2 logarithm and power for spectral envelopes, in plain single
// precision arithmetic: no maths library, no fused operations, the same bits
// on every processor and in every build, and loops over them vectorise.
// Accurate to about 1e-6 (a few millionths of a decibel), far finer than
// any envelope needs.

#include <cstdint>
#include <cstring>

namespace tarnwick {

// log2(x) for positive normal x.
inline float fastLog2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)): the series below converges fastest there.
  const std::uint32_t shifted = bits - 0x3f3504f3u;
  const auto e = static_cast<std::int32_t>(shifted) >> 23;
  const std::uint32_t mantissaBits = bits - (static_cast<std::uint32_t>(e) << 23);
  float m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  // log2 m = 2/ln 2 (t + t^3/3 + t^5/5 + t^7/7), t = (m - 1)/(m + 1), |t| < 0.172.
  const float t = (m - 1.0f) / (m + 1.0f);
  const float t2 = t * t;
  const float series =
      t * (2.8853900f + t2 * (0.96179669f + t2 * (0.57707801f + t2 * 0.41219858f)));
  return static_cast<float>(e) + series;
}

// 2^y for y in [-126, 126], without a test: loops over it vectorise.
inline float fastExp2InRange(float y) {
  // Truncation floors a positive value: shift into [1, 253] first.
  const float lifted = y + 127.0f;
  const auto whole = static_cast<std::int32_t>(lifted);
  const float f = lifted - static_cast<float>(whole);  // [0, 1)
  // 2^f = e^(f ln 2), Taylor to the seventh power (error below 2e-6).
  const float u = f * 0.69314718f;
  const float p =
      1.0f +
      u * (1.0f +
           u * (0.5f + u * (0.16666667f +
                            u * (0.041666668f +
                                 u * (0.0083333338f + u * (0.0013888889f + u * 0.00019841270f))))));
  const std::uint32_t scaleBits = static_cast<std::uint32_t>(whole) << 23;
  float scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return p * scale;
}

}  // namespace tarnwick
