#include "output_stage/CutFilter.h"

#include <algorithm>
#include <cmath>

#include "engine/CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick {

namespace {

using Chunk = CutFilter::Chunk;
using History = CutFilter::History;
constexpr std::size_t kChunk = CutFilter::kChunk;

// Lane k of a chunk, as every build computes it: the products of the
// chunk's inputs summed as a tree, + 0 (one sign for a zero), then the part
// from the inputs before the chunk, then the part from the outputs before
// it. The tree keeps the wait from input to output short; a lane k sums the
// zeros of the inputs after k as well, which changes no sum but a zero's
// sign, and the + 0 makes that sign one.
__attribute__((always_inline)) inline float laneFormula(const float p[kChunk], float fromInputs,
                                                        float fromOutputs) {
  const float tree = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
  return ((tree + 0.0f) + fromInputs) + fromOutputs;
}

// Whole chunks with the same coefficients and blend: the lanes as plain
// loops that vectorise (eight floats, or two of four).
__attribute__((always_inline)) inline void filterChunks(const Chunk& c, History& h, const float* in,
                                                        float* out, std::size_t chunks,
                                                        float blend) {
  for (std::size_t n = 0; n < chunks; ++n, in += kChunk, out += kChunk) {
    float x[kChunk], acc[kChunk];
    for (std::size_t k = 0; k < kChunk; ++k) x[k] = in[k];  // before any store: out may be in
    const float input1 = h.input1, input2 = h.input2;
    const float output1 = h.output1, output2 = h.output2;
    for (std::size_t k = 0; k < kChunk; ++k) {
      float p[kChunk];
      for (std::size_t j = 0; j < kChunk; ++j) p[j] = c.fromInput[j][k] * x[j];
      acc[k] = laneFormula(p, c.fromInput1[k] * input1 + c.fromInput2[k] * input2,
                           c.fromOutput2[k] * output2 + c.fromOutput1[k] * output1);
    }
    if (blend == 1.0f) {
      for (std::size_t k = 0; k < kChunk; ++k) out[k] = acc[k];
    } else {
      for (std::size_t k = 0; k < kChunk; ++k) out[k] = x[k] + blend * (acc[k] - x[k]);
    }
    h.input1 = x[kChunk - 1];
    h.input2 = x[kChunk - 2];
    h.output1 = acc[kChunk - 1];
    h.output2 = acc[kChunk - 2];
  }
}

__attribute__((noinline)) void filterChunksBaseline(const Chunk& c, History& h, const float* in,
                                                    float* out, std::size_t chunks, float blend) {
  filterChunks(c, h, in, out, chunks, blend);
}

#if defined(__x86_64__)
// One filter's coefficients and memory in registers: each of the chunk's
// inputs broadcast from memory, the chunk's last two outputs spread from
// their register, so that the filter waits on itself for one permute, one
// product and two sums a chunk. Products and sums apart, nothing to fuse.
// The coefficients are loaded as they are needed: held in registers they
// would crowd out the sums.
struct Avx2Filter {
  const Chunk& c;
  __m256 input1, input2, output1, output2;

  __attribute__((always_inline, target("avx2"))) void load(const History& h) {
    input1 = _mm256_set1_ps(h.input1);
    input2 = _mm256_set1_ps(h.input2);
    output1 = _mm256_set1_ps(h.output1);
    output2 = _mm256_set1_ps(h.output2);
  }
  __attribute__((always_inline, target("avx2"))) void store(History& h) const {
    h.input1 = _mm256_cvtss_f32(input1);
    h.input2 = _mm256_cvtss_f32(input2);
    h.output1 = _mm256_cvtss_f32(output1);
    h.output2 = _mm256_cvtss_f32(output2);
  }
  static __attribute__((always_inline, target("avx2"))) __m256 spread(__m256 x, int lane) {
    return _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(lane));
  }
  // The tree of laneFormula for the chunk at in.
  __attribute__((always_inline, target("avx2"))) __m256 tree(const float* in) const {
    __m256 p[kChunk];
    for (std::size_t j = 0; j < kChunk; ++j) {
      p[j] = _mm256_mul_ps(_mm256_loadu_ps(c.fromInput[j]), _mm256_broadcast_ss(in + j));
    }
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[1]), _mm256_add_ps(p[2], p[3])),
                         _mm256_add_ps(_mm256_add_ps(p[4], p[5]), _mm256_add_ps(p[6], p[7])));
  }
  // The rest of laneFormula: the chunk's outputs from its tree and the
  // memory, blended by `blend` (1: none); the memory moves on a chunk.
  __attribute__((always_inline, target("avx2"))) __m256 finish(__m256 tree, const float* in,
                                                               float blend) {
    const __m256 fromInputs = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(c.fromInput1), input1),
                                            _mm256_mul_ps(_mm256_loadu_ps(c.fromInput2), input2));
    const __m256 fromOutputs =
        _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(c.fromOutput2), output2),
                      _mm256_mul_ps(_mm256_loadu_ps(c.fromOutput1), output1));
    const __m256 acc = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(tree, _mm256_setzero_ps()), fromInputs), fromOutputs);
    const __m256 x = _mm256_loadu_ps(in);
    input1 = _mm256_broadcast_ss(in + kChunk - 1);
    input2 = _mm256_broadcast_ss(in + kChunk - 2);
    output1 = spread(acc, kChunk - 1);
    output2 = spread(acc, kChunk - 2);
    if (blend == 1.0f) return acc;
    return _mm256_add_ps(x, _mm256_mul_ps(_mm256_set1_ps(blend), _mm256_sub_ps(acc, x)));
  }
};

