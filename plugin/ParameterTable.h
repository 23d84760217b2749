#pragma once
// The six control parameters: one constant table is the source of truth for
// the ports' indices, symbols, ranges and defaults, and binds each row to the
// instance's setter that converts its user unit. The bundle's description is
// checked against this table by the test suite.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

class PitchDelayPlugin;

struct ParameterSpec {
  std::uint64_t port;
  const char* symbol;
  float minimum;
  float maximum;
  float defaultValue;
  void (PitchDelayPlugin::*setter)(float);
};

inline constexpr std::size_t kParameterCount = 6;

// Row order is the order of the control ports 3 ... 8 and the index into the
// instance's controls, lastControlValue and controlSeen.
extern const std::array<ParameterSpec, kParameterCount> kParameterTable;

}  // namespace tarnwick
