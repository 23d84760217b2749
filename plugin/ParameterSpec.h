#pragma once
// One row of a parameter table: a control port, its symbol, range and
// default, and which parameter it is. Plain data: the instance turns each
// parameter's user unit into the mixer's in one switch over the id.

#include <cstdint>

namespace tarnwick {

enum class ParameterId : std::uint8_t {
  kPitch,
  kDelay,
  kDry,
  kWet,
  kPan,
  kEconomy,
  kDetail,
  kEnabled,
  kFeedback,
  kCascade,
  kLowCut,
  kHighCut,
  kFormant,
  kPitch2,
  kDelay2,
  kWet2,
  kPan2,
  kSync,
  kDivision1,
  kDivision2,
};

struct ParameterSpec {
  std::uint64_t port;
  const char* symbol;
  float minimum;
  float maximum;
  float defaultValue;
  ParameterId id;
};

}  // namespace tarnwick
