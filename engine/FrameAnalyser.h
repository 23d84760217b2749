#pragma once
// The first stage of a hop: slides the analysis frame on by one block,
// windows it, transforms it, hands the last spectrum on as the previous one
// and measures the power of bins 1 ... N/2-1 (power[0] stays 0).
//
// The frame lives in a ring written twice (at p and p + N), so that the last
// N samples are always contiguous and no hop moves them; the spectra are two
// buffers that swap roles, and the transform writes straight into the newer.

#include <cstddef>
#include <cstdint>

#include "engine/AlignedBuffer.h"
#include "engine/RealFft.h"
#include "engine/Span.h"

namespace tarnwick {

// What the analysis of one hop hands to the later stages; valid until the
// next hop or reset.
struct AnalysedFrame {
  const float* spectrum = nullptr;          // this hop's, ordered real layout, N floats
  const float* previousSpectrum = nullptr;  // the previous hop's (zeros after a reset)
  const float* power = nullptr;             // binCount floats
  std::size_t binCount = 0;
};

class FrameAnalyser {
 public:
  // Setup: everything for frames of frameSize samples (a multiple of 128, or
  // 0 for an engine that never runs); false when memory runs out.
  [[nodiscard]] bool allocate(std::size_t frameSize);

  void reset();
  // One hop: block holds the newest 128 samples, window N floats.
  AnalysedFrame analyse(const float* block, const float* window);

  // The result of the last hop, and the frame it analysed (oldest first).
  AnalysedFrame current() const;
  Span<const float> frame() const;

 private:
  std::size_t frameSize_ = 0;
  std::size_t binCount_ = 0;
  std::size_t writePosition_ = 0;  // where the next block goes, a multiple of 128
  AlignedBuffer<float> ring_;      // 2N: every block stored at p and p + N
  AlignedBuffer<float> spectra_;   // 2N: two spectra, newer at newer_ * N
  std::size_t newer_ = 0;
  AlignedBuffer<float> power_;
  RealFft forwardFft_;
};

}  // namespace tarnwick
