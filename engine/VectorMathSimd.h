#pragma once
// The four-lane forms of the loops in VectorMath.h, one translation unit per
// instruction set (VectorMathAvx2.cpp, VectorMathNeon.cpp, or the fallback in
// VectorMathNone.cpp). Internal to the engine: VectorMath.cpp dispatches.

#include <cstddef>
#include <cstdint>

namespace tarnwick::simd {

bool available();
const char* name();
// Elements per vector.
std::size_t lanes();
void fastAtan2(const float* y, const float* x, float* result, std::size_t n);
void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n);
void multiplyElements(const float* a, const float* b, float* product, std::size_t n);
void powerSpectrum(const float* spectrum, float* power, std::size_t binCount);
void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                std::size_t n);
// The per-peak loops of a hop (see VectorKernels.h for the formulas).
std::size_t scanPeaks(const float* power, std::size_t bins, const float* spectrum,
                      const float* previous, std::uint32_t* peakBins, float* crossRe,
                      float* crossIm);
void peakFrequencies(const std::uint32_t* bins, const float* phaseDelta, float* frequency,
                     float binWidth, std::size_t count);
void peakRotations(const float* frequency, const float* phaseDelta, const float* carried,
                   float previousDistance, float* rotation, std::size_t count);
std::size_t lockRegions(const std::uint32_t* regionEnd, std::size_t lastEnd, const float* cosine,
                        const float* sine, const float* rotation, std::size_t count,
                        const float* spectrum, float* synthesis, float* binPhase);
void readBack(const float* accumulator, float ratio, float start, float* out, std::size_t count);

}  // namespace tarnwick::simd
