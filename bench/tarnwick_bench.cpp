// The effect's costs, as figures and ratios measured in one run:
//   FftFloor    one forward and one backward real transform of a slot's size:
//               the PFFFT work of one hop, the floor of the engine's cost
//   Hop         one engine hop (128 samples in, one processHop) per slot and pitch
//   Stage       each stage of a -12 hop alone: analysis, peak picking, phase
//               propagation, resynthesis (with its backward transform)
//   Instance    one second of 48 kHz music-like audio through the built
//               plugin's run(), in host blocks of 256 (and 32 and 1024)
//   Asleep      the same second of silence, with the gate asleep
//   Bypassed    the same second of music with the plugin's own bypass on,
//               its fade over
//   WorstCall   ten seconds in blocks of 128, three times: the slowest single
//               run(), and the slowest once each call is at its fastest pass
//   EngineRatio economy against full at -12, the two instances a second
//               each in turn: the median ratio of the pairs
//   FeedbackCost  the same mix with and without repeats (50 %, Cascade on
//               and off), the two instances a second each in turn: what the
//               feedback loop adds to the per-sample path, in ns a sample
//   RepeatToneCost  feedback 50 % with and without the repeats' low and high
//               cut, the two instances a second each in turn: what the cuts
//               add to the loop, in ns a sample
//   RubberBand  the same audio and blocks through rubberband-lv2 #mono,
//               hosted with liblilv (when installed)
// The summary after the table gives the ratios the targets are stated in,
// and the pitch error, level and THD+N of a tone through both engines.
//
// Pin it to one core for steady figures, and repeat: the summary takes the
// fastest repetition of each:
//   taskset -c 3 build/bench/tarnwick_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/SpectralFigures.h"
#include "engine/EngineConstants.h"
#include "engine/FrameAnalyser.h"
#include "engine/PeakPicker.h"
#include "engine/Resynthesizer.h"
#include "engine/SpectralShifter.h"
#include "engine/VectorMath.h"
#include "pffft.h"
#include "plugin/ParameterTable.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/SyntheticVowels.h"
#include "tests/support/TransientAnalysis.h"

#ifdef TARNWICK_HAVE_LILV
#include <lilv/lilv.h>
#endif
#ifdef TARNWICK_HAVE_SNDFILE
#include <sndfile.h>
#endif
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using tarnwick::kBlockSize;
using tarnwick::kEngineFrameBlocks;

constexpr double kRate = 48000.0;
constexpr std::size_t kSecond = 48000;

// Ten seconds of a music-like signal with no silence in it: a melody and a
// chord of harmonic tones whose notes change every quarter second, with
// vibrato, note envelopes and a noise floor 50 dB down.
std::vector<float> musicLikeSignal(std::size_t n) {
  std::vector<float> x(n);
  const int melody[] = {0, 4, 7, 12, 11, 7, 5, 2, 4, 9, 7, 0, -3, 2, 5, 4};
  const int chord[] = {-12, -5, 0};
  std::uint32_t state = 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const std::size_t note = i / (kSecond / 4);
    const double inNote = t - static_cast<double>(note) * 0.25;
    const double envelope = 0.4 + 0.6 * std::exp(-6.0 * inNote);
    double v = 0.0;
    const double f0 = 330.0 * std::pow(2.0, melody[note % 16] / 12.0);
    const double vibrato = 1.0 + 0.004 * std::sin(2.0 * M_PI * 5.5 * t);
    for (int h = 1; h <= 8; ++h)
      v += envelope * 0.18 / h * std::sin(2.0 * M_PI * f0 * h * vibrato * t);
    for (int c : chord) {
      const double f = 220.0 * std::pow(2.0, (c + static_cast<int>(note / 8 % 3) * 2) / 12.0);
      for (int h = 1; h <= 5; ++h) v += 0.06 / h * std::sin(2.0 * M_PI * f * h * t);
    }
    state = state * 1664525u + 1013904223u;
    v += 0.003 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    x[i] = static_cast<float>(v);
  }
  return x;
}

const std::vector<float>& music() {
  static const std::vector<float> s = musicLikeSignal(10 * kSecond);
  return s;
}

// ---------------------------------------------------------------- engine

