#include "engine/Resynthesizer.h"

#include <algorithm>

#include "engine/EngineConstants.h"

namespace tarnwick {

Resynthesizer::Resynthesizer(std::uint64_t blockCount)
    : frameSize(blockCount * kBlockSize),
      binCount(frameSize / 2),
      hopHistory(blockCount, kBlockSize),
      binPhase(binCount, 0.0f),
      accumulator(3 * frameSize, 0.0f),
      peakRotation(binCount, 0.0f),
      peakCos(binCount, 0.0f),
      peakSin(binCount, 0.0f),
      inverseFft(frameSize) {}

void Resynthesizer::reset() {
  std::fill(hopHistory.begin(), hopHistory.end(), kBlockSize);
  std::fill(binPhase.begin(), binPhase.end(), 0.0f);
  std::fill(accumulator.begin(), accumulator.end(), 0.0f);
  hopCarry = 0.0;
}

}  // namespace tarnwick
