// The torture host: randomised hostile sessions (tests/torture/HostileSession.h)
// through the LV2 interface of both built plugins, Tarnwick and Tarnwick
// Stereo, at every common sample rate, one instance at a time with every
// allocation and lock counted, several instances on several threads at
// once, and one session per plugin whose calls run on a thread that
// seccomp's strict mode kills at its first system call.
//
// Every session is reproducible from the base seed printed at the start:
//   TARNWICK_TORTURE_SEED=N      base seed (default fixed, so make test repeats)
//   TARNWICK_TORTURE_SESSIONS=N  sessions in the counted test (default 28)
//   TARNWICK_TORTURE_RUNS=N      run calls per session (default 500)
//   TARNWICK_TORTURE_THREADS=N   threads in the threaded test (default 4)
// A long session, as documented in the README:
//   TARNWICK_TORTURE_SEED=$(date +%s) TARNWICK_TORTURE_SESSIONS=700
//   TARNWICK_TORTURE_RUNS=3000 build/tests/torture_test   (one command line)
// TARNWICK_QUICK (set under valgrind) or TARNWICK_EMULATED shorten the
// defaults; TARNWICK_VALGRIND and TARNWICK_EMULATED skip the seccomp test,
// which the emulator's own system calls on the guest's behalf would trip.

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AllocationHooks.h"
#include "tests/support/Lv2Plugin.h"
#include "tests/torture/HostileSession.h"
#include "tests/torture/LockCounting.h"

namespace tarnwick::test {
namespace {

namespace h = hooks;

constexpr double kRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};

bool flagSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// valgrind runs the program on a processor model of its own: no
// flush-to-zero, and its own system calls on the program's behalf.
bool underValgrind() { return flagSet("TARNWICK_VALGRIND"); }

bool quickMode() { return flagSet("TARNWICK_QUICK") || flagSet("TARNWICK_EMULATED"); }

std::uint64_t setting(const char* name, std::uint64_t fallback, std::uint64_t quickFallback) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return std::strtoull(v, nullptr, 0);
  return quickMode() ? quickFallback : fallback;
}

std::uint64_t baseSeed() { return setting("TARNWICK_TORTURE_SEED", 0x70A7, 0x70A7); }

std::uint64_t sessionSeed(std::uint64_t index) { return baseSeed() * 1000003u + index; }

// Locks only: usable on any thread.
class LockProbe : public CallProbe {
 public:
  void begin() override { locks::arm(); }
  const char* end() override {
    return locks::disarm() != 0 ? "a lock was taken during a call" : nullptr;
  }
};

// Allocations (the malloc family, operator new and delete) and locks; the
// allocation hooks are process-wide, so only for single-threaded sessions.
class CountingProbe : public LockProbe {
 public:
  void begin() override {
    LockProbe::begin();
    h::arm();
  }
  const char* end() override {
    h::disarm();
    if (h::state.newCalls != 0 || h::state.deleteCalls != 0) {
      LockProbe::end();
      return "operator new or delete during a call";
    }
    if (h::state.mallocCalls != 0 || h::state.freeCalls != 0) {
      LockProbe::end();
      return "the malloc family during a call";
    }
    return LockProbe::end();
  }
};