void BM_FftFloor(benchmark::State& state) {
  const auto n = static_cast<int>(kEngineFrameBlocks[state.range(0)] * kBlockSize);
  if (n == 0) {
    state.SkipWithError("this build has no detail engine");
    return;
  }
  PFFFT_Setup* plan = pffft_new_setup(n, PFFFT_REAL);
  auto* a = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  auto* b = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  auto* c = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  auto* work = static_cast<float*>(pffft_aligned_malloc(n * sizeof(float)));
  std::copy(music().begin(), music().begin() + n, a);
  for (auto _ : state) {
    pffft_transform_ordered(plan, a, b, work, PFFFT_FORWARD);
    pffft_transform_ordered(plan, b, c, work, PFFFT_BACKWARD);
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  for (float* p : {a, b, c, work}) pffft_aligned_free(p);
  pffft_destroy_setup(plan);
}
BENCHMARK(BM_FftFloor)->ArgName("slot")->Arg(0)->Arg(1)->Arg(2);

// Feeds the engine the music signal a block at a time, a hop per block.
class EngineFeed {
 public:
  explicit EngineFeed(std::uint64_t slot, bool keepsAttacks = true) {
    if (!engine.allocate(kEngineFrameBlocks[slot],
                         keepsAttacks && tarnwick::kEngineKeepsAttacks[slot]))
      std::abort();
  }
  void hop(float pitch) {
    const std::vector<float>& x = music();
    for (std::size_t i = 0; i < kBlockSize; ++i) engine.pushSample(x[position + i]);
    position = position + 2 * kBlockSize <= x.size() ? position + kBlockSize : 0;
    engine.processHop(pitch);
  }
  tarnwick::SpectralShifter engine;
  std::size_t position = 0;
};

void BM_Hop(benchmark::State& state) {
  const auto slot = static_cast<std::uint64_t>(state.range(0));
  const auto pitch = static_cast<float>(state.range(1));
  if (kEngineFrameBlocks[slot] == 0) {
    state.SkipWithError("this build has no detail engine");
    return;
  }
  EngineFeed feed(slot);
  for (int i = 0; i < 200; ++i) feed.hop(pitch);  // past the latency: steady state only
  double peaks = 0.0;
  for (auto _ : state) {
    feed.hop(pitch);
    peaks += static_cast<double>(feed.engine.peaks().size);
    benchmark::DoNotOptimize(feed.engine.outputSample());
  }
  state.counters["peaks"] = peaks / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Hop)->ArgNames({"slot", "pitch"})->ArgsProduct({{0, 1, 2}, {-12, 0, 7}});

// The detail engine's hop at -12 with its attack handling and without, on
// the music signal (an onset every quarter second): what keeping the
// attacks costs on average.
void BM_DetailAttacks(benchmark::State& state) {
  const bool keeps = state.range(0) != 0;
  EngineFeed feed(2, keeps);
  for (int i = 0; i < 200; ++i) feed.hop(-12.0f);
  for (auto _ : state) {
    feed.hop(-12.0f);
    benchmark::DoNotOptimize(feed.engine.outputSample());
  }
}
BENCHMARK(BM_DetailAttacks)->ArgName("attacks")->Arg(0)->Arg(1);

// One stage of a -12 hop, over and over on the analysis of one steady hop.
void BM_Stage(benchmark::State& state) {
  const auto stage = state.range(0);
  const auto slot = static_cast<std::uint64_t>(state.range(1));
  const std::uint64_t blocks = kEngineFrameBlocks[slot];
  const std::size_t n = blocks * kBlockSize;
  if (n == 0) {
    state.SkipWithError("this build has no detail engine");
    return;
  }
  EngineFeed feed(slot);
  const tarnwick::Span<const float> window = feed.engine.window();
  tarnwick::FrameAnalyser analyser;
  tarnwick::PeakPicker picker;
  tarnwick::Resynthesizer resynth;
  if (!analyser.allocate(n) || !picker.allocate(n) || !resynth.allocate(blocks)) std::abort();
  const std::vector<float>& x = music();
  for (std::size_t b = 0; b < 200; ++b) {
    analyser.analyse(x.data() + b * kBlockSize, window.data);
    const auto peaks = picker.pick(analyser.current());
    resynth.propagatePhases(peaks, analyser.current().spectrum, -12.0f);
  }
  std::array<float, kBlockSize> out{};
  std::size_t b = 200;
  for (auto _ : state) {
    switch (stage) {
      case 0:
        analyser.analyse(x.data() + (b++ % 3000) * kBlockSize, window.data);
        break;
      case 1:
        benchmark::DoNotOptimize(picker.pick(analyser.current()).size);
        break;
      case 2:
        benchmark::DoNotOptimize(
            resynth.propagatePhases(picker.peaks(), analyser.current().spectrum, -12.0f));
        break;
      default: {
        tarnwick::HopValues hop{0.5f, 64.0, 64, 9 * 64, 576.0f, n / 2, 64};
        resynth.resynthesize(hop, window.data, out.data());
        benchmark::DoNotOptimize(out.data());
      }
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Stage)->ArgNames({"stage", "slot"})->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});

// ---------------------------------------------------------------- plugin

enum class Engine { full, economy, detail };
const char* engineName(Engine e) {
  return e == Engine::full ? "full" : (e == Engine::economy ? "economy" : "detail");
}
// The detail engine is there when its slot has a frame.
bool haveDetail() { return kEngineFrameBlocks[2] > 0; }

// The built plugin, loaded as a host loads it.
class Plugin {
 public:
  explicit Plugin(const LV2_Descriptor* d) : d_(d) {
    handle_ = d_->instantiate(d_, kRate, TARNWICK_BUNDLE_DIR "/", nullptr);
  }
  ~Plugin() {
    if (handle_ != nullptr) d_->cleanup(handle_);
  }
  // A mix with everything in use: 120 ms of delay, dry at -6 dB, pan 30 %.
  void start(float pitch, Engine engine) { start({pitch, 120.0f, -6.0f, 0.0f, 30.0f}, engine); }
  // pitch1, delay1 (ms), dry (dB), wet1 (dB), pan1 (%); the engine through
  // economy and detail.
  void start(std::array<float, 5> values, Engine engine) {
    std::copy(values.begin(), values.end(), controls_);
    controls_[5] = engine == Engine::economy ? 1.0f : 0.0f;
    controls_[6] = engine == Engine::detail ? 1.0f : 0.0f;
    for (std::uint32_t p = 0; p < 7; ++p) d_->connect_port(handle_, 3 + p, &controls_[p]);
    d_->connect_port(handle_,
                     tarnwick::portOf(tarnwick::kParameterTable, tarnwick::ParameterId::kEnabled),
                     &enabled_);
    d_->connect_port(handle_,
                     tarnwick::portOf(tarnwick::kParameterTable, tarnwick::ParameterId::kFormant),
                     &formant_);
    d_->activate(handle_);
  }
  // Keep Formants, from the next start or run on.
  void keepFormants(bool on) { formant_ = on ? 1.0f : 0.0f; }
  // The plugin's own bypass (the enabled port), on or off from the next run.
  void bypass(bool on) { enabled_ = on ? 0.0f : 1.0f; }
  void run(const float* in, float* left, float* right, std::uint32_t n) {
    d_->connect_port(handle_, 0, const_cast<float*>(in));
    d_->connect_port(handle_, 1, left);
    d_->connect_port(handle_, 2, right);
    d_->run(handle_, n);
  }
  bool ok() const { return handle_ != nullptr; }

 private:
  const LV2_Descriptor* d_;
  LV2_Handle handle_ = nullptr;
  float controls_[7] = {};
  float enabled_ = 1.0f;
  float formant_ = 0.0f;
};

const LV2_Descriptor* descriptor() {
  static const LV2_Descriptor* d = [] {
    void* library = dlopen(TARNWICK_BUNDLE_DIR "/tarnwick.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return static_cast<const LV2_Descriptor*>(nullptr);
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    return entry ? entry(0) : nullptr;
  }();
  return d;
}

// One second of the signal (or silence) through run() in blocks of `block`;
// returns the slowest call in seconds. With `times`, each call's time is
// appended to it.
double oneSecond(Plugin& p, const float* in, std::vector<float>& left, std::vector<float>& right,
                 std::size_t block, bool timeCalls, std::vector<double>* times = nullptr) {
  double worst = 0.0;
  for (std::size_t s = 0; s < kSecond; s += block) {
    const auto n = static_cast<std::uint32_t>(std::min(block, kSecond - s));
    if (timeCalls) {
      // The thread's own CPU time: what the call costs, without the time
      // other programs on the machine take the core away.
      timespec t0, t1;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
      p.run(in + s, left.data() + s, right.data() + s, n);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
      const double d = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                       1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
      worst = std::max(worst, d);
      if (times != nullptr) times->push_back(d);
    } else {
      p.run(in + s, left.data() + s, right.data() + s, n);
    }
  }
  return worst;
}

// range: engine (0 full, 1 economy, 2 detail), pitch, host block, input
// (0 music, 1 silence)
void BM_Instance(benchmark::State& state) {
  const auto engine = static_cast<Engine>(state.range(0));
  const auto pitch = static_cast<float>(state.range(1));
  const auto block = static_cast<std::size_t>(state.range(2));
  const bool silent = state.range(3) != 0;
  if (descriptor() == nullptr) {
    state.SkipWithError("the built plugin does not load");
    return;
  }
  if (engine == Engine::detail && !haveDetail()) {
    state.SkipWithError("this build has no detail engine");
    return;
  }
  Plugin p(descriptor());
  p.start(pitch, engine);
  const std::vector<float> silence(kSecond, 0.0f);
  std::vector<float> left(kSecond), right(kSecond);
  auto input = [&](std::size_t second) {
    return silent ? silence.data() : music().data() + (second % 10) * kSecond;
  };
  // Warm-up: past the latency, the delay and every glide (and, for the
  // silent case, long enough for the gate to fall asleep).
  oneSecond(p, music().data(), left, right, block, false);
  for (int i = 0; i < 3; ++i) oneSecond(p, input(i), left, right, block, false);
  std::size_t second = 3;
  for (auto _ : state) {
    oneSecond(p, input(second++), left, right, block, false);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSecond));
}
BENCHMARK(BM_Instance)
    ->ArgNames({"engine", "pitch", "block", "silent"})
    ->Args({0, -12, 256, 0})
    ->Args({1, -12, 256, 0})
    ->Args({2, -12, 256, 0})
    ->Args({2, 7, 256, 0})
    ->Args({2, 12, 256, 0})
    ->Args({2, -12, 32, 0})
    ->Args({2, -12, 1024, 0})
    ->Args({2, -12, 256, 1})
    ->Args({0, 7, 256, 0})
    ->Args({0, 0, 256, 0})
    ->Args({0, -12, 32, 0})
    ->Args({0, -12, 1024, 0})
    ->Args({0, -12, 256, 1})
    ->Unit(benchmark::kMillisecond);

// The music of BM_Instance's first case with the bypass on: what an
// instance costs while the host's user has switched it off.
void BM_Bypassed(benchmark::State& state) {
  if (descriptor() == nullptr) {
    state.SkipWithError("the built plugin does not load");
    return;
  }
  Plugin p(descriptor());
  p.start(-12.0f, Engine::full);
  std::vector<float> left(kSecond), right(kSecond);
  oneSecond(p, music().data(), left, right, 256, false);
  p.bypass(true);
  oneSecond(p, music().data() + kSecond, left, right, 256, false);  // the fade
  std::size_t second = 2;
  for (auto _ : state) {
    oneSecond(p, music().data() + (second++ % 10) * kSecond, left, right, 256, false);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSecond));
}
BENCHMARK(BM_Bypassed)->Unit(benchmark::kMillisecond);

