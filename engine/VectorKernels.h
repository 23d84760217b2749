#pragma once
// The formulas of the four-lane loops, written once over a lane type L so
// that the SIMD body and the scalar remainder cannot drift apart. L supplies
// Vec, Mask, kWidth and the element-wise operations used below; every one of
// them is a single IEEE operation with one rounding (fma included).
//
// Private to the engine's vector-maths translation units. Everything here has
// internal linkage (unnamed namespace) and uses compiler builtins rather than
// <cmath>: the SSE unit is compiled with -mavx -mfma, and no function built
// there may be shared through the linker with the portable code.

#include <cstddef>
#include <cstdint>

namespace tarnwick::kernels {
namespace {

// Abramowitz and Stegun 4.4.49 (arctangent on [0, 1]), 4.3.97 and 4.3.99
// (sine and cosine on [0, pi/2]), coefficients rounded to single precision.
inline constexpr float kAtanA2 = -0.33333147f;
inline constexpr float kAtanA4 = 0.19993551f;
inline constexpr float kAtanA6 = -0.142089f;
inline constexpr float kAtanA8 = 0.10656264f;
inline constexpr float kAtanA10 = -0.07528964f;
inline constexpr float kAtanA12 = 0.042909615f;
inline constexpr float kAtanA14 = -0.016165737f;
inline constexpr float kAtanA16 = 0.0028662258f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kPi = 3.1415927f;
inline constexpr float kSinS2 = -0.16666667f;
inline constexpr float kSinS4 = 0.008333332f;
inline constexpr float kSinS6 = -0.000198409f;
inline constexpr float kSinS8 = 0.0000027526f;
inline constexpr float kSinS10 = 0.0000000239f;  // enters with a minus sign
inline constexpr float kCosC4 = 0.04166664f;
inline constexpr float kCosC6 = -0.0013888397f;
inline constexpr float kCosC8 = 0.0000247609f;
inline constexpr float kCosC10 = 0.0000002605f;  // enters with a minus sign

// One float per lane, with the C library's fmaf as the fused operation.
struct ScalarLane {
  using Vec = float;
  using Mask = bool;
  static constexpr std::size_t kWidth = 1;
  static Vec set(float v) { return v; }
  static Vec load(const float* p) { return *p; }
  static void store(float* p, Vec v) { *p = v; }
  // Bins of an ordered spectrum: p[0] real, p[1] imaginary.
  static void loadPairs(const float* p, Vec& re, Vec& im) {
    re = p[0];
    im = p[1];
  }
  static Vec add(Vec a, Vec b) { return a + b; }
  static Vec sub(Vec a, Vec b) { return a - b; }
  static Vec mul(Vec a, Vec b) { return a * b; }
  static Vec div(Vec a, Vec b) { return a / b; }
  static Vec fma(Vec a, Vec b, Vec c) { return __builtin_fmaf(a, b, c); }
  static Vec abs(Vec a) { return __builtin_fabsf(a); }
  static Vec neg(Vec a) { return -a; }
  static Mask less(Vec a, Vec b) { return a < b; }
  static Mask greater(Vec a, Vec b) { return a > b; }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) { return m ? ifTrue : ifFalse; }
  // magnitude with its sign bit replaced by that of sign
  static Vec copySign(Vec magnitude, Vec sign) { return __builtin_copysignf(magnitude, sign); }
  static Mask greaterEqual(Vec a, Vec b) { return a >= b; }
  static Mask maskAnd(Mask a, Mask b) { return a && b; }
  // One bit per lane, lane 0 lowest.
  static unsigned maskBits(Mask m) { return m ? 1u : 0u; }
  static Vec truncate(Vec a) { return __builtin_truncf(a); }
  // Bin indices (below 2^24, so exact) as floats.
  static Vec loadIndices(const std::uint32_t* p) { return static_cast<float>(*p); }
  // Writes first + j for each lane j set in bits, in order, to out (which
  // has room for kWidth entries); returns how many.
  static std::size_t packIndices(unsigned bits, std::uint32_t first, std::uint32_t* out) {
    *out = first;
    return bits;
  }
  // Element index i (below 2^24) as a float, and i + 1 ... in further lanes.
  static Vec indexRamp(std::size_t i) { return static_cast<float>(i); }
  // Linear interpolation of a at position x >= 0: a[j] + (x - j)(a[j+1] - a[j])
  // fused, j = x truncated.
  static Vec interpolateAt(const float* a, Vec x) {
    const auto j = static_cast<std::uint32_t>(x);
    const float lo = a[j];
    const float hi = a[j + 1];
    return __builtin_fmaf(x - static_cast<float>(j), hi - lo, lo);
  }
};

template <class L>
typename L::Vec atan2Lane(typename L::Vec y, typename L::Vec x) {
  using V = typename L::Vec;
  const V ay = L::abs(y);
  const V ax = L::abs(x);
  const auto yBelow = L::less(ay, ax);
  const V lo = L::select(yBelow, ay, ax);
  const V hi = L::select(yBelow, ax, ay);
  // Both inputs zero give t = 0. Such lanes divide by 1 rather than 0, so
  // the four-lane form raises no invalid-operation the scalar form does not
  // (a host may run with that trap unmasked).
  const auto positive = L::greater(hi, L::set(0.0f));
  const V t = L::select(positive, L::div(lo, L::select(positive, hi, L::set(1.0f))), lo);
  const V u = L::mul(t, t);
  V p = L::fma(u, L::set(kAtanA16), L::set(kAtanA14));
  p = L::fma(p, u, L::set(kAtanA12));
  p = L::fma(p, u, L::set(kAtanA10));
  p = L::fma(p, u, L::set(kAtanA8));
  p = L::fma(p, u, L::set(kAtanA6));
  p = L::fma(p, u, L::set(kAtanA4));
  p = L::fma(p, u, L::set(kAtanA2));
  p = L::fma(p, u, L::set(1.0f));
  V r = L::mul(p, t);
  // A tie |y| = |x| keeps the unreflected branch.
  r = L::select(L::greater(ay, ax), L::sub(L::set(kHalfPi), r), r);
  // -0 counts as not negative.
  r = L::select(L::less(x, L::set(0.0f)), L::sub(L::set(kPi), r), r);
  return L::copySign(r, y);
}

template <class L>
void sinCosLane(typename L::Vec angle, typename L::Vec& sine, typename L::Vec& cosine) {
  using V = typename L::Vec;
  // sin(pi - a) = sin a and cos(pi - a) = -cos a bring |a| into [0, pi/2].
  const auto reflect = L::greater(L::abs(angle), L::set(kHalfPi));
  const V a = L::select(reflect, L::sub(L::copySign(L::set(kPi), angle), angle), angle);
  const V u = L::mul(a, a);
  const V nu = L::neg(u);
  V s = L::fma(nu, L::set(kSinS10), L::set(kSinS8));
  s = L::fma(s, u, L::set(kSinS6));
  s = L::fma(s, u, L::set(kSinS4));
  s = L::fma(s, u, L::set(kSinS2));
  s = L::fma(s, u, L::set(1.0f));
  sine = L::mul(a, s);
  V c = L::fma(nu, L::set(kCosC10), L::set(kCosC8));
  c = L::fma(c, u, L::set(kCosC6));
  c = L::fma(c, u, L::set(kCosC4));
  c = L::fma(c, u, L::set(-0.5f));
  c = L::fma(c, u, L::set(1.0f));
  cosine = L::select(reflect, L::neg(c), c);
}

// Each loop handles elements [begin, end) in steps of L::kWidth and returns
// the first element it did not handle (end rounded down to whole vectors).

template <class L>
std::size_t atan2Loop(const float* y, const float* x, float* result, std::size_t begin,
                      std::size_t end) {
  std::size_t i = begin;
  for (; i + L::kWidth <= end; i += L::kWidth) {
    L::store(result + i, atan2Lane<L>(L::load(y + i), L::load(x + i)));
  }
  return i;
}

template <class L>
std::size_t sinCosLoop(const float* angle, float* sine, float* cosine, std::size_t begin,
                       std::size_t end) {
  std::size_t i = begin;
  for (; i + L::kWidth <= end; i += L::kWidth) {
    typename L::Vec s, c;
    sinCosLane<L>(L::load(angle + i), s, c);
    L::store(sine + i, s);
    L::store(cosine + i, c);
  }
  return i;
}

template <class L>
std::size_t multiplyLoop(const float* a, const float* b, float* product, std::size_t begin,
                         std::size_t end) {
  std::size_t i = begin;
  for (; i + L::kWidth <= end; i += L::kWidth) {
    L::store(product + i, L::mul(L::load(a + i), L::load(b + i)));
  }
  return i;
}

// Over bins k in [begin, end): Im^2 rounded first, Re^2 added in one fma.
template <class L>
std::size_t powerLoop(const float* spectrum, float* power, std::size_t begin, std::size_t end) {
  std::size_t k = begin;
  for (; k + L::kWidth <= end; k += L::kWidth) {
    typename L::Vec re, im;
    L::loadPairs(spectrum + 2 * k, re, im);
    L::store(power + k, L::fma(re, re, L::mul(im, im)));
  }
  return k;
}

template <class L>
std::size_t overlapAddLoop(float* accumulator, const float* frame, const float* window, float gain,
                           std::size_t begin, std::size_t end) {
  const typename L::Vec g = L::set(gain);
  std::size_t i = begin;
  for (; i + L::kWidth <= end; i += L::kWidth) {
    const typename L::Vec p = L::mul(L::load(frame + i), L::load(window + i));
    L::store(accumulator + i, L::fma(g, p, L::load(accumulator + i)));
  }
  return i;
}

// floor(x), exactly: truncation moves negative fractions up by one.
template <class L>
typename L::Vec floorLane(typename L::Vec x) {
  const typename L::Vec t = L::truncate(x);
  return L::select(L::greater(t, x), L::sub(t, L::set(1.0f)), t);
}

// x rounded to the nearest integer, halves away from zero, exactly: the
// fraction x - trunc(x) is exact, and at |x| >= 2^23 it is 0.
template <class L>
typename L::Vec roundHalfAwayLane(typename L::Vec x) {
  const typename L::Vec t = L::truncate(x);
  const auto up = L::greaterEqual(L::abs(L::sub(x, t)), L::set(0.5f));
  return L::select(up, L::add(t, L::copySign(L::set(1.0f), x)), t);
}

// Peak frequency: the bin centre plus the deviation of the measured phase
// advance from the centre's advance over one hop, wrapped into [-pi, pi).
template <class L>
std::size_t frequencyLoop(const std::uint32_t* bins, const float* phaseDelta, float* frequency,
                          float binWidth, std::size_t begin, std::size_t end) {
  using V = typename L::Vec;
  std::size_t i = begin;
  for (; i + L::kWidth <= end; i += L::kWidth) {
    const V omega = L::mul(L::loadIndices(bins + i), L::set(binWidth));
    const V d = L::fma(L::neg(omega), L::set(128.0f), L::load(phaseDelta + i));
    const V turns = floorLane<L>(L::mul(L::add(d, L::set(kPi)), L::set(0.15915494f)));
    const V wrapped = L::fma(L::neg(turns), L::set(6.2831855f), d);
    L::store(frequency + i, L::fma(wrapped, L::set(0.0078125f), omega));
  }
  return i;
}

// Peak rotation: the carried rotation plus the synthesis advance over the
// previous hop minus the analysis advance, wrapped into [-pi, pi]; a
// non-finite one (a bad sample in the frames) restarts from 0.
template <class L>
std::size_t rotationLoop(const float* frequency, const float* phaseDelta, const float* carried,
                         float previousDistance, float* rotation, std::size_t begin,
                         std::size_t end) {
  using V = typename L::Vec;
  std::size_t i = begin;
  for (; i + L::kWidth <= end; i += L::kWidth) {
    V theta =
        L::fma(L::load(frequency + i), L::set(previousDistance), L::neg(L::load(phaseDelta + i)));
    theta = L::add(theta, L::load(carried + i));
    const V turns = roundHalfAwayLane<L>(L::mul(theta, L::set(0.15915494f)));
    theta = L::fma(L::neg(turns), L::set(6.2831855f), theta);
    const auto finite = L::less(L::abs(theta), L::set(__builtin_inff()));
    L::store(rotation + i, L::select(finite, theta, L::set(0.0f)));
  }
  return i;
}

// The local maxima of power over bins 1 ... bins-1 in ascending order (a
// bin peaks when above its left neighbour and not below its right one, the
// last bin's right neighbour being 0), with X_cur conj(X_prev) at each.
// The comparisons run L::kWidth bins at a time and the peak bins are packed
// from the lane masks, lowest lane first, without a branch per peak;
// peakBins needs room for bins + 8 entries.
template <class L>
std::size_t scanPeaks(const float* power, std::size_t bins, const float* spectrum,
                      const float* previous, std::uint32_t* peakBins, float* crossRe,
                      float* crossIm) {
  using S = ScalarLane;
  if (bins < 2) return 0;
  std::size_t m = 0;
  std::size_t k = 1;
  // Whole vectors while the right neighbours are all inside the spectrum.
  for (; k + L::kWidth < bins; k += L::kWidth) {
    const typename L::Vec centre = L::load(power + k);
    const auto peak = L::maskAnd(L::greater(centre, L::load(power + k - 1)),
                                 L::greaterEqual(centre, L::load(power + k + 1)));
    m += L::packIndices(L::maskBits(peak), static_cast<std::uint32_t>(k), peakBins + m);
  }
  for (; k < bins; ++k) {
    const float right = k + 1 < bins ? power[k + 1] : 0.0f;
    peakBins[m] = static_cast<std::uint32_t>(k);
    m += power[k] > power[k - 1] && power[k] >= right ? 1 : 0;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t b = peakBins[i];
    const float reCur = spectrum[2 * b];
    const float imCur = spectrum[2 * b + 1];
    const float rePrev = previous[2 * b];
    const float imPrev = previous[2 * b + 1];
    crossRe[i] = S::fma(reCur, rePrev, imCur * imPrev);
    crossIm[i] = S::fma(imCur, rePrev, -(reCur * imPrev));
  }
  return m;
}

// Identity phase locking: every bin of each peak's region, from the cursor
// to its end, is multiplied by the peak's unit rotation (cosine[m], sine[m])
// and remembers rotation[m]; a region ending below the cursor is passed
// over. Whole vectors may run past a region's end, into bins a later region
// writes again, but never past lastEnd, the largest region end. Returns the cursor:
// one past the last bin written.
template <class L>
std::size_t lockRegions(const std::uint32_t* regionEnd, std::size_t lastEnd, const float* cosine,
                        const float* sine, const float* rotation, std::size_t count,
                        const float* spectrum, float* synthesis, float* binPhase) {
  std::size_t cursor = 1;
  for (std::size_t m = 0; m < count; ++m) {
    const std::size_t end = regionEnd[m];
    if (end < cursor) continue;
    const float c = cosine[m];
    const float s = sine[m];
    std::size_t b = cursor;
    if constexpr (L::kWidth >= 2) {
      // Interleaved (re, im): c x (re, im) + (-(s im), s re), the same
      // products and sums as below.
      constexpr std::size_t kBins = L::kWidth / 2;
      const typename L::Vec vc = L::set(c), vs = L::set(s), vr = L::set(rotation[m]);
      auto rotate = [&](std::size_t at) {
        const typename L::Vec x = L::load(spectrum + 2 * at);
        L::store(synthesis + 2 * at,
                 L::add(L::mul(vc, x), L::negateEven(L::mul(vs, L::swapPairs(x)))));
      };
      // Most regions span a few bins: four or eight bins in straight-line
      // code. Eight lanes take eight bins every time: the two extra stores
      // cost less than the branch on the region's length, which the lengths'
      // spread makes hard to predict.
      if constexpr (L::kWidth < 8) {
        if (end - b < 4 && b + 7 <= lastEnd) {
          for (std::size_t k = 0; k < 4; k += kBins) rotate(b + k);
          for (std::size_t k = 0; k < 4; k += L::kWidth) L::store(binPhase + b + k, vr);
          cursor = end + 1;
          continue;
        }
      }
      if (end - b < 8 && b + 7 <= lastEnd) {
        for (std::size_t k = 0; k < 8; k += kBins) rotate(b + k);
        for (std::size_t k = 0; k < 8; k += L::kWidth) L::store(binPhase + b + k, vr);
        cursor = end + 1;
        continue;
      }
      for (; b <= end && b + kBins - 1 <= lastEnd; b += kBins) rotate(b);
    }
    for (; b <= end; ++b) {
      const float re = spectrum[2 * b];
      const float im = spectrum[2 * b + 1];
      synthesis[2 * b] = c * re - s * im;
      synthesis[2 * b + 1] = s * re + c * im;
    }
    b = cursor;
    if constexpr (L::kWidth >= 2) {
      const typename L::Vec vr = L::set(rotation[m]);
      for (; b <= end && b + L::kWidth - 1 <= lastEnd; b += L::kWidth) L::store(binPhase + b, vr);
    }
    for (; b <= end; ++b) binPhase[b] = rotation[m];
    cursor = end + 1;
  }
  return cursor;
}

// Read-back of output samples [begin, end) at `ratio` accumulator samples
// per output sample, by linear interpolation, from accumulator position
// `start`.
// A lane with a cheaper interpolation for ratios below L::kNarrowRatio
// offers it as L::interpolateNarrow: the choice is made once a call, so
// that no vector's branch depends on its positions.
template <class L, class = void>
struct HasNarrowInterpolation {
  static constexpr bool value = false;
};
template <class L>
struct HasNarrowInterpolation<L, decltype(void(L::kNarrowRatio))> {
  static constexpr bool value = true;
};

template <class L>
std::size_t readBackLoop(const float* accumulator, float ratio, float start, float* out,
                         std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  if constexpr (HasNarrowInterpolation<L>::value) {
    if (ratio >= 0.0f && ratio <= L::kNarrowRatio) {
      for (; i + L::kWidth <= end; i += L::kWidth) {
        const typename L::Vec x = L::fma(L::indexRamp(i), L::set(ratio), L::set(start));
        L::store(out + i, L::interpolateNarrow(accumulator, x));
      }
      return i;
    }
  }
  for (; i + L::kWidth <= end; i += L::kWidth) {
    const typename L::Vec x = L::fma(L::indexRamp(i), L::set(ratio), L::set(start));
    L::store(out + i, L::interpolateAt(accumulator, x));
  }
  return i;
}

}  // namespace
}  // namespace tarnwick::kernels
