#pragma once
// Block and latency figures shared by the engine, the mixer and the silence gate.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Engine input/output block, analysis hop and the unit of engine latency.
inline constexpr std::size_t kBlockSize = 128;

// Per engine slot: frame length in blocks, which is also the slot's latency
// in blocks. Slot 0 is the full engine, slot 1 the economy engine, slot 2 an
// empty engine that is never selected.
inline constexpr std::array<std::uint64_t, 3> kEngineLatencyBlocks = {10, 8, 0};

inline constexpr std::size_t kEngineSlotCount = kEngineLatencyBlocks.size();

}  // namespace tarnwick
