#include "engine/PhaseLocker.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/VectorMath.h"

namespace tarnwick {

bool PhaseLocker::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  if (!binPhase_.allocate(binCount_)) return false;
  // Per peak, with room to round the count up to whole vectors.
  for (AlignedBuffer<float>* b : {&carried_, &rotation_, &cosine_, &sine_}) {
    if (!b->allocate(binCount_ + 8)) return false;
  }
  return true;
}

bool PhaseLocker::allocateSharing(std::size_t frameSize, PhaseLocker& owner) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  scratch_ = &owner;
  return binPhase_.allocate(binCount_);
}

void PhaseLocker::seedBinPhase(const float* phases) {
  std::copy(phases, phases + binCount_, binPhase_.data());
}

void PhaseLocker::propagate(const PeakList& peaks, const float* spectrum, const HopValues& hop,
                            float* synthesis) {
  if (frameSize_ == 0) return;
  float* binPhase = binPhase_.data();
  // DC and Nyquist are never written: no frame has either.
  synthesis[0] = 0.0f;
  synthesis[1] = 0.0f;

  std::size_t cursor = 1;
  const std::size_t count = peaks.size;
  if (count > 0) {
    // Each peak continues from the rotation its bin carried: the synthesis
    // phase advance over the previous hop minus the measured analysis
    // advance, added to it. A non-finite sample in the analysed frames makes
    // the rotation NaN; stored in binPhase it would silence the voice for
    // good, so such a peak restarts from rotation 0.
    // A padded list runs whole vectors: its extra lanes, and those of the
    // carried rotations, hold the results for zeros.
    const std::size_t lanes = peaks.paddedSize > count ? peaks.paddedSize : count;
    PhaseLocker& s = *scratch_;
    float* carried = s.carried_.data();
    for (std::size_t m = 0; m < count; ++m) carried[m] = binPhase[peaks.bin[m]];
    for (std::size_t m = 0; m < 8; ++m) carried[count + m] = 0.0f;
    peakRotations(peaks.frequency, peaks.phaseDelta, carried, static_cast<float>(hop.previousHop),
                  s.rotation_.data(), lanes);
    fastSinCos(s.rotation_.data(), s.sine_.data(), s.cosine_.data(), lanes);
    cursor = lockRegions(peaks.regionEnd, peaks.lastRegionEnd, s.cosine_.data(), s.sine_.data(),
                         s.rotation_.data(), count, spectrum, synthesis, binPhase);
  }
  // Bins no region reached, and those from the cut-off up (which keep the
  // rotation of their region all the same), are silent.
  const std::size_t silentFrom = 2 * std::min<std::size_t>(cursor, hop.cutoffBin);
  std::memset(synthesis + silentFrom, 0, (frameSize_ - silentFrom) * sizeof(float));
}

}  // namespace tarnwick
