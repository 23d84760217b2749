#pragma once
// Each loop of the list as a whole: the lane type's loop over whole vectors,
// then the scalar lane for the remainder. With the scalar lane itself the
// first pass covers everything, which is the portable form. Include after
// VectorKernels.h; TARNWICK_DEFINE_VECTOR_LOOPS() defines the list's
// functions in the enclosing namespace through these, for the lane type
// that namespace names LoopLane.

#include "engine/VectorLoopList.h"

namespace tarnwick::kernels {
namespace {

template <class Lane>
struct WholeLoops {
  static void fastAtan2(const float* y, const float* x, float* result, std::size_t n) {
    const std::size_t done = atan2Loop<Lane>(y, x, result, 0, n);
    atan2Loop<ScalarLane>(y, x, result, done, n);
  }
  static void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n) {
    const std::size_t done = sinCosLoop<Lane>(angle, sine, cosine, 0, n);
    sinCosLoop<ScalarLane>(angle, sine, cosine, done, n);
  }
  static void multiplyElements(const float* a, const float* b, float* product, std::size_t n) {
    const std::size_t done = multiplyLoop<Lane>(a, b, product, 0, n);
    multiplyLoop<ScalarLane>(a, b, product, done, n);
  }
  // Bin 0 (DC and Nyquist packed together) has no power of its own.
  static void powerSpectrum(const float* spectrum, float* power, std::size_t binCount) {
    if (binCount <= 1) return;
    const std::size_t done = powerLoop<Lane>(spectrum, power, 1, binCount);
    powerLoop<ScalarLane>(spectrum, power, done, binCount);
  }
  static void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                         std::size_t n) {
    const std::size_t done = overlapAddLoop<Lane>(accumulator, frame, window, gain, 0, n);
    overlapAddLoop<ScalarLane>(accumulator, frame, window, gain, done, n);
  }
  static std::size_t scanPeaks(const float* power, std::size_t bins, const float* spectrum,
                               const float* previous, std::uint32_t* peakBins, float* crossRe,
                               float* crossIm) {
    return kernels::scanPeaks<Lane>(power, bins, spectrum, previous, peakBins, crossRe, crossIm);
  }
  static void peakFrequencies(const std::uint32_t* bins, const float* phaseDelta, float* frequency,
                              float binWidth, std::size_t count) {
    const std::size_t done = frequencyLoop<Lane>(bins, phaseDelta, frequency, binWidth, 0, count);
    frequencyLoop<ScalarLane>(bins, phaseDelta, frequency, binWidth, done, count);
  }
  static void peakRotations(const float* frequency, const float* phaseDelta, const float* carried,
                            float previousDistance, float* rotation, std::size_t count) {
    const std::size_t done =
        rotationLoop<Lane>(frequency, phaseDelta, carried, previousDistance, rotation, 0, count);
    rotationLoop<ScalarLane>(frequency, phaseDelta, carried, previousDistance, rotation, done,
                             count);
  }
  static std::size_t lockRegions(const std::uint32_t* regionEnd, std::size_t lastEnd,
                                 const float* cosine, const float* sine, const float* rotation,
                                 std::size_t count, const float* spectrum, float* synthesis,
                                 float* binPhase) {
    return kernels::lockRegions<Lane>(regionEnd, lastEnd, cosine, sine, rotation, count, spectrum,
                                      synthesis, binPhase);
  }
  static void readBack(const float* accumulator, float ratio, float start, float* out,
                       std::size_t count) {
    const std::size_t done = readBackLoop<Lane>(accumulator, ratio, start, out, 0, count);
    readBackLoop<ScalarLane>(accumulator, ratio, start, out, done, count);
  }
};

}  // namespace
}  // namespace tarnwick::kernels

#define TARNWICK_DEFINE_ONE_VECTOR_LOOP(result, name, parameters, arguments) \
  result name parameters { return ::tarnwick::kernels::WholeLoops<LoopLane>::name arguments; }

// Defines every loop of the list for one lane type.
#define TARNWICK_DEFINE_VECTOR_LOOPS() TARNWICK_VECTOR_LOOPS(TARNWICK_DEFINE_ONE_VECTOR_LOOP)