// Ten seconds in blocks of 128, played three times over (the input repeats,
// so call i of each pass does the same work). Counters: worst_us, the
// slowest call of all, machine included (an interrupt, another program's
// cache traffic, the hypervisor: on a shared machine these come at random
// calls); own_worst_us, the slowest call once each call is taken at the
// fastest of its passes, which is what the plugin's own work costs at its
// worst; typical_us, the median call.
void BM_WorstCall(benchmark::State& state) {
  const auto engine = static_cast<Engine>(state.range(0));
  if (descriptor() == nullptr) {
    state.SkipWithError("the built plugin does not load");
    return;
  }
  if (engine == Engine::detail && !haveDetail()) {
    state.SkipWithError("this build has no detail engine");
    return;
  }
  Plugin p(descriptor());
  p.start(-12.0f, engine);
  std::vector<float> left(kSecond), right(kSecond);
  oneSecond(p, music().data(), left, right, 128, false);
  double worst = 0.0;
  std::vector<double> fastest, times;
  times.reserve(10 * (kSecond / 128 + 1));
  for (auto _ : state) {
    times.clear();
    for (std::size_t s = 0; s < 10; ++s) {
      worst = std::max(worst,
                       oneSecond(p, music().data() + s * kSecond, left, right, 128, true, &times));
    }
    if (fastest.empty()) fastest = times;
    for (std::size_t i = 0; i < fastest.size() && i < times.size(); ++i) {
      fastest[i] = std::min(fastest[i], times[i]);
    }
  }
  state.counters["worst_us"] = worst * 1e6;
  if (!fastest.empty()) {
    state.counters["own_worst_us"] = *std::max_element(fastest.begin(), fastest.end()) * 1e6;
    std::nth_element(fastest.begin(), fastest.begin() + fastest.size() / 2, fastest.end());
    state.counters["typical_us"] = fastest[fastest.size() / 2] * 1e6;
  }
}
BENCHMARK(BM_WorstCall)
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The time of b over the time of a, a second of music each, in turn and in
// the order swapped every time, after `warmUp` seconds of each: the median
// over the state's iterations (0 without any).
double medianRatioInTurn(benchmark::State& state, Plugin& a, Plugin& b, int warmUp) {
  std::vector<float> left(kSecond), right(kSecond);
  for (int i = 0; i < warmUp; ++i) {
    oneSecond(a, music().data() + i * kSecond, left, right, 256, false);
    oneSecond(b, music().data() + i * kSecond, left, right, 256, false);
  }
  auto timed = [&](Plugin& p, const float* in) {
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    oneSecond(p, in, left, right, 256, false);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return static_cast<double>(t1.tv_sec - t0.tv_sec) +
           1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
  };
  std::vector<double> ratios;
  auto second = static_cast<std::size_t>(warmUp);
  for (auto _ : state) {
    const float* in = music().data() + (second % 10) * kSecond;
    const bool aFirst = second % 2 == 0;
    const double first = timed(aFirst ? a : b, in);
    const double then = timed(aFirst ? b : a, in);
    ratios.push_back(aFirst ? then / first : first / then);
    ++second;
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

// Economy against full at -12, block 256, as BM_Instance measures each, but
// the two instances in turn, a second of audio each, in the order swapped
// every time: the ratio of each pair, whose two halves ran under the same
// load, then the median over the pairs. Machine load that comes and goes
// between two separate runs of BM_Instance moves their ratio by several
// hundredths; here it cancels.
void BM_EngineRatio(benchmark::State& state) {
  if (descriptor() == nullptr) {
    state.SkipWithError("the built plugin does not load");
    return;
  }
  Plugin full(descriptor()), economy(descriptor());
  full.start(-12.0f, Engine::full);
  economy.start(-12.0f, Engine::economy);
  state.counters["economy_over_full"] = medianRatioInTurn(state, full, economy, 4);
}
BENCHMARK(BM_EngineRatio)->Iterations(100)->Unit(benchmark::kMillisecond);

// Keep Formants on against off in the same engine at -12, block 256, the
// two instances in turn as in BM_EngineRatio: the median ratio of the pairs.
// range: engine (0 full, 1 economy, 2 detail)
void BM_FormantRatio(benchmark::State& state) {
  const auto engine = static_cast<Engine>(state.range(0));
  if (descriptor() == nullptr || (engine == Engine::detail && !haveDetail())) {
    state.SkipWithError("the built plugin does not load, or has no such engine");
    return;
  }
  Plugin off(descriptor()), on(descriptor());
  off.start(-12.0f, engine);
  on.keepFormants(true);
  on.start(-12.0f, engine);
  state.counters["formant_over_off"] = medianRatioInTurn(state, off, on, 2);
}
BENCHMARK(BM_FormantRatio)
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

#ifdef TARNWICK_HAVE_LILV
// rubberband-lv2's mono pitch shifter on the same audio and blocks.
void BM_RubberBand(benchmark::State& state) {
  const auto semitones = static_cast<float>(state.range(0));
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* uri = lilv_new_uri(world, "http://breakfastquay.com/rdf/lv2-rubberband#mono");
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  LilvInstance* instance = plugin ? lilv_plugin_instantiate(plugin, kRate, nullptr) : nullptr;
  if (instance == nullptr) {
    state.SkipWithError("rubberband-lv2 is not installed");
    lilv_node_free(uri);
    lilv_world_free(world);
    return;
  }
  // latency (out), cents, semitones, octaves, crispness, formant, wet-dry
  float controls[7] = {0.0f, 0.0f, semitones, 0.0f, 3.0f, 0.0f, 0.0f};
  for (std::uint32_t port = 0; port < 7; ++port) {
    lilv_instance_connect_port(instance, port, &controls[port]);
  }
  lilv_instance_activate(instance);
  std::vector<float> out(kSecond);
  auto second = [&](std::size_t k) {
    const float* in = music().data() + (k % 10) * kSecond;
    for (std::size_t s = 0; s < kSecond; s += 256) {
      lilv_instance_connect_port(instance, 7, const_cast<float*>(in + s));
      lilv_instance_connect_port(instance, 8, out.data() + s);
      lilv_instance_run(instance,
                        static_cast<std::uint32_t>(std::min<std::size_t>(256, kSecond - s)));
    }
  };
  for (std::size_t k = 0; k < 3; ++k) second(k);
  std::size_t k = 3;
  for (auto _ : state) {
    second(k++);
    benchmark::DoNotOptimize(out.data());
  }
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_node_free(uri);
  lilv_world_free(world);
}
BENCHMARK(BM_RubberBand)
    ->ArgName("semitones")
    ->Arg(-12)
    ->Arg(0)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond);
#endif

// ---------------------------------------------------------------- summary

// Colours only on a terminal, so that piped figures read as plain text.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // With --benchmark_repetitions the fastest repetition counts: on a
      // shared machine the others carry other programs' load.
      const double t = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto it = seconds.find(run.benchmark_name());
      if (it == seconds.end() || t < it->second) seconds[run.benchmark_name()] = t;
      // Counters by family and argument (without the iteration count), the
      // largest over the repetitions: the worst call is the worst of all.
      std::string family = run.benchmark_name();
      const std::size_t cut = family.find("/iterations:");
      if (cut != std::string::npos) family.erase(cut);
      for (const auto& [name, counter] : run.counters) {
        double& kept = counters[family + "#" + name];
        kept = std::max(kept, static_cast<double>(counter.value));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> counters;
};

// ---------------------------------------------------------------- quality

// The shifted voice alone through the built plugin: no delay, pan hard
// right, so that right minus left is the voice and no dry signal is left in
// it.
std::vector<float> pluginVoice(Engine engine, const std::vector<float>& in, float semitones,
                               bool keepFormants = false) {
  Plugin p(descriptor());
  p.keepFormants(keepFormants);
  p.start({semitones, 0.0f, -60.0f, 0.0f, 100.0f}, engine);
  std::vector<float> left(in.size()), right(in.size()), voice(in.size());
  for (std::size_t s = 0; s < in.size(); s += 256) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(256, in.size() - s));
    p.run(in.data() + s, left.data() + s, right.data() + s, n);
  }
  for (std::size_t i = 0; i < in.size(); ++i) voice[i] = right[i] - left[i];
  return voice;
}

