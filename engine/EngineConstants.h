#pragma once
// The block size, and the frame length each engine slot is built with.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Engine input/output block, analysis hop and the unit of engine latency.
inline constexpr std::size_t kBlockSize = 128;

// The detail engine's frame in blocks: 2048 samples, twice the economy
// engine's bins for chords and low notes. The one place it is set (20
// blocks, 2560 samples, plans as well).
inline constexpr std::uint64_t kDetailFrameBlocks = 16;

// The engine slots: the full engine, the economy engine, the detail engine.
inline constexpr std::uint64_t kFullSlot = 0;
inline constexpr std::uint64_t kEconomySlot = 1;
inline constexpr std::uint64_t kDetailSlot = 2;

// Per engine slot: frame length in blocks. Each engine reports its own
// latency (SpectralShifter::latency).
inline constexpr std::array<std::uint64_t, 3> kEngineFrameBlocks = {10, 8, kDetailFrameBlocks};
// The same table under its earlier name, for the benchmarks.
inline constexpr const std::array<std::uint64_t, 3>& kEngineLatencyBlocks = kEngineFrameBlocks;

inline constexpr std::size_t kEngineSlotCount = kEngineFrameBlocks.size();

}  // namespace tarnwick
