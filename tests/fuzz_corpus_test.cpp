// The fuzz target's seed corpus (tests/fuzz/corpus), replayed through the
// same decoding as the fuzzer, in every build: each file is a hostile
// session that must pass every invariant of the torture host.
//
// The files are scripted sessions recorded in the fuzzer's encoding:
// sleep and wake with delay changes, bad samples single and in bursts, a
// burst before the gate sleeps at a low rate, the lowest rates, and a rate
// that must be refused. After a change to the session's decisions, write
// them again with
//   TARNWICK_WRITE_FUZZ_CORPUS=tests/fuzz/corpus build/tests/fuzz_corpus_test

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/ByteChoices.h"
#include "tests/fuzz/FuzzSession.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

const std::string kCorpus = std::string(TARNWICK_SOURCE_DIR) + "/tests/fuzz/corpus";

struct Seed {
  const char* name;
  std::vector<std::uint32_t> first;  // rate pick (and for 31, which refused rate)
  std::vector<std::uint32_t> kinds;  // segment kinds, see HostileSession.cpp
  std::uint64_t seed;
  std::uint64_t samples;  // recorded until this many samples were run
};

// Segment kinds: 0 silence, 20 long silence (the gate sleeps; a delay change
// follows), 25 subnormals, 40 noise, 60 tone, 90 bad samples, 96 raw bits.
// Rates by pick: 0 8000 Hz, 1 22050, 2 44100, 3 48000, 5 192000, 7 50, 8 1;
// 31 then 2 is 1e-300 Hz, which must be refused.
const Seed kSeeds[] = {
    {"sleep-and-wake", {0}, {60, 20, 60, 20, 40, 20, 60, 0, 20, 60}, 11, 190000},
    {"sleep-and-wake-22k", {1}, {40, 20, 60, 20, 60}, 18, 190000},
    {"bad-samples", {2}, {60, 90, 60, 90, 90, 40, 96, 60, 0, 90, 20, 90, 60}, 12, 190000},
    {"sleep-then-bad", {0}, {0, 90, 20, 90, 20, 60, 90, 60}, 13, 190000},
    {"raw-and-controls", {3}, {96, 96, 60, 96, 25, 96, 40}, 14, 150000},
    {"lowest-rates", {8}, {60, 90, 0, 60}, 15, 100000},
    {"low-rate-50hz", {7}, {60, 20, 90, 60}, 16, 100000},
    {"refused-rate", {31, 2}, {}, 17, 1},
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzCorpus, EverySeedPassesTheInvariants) {
  if (const char* dir = std::getenv("TARNWICK_WRITE_FUZZ_CORPUS")) {
    for (const Seed& s : kSeeds) {
      SeededChoices source(s.seed);
      RecordingChoices recorder(source, s.kinds, s.first);
      runFuzzSession(loadDescriptor(), recorder, nullptr, s.samples);
      std::ofstream out(std::filesystem::path(dir) / s.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(recorder.bytes().data()),
                static_cast<std::streamsize>(recorder.bytes().size()));
      std::printf("wrote %s: %zu bytes\n", s.name, recorder.bytes().size());
    }
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    const std::vector<std::uint8_t> bytes = readFile(entry.path());
    // As the fuzz target does: through Tarnwick, then Tarnwick Stereo.
    for (const PluginKind& kind : kBothPlugins) {
      ByteChoices choices(bytes.data(), bytes.size());
      const FuzzOutcome o =
          runFuzzSession(kind.descriptor(), choices, nullptr, UINT64_MAX, kind.inputs);
      EXPECT_EQ(o.failure, nullptr)
          << entry.path().filename() << " (" << kind.name << "): " << o.failure << " at call "
          << o.detail.call << ", sample " << o.detail.sample;
      std::printf("%s, %s: %.0f Hz, %llu runs, %llu samples, %llu bad\n",
                  entry.path().filename().c_str(), kind.name, o.rate,
                  static_cast<unsigned long long>(o.stats.runs),
                  static_cast<unsigned long long>(o.stats.samples),
                  static_cast<unsigned long long>(o.stats.badSamples));
    }
    ++files;
  }
  EXPECT_GE(files, std::size(kSeeds));
}

}  // namespace
}  // namespace tarnwick::test
