#pragma once

#include <cstdint>

namespace tarnwick {

// One spectral peak of a hop. Its region, bins (previous regionEnd + 1) ...
// regionEnd, is rotated by the peak's phase rotation as one rigid block.
struct Peak {
  std::uint64_t bin;        // peak bin, 1 ... binCount-1
  std::uint64_t regionEnd;  // last bin of the region, inclusive
  float phaseDelta;         // phase change of the bin since the previous hop, radians
  float frequency;          // instantaneous frequency, radians per input sample
};

}  // namespace tarnwick