// A frame length under consideration, the engine alone with no plugin round
// it: the same voice as the plugin's up to its gains.
std::vector<float> engineVoice(std::uint64_t blocks, const std::vector<float>& in,
                               float semitones) {
  tarnwick::SpectralShifter engine;
  if (!engine.allocate(blocks)) return {};
  std::vector<float> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = engine.outputSample();
    if (engine.pushSample(in[i])) engine.processHop(semitones);
  }
  return out;
}

#ifdef TARNWICK_HAVE_LILV
// What another plugin writes to stderr while it renders (rubberband-lv2's R3
// reports "buffer underrun" in its first blocks), held back so that it does
// not land inside the tables, and summed up once after them.
class HeldStderr {
 public:
  HeldStderr() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = file_ ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
  }
  ~HeldStderr() {
    if (saved_ < 0) {
      if (file_) std::fclose(file_);
      return;
    }
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::rewind(file_);
    char line[512];
    while (std::fgets(line, sizeof line, file_) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // The same message with other figures counts as the same message.
      std::string kind = text.substr(0, text.find_first_of("0123456789"));
      auto& entry = held()[kind];
      if (entry.second++ == 0) entry.first = text;
    }
    std::fclose(file_);
  }
  HeldStderr(const HeldStderr&) = delete;
  HeldStderr& operator=(const HeldStderr&) = delete;

  // Each kind of message: its first line and how many times it came.
  static std::map<std::string, std::pair<std::string, int>>& held() {
    static std::map<std::string, std::pair<std::string, int>> messages;
    return messages;
  }
  static void print() {
    if (held().empty()) return;
    std::printf("\nWritten to stderr by rubberband-lv2 while it rendered the tables' R3 column:\n");
    for (const auto& [kind, entry] : held()) {
      std::printf("  %dx  %s\n", entry.second, entry.first.c_str());
    }
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// An LV2 pitch shifter described through lilv, its controls at their
// defaults but the semitones, its audio ports by symbol. Debian's
// rubberband-lv2 3.1.2 describes its R3 plugins as lv2-rubberband#r3mono
// while its library answers to lv2-rubberband-r3#mono, so lilv cannot
// instantiate them: the library is opened here and the descriptor taken by
// the URI it answers to.
class LilvShifter {
 public:
  LilvShifter(const char* uri, const char* libraryUri) {
    static LilvWorld* world = [] {
      LilvWorld* w = lilv_world_new();
      lilv_world_load_all(w);
      return w;
    }();
    world_ = world;
    LilvNode* node = lilv_new_uri(world_, uri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    if (plugin_ == nullptr) return;
    char* path =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin_)), nullptr);
    void* library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    lilv_free(path);
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    auto entry = library ? reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor")) : nullptr;
    for (std::uint32_t i = 0; entry != nullptr; ++i) {
      const LV2_Descriptor* d = entry(i);
      if (d == nullptr) break;
      if (std::strcmp(d->URI, libraryUri) == 0) descriptor_ = d;
    }
    bundle_ = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_)), nullptr);
  }
  ~LilvShifter() { lilv_free(bundle_); }
  LilvShifter(const LilvShifter&) = delete;
  LilvShifter& operator=(const LilvShifter&) = delete;
  bool ok() const { return descriptor_ != nullptr; }
  // With keepFormants, its formant control (when it has one) on.
  std::vector<float> render(const std::vector<float>& in, float semitones,
                            bool keepFormants = false) {
    const HeldStderr held;
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle handle = descriptor_->instantiate(descriptor_, kRate, bundle_, none);
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin_);
    std::vector<float> minimum(count), maximum(count), controls(count);
    lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), controls.data());
    auto index = [&](const char* symbol) {
      LilvNode* node = lilv_new_string(world_, symbol);
      const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
      lilv_node_free(node);
      return port ? lilv_port_get_index(plugin_, port) : count;
    };
    const std::uint32_t input = index("input"), output = index("output");
    const std::uint32_t latency = index("latency");
    for (float& c : controls) c = std::isnan(c) ? 0.0f : c;
    controls[index("semitones")] = semitones;
    if (keepFormants && index("formant") < count) controls[index("formant")] = 1.0f;
    for (std::uint32_t port = 0; port < count; ++port) {
      if (port != input && port != output) descriptor_->connect_port(handle, port, &controls[port]);
    }
    if (descriptor_->activate) descriptor_->activate(handle);
    std::vector<float> out(in.size());
    for (std::size_t s = 0; s < in.size(); s += 256) {
      descriptor_->connect_port(handle, input, const_cast<float*>(in.data() + s));
      descriptor_->connect_port(handle, output, out.data() + s);
      descriptor_->run(handle,
                       static_cast<std::uint32_t>(std::min<std::size_t>(256, in.size() - s)));
    }
    reportedLatency = latency < count ? controls[latency] : -1.0f;
    if (descriptor_->deactivate) descriptor_->deactivate(handle);
    descriptor_->cleanup(handle);
    return out;
  }
  float reportedLatency = -1.0f;

 private:
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  const LV2_Descriptor* descriptor_ = nullptr;
  char* bundle_ = nullptr;
};
#endif

// One column of the quality tables.
struct Shifter {
  std::string name;
  tarnwick::bench::Render render;
};

std::vector<Shifter> shifters() {
  std::vector<Shifter> list;
  if (descriptor() != nullptr) {
    for (Engine e : {Engine::full, Engine::economy, Engine::detail}) {
      if (e == Engine::detail && !haveDetail()) continue;
      list.push_back({engineName(e), [e](const std::vector<float>& in, float semitones) {
                        return pluginVoice(e, in, semitones);
                      }});
    }
  }
#ifdef TARNWICK_HAVE_LILV
  auto r3 = std::make_shared<LilvShifter>("http://breakfastquay.com/rdf/lv2-rubberband#r3mono",
                                          "http://breakfastquay.com/rdf/lv2-rubberband-r3#mono");
  if (r3->ok()) {
    list.push_back({"R3", [r3](const std::vector<float>& in, float semitones) {
                      return r3->render(in, semitones);
                    }});
  } else {
    std::printf("  (rubberband-lv2's #r3mono is not installed: no R3 column)\n");
  }
#endif
  return list;
}

// Frame lengths weighed for the detail engine, measured as the engine alone.
const std::uint64_t kCandidateBlocks[] = {16, 20};

