#pragma once
// The engine's four-lane loops: the fast arctangent and sine/cosine, the
// analysis window product, the power spectrum and the windowed overlap-add.
//
// Each loop runs several elements at a time on the SIMD unit (eight with
// AVX2 and FMA3 on x86_64 when the processor has both, four with NEON on
// 64-bit ARM) and the remainder one at a time, fused multiply-adds inline. Every lane evaluates
// exactly the scalar formula, so the results equal those of the portable forms in `portable` bit
// for bit. None of these allocates, keeps state or calls the maths library.

#include <cstddef>
#include <cstdint>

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

// The per-peak and per-sample loops of a hop:
//   scanPeaks: the local maxima of power[1 ... bins-1] in ascending order
//     into peakBins (power[k] > power[k-1] and >= power[k+1], 0 right of the
//     last bin), with X_cur conj(X_prev) of each: crossRe = fma(re_c, re_p,
//     im_c im_p), crossIm = fma(im_c, re_p, -(re_c im_p)); returns the count.
//     peakBins needs room for bins + 8 entries.
//   peakFrequencies: omega = bin x binWidth; d = fma(-omega, 128, delta);
//     d' = fma(-floor((d + pi) / 2pi), 2pi, d); frequency = fma(d', 1/128, omega).
//   peakRotations: theta = fma(f, previousDistance, -delta) + carried, less
//     2pi x round(theta / 2pi) (halves away from zero), 0 if not finite.
//   lockRegions: each region from the cursor to regionEnd[m] rotated by
//     (cosine[m], sine[m]) into synthesis, binPhase = rotation[m]; regions
//     ending below the cursor passed over; returns the cursor after the last.
//     lastEnd is the largest regionEnd: nothing past it is written.
//   readBack: out[i] = linear interpolation of accumulator at
//     fma(i, ratio, start), for i < count; it may read the accumulator up
//     to 16 entries past the position of any output (the engine's has
//     frames of room there).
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

// Which implementation the loops above use on this machine: "avx2-fma",
// "neon" or "portable".
const char* vectorMathPath();
// How many elements that implementation takes at once (8, 4 or 1). The
// element-wise loops run whole vectors and then single elements: a caller
// whose arrays go on with zeros up to a multiple of this may round its count
// up to it, and the single-element remainder, which costs as much per
// element as a whole vector, goes away. The extra results are the loops'
// results for zeros, finite, and raise no exception.
std::size_t vectorLanes();

// The same five loops, one element at a time.
namespace portable {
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
}  // namespace portable

}  // namespace tarnwick
