#pragma once
// The delay line of the shifted voice: a circular buffer of just over one
// second, written once and read once per sample at a smoothed, fractional
// delay with linear interpolation.
//
// The delay is set in whole samples and measured against the dry signal:
// the line is told the latency of the voice it carries, through the engine
// in use at the pitch it shifts by, and takes it off. The delay time glides
// with a 100 ms time constant, the read head's speed held within an octave
// (DelayGlide); it and the read position are kept in double precision, so
// that a long glide approaches its target smoothly and comes to rest
// without a jump.
//
// prepare() allocates; reset(), process() and clearSkipped() allocate
// nothing and are safe on the audio thread.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/Span.h"
#include "output_stage/DelayGlide.h"

namespace tarnwick {

class DelayLine {
 public:
  using DelayTime = DelayGlide;

  // Setup: ceil(rate) + 4 silent entries (the rate as a float), the delay
  // time's smoother for this rate, the target within the new length. False,
  // with no buffer, when memory runs out.
  [[nodiscard]] bool prepare(float sampleRate);
  // Silent buffer, write index 0, delay time snapped to its target.
  void reset();

  // The setting in whole samples, and the latency of the voice the line
  // carries. Either moves the target the read glides to (no snap): the
  // setting less the latency, clamped to 0 ... maximumDelay(); quickly, for
  // a latency that changed with the pitch (DelayGlide).
  void setDelaySamples(float samples);
  void setLatency(std::uint64_t samples, bool quickly = false);
  float delaySamples() const { return delaySamples_; }
  float target() const { return target_; }
  // The target the setting would have with another latency.
  float targetFor(std::uint64_t latency) const;
  std::uint64_t latency() const { return latency_; }
  // How far back the read still reaches before it comes to rest: the delay
  // it glides from or the one it glides to, whichever is longer. Everything
  // written since then may still sound.
  float reach() const {
    const auto current = static_cast<float>(delayTime_.current());
    return current > target_ ? current : target_;
  }
  const DelayTime& delayTime() const { return delayTime_; }

  // One sample: stores w, reads at the delay time after one smoothing step
  // (a delay of 0 returns w itself), and moves the write index on. Inline,
  // so that the mixer's loop builds it with the fused multiply-add it runs
  // with.
  float process(float w) {
    const std::size_t length = delayBuffer_.size();
    delayBuffer_[delayWriteIndex_] = w;
    const double d = delayTime_.next();
    double p = static_cast<double>(delayWriteIndex_) - d;
    if (p < 0.0) p += static_cast<double>(length);
    // 0 <= p <= length: the signed conversion is exact and a single
    // instruction, where the unsigned one is not on x86_64.
    const auto whole = static_cast<std::int64_t>(p);
    const auto i = static_cast<std::uint64_t>(whole);
    const std::uint64_t j = i >= length ? i - length : i;  // p rounded up to L
    const float a = delayBuffer_[j];
    const float b = j + 1 < length ? delayBuffer_[j + 1] : delayBuffer_[0];
    const auto f = static_cast<float>(p - static_cast<double>(whole));
    const float difference = b - a;
    delayWriteIndex_ = delayWriteIndex_ + 1 == length ? 0 : delayWriteIndex_ + 1;
    // A whole-sample delay is the stored sample itself. Its neighbour, at a
    // delay of 0 the oldest entry, must not matter: 0 x NaN would bring a
    // non-finite sample back one buffer length later. Finite neighbours take
    // the interpolation unchanged, signed zeros included.
    if (f == 0.0f && !std::isfinite(difference)) return a;
    return std::fma(f, difference, a);
  }

  // count samples of process() while the delay time rests at its target: the
  // same writes, reads and results, y[k] for w[k], with the delay held in a
  // register.
  void processRun(const float* w, float* y, std::size_t count) {
    delayTime_.snapToTarget();
    const double d = delayTime_.target();
    const std::size_t length = delayBuffer_.size();
    // The delay targets are whole samples: then the read needs no
    // interpolation, and no sample reads an entry written later in the run.
    if (d >= 0.0 && d == std::floor(d) && d + static_cast<double>(count) + 2.0 <= length) {
      processWholeRun(w, y, count, static_cast<std::size_t>(d));
      return;
    }
    float* buffer = delayBuffer_.data();
    std::uint64_t index = delayWriteIndex_;
    for (std::size_t k = 0; k < count; ++k) {
      buffer[index] = w[k];
      double p = static_cast<double>(index) - d;
      if (p < 0.0) p += static_cast<double>(length);
      const auto whole = static_cast<std::int64_t>(p);
      const auto i = static_cast<std::uint64_t>(whole);
      const std::uint64_t j = i >= length ? i - length : i;
      const float a = buffer[j];
      const float b = j + 1 < length ? buffer[j + 1] : buffer[0];
      const auto f = static_cast<float>(p - static_cast<double>(whole));
      const float difference = b - a;
      index = index + 1 == length ? 0 : index + 1;
      y[k] = f == 0.0f && !std::isfinite(difference) ? a : std::fma(f, difference, a);
    }
    delayWriteIndex_ = index;
  }

  // processRun at a whole delay of 0 <= delay <= length - count - 2
  // samples, in contiguous stretches: at a delay of 0 each write with its
  // read, at longer delays the writes first, then the reads. Out of line,
  // where it vectorises without fusing: in the baseline build, and on x86_64
  // for AVX2 as well, which a processor that has it runs.
  void processWholeRun(const float* w, float* y, std::size_t count, std::size_t delay);

  // After the silence gate skipped `samples` samples: the entries that many
  // writes would have overwritten with the quiet engine output are zeroed,
  // at most the whole buffer once, so no audio from before the silence is
  // replayed, and nothing left in them (a NaN) stays. A delay changed
  // meanwhile is in force at once: the glide would have moved over silence,
  // and the first sound after it comes at the new delay, unbent.
  void clearSkipped(std::uint64_t samples);

  std::size_t length() const { return delayBuffer_.size(); }
  float maximumDelay() const { return static_cast<float>(delayBuffer_.size() - 2); }
  std::uint64_t delayWriteIndex() const { return delayWriteIndex_; }
  // Read-only view of the stored samples, for tests of what the line holds.
  Span<const float> contents() const {
    return Span<const float>{delayBuffer_.data(), delayBuffer_.size()};
  }

 private:
  // The one place the target is formed.
  void retarget();

  float delaySamples_ = 0.0f;
  std::uint64_t latency_ = 0;
  float target_ = 0.0f;
  DelayTime delayTime_;
  AlignedBuffer<float> delayBuffer_;
  std::uint64_t delayWriteIndex_ = 0;
};

}  // namespace tarnwick