__attribute__((noinline, target("avx2"))) void filterChunksAvx2(const Chunk& c, History& h,
                                                                const float* in, float* out,
                                                                std::size_t chunks, float blend) {
  Avx2Filter f{c, {}, {}, {}, {}};
  f.load(h);
  for (std::size_t n = 0; n < chunks; ++n, in += kChunk, out += kChunk) {
    _mm256_storeu_ps(out, f.finish(f.tree(in), in, blend));  // in read before the store
  }
  f.store(h);
}
#endif

void runChunks(const Chunk& c, History& h, const float* in, float* out, std::size_t chunks,
               float blend) {
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    filterChunksAvx2(c, h, in, out, chunks, blend);
    return;
  }
#endif
  filterChunksBaseline(c, h, in, out, chunks, blend);
}

void runPairChunks(const Chunk& c1, History& h1, float blend1, const Chunk& c2, History& h2,
                   float blend2, const float* in, float* out, std::size_t chunks) {
  // The first over the whole run, then the second: the second's inputs are
  // read back long after they were stored.
  runChunks(c1, h1, in, out, chunks, blend1);
  runChunks(c2, h2, out, out, chunks, blend2);
}

// The glides: the cutoff as the other controls (20 ms), the fade in and out
// of the path a little quicker.
constexpr float kCutoffGlideMs = 20.0f;
constexpr float kBlendGlideMs = 10.0f;
// Beyond this fraction of the rate the cutoff is held.
constexpr double kHighestCutoff = 0.45;

}  // namespace

void CutFilter::prepare(Kind kind, float sampleRate, float offHz) {
  kind_ = kind;
  sampleRate_ = sampleRate;
  offHz_ = offHz;
  const float chunkRate = sampleRate / static_cast<float>(kChunk);
  log2Cutoff_.configure(chunkRate, kCutoffGlideMs);
  blend_.configure(chunkRate, kBlendGlideMs);
  log2Cutoff_.setTarget(std::log2(offHz));
  blend_.setTarget(0.0f);
  designedFor_ = -1.0f;
  reset();
}

void CutFilter::setCutoff(float hz) {
  const bool off = kind_ == Kind::kLowCut ? !(hz > offHz_) : !(hz < offHz_);
  log2Cutoff_.setTarget(std::log2(off ? offHz_ : hz));
  blend_.setTarget(off ? 0.0f : 1.0f);
}

void CutFilter::reset() {
  log2Cutoff_.snapToTarget();
  blend_.snapToTarget();
  rest();
  position_ = 0;
  inPath_ = blend_.current() != 0.0f;
  chunkBlend_ = blend_.current();
  if (inPath_ && log2Cutoff_.current() != designedFor_) design(log2Cutoff_.current());
}

void CutFilter::rest() { history_ = History{}; }

// At a chunk's start: the glides one step on, the design after them, and
// whether the filter is in the path for this chunk.
void CutFilter::startChunk() {
  if (!inPath_ && blend_.target() == 0.0f) {
    log2Cutoff_.snapToTarget();
    return;
  }
  chunkBlend_ = blend_.next();
  const float cutoff = log2Cutoff_.next();
  if (chunkBlend_ == 0.0f && blend_.target() == 0.0f) {
    // Faded out: the signal passes as it is, and the filter starts from
    // rest when it comes back.
    inPath_ = false;
    rest();
    return;
  }
  inPath_ = true;
  if (cutoff != designedFor_) design(cutoff);
}

