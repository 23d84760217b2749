#pragma once
// One cut of the repeats' tone: a 12 dB an octave Butterworth high pass (a
// low cut) or low pass (a high cut), the cookbook biquad by the bilinear
// transform, designed in double precision.
//
// A recursive filter run one sample at a time waits on its own last output
// at every step. This one runs in chunks of eight samples instead: each
// output of a chunk is the chunk's inputs through the first eight taps of
// the impulse response, plus the response to the two inputs and two outputs
// before the chunk. The eight lanes of a chunk are then independent and
// vectorise, and the filter waits on itself once a chunk. Lane by lane the
// same products and sums in the same order, whether the lanes run as one
// vector or one at a time, so a chunk split over calls gives the same bits.
//
// The cutoff glides on a logarithmic scale and the design follows it once a
// chunk. At its off setting the cut fades out of the path; out of it, the
// signal passes untouched and the filter rests. Cutoffs beyond 0.45 of the
// sample rate are held there, so the design stays stable at any rate.
//
// prepare() is setup; everything else allocates nothing and is safe on the
// audio thread.

#include <cstddef>

#include "output_stage/SmoothedValue.h"

namespace tarnwick {

class CutFilter {
 public:
  static constexpr std::size_t kChunk = 8;

  enum class Kind { kLowCut, kHighCut };

  // The kind, the host's rate and the setting that takes the filter out.
  void prepare(Kind kind, float sampleRate, float offHz);
  // The cutoff to glide to, in Hz; at the off setting (or beyond it) the
  // filter fades out of the path.
  void setCutoff(float hz);
  // Every glide at its end, the filter at rest, at a chunk's start.
  void reset();

  // True while the filter shapes the signal (or fades in or out).
  bool inPath() const { return inPath_ || blend_.target() != 0.0f; }

  // n samples through the filter, into out (which may be in).
  void process(const float* in, float* out, std::size_t n);
  // n samples through first and then second, in one pass where both are in
  // the path; the same bits as one filter after the other. The two have
  // been given the same samples since their last reset.
  static void processPair(CutFilter& first, CutFilter& second, const float* in, float* out,
                          std::size_t n);
  // n samples gone by while !inPath(): they pass as they are.
  void skip(std::size_t n) {
    position_ = (position_ + n) % kChunk;
    log2Cutoff_.snapToTarget();
  }

  // The chunk's coefficients. Lane k of a chunk: the products
  // fromInput[j][k] x in[j], j = 0 ... 7, summed as a tree (fromInput[j] is
  // the impulse response from lane j on, 0 before it), + 0, + (fromInput1[k]
  // x in[-1] + fromInput2[k] x in[-2]), + (fromOutput2[k] x out[-2] +
  // fromOutput1[k] x out[-1]); laneFormula in CutFilter.cpp.
  struct Chunk {
    float fromInput[kChunk][kChunk];
    float fromInput1[kChunk];
    float fromInput2[kChunk];
    float fromOutput1[kChunk];
    float fromOutput2[kChunk];
  };
  // The filter's memory between chunks, and the chunk being filled.
  struct History {
    float input1 = 0.0f, input2 = 0.0f;    // in[-1], in[-2]
    float output1 = 0.0f, output2 = 0.0f;  // out[-1], out[-2], before the blend
    float inputs[kChunk] = {};             // the chunk's inputs so far
    float filtered[kChunk] = {};           // its outputs so far, before the blend
  };

 private:
  void startChunk();
  void design(float log2Hz);
  void rest();
  float lane(float x);
  void within(const float* in, float* out, std::size_t m);
  bool steady() const { return blend_.atTarget() && log2Cutoff_.atTarget(); }

  Kind kind_ = Kind::kLowCut;
  float sampleRate_ = 48000.0f;
  float offHz_ = 20.0f;
  SmoothedValue log2Cutoff_;   // stepped once a chunk
  SmoothedValue blend_;        // 0 out of the path, 1 the filter alone; once a chunk
  float designedFor_ = -1.0f;  // log2 Hz of the coefficients in chunk_
  float chunkBlend_ = 0.0f;
  bool inPath_ = false;
  std::size_t position_ = 0;  // within the chunk
  Chunk chunk_{};
  History history_;
};

}  // namespace tarnwick
