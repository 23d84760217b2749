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

#include "engine/VectorLoopList.h"

namespace tarnwick {

// The loops, declared from the list in VectorLoopList.h:
//   fastAtan2: result[i] = atan2(y[i], x[i]) in [-pi, pi], sign always that
//     of y[i].
//   fastSinCos: sine[i], cosine[i] of angle[i]; angles must lie in [-pi, pi].
//   multiplyElements: product[i] = a[i] * b[i].
//   powerSpectrum: power[k] = fma(re_k, re_k, im_k * im_k) for bins
//     k = 1 ... binCount-1 of an ordered real spectrum; power[0] is not
//     written.
//   overlapAdd: accumulator[i] = fma(gain, frame[i] * window[i],
//     accumulator[i]).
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
TARNWICK_VECTOR_LOOPS(TARNWICK_DECLARE_VECTOR_LOOP)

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

// The same loops, one element at a time.
namespace portable {
TARNWICK_VECTOR_LOOPS(TARNWICK_DECLARE_VECTOR_LOOP)
}  // namespace portable

}  // namespace tarnwick
