// The floating-point control state around the plugin: the library sets
// flush-to-zero on the thread that loads it; every run switches it on for
// the call and gives the caller back exactly the state it had, whatever
// rounding mode, exception masks or sticky flags that was, and on every path
// out of run. Checked on x86_64 (MXCSR: FTZ bit 15, DAZ bit 6) and 64-bit
// ARM (FPCR: FZ bit 24); elsewhere the file holds one skipped test.

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__aarch64__)

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "plugin/FlushToZero.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

// The test's own access to the control register, independent of the
// plugin's.
#if defined(__x86_64__)
using Register = std::uint32_t;
Register readRegister() { return _mm_getcsr(); }
void writeRegister(Register value) { _mm_setcsr(value); }
constexpr Register kFlushBits = 0x8040;    // FTZ | DAZ
constexpr Register kStickyFlags = 0x003F;  // exception flags, set by arithmetic
constexpr Register kDefault = 0x1F80;      // all exceptions masked, round to nearest
// At load: the default with FTZ and DAZ; the flags may pick up whatever the
// rest of the load computes.
bool isLoadState(Register r) { return (r & ~kStickyFlags) == (kDefault | kFlushBits); }

struct CallerState {
  const char* name;
  Register value;
};
// Unusual but safe states: no exception unmasked that the audio path raises
// in normal operation (inexact, underflow, denormal, and invalid: the
// branch-free arctangent divides 0 by 0 in lanes it then discards).
const CallerState kCallerStates[] = {
    {"default", kDefault},
    {"towardZero", kDefault | 0x6000},
    {"towardMinus", kDefault | 0x2000},
    {"towardPlus", kDefault | 0x4000},
    {"dazOnly", kDefault | 0x0040},
    {"ftzOnly", kDefault | 0x8000},
    {"flushAlreadyOn", kDefault | kFlushBits},
    {"stickyFlags", kDefault | kStickyFlags},
    {"mixed", (kDefault | 0x6000 | 0x0040 | 0x0011)},
};
// Divide-by-zero and overflow traps unmasked: the audio path must raise
// neither.
const CallerState kTrapState = {"zeroDivideAndOverflowTrapped", kDefault & ~Register{0x0600}};
#else
using Register = std::uint64_t;
Register readRegister() {
  Register value;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
  return value;
}
void writeRegister(Register value) { __asm__ __volatile__("msr fpcr, %0" : : "r"(value)); }
constexpr Register kFlushBits = Register{1} << 24;  // FZ
constexpr Register kDefault = 0;                    // round to nearest, no traps
bool isLoadState(Register r) { return r == kFlushBits; }

struct CallerState {
  const char* name;
  Register value;
};
// Trap enables are left alone: most cores do not implement them.
const CallerState kCallerStates[] = {
    {"default", kDefault},
    {"towardZero", Register{3} << 22},
    {"towardPlus", Register{1} << 22},
    {"towardMinus", Register{2} << 22},
    {"defaultNan", Register{1} << 25},
    {"alternativeHalf", Register{1} << 26},
    {"flushAlreadyOn", kFlushBits},
    {"mixed", (Register{3} << 22) | (Register{1} << 25) | (Register{1} << 26)},
};
const CallerState kTrapState = {"towardPlusAlternativeHalf", Register{1} << 22 | Register{1} << 26};
#endif

// Writes a state and returns what the processor kept of it (bits a core
// does not implement read back as 0).
Register applyState(Register value) {
  writeRegister(value);
  return readRegister();
}

// Products the compiler can neither fold nor move across the register
// writes: the operands and the result pass through volatile storage.
__attribute__((noinline)) float multiply(float a, float b) {
  volatile float va = a, vb = b;
  volatile float r = va * vb;
  return r;
}

// FLT_MIN is 1.1754944e-38: 1e-30 x 1e-10 and 1.5e-38 x 0.5 are subnormal
// results; 1e-40 is a subnormal input whose product with 1e10 would be a
// normal 1e-30.
constexpr float kSubnormalInput = 1e-40f;

