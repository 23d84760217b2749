#pragma once
// Shared body of the SIMD translation units: the four-lane loop over whole
// vectors, then the scalar lane for the remainder. Include after defining a
// lane type and `using Lane = ...;` inside namespace tarnwick::simd.

#define TARNWICK_DEFINE_SIMD_LOOPS(Lane)                                                           \
  void fastAtan2(const float* y, const float* x, float* result, std::size_t n) {                   \
    const std::size_t done = kernels::atan2Loop<Lane>(y, x, result, 0, n);                         \
    kernels::atan2Loop<kernels::ScalarLane>(y, x, result, done, n);                                \
  }                                                                                                \
  void fastSinCos(const float* angle, float* sine, float* cosine, std::size_t n) {                 \
    const std::size_t done = kernels::sinCosLoop<Lane>(angle, sine, cosine, 0, n);                 \
    kernels::sinCosLoop<kernels::ScalarLane>(angle, sine, cosine, done, n);                        \
  }                                                                                                \
  void multiplyElements(const float* a, const float* b, float* product, std::size_t n) {           \
    const std::size_t done = kernels::multiplyLoop<Lane>(a, b, product, 0, n);                     \
    kernels::multiplyLoop<kernels::ScalarLane>(a, b, product, done, n);                            \
  }                                                                                                \
  void powerSpectrum(const float* spectrum, float* power, std::size_t binCount) {                  \
    if (binCount <= 1) return;                                                                     \
    const std::size_t done = kernels::powerLoop<Lane>(spectrum, power, 1, binCount);               \
    kernels::powerLoop<kernels::ScalarLane>(spectrum, power, done, binCount);                      \
  }                                                                                                \
  void overlapAdd(float* accumulator, const float* frame, const float* window, float gain,         \
                  std::size_t n) {                                                                 \
    const std::size_t done =                                                                       \
        kernels::overlapAddLoop<Lane>(accumulator, frame, window, gain, 0, n);                     \
    kernels::overlapAddLoop<kernels::ScalarLane>(accumulator, frame, window, gain, done, n);       \
  }                                                                                                \
  std::size_t scanPeaks(const float* power, std::size_t bins, const float* spectrum,               \
                        const float* previous, std::uint32_t* peakBins, float* crossRe,            \
                        float* crossIm) {                                                          \
    return kernels::scanPeaks<Lane>(power, bins, spectrum, previous, peakBins, crossRe, crossIm);  \
  }                                                                                                \
  void peakFrequencies(const std::uint32_t* bins, const float* phaseDelta, float* frequency,       \
                       float binWidth, std::size_t count) {                                        \
    const std::size_t done =                                                                       \
        kernels::frequencyLoop<Lane>(bins, phaseDelta, frequency, binWidth, 0, count);             \
    kernels::frequencyLoop<kernels::ScalarLane>(bins, phaseDelta, frequency, binWidth, done,       \
                                                count);                                            \
  }                                                                                                \
  void peakRotations(const float* frequency, const float* phaseDelta, const float* carried,        \
                     float previousDistance, float* rotation, std::size_t count) {                 \
    const std::size_t done = kernels::rotationLoop<Lane>(frequency, phaseDelta, carried,           \
                                                         previousDistance, rotation, 0, count);    \
    kernels::rotationLoop<kernels::ScalarLane>(frequency, phaseDelta, carried, previousDistance,   \
                                               rotation, done, count);                             \
  }                                                                                                \
  std::size_t lockRegions(const std::uint32_t* regionEnd, std::size_t lastEnd,                     \
                          const float* cosine, const float* sine, const float* rotation,           \
                          std::size_t count, const float* spectrum, float* synthesis,              \
                          float* binPhase) {                                                       \
    return kernels::lockRegions<Lane>(regionEnd, lastEnd, cosine, sine, rotation, count, spectrum, \
                                      synthesis, binPhase);                                        \
  }                                                                                                \
  void readBack(const float* accumulator, float ratio, float start, float* out,                    \
                std::size_t count) {                                                               \
    const std::size_t done =                                                                       \
        kernels::readBackLoop<Lane>(accumulator, ratio, start, out, 0, count);                     \
    kernels::readBackLoop<kernels::ScalarLane>(accumulator, ratio, start, out, done, count);       \
  }
