#pragma once
// Float helpers shared by the engine's tests: a float's bits, a float from
// bits, and whether a range holds nothing but zeros (of either sign).

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarnwick::test {

inline std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float fromBits(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

template <class Range>
bool allZero(const Range& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

}  // namespace tarnwick::test