// Must run before anything else in this program loads the plugin: the
// initialiser runs once, at the first load.
TEST(LoadTime, StaticInitialiserSetsFlushToZeroOnTheLoadingThreadOnly) {
  if (dlopen(pluginBinaryPath().c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    GTEST_SKIP() << "the plugin was loaded before this test ran (shuffled order?)";
  }
  const Register mainBefore = applyState(kCallerStates[1].value);
  Register before = 0, after = 0;
  bool loaded = false;
  std::thread loader([&] {
    // A state the initialiser must replace as a whole (another rounding
    // mode), flush-to-zero off.
    before = applyState(kCallerStates[1].value);
    loaded = dlopen(pluginBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;  // stays loaded
    after = readRegister();
  });
  loader.join();
  const Register mainAfter = readRegister();
  writeRegister(mainBefore);
  ASSERT_TRUE(loaded) << dlerror();

  EXPECT_EQ(before & kFlushBits, 0u);
  EXPECT_TRUE(isLoadState(after)) << std::hex << "after load: 0x" << after;
  EXPECT_EQ(mainAfter, mainBefore) << "the main thread's state changed";
}

TEST(ScopedFlushToZero, FlushesSubnormalResultsAndInputs) {
  const Register saved = readRegister();
  writeRegister(kDefault);
  // Without the guard the subnormals are kept (the guard's effect below is
  // not the default behaviour).
  EXPECT_NE(multiply(1e-30f, 1e-10f), 0.0f);
  EXPECT_NE(multiply(kSubnormalInput, 1e10f), 0.0f);
  {
    const ScopedFlushToZero guard;
    EXPECT_EQ(multiply(1e-30f, 1e-10f), 0.0f);  // subnormal result flushed
    EXPECT_EQ(multiply(1.5e-38f, 0.5f), 0.0f);
    EXPECT_EQ(multiply(kSubnormalInput, 1e10f), 0.0f);  // subnormal input read as 0
    EXPECT_EQ(multiply(1.2e-38f, 1.0f), 1.2e-38f);      // the smallest normals stay
  }
  EXPECT_NE(multiply(1e-30f, 1e-10f), 0.0f);
  writeRegister(saved);
}

class CallerStates : public ::testing::TestWithParam<CallerState> {};

std::vector<CallerState> callerStates() {
  std::vector<CallerState> states(std::begin(kCallerStates), std::end(kCallerStates));
  states.push_back(kTrapState);
  return states;
}

INSTANTIATE_TEST_SUITE_P(States, CallerStates, ::testing::ValuesIn(callerStates()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CallerStates, GuardAddsOnlyFlushToZeroAndRestoresTheRest) {
  const Register saved = readRegister();
  const Register caller = applyState(GetParam().value);
  Register inside = 0, nested = 0, afterNested = 0;
  {
    const ScopedFlushToZero guard;
    inside = readRegister();
    {
      const ScopedFlushToZero inner;
      nested = readRegister();
    }
    afterNested = readRegister();
    multiply(1e-30f, 1e-10f);  // raises flags inside the guard
  }
  const Register after = readRegister();
  writeRegister(saved);
  EXPECT_EQ(inside, caller | kFlushBits);
  EXPECT_EQ(nested, caller | kFlushBits);
  EXPECT_EQ(afterNested, caller | kFlushBits);
  EXPECT_EQ(after, caller);
}

// ---------------------------------------------------------------------------
// run, through the descriptor

constexpr float kQuiet = 5e-5f;

// Drives one instance of each plugin along every path through run and
// checks the caller's register after each call.
TEST_P(CallerStates, RunGivesTheCallerItsStateBackOnEveryPath) {
  for (const PluginKind& kind : kBothPlugins) {
    SCOPED_TRACE(kind.name);
    const Register saved = readRegister();
    Lv2Instance plugin(kind, 48000.0);
    plugin.controls.dryDb = 0.0f;
    plugin.controls.wetDb = -60.0f;
    const Register caller = applyState(GetParam().value);
    plugin.activate();
    EXPECT_EQ(readRegister(), caller) << "activate";

    std::vector<float> loud(512), quiet(7000, kQuiet), left(7000), right(7000);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 64 < 32) ? 0.5f : -0.5f;
    const LV2_Descriptor* d = plugin.descriptor();

    struct Step {
      const char* path;
      const float* in;
      std::uint32_t n;
      bool disconnect;  // one audio port (the next in turn) left unconnected
    };
    const Step steps[] = {
        {"processing", loud.data(), 512, false},
        {"empty block", loud.data(), 0, false},
        {"unconnected audio port", loud.data(), 512, true},
        {"unconnected audio port", loud.data(), 512, true},
        {"unconnected audio port", loud.data(), 512, true},
        {"unconnected audio port", loud.data(), 512, true},
        {"falling asleep", quiet.data(), 7000, false},
        {"asleep, passed through", quiet.data(), 4096, false},
        {"asleep, empty block", quiet.data(), 0, false},
        {"waking", loud.data(), 512, false},
    };
    const std::uint32_t audioPorts = kind.inputs + 2;
    std::uint32_t nextDisconnected = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.path);
      writeRegister(caller);
      kind.connectAudio(plugin.handle(), step.in, left.data(), right.data());
      if (step.disconnect) {
        d->connect_port(plugin.handle(), nextDisconnected++ % audioPorts, nullptr);
      }
      EXPECT_EQ(readRegister(), caller) << "connect_port";
      d->run(plugin.handle(), step.n);
      const Register after = readRegister();
      EXPECT_EQ(after, caller) << std::hex << "0x" << after << " instead of 0x" << caller;
    }
    // The path through the gate was the one intended: asleep, the left output
    // is the input itself.
    EXPECT_EQ(left[4095], kQuiet);
    writeRegister(saved);
  }
}

