#include "output_stage/CutFilter.h"

#include <algorithm>
#include <cmath>

#include "engine/CpuFeatures.h"

namespace tarnwick {

namespace {

using Chunk = CutFilter::Chunk;
using History = CutFilter::History;
constexpr std::size_t kChunk = CutFilter::kChunk;

// Whole chunks with the same coefficients and blend: the lanes as one
// vector (eight floats, or two of four), in the lane order of the header.
__attribute__((always_inline)) inline void filterChunks(const Chunk& c, History& h, const float* in,
                                                        float* out, std::size_t chunks,
                                                        float blend) {
  for (std::size_t n = 0; n < chunks; ++n, in += kChunk, out += kChunk) {
    float x[kChunk], acc[kChunk];
    for (std::size_t k = 0; k < kChunk; ++k) x[k] = in[k];
    for (std::size_t k = 0; k < kChunk; ++k) acc[k] = c.fromInput[0][k] * x[0];
    for (std::size_t j = 1; j < kChunk; ++j) {
      for (std::size_t k = 0; k < kChunk; ++k) acc[k] = acc[k] + c.fromInput[j][k] * x[j];
    }
    const float input1 = h.input1, input2 = h.input2;
    const float output1 = h.output1, output2 = h.output2;
    for (std::size_t k = 0; k < kChunk; ++k) {
      float a = acc[k] + 0.0f;
      a = a + c.fromInput1[k] * input1;
      a = a + c.fromInput2[k] * input2;
      a = a + c.fromOutput2[k] * output2;
      acc[k] = a + c.fromOutput1[k] * output1;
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
// Built for AVX2 alone: products and sums apart, nothing to fuse.
__attribute__((noinline, target("avx2"))) void filterChunksAvx2(const Chunk& c, History& h,
                                                                const float* in, float* out,
                                                                std::size_t chunks, float blend) {
  filterChunks(c, h, in, out, chunks, blend);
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
  float acc = chunk_.fromInput[0][k] * h.inputs[0];
  for (std::size_t j = 1; j <= k; ++j) acc = acc + chunk_.fromInput[j][k] * h.inputs[j];
  acc = acc + 0.0f;
  acc = acc + chunk_.fromInput1[k] * h.input1;
  acc = acc + chunk_.fromInput2[k] * h.input2;
  acc = acc + chunk_.fromOutput2[k] * h.output2;
  acc = acc + chunk_.fromOutput1[k] * h.output1;
  h.filtered[k] = acc;
  if (k == kChunk - 1) {
    h.input1 = h.inputs[kChunk - 1];
    h.input2 = h.inputs[kChunk - 2];
    h.output1 = h.filtered[kChunk - 1];
    h.output2 = h.filtered[kChunk - 2];
  }
  return chunkBlend_ == 1.0f ? acc : x + chunkBlend_ * (acc - x);
}

// audio class: no allocation, locks or system calls.
void CutFilter::process(const float* in, float* out, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (position_ == 0) startChunk();
    if (!inPath_) {
      const std::size_t m = std::min(n - i, kChunk - position_);
      if (out != in) std::copy(in + i, in + i + m, out + i);
      i += m;
      position_ = (position_ + m) % kChunk;
      continue;
    }
    if (position_ == 0 && n - i >= kChunk) {
      // Whole chunks: all that remain while nothing glides, else one.
      const bool steady = blend_.atTarget() && log2Cutoff_.atTarget();
      const std::size_t chunks = steady ? (n - i) / kChunk : 1;
      runChunks(chunk_, history_, in + i, out + i, chunks, chunkBlend_);
      i += chunks * kChunk;
      continue;
    }
    out[i] = lane(in[i]);
    ++i;
    position_ = (position_ + 1) % kChunk;
  }
}

}  // namespace tarnwick
