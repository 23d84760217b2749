// Costs of the engine and of the whole effect, measured on steady signals:
//   Hop        one processHop per engine slot at -12 and +7 semitones
//   FftPair    one forward and one backward real transform of the slot's size
//              (the PFFFT part of a hop)
//   Instance   one second of 48 kHz audio through run() in blocks of 256
// After the table a summary gives the transform pair's share of a hop and
// each instance's CPU time as a fraction of real time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineConstants.h"
#include "engine/RealFft.h"
#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"
#include "plugin/PitchDelayPlugin.h"

namespace {

using tarnwick::kBlockSize;
using tarnwick::kEngineLatencyBlocks;

constexpr double kRate = 48000.0;

// One second of a steady voice-like signal: a 220 Hz tone with a few
// harmonics, so the hop finds a realistic handful of peaks.
std::vector<float> steadySignal(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (int h = 1; h <= 6; ++h) {
      v += 0.3 / h * std::sin(2.0 * M_PI * 220.0 * h * static_cast<double>(i) / kRate);
    }
    x[i] = static_cast<float>(v);
  }
  return x;
}

const std::vector<float>& signal() {
  static const std::vector<float> s = steadySignal(48000);
  return s;
}

void BM_Hop(benchmark::State& state) {
  const auto slot = static_cast<std::size_t>(state.range(0));
  const auto pitch = static_cast<float>(state.range(1));
  tarnwick::SpectralShifter engine(kEngineLatencyBlocks[slot]);
  const std::vector<float>& x = signal();
  std::size_t position = 0;
  auto nextBlock = [&] {
    for (std::size_t i = 0; i < kBlockSize; ++i) engine.pushSample(x[position + i]);
    position = position + 2 * kBlockSize <= x.size() ? position + kBlockSize : 0;
  };
  // Fill the frame and the overlap-add first: steady state only.
  for (std::uint64_t i = 0; i < 4 * engine.blockCount(); ++i) {
    nextBlock();
    engine.processHop(pitch);
  }
  for (auto _ : state) {
    nextBlock();
    engine.processHop(pitch);
    benchmark::DoNotOptimize(engine.outputBlock().data());
  }
  state.counters["peaks"] = static_cast<double>(engine.peaks().size);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Hop)->ArgNames({"slot", "pitch"})->ArgsProduct({{0, 1}, {-12, 7}});

void BM_FftPair(benchmark::State& state) {
  const auto slot = static_cast<std::size_t>(state.range(0));
  const std::size_t n = kEngineLatencyBlocks[slot] * kBlockSize;
  tarnwick::RealFft forward(n), backward(n);
  const std::vector<float>& x = signal();
  for (std::size_t i = 0; i < n; ++i) forward.input()[i] = x[i];
  forward.forward();
  for (std::size_t i = 0; i < n; ++i) backward.input()[i] = forward.output()[i];
  for (auto _ : state) {
    forward.forward();
    backward.backward();
    benchmark::DoNotOptimize(forward.output());
    benchmark::DoNotOptimize(backward.output());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftPair)->ArgName("slot")->Arg(0)->Arg(1);

void BM_Instance(benchmark::State& state) {
  const bool economy = state.range(0) != 0;
  const auto pitch = static_cast<float>(state.range(1));
  std::unique_ptr<tarnwick::PitchDelayPlugin> plugin(tarnwick::PitchDelayPlugin::create(kRate));
  if (!plugin) {
    state.SkipWithError("create failed");
    return;
  }
  // pitch1, delay1 (ms), dry (dB), wet1 (dB), pan1 (%), economy
  float controls[6] = {pitch, 250.0f, -6.0f, 0.0f, 30.0f, economy ? 1.0f : 0.0f};
  for (std::uint32_t port = 0; port < 6; ++port) plugin->connectPort(3 + port, &controls[port]);
  const std::vector<float>& in = signal();
  std::vector<float> left(in.size()), right(in.size());
  plugin->activate();
  constexpr std::size_t kHostBlock = 256;
  auto oneSecond = [&] {
    for (std::size_t s = 0; s < in.size(); s += kHostBlock) {
      plugin->connectPort(0, const_cast<float*>(in.data() + s));
      plugin->connectPort(1, left.data() + s);
      plugin->connectPort(2, right.data() + s);
      plugin->run(static_cast<std::uint32_t>(std::min(kHostBlock, in.size() - s)));
    }
  };
  oneSecond();  // warm-up: past the latency, the delay and every glide
  for (auto _ : state) {
    oneSecond();
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(economy ? "economy, 1 s of audio" : "full, 1 s of audio");
}
BENCHMARK(BM_Instance)
    ->ArgNames({"economy", "pitch"})
    ->ArgsProduct({{0, 1}, {-12, 7}})
    ->Unit(benchmark::kMillisecond);

// Keeps every run's CPU time per iteration, in seconds, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      seconds[run.benchmark_name()] =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void printSummary(const std::map<std::string, double>& s) {
  auto find = [&](const std::string& name) {
    const auto it = s.find(name);
    return it == s.end() ? -1.0 : it->second;
  };
  std::printf("\nSummary (CPU time)\n");
  for (int slot = 0; slot < 2; ++slot) {
    const double fft = find("BM_FftPair/slot:" + std::to_string(slot));
    for (int pitch : {-12, 7}) {
      const double hop =
          find("BM_Hop/slot:" + std::to_string(slot) + "/pitch:" + std::to_string(pitch));
      if (hop <= 0.0 || fft <= 0.0) continue;
      // 375 hops per second of 48 kHz audio.
      std::printf(
          "  slot %d (N = %4d) at %+3d semitones: hop %6.2f us, PFFFT pair %6.2f us = "
          "%4.1f %% of the hop; %5.2f %% of one core at 48 kHz\n",
          slot, static_cast<int>(kEngineLatencyBlocks[slot] * kBlockSize), pitch, hop * 1e6,
          fft * 1e6, 100.0 * fft / hop, 100.0 * hop * kRate / kBlockSize);
    }
  }
  for (int economy = 0; economy < 2; ++economy) {
    for (int pitch : {-12, 7}) {
      const double t = find("BM_Instance/economy:" + std::to_string(economy) +
                            "/pitch:" + std::to_string(pitch));
      if (t <= 0.0) continue;
      std::printf(
          "  instance, %-7s at %+3d semitones: %6.2f ms of CPU per second of audio "
          "(%.2f %% of real time)\n",
          economy ? "economy" : "full", pitch, t * 1e3, 100.0 * t);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("vector maths path: %s\n", tarnwick::vectorMathPath());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter.seconds);
  benchmark::Shutdown();
  return 0;
}