struct Totals {
  std::uint64_t sessions = 0;
  SessionStats sum;
  std::uint64_t worstRecovery = 0, worstRecoveryDelay = 0;
  double worstRate = 0.0;
  std::uint64_t worstBeyondDelay = 0;
  double worstBeyondDelayRate = 0.0;
  void add(const HostileSession& s) {
    ++sessions;
    const SessionStats& t = s.stats();
    sum.calls += t.calls;
    sum.runs += t.runs;
    sum.samples += t.samples;
    sum.badSamples += t.badSamples;
    sum.hugeSamples += t.hugeSamples;
    sum.activations += t.activations;
    sum.reconnections += t.reconnections;
    sum.noOpRuns += t.noOpRuns;
    sum.positions += t.positions;
    sum.bypassedSamples += t.bypassedSamples;
    sum.asleepSamples += t.asleepSamples;
    sum.ceilingSamples += t.ceilingSamples;
    sum.worstAsleepDifference = std::max(sum.worstAsleepDifference, t.worstAsleepDifference);
    merge(t.worstRecovery, t.worstRecoveryDelay, s.sampleRate(), t.worstBeyondDelay,
          t.worstBeyondDelayRate);
  }
  void merge(std::uint64_t recovery, std::uint64_t delay, double rate, std::uint64_t beyond,
             double beyondRate) {
    if (recovery > worstRecovery) {
      worstRecovery = recovery;
      worstRecoveryDelay = delay;
      worstRate = rate;
    }
    if (beyond > worstBeyondDelay) {
      worstBeyondDelay = beyond;
      worstBeyondDelayRate = beyondRate;
    }
  }
  void add(const Totals& o) {
    sessions += o.sessions;
    sum.calls += o.sum.calls;
    sum.runs += o.sum.runs;
    sum.samples += o.sum.samples;
    sum.badSamples += o.sum.badSamples;
    sum.hugeSamples += o.sum.hugeSamples;
    sum.activations += o.sum.activations;
    sum.reconnections += o.sum.reconnections;
    sum.noOpRuns += o.sum.noOpRuns;
    sum.positions += o.sum.positions;
    sum.bypassedSamples += o.sum.bypassedSamples;
    sum.asleepSamples += o.sum.asleepSamples;
    sum.ceilingSamples += o.sum.ceilingSamples;
    sum.worstAsleepDifference = std::max(sum.worstAsleepDifference, o.sum.worstAsleepDifference);
    merge(o.worstRecovery, o.worstRecoveryDelay, o.worstRate, o.worstBeyondDelay,
          o.worstBeyondDelayRate);
  }
  void print(const char* what) const {
    std::printf("%s: %" PRIu64 " sessions, %" PRIu64 " calls (%" PRIu64 " runs, %" PRIu64
                " with an audio port unconnected), %" PRIu64 " samples (%" PRIu64
                " bypassed), %" PRIu64 " bad input samples (%" PRIu64 " huge), %" PRIu64
                " activations, %" PRIu64 " reconnections, %" PRIu64
                " tempo positions; nothing failed\n",
                what, sessions, sum.calls, sum.runs, sum.noOpRuns, sum.samples, sum.bypassedSamples,
                sum.badSamples, sum.hugeSamples, sum.activations, sum.reconnections, sum.positions);
    std::printf("%s: worst recovery %" PRIu64
                " samples after the last huge input sample (%.0f Hz, delay up to %" PRIu64
                " samples in force); at most %" PRIu64
                " samples beyond the delay (%.0f Hz; the frame is 1280)\n",
                what, worstRecovery, worstRate, worstRecoveryDelay, worstBeyondDelay,
                worstBeyondDelayRate);
    std::printf("%s: %" PRIu64
                " samples asleep held against the awake twin (worst difference %g);"
                " %" PRIu64 " samples with feedback checked against the voice's ceiling\n",
                what, sum.asleepSamples, static_cast<double>(sum.worstAsleepDifference),
                sum.ceilingSamples);
  }
};

void report(const HostileSession& s, std::uint64_t index, std::uint64_t seed) {
  const SessionFailure& f = s.failure();
  ADD_FAILURE() << "session " << index << " (seed " << seed << ", " << s.sampleRate()
                << " Hz) failed at call " << f.call << ": " << f.what << " (sample " << f.sample
                << ", value " << f.value << "); reproduce with TARNWICK_TORTURE_SEED=" << baseSeed()
                << " TARNWICK_TORTURE_SESSIONS=" << index + 1;
}

TEST(Torture, SessionsAtEveryRateAllocateAndLockNothing) {
  const std::uint64_t sessions = setting("TARNWICK_TORTURE_SESSIONS", 28, 7);
  const std::uint64_t runs = setting("TARNWICK_TORTURE_RUNS", 500, 60);
  std::printf("torture: base seed %" PRIu64 ", %" PRIu64 " sessions of %" PRIu64 " runs\n",
              baseSeed(), sessions, runs);
  Totals totals;
  CountingProbe probe;
  for (std::uint64_t i = 0; i < sessions; ++i) {
    const std::uint64_t seed = sessionSeed(i);
    SeededChoices choices(seed);
    // Tarnwick and Tarnwick Stereo in turn; the number of rates is odd, so
    // each plugin meets every rate.
    static_assert(std::size(kRates) % 2 == 1);
    const PluginKind& kind = kBothPlugins[i % 2];
    HostileSession session(kind.descriptor(), kRates[i % std::size(kRates)], choices, &probe,
                           !underValgrind(), kind.inputs, gateAccessFor(kind.inputs));
    ASSERT_NE(session.instance(), nullptr);
    if (!session.runFor(runs)) {
      report(session, i, seed);
      return;
    }
    totals.add(session);
  }
  totals.print("torture");
}

