#pragma once
// One fuzz input as a hostile session, held against its awake twin: the first decision picks the
// sample rate (now and then one the plugin must refuse), the rest drive the session until the input
// runs out, something fails, or maxSamples samples were run. Shared by the fuzz target, the corpus
// replay test and the corpus writer, so that all three decode a corpus file the same way.

#include <lv2/core/lv2.h>

#include <cstdint>
#include <limits>

#include "tests/torture/HostileSession.h"

namespace tarnwick::test {

struct FuzzOutcome {
  double rate = 0.0;
  bool refusedRate = false;  // a rate the plugin must refuse, and did
  const char* failure = nullptr;
  SessionFailure detail;
  SessionStats stats;
};

// `inputs`: the plugin's audio inputs (1 for Tarnwick, 2 for Tarnwick Stereo).
inline FuzzOutcome runFuzzSession(const LV2_Descriptor* descriptor, Choices& choices,
                                  CallProbe* probe, std::uint64_t maxSamples,
                                  std::uint32_t inputs = 1) {
  // Always against the awake twin: nothing audible may be dropped by sleep.
  const GateAccess* gate = gateAccessFor(inputs);
  constexpr double kUsable[] = {8000.0,   22050.0,  44100.0, 48000.0, 96000.0,
                                192000.0, 384000.0, 50.0,    1.0};
  constexpr double kUnusable[] = {0.0,
                                  -0.0,
                                  1e-300,
                                  1e-40,
                                  -48000.0,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()};
  FuzzOutcome outcome;
  const std::uint32_t pick = choices.below(32);
  const bool unusable = pick == 31;
  outcome.rate = unusable ? kUnusable[choices.below(7)] : kUsable[pick % 9];
  HostileSession session(descriptor, outcome.rate, choices, probe, true, inputs, gate);
  if (unusable) {
    outcome.refusedRate = session.instance() == nullptr;
    if (!outcome.refusedRate) outcome.failure = "instantiate accepted a rate it cannot run at";
    return outcome;
  }
  if (session.instance() == nullptr) {
    outcome.failure = "instantiate refused a usable rate";
    return outcome;
  }
  while (session.stats().samples < maxSamples && session.step()) {
  }
  outcome.detail = session.failure();
  outcome.failure = outcome.detail.what;
  outcome.stats = session.stats();
  return outcome;
}

}  // namespace tarnwick::test
