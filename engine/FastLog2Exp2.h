#pragma once
// Base-2 logarithm and power for spectral envelopes, in plain single
// precision arithmetic: no maths library, no fused operations, the same bits
// on every processor and in every build, and loops over them vectorise.
// Accurate to a few millionths (a few hundred-thousandths of a decibel),
// far finer than any envelope needs.

#include <cstdint>
#include <cstring>

namespace tarnwick {

// log2(x) for positive normal x.
inline float fastLog2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)), where the polynomial below is fitted.
  const std::uint32_t shifted = bits - 0x3f3504f3u;
  const auto e = static_cast<std::int32_t>(shifted) >> 23;
  const std::uint32_t mantissaBits = bits - (static_cast<std::uint32_t>(e) << 23);
  float m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  // log2 m = u P(u), u = m - 1 in [-0.29, 0.41]: P a least-squares fit at
  // Chebyshev nodes of degree 5, error below 4e-6.
  const float u = m - 1.0f;
  const float series =
      u * (1.44270182f +
           u * (-0.721208453f +
                u * (0.479793876f + u * (-0.366413265f + u * (0.318407118f + u * -0.206858128f)))));
  return static_cast<float>(e) + series;
}

// 2^y for y in [-126, 126], without a test: loops over it vectorise.
inline float fastExp2InRange(float y) {
  // Truncation floors a positive value: shift into [1, 253] first.
  const float lifted = y + 127.0f;
  const auto whole = static_cast<std::int32_t>(lifted);
  const float f = lifted - static_cast<float>(whole);  // [0, 1)
  // 2^f = 1 + f Q(f): Q a least-squares fit at Chebyshev nodes of degree
  // 4, relative error below 3e-7, and exactly 1 at f = 0.
  const float p =
      1.0f + f * (0.6931476f + f * (0.240206867f + f * (0.0556586646f +
                                                        f * (0.00919680297f + f * 0.0017896645f))));
  const std::uint32_t scaleBits = static_cast<std::uint32_t>(whole) << 23;
  float scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return p * scale;
}

}  // namespace tarnwick
