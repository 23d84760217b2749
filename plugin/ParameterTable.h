#pragma once
// The six control parameters: one constant table is the source of truth for
// the ports' indices, symbols, ranges and defaults, and binds each row to the
// instance's setter that converts its user unit. connectPort finds a control
// by the table's port column; the bundle's description is checked against
// the table by the test suite.

#include <array>

#include "plugin/ParameterSpec.h"
#include "plugin/PitchDelayPlugin.h"

namespace tarnwick {

// Row order is the order of the control ports 3 ... 8 and the index into the
// control poll's state.
inline constexpr std::array<ParameterSpec, kParameterCount> kParameterTable = {{
    {kPortPitch, "pitch1", -12.0f, 12.0f, -12.0f, &PitchDelayPlugin::setPitch},
    {kPortDelay, "delay1", 0.0f, 1000.0f, 0.0f, &PitchDelayPlugin::setDelay},
    {kPortDry, "dry", -60.0f, 12.0f, -60.0f, &PitchDelayPlugin::setDry},
    {kPortWet, "wet1", -60.0f, 12.0f, 0.0f, &PitchDelayPlugin::setWet},
    {kPortPan, "pan1", -100.0f, 100.0f, 0.0f, &PitchDelayPlugin::setPan},
    {kPortEconomy, "economy", 0.0f, 1.0f, 0.0f, &PitchDelayPlugin::setEconomy},
}};

namespace detail {
// Row r is port 3 + r, the rows cover every control port, and each default
// lies in its range.
constexpr bool tableMatchesThePorts() {
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    const ParameterSpec& spec = kParameterTable[row];
    if (spec.port != kPortFirstControl + row) return false;
    if (!(spec.minimum <= spec.defaultValue && spec.defaultValue <= spec.maximum)) return false;
    if (spec.symbol == nullptr) return false;
  }
  return kPortFirstControl + kParameterCount == kPortCount;
}
}  // namespace detail

static_assert(detail::tableMatchesThePorts(),
              "kParameterTable must list the control ports in order, with defaults in range");

}  // namespace tarnwick
