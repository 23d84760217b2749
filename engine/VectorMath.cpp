#include "engine/VectorMath.h"

#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"

namespace tarnwick {

namespace portable {
using kernels::ScalarLane;

void fastAtan2(const float* y, const float* x, float* result, std::size_t n) {
  kernels::atan2Loop<ScalarLane>(y, x, result, 0, n);
}
void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n) {
  kernels::sinCosLoop<ScalarLane>(angle, sine, cosine, 0, n);
}
void multiplyElements(const float* a, const float* b, float* product, std::size_t n) {
  kernels::multiplyLoop<ScalarLane>(a, b, product, 0, n);
}
void powerSpectrum(const float* spectrum, float* power, std::size_t binCount) {
  if (binCount > 1) kernels::powerLoop<ScalarLane>(spectrum, power, 1, binCount);
}
void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                std::size_t n) {
  kernels::overlapAddLoop<ScalarLane>(accumulator, frame, window, gain, 0, n);
}
std::size_t scanPeaks(const float* power, std::size_t bins, const float* spectrum,
                      const float* previous, std::uint32_t* peakBins, float* crossRe,
                      float* crossIm) {
  return kernels::scanPeaks<ScalarLane>(power, bins, spectrum, previous, peakBins, crossRe,
                                        crossIm);
}
void peakFrequencies(const std::uint32_t* bins, const float* phaseDelta, float* frequency,
                     float binWidth, std::size_t count) {
  kernels::frequencyLoop<ScalarLane>(bins, phaseDelta, frequency, binWidth, 0, count);
}
void peakRotations(const float* frequency, const float* phaseDelta, const float* carried,
                   float previousDistance, float* rotation, std::size_t count) {
  kernels::rotationLoop<ScalarLane>(frequency, phaseDelta, carried, previousDistance, rotation, 0,
                                    count);
}
std::size_t lockRegions(const std::uint32_t* regionEnd, std::size_t lastEnd, const float* cosine,
                        const float* sine, const float* rotation, std::size_t count,
                        const float* spectrum, float* synthesis, float* binPhase) {
  return kernels::lockRegions<ScalarLane>(regionEnd, lastEnd, cosine, sine, rotation, count,
                                          spectrum, synthesis, binPhase);
}
void readBack(const float* accumulator, float ratio, float start, float* out, std::size_t count) {
  kernels::readBackLoop<ScalarLane>(accumulator, ratio, start, out, 0, count);
}
}  // namespace portable

namespace {
// Decided once at load, before any run: the audio path never probes the CPU.
const bool kUseSimd = simd::available();
}  // namespace

const char* vectorMathPath() { return kUseSimd ? simd::name() : "portable"; }

std::size_t vectorLanes() { return kUseSimd ? simd::lanes() : 1; }

void fastAtan2(const float* y, const float* x, float* result, std::size_t n) {
  if (kUseSimd) {
    simd::fastAtan2(y, x, result, n);
  } else {
    portable::fastAtan2(y, x, result, n);
  }
}

void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n) {
  if (kUseSimd) {
    simd::fastSinCos(angle, sine, cosine, n);
  } else {
    portable::fastSinCos(angle, sine, cosine, n);
  }
}

void multiplyElements(const float* a, const float* b, float* product, std::size_t n) {
  if (kUseSimd) {
    simd::multiplyElements(a, b, product, n);
  } else {
    portable::multiplyElements(a, b, product, n);
  }
}

void powerSpectrum(const float* spectrum, float* power, std::size_t binCount) {
  if (kUseSimd) {
    simd::powerSpectrum(spectrum, power, binCount);
  } else {
    portable::powerSpectrum(spectrum, power, binCount);
  }
}

void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,
                std::size_t n) {
  if (kUseSimd) {
    simd::overlapAdd(accumulator, frame, window, gain, n);
  } else {
    portable::overlapAdd(accumulator, frame, window, gain, n);
  }
}

}  // namespace tarnwick

namespace tarnwick {

std::size_t scanPeaks(const float* power, std::size_t bins, const float* spectrum,
                      const float* previous, std::uint32_t* peakBins, float* crossRe,
                      float* crossIm) {
  return kUseSimd
             ? simd::scanPeaks(power, bins, spectrum, previous, peakBins, crossRe, crossIm)
             : portable::scanPeaks(power, bins, spectrum, previous, peakBins, crossRe, crossIm);
}

void peakFrequencies(const std::uint32_t* bins, const float* phaseDelta, float* frequency,
                     float binWidth, std::size_t count) {
  if (kUseSimd) {
    simd::peakFrequencies(bins, phaseDelta, frequency, binWidth, count);
  } else {
    portable::peakFrequencies(bins, phaseDelta, frequency, binWidth, count);
  }
}

void peakRotations(const float* frequency, const float* phaseDelta, const float* carried,
                   float previousDistance, float* rotation, std::size_t count) {
  if (kUseSimd) {
    simd::peakRotations(frequency, phaseDelta, carried, previousDistance, rotation, count);
  } else {
    portable::peakRotations(frequency, phaseDelta, carried, previousDistance, rotation, count);
  }
}

std::size_t lockRegions(const std::uint32_t* regionEnd, std::size_t lastEnd, const float* cosine,
                        const float* sine, const float* rotation, std::size_t count,
                        const float* spectrum, float* synthesis, float* binPhase) {
  return kUseSimd ? simd::lockRegions(regionEnd, lastEnd, cosine, sine, rotation, count, spectrum,
                                      synthesis, binPhase)
                  : portable::lockRegions(regionEnd, lastEnd, cosine, sine, rotation, count,
                                          spectrum, synthesis, binPhase);
}

void readBack(const float* accumulator, float ratio, float start, float* out, std::size_t count) {
  if (kUseSimd) {
    simd::readBack(accumulator, ratio, start, out, count);
  } else {
    portable::readBack(accumulator, ratio, start, out, count);
  }
}

}  // namespace tarnwick
