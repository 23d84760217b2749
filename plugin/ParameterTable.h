#pragma once
// The control parameters: one constant table is the source of truth for the
// ports' indices, symbols, ranges and defaults. The controls are listed once,
// in port order, without ports; a plugin's table places them from its first
// control port on, after its audio ports. connectPort finds a control by the
// table's port column, the control poll clamps to its range, and the test
// suite checks the bundle's description against it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugin/ParameterSpec.h"

namespace tarnwick {

// Every plugin's controls, in port order: symbol, range, default, id.
inline constexpr ParameterSpec kControls[] = {
    {0, "pitch1", -12.0f, 12.0f, -12.0f, ParameterId::kPitch},
    {0, "delay1", 0.0f, 1000.0f, 0.0f, ParameterId::kDelay},
    {0, "dry", -60.0f, 12.0f, -60.0f, ParameterId::kDry},
    {0, "wet1", -60.0f, 12.0f, 0.0f, ParameterId::kWet},
    {0, "pan1", -100.0f, 100.0f, 0.0f, ParameterId::kPan},
    {0, "economy", 0.0f, 1.0f, 0.0f, ParameterId::kEconomy},
    {0, "detail", 0.0f, 1.0f, 0.0f, ParameterId::kDetail},
    // The host's bypass switch (lv2:enabled), on by default.
    {0, "enabled", 0.0f, 1.0f, 1.0f, ParameterId::kEnabled},
    {0, "feedback1", 0.0f, 95.0f, 0.0f, ParameterId::kFeedback},
    {0, "cascade1", 0.0f, 1.0f, 1.0f, ParameterId::kCascade},
    // The repeats' low and high cut; at these defaults they are off.
    {0, "lowcut1", 20.0f, 2000.0f, 20.0f, ParameterId::kLowCut},
    {0, "highcut1", 500.0f, 20000.0f, 20000.0f, ParameterId::kHighCut},
    {0, "formant1", 0.0f, 1.0f, 0.0f, ParameterId::kFormant},
    // The second voice: off (-60 dB) by default, a fifth up when raised.
    {0, "pitch2", -12.0f, 12.0f, 7.0f, ParameterId::kPitch2},
    {0, "delay2", 0.0f, 1000.0f, 0.0f, ParameterId::kDelay2},
    {0, "wet2", -60.0f, 12.0f, -60.0f, ParameterId::kWet2},
    {0, "pan2", -100.0f, 100.0f, 0.0f, ParameterId::kPan2},
    // The delays in note values, beats (quarter notes), with the host's tempo.
    {0, "sync", 0.0f, 1.0f, 0.0f, ParameterId::kSync},
    {0, "division1", 0.25f, 4.0f, 1.0f, ParameterId::kDivision1},
    {0, "division2", 0.25f, 4.0f, 1.0f, ParameterId::kDivision2},
};

inline constexpr std::size_t kParameterCount = std::size(kControls);

using ParameterTable = std::array<ParameterSpec, kParameterCount>;

// The controls at ports firstControlPort, firstControlPort + 1, ...
constexpr ParameterTable placeControls(std::uint64_t firstControlPort) {
  ParameterTable table{};
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    table[row] = kControls[row];
    table[row].port = firstControlPort + row;
  }
  return table;
}

// The mono plugin's ports: one input, the stereo pair, the controls, then
// the atom input that brings the host's tempo, always the last port.
enum PortIndex : std::uint32_t {
  kPortInput = 0,
  kPortOutputLeft = 1,
  kPortOutputRight = 2,
  kPortFirstControl = 3,
  kPortControlIn = kPortFirstControl + kParameterCount,
  kPortCount = kPortControlIn + 1,
};

inline constexpr ParameterTable kParameterTable = placeControls(kPortFirstControl);

// The port of a parameter in a table.
constexpr std::uint32_t portOf(const ParameterTable& table, ParameterId id) {
  for (const ParameterSpec& spec : table) {
    if (spec.id == id) return static_cast<std::uint32_t>(spec.port);
  }
  return UINT32_MAX;
}

namespace detail {
// Each id once, a symbol on every row, and each default in its range.
constexpr bool controlsAreWellFormed() {
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    const ParameterSpec& spec = kControls[row];
    if (spec.symbol == nullptr) return false;
    if (!(spec.minimum <= spec.defaultValue && spec.defaultValue <= spec.maximum)) return false;
    for (std::size_t other = 0; other < row; ++other) {
      if (kControls[other].id == spec.id) return false;
    }
  }
  return true;
}
}  // namespace detail

static_assert(detail::controlsAreWellFormed(),
              "each control once, with a symbol and its default in its range");

}  // namespace tarnwick