void CutFilter::design(float log2Hz) {
  designedFor_ = log2Hz;
  const double rate = sampleRate_;
  const double hz = std::min(std::exp2(static_cast<double>(log2Hz)), kHighestCutoff * rate);
  const double w = 2.0 * M_PI * hz / rate;
  const double alpha = std::sin(w) * (0.5 * M_SQRT2);  // sin w / 2Q, Q = 1/sqrt 2
  const double half = std::sin(0.5 * w);
  const double oneMinusCos = 2.0 * half * half;  // without the cancellation of 1 - cos w
  const double a0 = 1.0 + alpha;
  double b0, b1;
  if (kind_ == Kind::kHighCut) {
    b0 = 0.5 * oneMinusCos / a0;
    b1 = oneMinusCos / a0;
  } else {
    const double onePlusCos = 2.0 - oneMinusCos;
    b0 = 0.5 * onePlusCos / a0;
    b1 = -onePlusCos / a0;
  }
  const double b2 = b0;
  const double a1 = -2.0 * (1.0 - oneMinusCos) / a0;
  const double a2 = (1.0 - alpha) / a0;

  // Each column is the filter's answer over one chunk to one unit: an
  // input within the chunk, or one input or output before it.
  auto respond = [&](std::size_t impulseAt, double input1, double input2, double output1,
                     double output2, float* lanes) {
    double x1 = input1, x2 = input2, y1 = output1, y2 = output2;
    for (std::size_t k = 0; k < kChunk; ++k) {
      const double x = k == impulseAt ? 1.0 : 0.0;
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      lanes[k] = static_cast<float>(y);
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
  };
  for (std::size_t j = 0; j < kChunk; ++j) respond(j, 0.0, 0.0, 0.0, 0.0, chunk_.fromInput[j]);
  respond(kChunk, 1.0, 0.0, 0.0, 0.0, chunk_.fromInput1);
  respond(kChunk, 0.0, 1.0, 0.0, 0.0, chunk_.fromInput2);
  respond(kChunk, 0.0, 0.0, 1.0, 0.0, chunk_.fromOutput1);
  respond(kChunk, 0.0, 0.0, 0.0, 1.0, chunk_.fromOutput2);
}

// One sample at the chunk's position: lane k alone, as the vector computes it.
float CutFilter::lane(float x) {
  const std::size_t k = position_;
  History& h = history_;
  h.inputs[k] = x;
  float p[kChunk];
  for (std::size_t j = 0; j < kChunk; ++j) {
    p[j] = chunk_.fromInput[j][k] * (j <= k ? h.inputs[j] : 0.0f);
  }
  const float acc =
      laneFormula(p, chunk_.fromInput1[k] * h.input1 + chunk_.fromInput2[k] * h.input2,
                  chunk_.fromOutput2[k] * h.output2 + chunk_.fromOutput1[k] * h.output1);
  h.filtered[k] = acc;
  if (k == kChunk - 1) {
    h.input1 = h.inputs[kChunk - 1];
    h.input2 = h.inputs[kChunk - 2];
    h.output1 = h.filtered[kChunk - 1];
    h.output2 = h.filtered[kChunk - 2];
  }
  return chunkBlend_ == 1.0f ? acc : x + chunkBlend_ * (acc - x);
}

// Up to the end of the chunk begun (startChunk done): m samples.
void CutFilter::within(const float* in, float* out, std::size_t m) {
  if (!inPath_) {
    if (out != in) std::copy(in, in + m, out);
    position_ = (position_ + m) % kChunk;
    return;
  }
  if (m == kChunk) {
    runChunks(chunk_, history_, in, out, 1, chunkBlend_);
    return;
  }
  for (std::size_t i = 0; i < m; ++i) {
    out[i] = lane(in[i]);
    position_ = (position_ + 1) % kChunk;
  }
}

// audio class: no allocation, locks or system calls.
void CutFilter::process(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (position_ == 0) startChunk();
    if (position_ == 0 && inPath_ && steady() && n - i >= kChunk) {
      // Whole chunks while nothing glides: all that remain.
      const std::size_t chunks = (n - i) / kChunk;
      runChunks(chunk_, history_, in + i, out + i, chunks, chunkBlend_);
      i += chunks * kChunk;
      continue;
    }
    const std::size_t m = std::min(n - i, kChunk - position_);
    within(in + i, out + i, m);
    i += m;
  }
}

// audio class: no allocation, locks or system calls.
void CutFilter::processPair(CutFilter& first, CutFilter& second, const float* in, float* out,
                            std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (first.position_ == 0) {
      first.startChunk();
      second.startChunk();
    }
    if (first.position_ == 0 && first.inPath_ && second.inPath_ && n - i >= kChunk) {
      const std::size_t chunks = first.steady() && second.steady() ? (n - i) / kChunk : 1;
      runPairChunks(first.chunk_, first.history_, first.chunkBlend_, second.chunk_, second.history_,
                    second.chunkBlend_, in + i, out + i, chunks);
      i += chunks * kChunk;
      continue;
    }
    const std::size_t m = std::min(n - i, kChunk - first.position_);
    first.within(in + i, out + i, m);
    second.within(out + i, out + i, m);
    i += m;
  }
}

}  // namespace tarnwick