// The pitch, level and purity of a 440 Hz tone through each engine.
void printToneQuality() {
  std::printf(
      "\nQuality: a 440 Hz tone at -12 dBFS, 2 s, wet only, measured over the last second\n");
  std::printf("  %-8s %6s %14s %10s %10s\n", "engine", "pitch", "error (cents)", "level (dB)",
              "THD+N (dB)");
  const LV2_Descriptor* d = descriptor();
  if (d == nullptr) return;
  const std::vector<float> in = tarnwick::test::sine(2 * kSecond, 440.0, kRate, 0.25);
  for (Engine engine : {Engine::full, Engine::economy, Engine::detail}) {
    if (engine == Engine::detail && !haveDetail()) continue;
    for (float pitch : {-12.0f, -5.0f, 0.0f, 7.0f, 12.0f}) {
      Plugin p(d);
      // Dry at its lowest, no delay, pan centre: left is 0.7071 x the voice.
      p.start({pitch, 0.0f, -60.0f, 0.0f, 0.0f}, engine);
      std::vector<float> left(in.size()), right(in.size());
      for (std::size_t s = 0; s < in.size(); s += 256) {
        p.run(in.data() + s, left.data() + s, right.data() + s, 256);
      }
      const double expected = 440.0 * std::exp2(pitch / 12.0);
      const auto fit =
          tarnwick::test::fitTone(left, kSecond, kSecond, kRate, expected * 0.9, expected * 1.1);
      std::printf("  %-8s %+6.0f %14.3f %10.2f %10.1f\n", engineName(engine), pitch,
                  tarnwick::test::cents(fit.frequencyHz, expected),
                  tarnwick::test::decibels(fit.amplitude / (0.25 * 0.70710677)), fit.thdPlusNDb());
    }
  }
  for (std::uint64_t blocks : kCandidateBlocks) {
    for (float pitch : {-12.0f, 7.0f, 12.0f}) {
      const std::vector<float> out = engineVoice(blocks, in, pitch);
      const double expected = 440.0 * std::exp2(pitch / 12.0);
      const auto fit =
          tarnwick::test::fitTone(out, kSecond, kSecond, kRate, expected * 0.9, expected * 1.1);
      std::printf("  %-8s %+6.0f %14.3f %10.2f %10.1f   (engine alone, %llu blocks)\n", "frame",
                  pitch, tarnwick::test::cents(fit.frequencyHz, expected),
                  tarnwick::test::decibels(fit.amplitude / 0.25), fit.thdPlusNDb(),
                  static_cast<unsigned long long>(blocks));
    }
  }
}

// Two sines 60 Hz apart, closer than the full engine's bins can part once
// windowed.
std::vector<float> closeSines(std::size_t n) {
  std::vector<float> a = tarnwick::test::sine(n, 220.0, kRate, 0.25);
  const std::vector<float> b = tarnwick::test::sine(n, 280.0, kRate, 0.25);
  for (std::size_t i = 0; i < n; ++i) a[i] += b[i];
  return a;
}

// A guitar's low E with 40 harmonics falling as 1/h, at spread phases: its
// partials are 82 Hz apart, two to three bins of the full engine.
std::vector<float> lowE(std::size_t n) {
  std::vector<float> x(n);
  const double f0 = 82.407;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    for (int h = 1; h <= 40; ++h) v += 0.12 / h * std::sin(2.0 * M_PI * f0 * h * t + 0.7 * h * h);
    x[i] = static_cast<float>(v);
  }
  return x;
}

#ifdef TARNWICK_HAVE_SNDFILE
// A recorded chord, mixed to mono; empty when the file is not there.
std::vector<float> recording(const char* path, double* rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
    mono[i] = sum / static_cast<float>(info.channels);
  }
  *rate = info.samplerate;
  return mono;
}
#endif

constexpr float kShifts[] = {-12.0f, 7.0f, 12.0f};
constexpr const char* kChordPath = "/usr/share/sonic-pi/samples/guit_em9.flac";

