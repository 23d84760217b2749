#pragma once
// The block size, and the frame length each engine slot is built with.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Engine input/output block, analysis hop and the unit of engine latency.
inline constexpr std::size_t kBlockSize = 128;

// The detail engine's frame in blocks: 2560 samples, twice the full
// engine's, so that partials a semitone apart in the bass and the close
// notes of a chord fall in peaks of their own. The one place it is set.
inline constexpr std::uint64_t kDetailFrameBlocks = 20;

// The engine slots: the full engine, the economy engine, the detail engine.
inline constexpr std::uint64_t kFullSlot = 0;
inline constexpr std::uint64_t kEconomySlot = 1;
inline constexpr std::uint64_t kDetailSlot = 2;

// Per engine slot: frame length in blocks. Each engine reports its own
// latency (SpectralShifter::latency).
inline constexpr std::array<std::uint64_t, 3> kEngineFrameBlocks = {10, 8, kDetailFrameBlocks};

inline constexpr std::size_t kEngineSlotCount = kEngineFrameBlocks.size();

// Per engine slot: whether the engine keeps attacks sharp (OnsetDetector).
// The detail engine's long frame smears them most; the full and economy
// engines stay as they are.
inline constexpr std::array<bool, kEngineSlotCount> kEngineKeepsAttacks = {false, false, true};

}  // namespace tarnwick
