/*
 * Produces no code by itself: it supplies a macro that pastes one piece of text per loop, and the
 * macro handed to it as X decides what that text is. VectorMath.h passes the declaring macro below
 * twice, once in the engine's namespace and once inside portable, so both sets share one
 * signature. VectorMath.cpp passes a macro that writes function bodies, each forwarding its
 * arguments to the simd or the portable function of the same name. The two standard headers are
 * included here because the pasted signatures use std::size_t and std::uint32_t.
 */
#pragma once
// The engine's vector loops, listed once: X(result, name, parameters,
// arguments) for each. The public and portable declarations, the SIMD
// units' entry points and the dispatch between them are all expanded from
// this list, so that a loop is added, or its signature changed, here alone.
// What each loop computes is documented in VectorMath.h; how, in
// VectorKernels.h.

#include <cstddef>
#include <cstdint>

// The parentheses around parameters and arguments keep their commas from splitting them into
// further macro arguments, and they become the function's own when pasted after a name. For
// multiplyElements the dispatcher yields a body choosing simd::multiplyElements(a, b, product, n)
// or the portable call. The arguments must therefore repeat the parameter names in the same order:
// swapping a and product would still fail on const, but swapping y and x in fastAtan2 would
// compile and give wrong angles. Nothing separates the entries, so X must bring its own semicolon
// or body. A line comment inside would swallow the continued lines after it.
#define TARNWICK_VECTOR_LOOPS(X)                                                                  \
  X(void, fastAtan2, (const float* y, const float* x, float* result, std::size_t n),              \
    (y, x, result, n))                                                                            \
  X(void, fastSinCos, (const float* angle, float* sine, float* cosine, std::size_t n),            \
    (angle, sine, cosine, n))                                                                     \
  X(void, multiplyElements, (const float* a, const float* b, float* product, std::size_t n),      \
    (a, b, product, n))                                                                           \
  X(void, powerSpectrum, (const float* spectrum, float* power, std::size_t binCount),             \
    (spectrum, power, binCount))                                                                  \
  X(void, overlapAdd,                                                                             \
    (float* accumulator, const float* frame, const float* window, float gain, std::size_t n),     \
    (accumulator, frame, window, gain, n))                                                        \
  X(std::size_t, scanPeaks,                                                                       \
    (const float* power, std::size_t bins, const float* spectrum, const float* previous,          \
     std::uint32_t* peakBins, float* crossRe, float* crossIm),                                    \
    (power, bins, spectrum, previous, peakBins, crossRe, crossIm))                                \
  X(void, peakFrequencies,                                                                        \
    (const std::uint32_t* bins, const float* phaseDelta, float* frequency, float binWidth,        \
     std::size_t count),                                                                          \
    (bins, phaseDelta, frequency, binWidth, count))                                               \
  X(void, peakRotations,                                                                          \
    (const float* frequency, const float* phaseDelta, const float* carried,                       \
     float previousDistance, float* rotation, std::size_t count),                                 \
    (frequency, phaseDelta, carried, previousDistance, rotation, count))                          \
  X(std::size_t, lockRegions,                                                                     \
    (const std::uint32_t* regionEnd, std::size_t lastEnd, const float* cosine, const float* sine, \
     const float* rotation, std::size_t count, const float* spectrum, float* synthesis,           \
     float* binPhase),                                                                            \
    (regionEnd, lastEnd, cosine, sine, rotation, count, spectrum, synthesis, binPhase))           \
  X(void, readBack,                                                                               \
    (const float* accumulator, float ratio, float start, float* out, std::size_t count),          \
    (accumulator, ratio, start, out, count))

// A declaration of one loop of the list.
#define TARNWICK_DECLARE_VECTOR_LOOP(result, name, parameters, arguments) result name parameters;
