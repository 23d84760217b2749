#pragma once
// The block size, and the frame length each engine slot is built with.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Engine input/output block, analysis hop and the unit of engine latency.
inline constexpr std::size_t kBlockSize = 128;

// Per engine slot: frame length in blocks. Slot 0 is the full engine, slot 1
// the economy engine, slot 2 an empty engine that is never selected. Each
// engine reports its own latency (SpectralShifter::latency).
inline constexpr std::array<std::uint64_t, 3> kEngineFrameBlocks = {10, 8, 0};
// The same table under its earlier name, for the benchmarks.
inline constexpr const std::array<std::uint64_t, 3>& kEngineLatencyBlocks = kEngineFrameBlocks;

inline constexpr std::size_t kEngineSlotCount = kEngineFrameBlocks.size();

}  // namespace tarnwick
