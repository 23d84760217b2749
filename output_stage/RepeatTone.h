#pragma once
// The tone of the repeats: a low cut and then a high cut on the signal the
// feedback loop takes from the delay line, so that each repeat has passed
// through them once more than the one before. The shifted voice itself is
// never filtered. With both cuts at their off settings the repeats pass
// untouched, bit for bit, and the cuts cost a counter.
//
// prepare() is setup; everything else allocates nothing and is safe on the
// audio thread.

#include <cstddef>

#include "output_stage/CutFilter.h"

namespace tarnwick {

class RepeatTone {
 public:
  static constexpr float kLowCutOffHz = 20.0f;
  static constexpr float kHighCutOffHz = 20000.0f;

  void prepare(float sampleRate) {
    lowCut_.prepare(CutFilter::Kind::kLowCut, sampleRate, kLowCutOffHz);
    highCut_.prepare(CutFilter::Kind::kHighCut, sampleRate, kHighCutOffHz);
  }
  void setLowCut(float hz) { lowCut_.setCutoff(hz); }
  void setHighCut(float hz) { highCut_.setCutoff(hz); }
  // Both at their settings, at rest.
  void reset() {
    lowCut_.reset();
    highCut_.reset();
  }
  bool inPath() const { return lowCut_.inPath() || highCut_.inPath(); }

  // n repeats' samples through both cuts: `in` itself while both are out
  // of the path, else `scratch` (n floats) holding them filtered.
  const float* process(const float* in, float* scratch, std::size_t n) {
    const bool low = lowCut_.inPath(), high = highCut_.inPath();
    if (low && high) {
      CutFilter::processPair(lowCut_, highCut_, in, scratch, n);
      return scratch;
    }
    // At most one in the path: the other only counts the samples.
    if (low) lowCut_.process(in, scratch, n);
    if (high) highCut_.process(in, scratch, n);
    if (!low) lowCut_.skip(n);
    if (!high) highCut_.skip(n);
    return low || high ? scratch : in;
  }
  float process(float x) {
    float y = x;
    return *process(&x, &y, 1);
  }

  const CutFilter& lowCut() const { return lowCut_; }
  const CutFilter& highCut() const { return highCut_; }

 private:
  CutFilter lowCut_;
  CutFilter highCut_;
};

}  // namespace tarnwick
