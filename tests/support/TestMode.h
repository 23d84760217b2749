#pragma once
// Reduced case tables for slow runs: TARNWICK_QUICK=1 by hand, or
// TARNWICK_EMULATED=1, which the emulated aarch64 run sets for every test.

#include <cstdlib>
#include <string>

namespace tarnwick::test {

// Set, and not "0", in the environment.
inline bool flagSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

inline bool quickMode() { return flagSet("TARNWICK_QUICK") || flagSet("TARNWICK_EMULATED"); }

}  // namespace tarnwick::test
