/*
 * Handles a whole run of the feedback loop at once while the wait is at rest. addRunTo() adds the
 * samples stored one wait ago to the voice and leaves the write index alone; feedRun() then stores
 * the limited feedback from that same index and moves it on. Called the other way round, the reads
 * would start n entries too late. Both split a run where the ring wraps, and pick the AVX2 or the
 * baseline build at run time.
 */
#include "output_stage/FeedbackRing.h"

#include <algorithm>

#include "engine/CpuFeatures.h"
#include "output_stage/LoopLimiter.h"

namespace tarnwick {

namespace {
__attribute__((always_inline)) inline void addStretch(const float* __restrict a,
                                                      const float* __restrict b,
                                                      float* __restrict sum, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) sum[k] = a[k] + b[k];
}

// The run's reads from `from` on, up to the ring's end and on from its start.
__attribute__((always_inline)) inline void addRun(const float* ring, std::size_t length,
                                                  std::size_t from, const float* voice, float* sum,
                                                  std::size_t n) {
  const std::size_t first = std::min(n, length - from);
  addStretch(voice, ring + from, sum, first);
  if (first < n) addStretch(voice + first, ring, sum + first, n - first);
}

// The run's writes from `to` on, in the same two stretches.
__attribute__((always_inline)) inline void feedRunInto(float* ring, std::size_t length,
                                                       std::size_t to, const float* y, float g,
                                                       std::size_t n) {
  const std::size_t first = std::min(n, length - to);
  // The limiter works straight in the ring. Its early exit is decided for each stretch, which
  // changes no result, since limitLoop() returns samples up to the threshold as they are.
  limitLoopRun(y, g, ring + to, first);
  if (first < n) limitLoopRun(y + first, g, ring, n - first);
}

__attribute__((noinline)) void addRunBaseline(const float* ring, std::size_t length,
                                              std::size_t from, const float* voice, float* sum,
                                              std::size_t n) {
  addRun(ring, length, from, voice, sum, n);
}

__attribute__((noinline)) void feedRunBaseline(float* ring, std::size_t length, std::size_t to,
                                               const float* y, float g, std::size_t n) {
  feedRunInto(ring, length, to, y, g, n);
}

#if defined(__x86_64__)
// The inlined helpers are compiled again here with AVX2 instructions, so call this only where
// cpu::kHasAvx2 holds.
__attribute__((noinline, target("avx2"))) void addRunAvx2(const float* ring, std::size_t length,
                                                          std::size_t from, const float* voice,
                                                          float* sum, std::size_t n) {
  addRun(ring, length, from, voice, sum, n);
}

__attribute__((noinline, target("avx2"))) void feedRunAvx2(float* ring, std::size_t length,
                                                           std::size_t to, const float* y, float g,
                                                           std::size_t n) {
  feedRunInto(ring, length, to, y, g, n);
}
#endif
}  // namespace

void FeedbackRing::addRunTo(const float* voice, float* sum, std::size_t n) const {
  const std::size_t length = ring_.size();
  // setLatency() takes whole samples, so the cast drops no fraction.
  const auto wait = static_cast<std::size_t>(wait_.target());
  // Adding the length keeps the unsigned index from wrapping below zero: with 10 entries, write
  // index 3 and a wait of 5, reading starts at 8, and a run of 4 takes entries 8, 9, 0 and 1.
  const std::size_t from = writeIndex_ >= wait ? writeIndex_ - wait : writeIndex_ + length - wait;
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    addRunAvx2(ring_.data(), length, from, voice, sum, n);
    return;
  }
#endif
  addRunBaseline(ring_.data(), length, from, voice, sum, n);
}

void FeedbackRing::feedRun(const float* y, float g, std::size_t n) {
  const std::size_t length = ring_.size();
#if defined(__x86_64__)
  if (cpu::kHasAvx2) {
    feedRunAvx2(ring_.data(), length, writeIndex_, y, g, n);
  } else {
    feedRunBaseline(ring_.data(), length, writeIndex_, y, g, n);
  }
#else
  feedRunBaseline(ring_.data(), length, writeIndex_, y, g, n);
#endif
  const std::size_t next = writeIndex_ + n;
  // One subtraction is enough, as n is at most the wait and so shorter than the ring: 8 + 4 in 10
  // entries gives 2.
  writeIndex_ = next >= length ? next - length : next;
}

}  // namespace tarnwick