TEST(Torture, InstancesOnSeveralThreadsAtOnce) {
  const unsigned threads = static_cast<unsigned>(setting("TARNWICK_TORTURE_THREADS", 4, 4));
  const std::uint64_t runs = setting("TARNWICK_TORTURE_RUNS", 500, 60);
  // Both libraries' descriptors found before the threads start, as a host
  // loads a plugin before it runs instances of it.
  const LV2_Descriptor* descriptors[2] = {kMonoPlugin.descriptor(), kStereoPlugin.descriptor()};
  struct Result {
    std::vector<std::string> failures;
    Totals totals;
  };
  std::vector<Result> results(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      LockProbe probe;
      // Two sessions per thread, one after the other, each its own instance:
      // Tarnwick, then Tarnwick Stereo.
      for (std::uint64_t k = 0; k < 2; ++k) {
        const std::uint64_t index = 100000 + 2 * t + k;
        const std::uint64_t seed = sessionSeed(index);
        SeededChoices choices(seed);
        const PluginKind& kind = kBothPlugins[k];
        HostileSession session(descriptors[k], kRates[(t + 3 * k) % std::size(kRates)], choices,
                               &probe, !underValgrind(), kind.inputs, gateAccessFor(kind.inputs));
        if (session.instance() == nullptr || !session.runFor(runs)) {
          results[t].failures.push_back(std::string(session.failure().what
                                                        ? session.failure().what
                                                        : "instantiate returned null") +
                                        " (seed " + std::to_string(seed) + ")");
          return;
        }
        results[t].totals.add(session);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  Totals all;
  for (const Result& r : results) {
    for (const std::string& f : r.failures) ADD_FAILURE() << f;
    all.add(r.totals);
  }
  all.print("threads");
}

// The seccomp thread's work: strict mode allows read, write, _exit and
// sigreturn only, so the thread leaves through the raw exit system call and
// reports through memory the main thread reads after joining it. A killed
// thread never sets `finished`.
struct StrictRun {
  HostileSession* sessions[2];
  std::uint64_t runs;
  int prctlResult = -1;
  bool passed[2] = {false, false};
  std::atomic<bool> finished{false};
};

// Both plugins' sessions on the one strict-mode thread: a thread that left
// through the raw exit call leaves the sanitizers' thread bookkeeping behind,
// so no second one is started after it.
void* runStrict(void* arg) {
  auto* job = static_cast<StrictRun*>(arg);
  job->prctlResult = prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT);
  if (job->prctlResult == 0) {
    for (int k = 0; k < 2; ++k) job->passed[k] = job->sessions[k]->runFor(job->runs);
  }
  job->finished.store(true);
  syscall(SYS_exit, 0);
  return nullptr;
}

TEST(Torture, CallsMakeNoSystemCallUnderSeccompStrictMode) {
  if (underValgrind()) GTEST_SKIP() << "valgrind makes system calls for the guest";
  // qemu-user makes system calls of its own inside the guest's thread.
  if (flagSet("TARNWICK_EMULATED")) GTEST_SKIP() << "qemu makes system calls for the guest";
  const std::uint64_t seeds[2] = {sessionSeed(200000), sessionSeed(200001)};
  SeededChoices choices[2] = {SeededChoices(seeds[0]), SeededChoices(seeds[1])};
  HostileSession mono(kMonoPlugin.descriptor(), 48000.0, choices[0], nullptr, true, 1,
                      gateAccessFor(1));
  HostileSession stereo(kStereoPlugin.descriptor(), 48000.0, choices[1], nullptr, true,
                        kStereoPlugin.inputs, gateAccessFor(kStereoPlugin.inputs));
  StrictRun job;
  job.sessions[0] = &mono;
  job.sessions[1] = &stereo;
  job.runs = setting("TARNWICK_TORTURE_RUNS", 500, 60);
  for (int k = 0; k < 2; ++k) {
    ASSERT_NE(job.sessions[k]->instance(), nullptr);
    // A first stretch outside strict mode binds whatever is bound lazily.
    ASSERT_TRUE(job.sessions[k]->runFor(20)) << job.sessions[k]->failure().what;
    std::printf("seccomp: %s session seed %" PRIu64 ", %" PRIu64 " runs in strict mode\n",
                kBothPlugins[k].name, seeds[k], job.runs);
  }
  std::fflush(stdout);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, runStrict, &job), 0);
  pthread_join(thread, nullptr);
  if (job.prctlResult != 0) GTEST_SKIP() << "seccomp strict mode is not available here";
  ASSERT_TRUE(job.finished.load())
      << "the strict-mode thread was killed: a system call during " << mono.stats().calls << " and "
      << stereo.stats().calls << " calls";
  for (int k = 0; k < 2; ++k) {
    const HostileSession& session = *job.sessions[k];
    EXPECT_TRUE(job.passed[k]) << kBothPlugins[k].name << ": " << session.failure().what
                               << " at call " << session.failure().call;
    std::printf("seccomp: %s, %" PRIu64 " calls, %" PRIu64 " samples; no system call\n",
                kBothPlugins[k].name, session.stats().calls, session.stats().samples);
  }
}

}  // namespace
}  // namespace tarnwick::test