// Close partials: the noise-to-harmonic ratio of each input at each shift,
// every shifter side by side; and the latency of each, from a tone burst.
void printCloseQuality() {
  std::vector<Shifter> list = shifters();
  for (std::uint64_t blocks : kCandidateBlocks) {
    list.push_back({"frame " + std::to_string(blocks),
                    [blocks](const std::vector<float>& in, float semitones) {
                      return engineVoice(blocks, in, semitones);
                    }});
  }
  // Latency first: the recorded chord decays, so its steady part is taken
  // after each shifter's own latency.
  std::map<std::string, std::array<double, 3>> latency;
  std::printf("\nLatency of the shifted voice (ms at 48 kHz), from a 100 ms tone burst:\n");
  std::printf("  %-10s %22s\n", "", "-12     +7    +12");
  for (const Shifter& s : list) {
    std::printf("  %-10s", s.name.c_str());
    for (int k = 0; k < 3; ++k) {
      latency[s.name][k] = tarnwick::bench::burstLatencySamples(s.render, kShifts[k], kRate);
      std::printf(" %6.1f", latency[s.name][k] / kRate * 1e3);
    }
    std::printf("\n");
  }
  const auto r3 = latency.find("R3");
  if (r3 != latency.end()) {
    for (const Shifter& s : list) {
      if (s.name == "R3") continue;
      std::printf("  %-10s over R3:", s.name.c_str());
      for (int k = 0; k < 3; ++k) std::printf(" %5.2f", latency[s.name][k] / r3->second[k]);
      std::printf("\n");
    }
  }

  struct Input {
    const char* name;
    std::vector<float> signal;
    std::size_t start;  // of the steady part in the input
  };
  std::vector<Input> inputs;
  const std::size_t twoSeconds = 2 * kSecond;
  inputs.push_back({"two sines 220 + 280 Hz", closeSines(4 * kSecond), kSecond + kSecond / 2});
  inputs.push_back({"harmonic tone, 82 Hz", lowE(4 * kSecond), kSecond + kSecond / 2});
  bool chord = false;
#ifdef TARNWICK_HAVE_SNDFILE
  double rate = 0.0;
  std::vector<float> em9 = recording(kChordPath, &rate);
  if (!em9.empty()) {
    // Played at 48 kHz as it is: the partials keep their spacing in bins of
    // every engine, whatever rate it was recorded at. Its steady part is two
    // seconds from 0.2 s after the strongest sample; silence after the file
    // lets every shifter's latency out.
    const auto loudest = static_cast<std::size_t>(
        std::max_element(em9.begin(), em9.end(),
                         [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
        em9.begin());
    const std::size_t start = loudest + kSecond / 5;
    if (start + twoSeconds <= em9.size()) {
      em9.resize(em9.size() + kSecond, 0.0f);
      inputs.push_back({"guit_em9 (recorded)", std::move(em9), start});
      chord = true;
    }
  }
#endif
  std::printf(
      "\nClose partials: noise-to-harmonic ratio (dB; power more than 2.5 Hz from the input's\n"
      "peaks times the ratio, in a 2 s Blackman-Harris spectrum of the steady part), at\n"
      "-12 / +7 / +12:\n");
  std::printf("  %-24s", "input");
  for (const Shifter& s : list) std::printf(" %17s", s.name.c_str());
  std::printf("\n");
  for (const Input& input : inputs) {
    std::printf("  %-24s", input.name);
    for (const Shifter& s : list) {
      std::string cell;
      for (int k = 0; k < 3; ++k) {
        const std::vector<float> out = s.render(input.signal, kShifts[k]);
        const auto lag = static_cast<std::size_t>(std::lround(latency[s.name][k]));
        const double nhr =
            tarnwick::bench::noiseToHarmonicDb(input.signal, input.start, out, input.start + lag,
                                               twoSeconds, std::exp2(kShifts[k] / 12.0), kRate);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s%.0f", k ? "/" : "", nhr);
        cell += buffer;
      }
      std::printf(" %17s", cell.c_str());
    }
    std::printf("\n");
  }
  if (!chord) {
    std::printf("  %-24s skipped: %s is not there (Debian's sonic-pi-samples)\n", "guit_em9",
                kChordPath);
  }
}

// A chord of harmonic tones, E minor 9 spread over three octaves, ten
// harmonics each falling as 1/h, at spread phases: steady, so no attack is
// found in it past its start.
std::vector<float> syntheticChord(std::size_t n) {
  const double notes[] = {82.407, 123.47, 164.81, 196.0, 246.94, 369.99};
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    for (std::size_t k = 0; k < std::size(notes); ++k) {
      for (int h = 1; h <= 10; ++h) {
        v += 0.03 / h * std::sin(2.0 * M_PI * notes[k] * h * t + 0.9 * h * h + 1.3 * k);
      }
    }
    x[i] = static_cast<float>(v);
  }
  return x;
}

constexpr const char* kDrumPath = "/usr/share/sonic-pi/samples/loop_amen.flac";

// Attacks: the click figures, the held note under the clicks, the drum
// loop's first hit and the synthetic chord's noise-to-harmonic ratio, per
// engine at -12 / +7 / +12, each through the built plugin's voice.
void printAttackFigures() {
  if (descriptor() == nullptr) return;
  using namespace tarnwick::test;
  const ClickTrain clicks = clickTrain(kRate);
  const ClickTrain held = clicksOverHeldNote(kRate);
  std::vector<float> drums;
#ifdef TARNWICK_HAVE_SNDFILE
  double rate = 0.0;
  drums = recording(kDrumPath, &rate);
  if (!drums.empty()) {
    // After half a second of silence, played at 48 kHz as it is.
    drums.insert(drums.begin(), kSecond / 2, 0.0f);
    drums.resize(drums.size() + kSecond, 0.0f);
  }
#endif
  const std::vector<float> chord = syntheticChord(4 * kSecond);
  std::printf(
      "\nAttacks (shifted voice alone, -12 / +7 / +12): sixteen clicks of 0.9, 250 ms apart:\n"
      "the span of 5 ... 95 %% of each click's energy, the lead of the 1 ms envelope from -20 dB\n"
      "to its peak, the energy from 2 ms before the peak sample, the click's level; the held\n"
      "220 Hz note's deepest dip under the clicks; loop_amen's first hit, how long before the\n"
      "latency-aligned hit the voice passes -40 dB of it; a synthetic chord's NHR (dB):\n");
  std::printf("  %-8s %-18s %-18s %-18s %-18s %-18s %-18s %-18s\n", "engine", "width ms", "lead ms",
              "pre-echo dB", "click level dB", "held note dip dB", "drum lead ms", "chord NHR dB");
  for (Engine e : {Engine::full, Engine::economy, Engine::detail}) {
    if (e == Engine::detail && !haveDetail()) continue;
    const std::size_t latency = kEngineFrameBlocks[e == Engine::full      ? 0
                                                   : e == Engine::economy ? 1
                                                                          : 2] *
                                kBlockSize;
    std::string cells[7];
    for (int k = 0; k < 3; ++k) {
      const float shift = kShifts[k];
      const double ratio = std::exp2(shift / 12.0);
      const ClickFigures f =
          clickFigures(pluginVoice(e, clicks.signal, shift), clicks, latency, kRate);
      const double dip =
          heldNoteDipDb(pluginVoice(e, held.signal, shift), held, latency, ratio, kRate);
      const auto voice = [e](const std::vector<float>& in, float semitones) {
        return pluginVoice(e, in, semitones);
      };
      // The latency as the latency table gives it: where a tone burst's
      // energy comes out.
      const auto lag = static_cast<std::size_t>(
          std::lround(tarnwick::bench::burstLatencySamples(voice, shift, kRate)));
      const double drumLead =
          drums.empty() ? -1.0 : firstHitLeadMs(drums, pluginVoice(e, drums, shift), lag, kRate);
      const double nhr = tarnwick::bench::noiseToHarmonicDb(
          chord, kSecond + kSecond / 2, pluginVoice(e, chord, shift), kSecond + kSecond / 2 + lag,
          2 * kSecond, ratio, kRate);
      const double values[7] = {f.widthMs, f.leadMs, f.preEchoDb, f.levelDb, dip, drumLead, nhr};
      for (int c = 0; c < 7; ++c) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%s%.1f", k ? " / " : "", values[c]);
        cells[c] += buffer;
      }
    }
    std::printf("  %-8s", engineName(e));
    for (const std::string& c : cells) std::printf(" %-18s", c.c_str());
    std::printf("\n");
  }
  if (drums.empty()) {
    std::printf("  (drum lead skipped: %s is not there, Debian's sonic-pi-samples)\n", kDrumPath);
  }
}

// Keep Formants: the synthetic vowels (tests/support/SyntheticVowels.h) at
// 110 and 220 Hz through each engine with the control off and on, and R3
// with its formant option, as the RMS dB distance from the formant-keeping
// ideal; the mean (worst) over the six vowels at each shift.
void printFormantQuality() {
  using tarnwick::test::kVowels;
  const double ratioOf[] = {std::exp2(-1.0), std::exp2(-7.0 / 12.0), std::exp2(7.0 / 12.0), 2.0};
  const float shifts[] = {-12.0f, -7.0f, 7.0f, 12.0f};
  std::vector<
      std::pair<std::string, std::function<std::vector<float>(const std::vector<float>&, float)>>>
      columns;
  if (descriptor() != nullptr) {
    for (Engine e : {Engine::full, Engine::economy, Engine::detail}) {
      if (e == Engine::detail && !haveDetail()) continue;
      for (bool on : {false, true}) {
        columns.push_back({std::string(engineName(e)) + (on ? " on" : " off"),
                           [e, on](const std::vector<float>& in, float semitones) {
                             return pluginVoice(e, in, semitones, on);
                           }});
      }
    }
  }
#ifdef TARNWICK_HAVE_LILV
  auto r3 = std::make_shared<LilvShifter>("http://breakfastquay.com/rdf/lv2-rubberband#r3mono",
                                          "http://breakfastquay.com/rdf/lv2-rubberband-r3#mono");
  if (r3->ok()) {
    columns.push_back({"R3 formant", [r3](const std::vector<float>& in, float semitones) {
                         return r3->render(in, semitones, true);
                       }});
  }
#endif
  std::printf(
      "\nKeep Formants: synthetic vowels /a/ /i/ /u/ at 110 and 220 Hz, RMS dB distance of the\n"
      "harmonics (150 Hz ... 4.5 kHz, gain removed) from the formant-keeping ideal, mean (worst)\n"
      "over the six vowels:\n");
  std::printf("  %-12s %16s %16s %16s %16s\n", "", "-12", "-7", "+7", "+12");
  std::vector<std::vector<float>> inputs;
  std::vector<std::pair<const tarnwick::test::Vowel*, double>> sung;
  for (const auto& vowel : kVowels) {
    for (double f0 : {110.0, 220.0}) {
      inputs.push_back(tarnwick::test::vowelSignal(vowel, f0, kRate, 2 * kSecond));
      sung.push_back({&vowel, f0});
    }
  }
  for (const auto& [name, render] : columns) {
    std::printf("  %-12s", name.c_str());
    for (int k = 0; k < 4; ++k) {
      double mean = 0.0, worst = 0.0;
      for (std::size_t v = 0; v < inputs.size(); ++v) {
        const std::vector<float> out = render(inputs[v], shifts[k]);
        // Read from 1 s on, past every shifter's latency.
        const double d = tarnwick::test::vowelDistanceDb(*sung[v].first, sung[v].second, ratioOf[k],
                                                         out, kSecond, kSecond / 2, kRate);
        mean += d / static_cast<double>(inputs.size());
        worst = std::max(worst, d);
      }
      std::printf(" %7.2f (%5.2f)", mean, worst);
    }
    std::printf("\n");
  }
}

