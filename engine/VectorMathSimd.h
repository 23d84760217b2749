#pragma once
// The four-lane forms of the loops in VectorMath.h, one translation unit per
// instruction set (VectorMathSse.cpp, VectorMathNeon.cpp, or the fallback in
// VectorMathNone.cpp). Internal to the engine: VectorMath.cpp dispatches.

#include <cstddef>

namespace tarnwick::simd {

bool available();
const char* name();
void fastAtan2(const float* y, const float* x, float* result, std::size_t n);
void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n);
void multiplyElements(const float* a, const float* b, float* product, std::size_t n);
void powerSpectrum(const float* spectrum, float* power, std::size_t binCount);
void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                std::size_t n);

}  // namespace tarnwick::simd
