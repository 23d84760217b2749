#include "output_stage/DelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/CpuFeatures.h"

namespace tarnwick {

bool DelayLine::prepare(float sampleRate) {
  delayTime_.configure(sampleRate, 100.0);
  delayWriteIndex_ = 0;
  // Just over one second plus the interpolation guard.
  if (!delayBuffer_.allocate(static_cast<std::size_t>(std::ceil(sampleRate)) + 4)) return false;
  retarget();
  return true;
}

void DelayLine::reset() {
  delayBuffer_.clear();
  delayWriteIndex_ = 0;
  delayTime_.snapToTarget();
}

void DelayLine::setDelaySamples(float samples) {
  delaySamples_ = samples;
  retarget();
}

void DelayLine::setLatency(std::uint64_t samples, bool quickly) {
  latency_ = samples;
  if (!quickly) {
    retarget();
    return;
  }
  target_ = targetFor(latency_);
  delayTime_.setTargetQuickly(target_);
}

float DelayLine::targetFor(std::uint64_t latency) const {
  const float t = delaySamples_ - static_cast<float>(latency);
  return t < 0.0f ? 0.0f : std::min(t, maximumDelay());
}

void DelayLine::retarget() {
  target_ = targetFor(latency_);
  delayTime_.setTarget(target_);
}

namespace {
// The interpolation at a fraction of 0 between a and its neighbour b,
// a + 0 x (b - a): exact, a itself but for the sign of a zero. A non-finite
// difference returns a: there 0 x (b - a) is a NaN, whose exponent bit
// turns the term into -0, and a + -0 is a. In integer bits, so that it
// vectorises.
__attribute__((always_inline)) inline float atWholeSample(float a, float b) {
  const float product = 0.0f * (b - a);
  std::uint32_t bits;
  std::memcpy(&bits, &product, sizeof bits);
  bits = (bits | (bits << 1)) & 0x80000000u;
  float zero;
  std::memcpy(&zero, &bits, sizeof zero);
  return a + zero;
}

__attribute__((always_inline)) inline void readWhole(const float* buffer, float* y,
                                                     std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) y[k] = atWholeSample(buffer[k], buffer[k + 1]);
}

// At a delay of 0: each sample is its own read, its neighbour the entry
// after it, read before the next sample overwrites it.
__attribute__((always_inline)) inline void writeReadingAhead(const float* w, float* buffer,
                                                             float* y, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const float a = w[k];
    const float b = buffer[k + 1];
    buffer[k] = a;
    y[k] = atWholeSample(a, b);
  }
}

// A plain copy loop, which the builds below keep as a loop: a run's few
// hundred bytes cost less copied in place than through memmove's start-up.
__attribute__((always_inline)) inline void copySamples(const float* __restrict from,
                                                       float* __restrict to, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) to[k] = from[k];
}

// The run of DelayLine::processWholeRun on the buffer from write index
// `index`; returns the write index after it.
__attribute__((always_inline)) inline std::size_t wholeRun(float* buffer, std::size_t length,
                                                           std::size_t index, const float* w,
                                                           float* y, std::size_t count,
                                                           std::size_t delay) {
  if (delay == 0) {
    std::size_t position = index;
    std::size_t k = 0;
    while (k < count) {
      if (position + 1 < length) {
        const std::size_t n = std::min(count - k, length - 1 - position);
        writeReadingAhead(w + k, buffer + position, y + k, n);
        k += n;
        position += n;
      } else {  // the last entry, whose neighbour is the first
        const float a = w[k];
        const float b = buffer[0];
        buffer[position] = a;
        y[k] = atWholeSample(a, b);
        ++k;
        position = 0;
      }
    }
    return position;
  }
  // The writes, up to the end of the buffer and on from its start. The
  // reads reach no entry written later in the run, so they may follow.
  const std::size_t first = std::min(count, length - index);
  copySamples(w, buffer + index, first);
  copySamples(w + first, buffer, count - first);
  // The reads from index - delay on, in three stretches: up to the last
  // entry, the last entry (whose neighbour is the first), and on from the
  // start.
  std::size_t read = index >= delay ? index - delay : index + length - delay;
  std::size_t k = 0;
  while (k < count) {
    if (read + 1 < length) {
      const std::size_t n = std::min(count - k, length - 1 - read);
      readWhole(buffer + read, y + k, n);
      k += n;
      read += n;
    } else {
      y[k] = atWholeSample(buffer[read], buffer[0]);
      ++k;
      read = 0;
    }
  }
  const std::size_t next = index + count;
  return next >= length ? next - length : next;
}

#if defined(__GNUC__) && !defined(__clang__)
#define TARNWICK_KEEP_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define TARNWICK_KEEP_LOOPS
#endif

TARNWICK_KEEP_LOOPS std::size_t wholeRunBaseline(float* buffer, std::size_t length,
                                                 std::size_t index, const float* w, float* y,
                                                 std::size_t count, std::size_t delay) {
  return wholeRun(buffer, length, index, w, y, count, delay);
}

#if defined(__x86_64__)
// The same for AVX2 (without FMA3: nothing here multiplies and adds in one),
// eight lanes where the processor has them.
TARNWICK_KEEP_LOOPS __attribute__((target("avx2"))) std::size_t wholeRunAvx2(
    float* buffer, std::size_t length, std::size_t index, const float* w, float* y,
    std::size_t count, std::size_t delay) {
  return wholeRun(buffer, length, index, w, y, count, delay);
}
#endif
}  // namespace

void DelayLine::processWholeRun(const float* w, float* y, std::size_t count, std::size_t delay) {
  float* buffer = delayBuffer_.data();
  const std::size_t length = delayBuffer_.size();
  const auto index = static_cast<std::size_t>(delayWriteIndex_);
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    delayWriteIndex_ = wholeRunAvx2(buffer, length, index, w, y, count, delay);
    return;
  }
#endif
  delayWriteIndex_ = wholeRunBaseline(buffer, length, index, w, y, count, delay);
}

void DelayLine::clearSkipped(std::uint64_t samples) {
  // The entries from the write index on are the oldest: a reader at the
  // current delay reaches them only through fresh writes, so a steady delay
  // hears no difference, and a delay raised later finds silence where the
  // skipped stretch would have been.
  const std::size_t length = delayBuffer_.size();
  const std::size_t n = samples < length ? static_cast<std::size_t>(samples) : length;
  const std::size_t first = std::min(n, length - static_cast<std::size_t>(delayWriteIndex_));
  std::fill_n(delayBuffer_.data() + delayWriteIndex_, first, 0.0f);
  std::fill_n(delayBuffer_.data(), n - first, 0.0f);
  if (samples > 0) delayTime_.snapToTarget();
}

}  // namespace tarnwick