// Bytes one instance holds from instantiate on, as the C library's allocator
// counts them (its own bookkeeping included): every engine, the delay line
// for a second at 48 kHz, the instance.
void printMemory() {
  const LV2_Descriptor* d = descriptor();
  if (d == nullptr) return;
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
  };
  const double before = inUse();
  LV2_Handle handle = d->instantiate(d, kRate, TARNWICK_BUNDLE_DIR "/", nullptr);
  const double after = inUse();
  d->cleanup(handle);
  std::printf("\nMemory per instance at 48 kHz: %.0f KB (%.0f bytes)\n", (after - before) / 1024.0,
              after - before);
}

// ---------------------------------------------------------------- feedback

// Two instances at -12, 120 ms, dry -6 dB, pan 30 %, the rest at their
// defaults but what `set` changes (instance 0 or 1, a control's symbol, its
// value), a second of audio each in turn, order swapped every time. Both
// run the same engine hops, so the difference of each pair is what
// instance 1's settings add; the medians of the pairs are the counters (ns
// a sample): off_ns (instance 0), on_ns (instance 1), added_ns.
template <class Set>
void measurePair(benchmark::State& state, Set set) {
  const LV2_Descriptor* d = descriptor();
  if (d == nullptr) {
    state.SkipWithError("the built plugin does not load");
    return;
  }
  using tarnwick::kParameterCount;
  using tarnwick::kParameterTable;
  struct Instance {
    LV2_Handle handle;
    float controls[kParameterCount];
  } instances[2];
  for (int k = 0; k < 2; ++k) {
    Instance& instance = instances[k];
    instance.handle = d->instantiate(d, kRate, TARNWICK_BUNDLE_DIR "/", nullptr);
    for (std::size_t row = 0; row < kParameterCount; ++row) {
      instance.controls[row] = kParameterTable[row].defaultValue;
      const char* symbol = kParameterTable[row].symbol;
      float& v = instance.controls[row];
      if (std::strcmp(symbol, "delay1") == 0) v = 120.0f;
      if (std::strcmp(symbol, "dry") == 0) v = -6.0f;
      if (std::strcmp(symbol, "pan1") == 0) v = 30.0f;
      set(k, symbol, v);
      d->connect_port(instance.handle, static_cast<std::uint32_t>(kParameterTable[row].port), &v);
    }
    d->activate(instance.handle);
  }
  std::vector<float> left(kSecond), right(kSecond);
  auto second = [&](Instance& instance, std::size_t k) {
    const float* in = music().data() + (k % 10) * kSecond;
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (std::size_t s = 0; s < kSecond; s += 256) {
      d->connect_port(instance.handle, 0, const_cast<float*>(in + s));
      d->connect_port(instance.handle, 1, left.data() + s);
      d->connect_port(instance.handle, 2, right.data() + s);
      d->run(instance.handle, static_cast<std::uint32_t>(std::min<std::size_t>(256, kSecond - s)));
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return (static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 +
            static_cast<double>(t1.tv_nsec - t0.tv_nsec)) /
           static_cast<double>(kSecond);
  };
  for (std::size_t k = 0; k < 3; ++k) {  // past the latency, the delay and the glides
    second(instances[0], k);
    second(instances[1], k);
  }
  std::vector<double> off, on, added;
  std::size_t k = 3;
  for (auto _ : state) {
    const bool swap = k % 2 != 0;
    const double first = second(instances[swap ? 1 : 0], k);
    const double then = second(instances[swap ? 0 : 1], k);
    const double without = swap ? then : first, with = swap ? first : then;
    off.push_back(without);
    on.push_back(with);
    added.push_back(with - without);
    ++k;
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["off_ns"] = median(off);
  state.counters["on_ns"] = median(on);
  state.counters["added_ns"] = median(added);
  for (Instance& instance : instances) d->cleanup(instance.handle);
}

// The per-sample path with the feedback loop at work against the same mix
// without it: feedback 0 in one instance and 50 % in the other (Cascade as
// the argument says), so the difference is the loop's own cost.
void BM_FeedbackCost(benchmark::State& state) {
  const bool cascade = state.range(0) != 0;
  measurePair(state, [cascade](int k, const char* symbol, float& v) {
    if (std::strcmp(symbol, "feedback1") == 0) v = k == 0 ? 0.0f : 50.0f;
    if (std::strcmp(symbol, "cascade1") == 0) v = cascade ? 1.0f : 0.0f;
  });
}
BENCHMARK(BM_FeedbackCost)
    ->ArgName("cascade")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void printFeedbackSummary(const SummaryReporter& r) {
  for (int cascade : {1, 0}) {
    auto counter = [&](const char* name) {
      const auto it =
          r.counters.find("BM_FeedbackCost/cascade:" + std::to_string(cascade) + "#" + name);
      return it == r.counters.end() ? -1.0 : it->second;
    };
    const double off = counter("off_ns"), on = counter("on_ns"), added = counter("added_ns");
    if (off < 0) continue;
    std::printf(
        "  per-sample path, feedback 50 %%, cascade %s: %.2f ns a sample with the loop, %.2f "
        "without, %+.2f ns a sample for the loop\n",
        cascade ? "on" : "off", on, off, added);
  }
}

// ------------------------------------------------------------ repeats' tone

// What the repeats' cuts add to the loop: feedback at 50 % in both
// instances (Cascade as the first argument says), the cuts off in one and
// in the other those the second argument names (1 the low cut at 150 Hz,
// 2 the high cut at 4 kHz, 3 both).
void BM_RepeatToneCost(benchmark::State& state) {
  const bool cascade = state.range(0) != 0;
  const auto cuts = state.range(1);
  measurePair(state, [cascade, cuts](int k, const char* symbol, float& v) {
    if (std::strcmp(symbol, "feedback1") == 0) v = 50.0f;
    if (std::strcmp(symbol, "cascade1") == 0) v = cascade ? 1.0f : 0.0f;
    if (std::strcmp(symbol, "lowcut1") == 0 && k == 1 && (cuts & 1) != 0) v = 150.0f;
    if (std::strcmp(symbol, "highcut1") == 0 && k == 1 && (cuts & 2) != 0) v = 4000.0f;
  });
}
BENCHMARK(BM_RepeatToneCost)
    ->ArgNames({"cascade", "cuts"})
    ->Args({1, 3})
    ->Args({0, 3})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void printRepeatToneSummary(const SummaryReporter& r) {
  const char* names[] = {"", "the low cut", "the high cut", "both cuts"};
  for (const auto& [cascade, cuts] : {std::pair{1, 3}, {0, 3}, {1, 1}, {1, 2}}) {
    auto counter = [&](const char* name) {
      const auto it = r.counters.find("BM_RepeatToneCost/cascade:" + std::to_string(cascade) +
                                      "/cuts:" + std::to_string(cuts) + "#" + name);
      return it == r.counters.end() ? -1.0 : it->second;
    };
    const double off = counter("off_ns"), on = counter("on_ns"), added = counter("added_ns");
    if (off < 0) continue;
    std::printf(
        "  feedback 50 %%, cascade %s, %s: %.2f ns a sample with them, %.2f without, %+.2f ns a "
        "sample for the cuts\n",
        cascade ? "on" : "off", names[cuts], on, off, added);
  }
}

void printSummary(const SummaryReporter& r) {
  auto find = [&](const std::string& name) {
    const auto it = r.seconds.find(name);
    return it == r.seconds.end() ? -1.0 : it->second;
  };
  auto instance = [&](int engine, int pitch, int block, int silent) {
    return find("BM_Instance/engine:" + std::to_string(engine) + "/pitch:" + std::to_string(pitch) +
                "/block:" + std::to_string(block) + "/silent:" + std::to_string(silent));
  };
  const double hopsPerSecond = kRate / kBlockSize;
  const double floor0 = find("BM_FftFloor/slot:0"), floor1 = find("BM_FftFloor/slot:1");
  const double full = instance(0, -12, 256, 0), economy = instance(1, -12, 256, 0);
  std::printf("\nSummary (CPU time, 48 kHz, vector maths: %s)\n", tarnwick::vectorMathPath());
  if (floor0 > 0 && floor1 > 0) {
    std::printf("  FFT floor per hop: full %.2f us, economy %.2f us\n", floor0 * 1e6, floor1 * 1e6);
  }
  if (full > 0 && floor0 > 0) {
    std::printf("  full engine -12, block 256:  %.2f x its FFT floor (%.2f us per hop)\n",
                full / hopsPerSecond / floor0, full / hopsPerSecond * 1e6);
  }
  if (economy > 0 && floor1 > 0 && full > 0) {
    std::printf("  economy -12, block 256:      %.2f x its FFT floor, %.2f x the full engine\n",
                economy / hopsPerSecond / floor1, economy / full);
  }
  const auto alternating = r.counters.find("BM_EngineRatio#economy_over_full");
  if (alternating != r.counters.end()) {
    std::printf("  economy -12, block 256, in turn with the full engine: %.3f x the full engine\n",
                alternating->second);
  }
  for (int engine = 0; engine < 3; ++engine) {
    const auto formant =
        r.counters.find("BM_FormantRatio/engine:" + std::to_string(engine) + "#formant_over_off");
    if (formant != r.counters.end()) {
      std::printf("  %s -12, block 256, Keep Formants on: %.3f x off (in turn)\n",
                  engineName(static_cast<Engine>(engine)), formant->second);
    }
  }
  const double floor2 = find("BM_FftFloor/slot:2");
  for (int pitch : {-12, 7, 12}) {
    const double t = instance(2, pitch, 256, 0);
    if (t > 0 && floor2 > 0) {
      std::printf(
          "  detail %+d, block 256:       %.2f x its FFT floor (%.2f us), %.2f x the full engine\n",
          pitch, t / hopsPerSecond / floor2, floor2 * 1e6,
          t / instance(0, pitch == 12 ? 7 : pitch, 256, 0));
    }
  }
  {
    const double without = find("BM_DetailAttacks/attacks:0");
    const double with = find("BM_DetailAttacks/attacks:1");
    if (without > 0 && with > 0) {
      std::printf(
          "  detail hop at -12 on music, attacks kept sharp: %.2f us, %.2f us without (%+.1f %%)\n",
          with * 1e6, without * 1e6, 100.0 * (with / without - 1.0));
    }
  }
  {
    const double asleep = instance(2, -12, 256, 1), awake = instance(2, -12, 256, 0);
    const double small = instance(2, -12, 32, 0), large = instance(2, -12, 1024, 0);
    if (asleep > 0 && awake > 0)
      std::printf("  detail asleep: %.2f %% of awake\n", 100.0 * asleep / awake);
    if (small > 0 && large > 0)
      std::printf("  detail block 32: %.3f x block 1024\n", small / large);
  }
  for (int pitch : {7, 0}) {
    const double t = instance(0, pitch, 256, 0);
    if (t > 0 && floor0 > 0) {
      std::printf("  full engine %+d, block 256:  %.2f x its FFT floor\n", pitch,
                  t / hopsPerSecond / floor0);
    }
  }
  if (full > 0) {
    // bench/profile_split gives the share of this that the per-sample path
    // takes (an isolated hop runs with warmer caches than one in the run).
    std::printf("  whole effect, full -12, block 256: %.2f ns a sample\n", full / kSecond * 1e9);
  }
  const double budget = 128e6 / kRate;
  for (int e = 0; e < 3; ++e) {
    auto counter = [&](const char* name) {
      const auto it =
          r.counters.find("BM_WorstCall/engine:" + std::to_string(e) + "#" + std::string(name));
      return it == r.counters.end() ? -1.0 : it->second;
    };
    const double worst = counter("worst_us"), own = counter("own_worst_us");
    const double typical = counter("typical_us");
    if (worst < 0) continue;
    std::printf("  worst 128-frame call, %s: %.1f us = %.2f %% of its %.0f us budget\n",
                engineName(static_cast<Engine>(e)), worst, worst / budget * 100.0, budget);
    if (own > 0 && typical > 0) {
      std::printf(
          "    each call at the fastest of its three passes: worst %.1f us = %.2f %%,"
          " median %.1f us = %.2f %%\n",
          own, own / budget * 100.0, typical, typical / budget * 100.0);
    }
  }
  const double asleep = instance(0, -12, 256, 1);
  if (asleep > 0 && full > 0) std::printf("  asleep: %.2f %% of awake\n", 100.0 * asleep / full);
  const double bypassed = find("BM_Bypassed");
  if (bypassed > 0 && full > 0) {
    std::printf("  bypassed (the enabled port off, music): %.2f %% of awake\n",
                100.0 * bypassed / full);
  }
  const double b32 = instance(0, -12, 32, 0), b1024 = instance(0, -12, 1024, 0);
  if (b32 > 0 && b1024 > 0) std::printf("  block 32: %.3f x block 1024\n", b32 / b1024);
  for (int pitch : {-12, 0, 7}) {
    const double rb = find("BM_RubberBand/semitones:" + std::to_string(pitch));
    const double t = instance(0, pitch, 256, 0);
    if (rb > 0 && t > 0) {
      std::printf("  against rubberband-lv2 #mono at %+d: %.3f x\n", pitch, t / rb);
    }
  }
  if (full > 0) std::printf("  one instance, full -12: %.2f %% of one core\n", 100.0 * full);
  const char* stages[] = {"analysis", "peak picking", "phase propagation",
                          "resynthesis (with backward FFT)"};
  for (int slot = 0; slot < 3; ++slot) {
    const double h = find("BM_Hop/slot:" + std::to_string(slot) + "/pitch:-12");
    if (h <= 0) continue;
    std::printf("  slot %d hop at -12: %.2f us;", slot, h * 1e6);
    for (int s = 0; s < 4; ++s) {
      const double t =
          find("BM_Stage/stage:" + std::to_string(s) + "/slot:" + std::to_string(slot));
      if (t > 0) std::printf(" %s %.0f %%", stages[s], 100.0 * t / h);
    }
    std::printf("\n");
  }
}

}  // namespace

// The plugin flushes denormals to zero for each run(); the engine-level
// benchmarks call the engine directly, so the whole process runs that way.
void flushDenormals() {
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040u);  // FTZ and DAZ
#elif defined(__aarch64__)
  std::uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (1u << 24)));
#endif
}

int main(int argc, char** argv) {
  flushDenormals();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter);
  printFeedbackSummary(reporter);
  printRepeatToneSummary(reporter);
  printToneQuality();
  printCloseQuality();
  printAttackFigures();
  printFormantQuality();
  printMemory();
#ifdef TARNWICK_HAVE_LILV
  HeldStderr::print();
#endif
  benchmark::Shutdown();
  return 0;
}
