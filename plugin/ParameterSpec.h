#pragma once
// One row of the parameter table: a control port, its symbol, range and
// default, and the instance's setter that converts its user unit.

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

}  // namespace tarnwick
