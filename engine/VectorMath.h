#pragma once
// The engine's four-lane loops: the fast arctangent and sine/cosine, the
// analysis window product, the power spectrum and the windowed overlap-add.
//
// Each loop runs four elements at a time on the SIMD unit (SSE with FMA on
// x86_64 when the processor has it, NEON on 64-bit ARM) and the last n mod 4
// one at a time. Every lane evaluates exactly the scalar formula, so the
// results equal those of the portable forms in `portable` bit for bit.
// None of these allocates, keeps state or calls the maths library.

#include <cstddef>

namespace tarnwick {

// result[i] = atan2(y[i], x[i]) in [-pi, pi], sign always that of y[i].
void fastAtan2(const float* y, const float* x, float* result, std::size_t n);
// sine[i], cosine[i] of angle[i]; angles must lie in [-pi, pi].
void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n);
// product[i] = a[i] * b[i].
void multiplyElements(const float* a, const float* b, float* product, std::size_t n);
// power[k] = fma(re_k, re_k, im_k * im_k) for bins k = 1 ... binCount-1 of an
// ordered real spectrum; power[0] is not written.
void powerSpectrum(const float* spectrum, float* power, std::size_t binCount);
// accumulator[i] = fma(gain, frame[i] * window[i], accumulator[i]).
void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                std::size_t n);

// Which implementation the loops above use on this machine: "sse-fma",
// "neon" or "portable".
const char* vectorMathPath();

// The same five loops, one element at a time.
namespace portable {
void fastAtan2(const float* y, const float* x, float* result, std::size_t n);
void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n);
void multiplyElements(const float* a, const float* b, float* product, std::size_t n);
void powerSpectrum(const float* spectrum, float* power, std::size_t binCount);
void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                std::size_t n);
}  // namespace portable

}  // namespace tarnwick