// While run processes, results that would be subnormal are flushed: the dry
// path at -3 dB gives 1.5e-38 x 0.70794578 (and x 0.70710677 more in the
// mono plugin), below the smallest normal float, which comes out as exactly
// 0 even when the caller keeps subnormals.
TEST(RunFlushToZero, IsOnWhileProcessingWhateverTheCallerUses) {
  const Register saved = readRegister();
  std::vector<float> in(1024);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = (i % 3 == 0) ? 1.5e-38f : (i % 3 == 1) ? -1.5e-38f : kSubnormalInput;
  }
  for (const PluginKind& kind : kBothPlugins) {
    for (Register caller : {kDefault, kDefault | kFlushBits}) {
      Lv2Instance plugin(kind, 48000.0);
      plugin.controls.dryDb = -3.0f;
      plugin.controls.wetDb = -60.0f;
      plugin.activate();
      std::vector<float> left(in.size(), 1.0f), right(in.size(), 1.0f);
      writeRegister(caller);
      plugin.run(in.data(), left.data(), right.data(), static_cast<std::uint32_t>(in.size()));
      writeRegister(saved);
      EXPECT_EQ(left, std::vector<float>(in.size(), 0.0f))
          << kind.name << ", caller 0x" << std::hex << caller;
      EXPECT_EQ(right, std::vector<float>(in.size(), 0.0f)) << kind.name;
    }
  }
  // The caller's own mode really keeps subnormals: the same product outside
  // run is not 0.
  writeRegister(kDefault);
  EXPECT_NE(multiply(1.5e-38f, 0.70794578f), 0.0f);
  writeRegister(saved);
}

}  // namespace
}  // namespace tarnwick::test

#else

TEST(FloatingPointState, NeedsX86OrArm) {
  GTEST_SKIP() << "no flush-to-zero control on this processor";
}

#endif
