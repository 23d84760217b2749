// Helpers for the jalv test (jalv_test.sh), which drives Debian's console
// host and JACK tools from the shell:
//
//   host_check preset BUNDLE_DIR PLUGIN_URI
//     Through lilv: picks a factory preset that shifts the pitch (away from
//     the control's default if one does) and prints its URI on the first
//     line, then "symbol value" for every port it sets.
//   host_check recording FILE.wav PITCH
//     Checks a recording of three channels (the tone fed to the host, then
//     the plugin's left and right outputs): finite, not silent, and the
//     strongest partial other than the input's own at PITCH semitones from it.
//   host_check bypassed FILE.wav
//     Checks a recording of the same three channels made with the plugin's
//     own bypass on: not silent, and both outputs the input, sample for sample.
//   host_check delay FILE.wav MILLISECONDS
//     Checks a recording of clicks and the plugin's outputs at unison: the
//     clicks come out MILLISECONDS late, within 1 ms.

#include <lilv/lilv.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/SignalAnalysis.h"

namespace {

constexpr const char* kPresetClass = "http://lv2plug.in/ns/ext/presets#Preset";
constexpr const char* kPresetValue = "http://lv2plug.in/ns/ext/presets#value";
constexpr const char* kPort = "http://lv2plug.in/ns/lv2core#port";
constexpr const char* kSymbol = "http://lv2plug.in/ns/lv2core#symbol";

int pickPreset(const std::string& bundleDir, const char* pluginUri) {
  LilvWorld* world = lilv_world_new();
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, (bundleDir + "/").c_str());
  lilv_world_load_bundle(world, bundle);
  LilvNode* uri = lilv_new_uri(world, pluginUri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  int status = 1;
  if (!plugin) {
    std::fprintf(stderr, "host_check: no plugin %s in %s\n", pluginUri, bundleDir.c_str());
  } else {
    LilvNode* presetClass = lilv_new_uri(world, kPresetClass);
    LilvNode* port = lilv_new_uri(world, kPort);
    LilvNode* symbol = lilv_new_uri(world, kSymbol);
    LilvNode* value = lilv_new_uri(world, kPresetValue);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    // Presets in URI order, so that every run picks the same one.
    std::map<std::string, std::map<std::string, float>> settings;
    LILV_FOREACH(nodes, i, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, i);
      lilv_world_load_resource(world, preset);
      auto& values = settings[lilv_node_as_uri(preset)];
      LilvNodes* ports = lilv_world_find_nodes(world, preset, port, nullptr);
      LILV_FOREACH(nodes, j, ports) {
        const LilvNode* p = lilv_nodes_get(ports, j);
        LilvNode* s = lilv_world_get(world, p, symbol, nullptr);
        LilvNode* v = lilv_world_get(world, p, value, nullptr);
        if (s && v && (lilv_node_is_float(v) || lilv_node_is_int(v))) {
          values[lilv_node_as_string(s)] = lilv_node_as_float(v);
        }
        lilv_node_free(s);
        lilv_node_free(v);
      }
      lilv_nodes_free(ports);
    }
    // Rather one whose pitch is not the control's default either, so that
    // the recording tells the preset from a reset.
    LilvNode* pitchSymbol = lilv_new_string(world, "pitch1");
    LilvNode* pitchDefault = nullptr;
    const LilvPort* pitchPort = lilv_plugin_get_port_by_symbol(plugin, pitchSymbol);
    if (pitchPort) lilv_port_get_range(plugin, pitchPort, &pitchDefault, nullptr, nullptr);
    const float usual = pitchDefault ? lilv_node_as_float(pitchDefault) : 0.0f;
    lilv_node_free(pitchDefault);
    lilv_node_free(pitchSymbol);
    const std::map<std::string, float>* chosen = nullptr;
    std::string chosenUri;
    for (const auto& [presetUri, values] : settings) {
      const auto pitch = values.find("pitch1");
      if (pitch == values.end() || pitch->second == 0.0f) continue;
      // One shifted voice: repeats, at other pitches with Cascade, would
      // blur the measure of the preset's pitch.
      const auto feedback = values.find("feedback1");
      if (feedback != values.end() && feedback->second != 0.0f) continue;
      // Nor a second voice at a pitch of its own.
      const auto second = values.find("wet2");
      if (second != values.end() && second->second > -60.0f) continue;
      if (!chosen || (chosen->at("pitch1") == usual && pitch->second != usual)) {
        chosen = &values;
        chosenUri = presetUri;
      }
    }
    if (chosen) {
      std::printf("%s\n", chosenUri.c_str());
      for (const auto& [s, v] : *chosen) std::printf("%s %g\n", s.c_str(), v);
      status = 0;
    }
    if (status != 0) std::fprintf(stderr, "host_check: no preset with a pitch other than 0\n");
    lilv_nodes_free(presets);
    lilv_node_free(value);
    lilv_node_free(symbol);
    lilv_node_free(port);
    lilv_node_free(presetClass);
  }
  lilv_node_free(uri);
  lilv_node_free(bundle);
  lilv_world_free(world);
  return status;
}

// The frames of a recording of three channels of at least a second, or
// nothing (with the reason on stderr).
std::vector<float> readRecording(const char* path, double& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "host_check: cannot read %s: %s\n", path, sf_strerror(nullptr));
    return {};
  }
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  std::printf("recording: %lld frames of %d channels at %d Hz\n", static_cast<long long>(got),
              info.channels, info.samplerate);
  if (info.channels != 3 || got < static_cast<sf_count_t>(rate)) {
    std::fprintf(stderr, "host_check: want 3 channels and at least a second\n");
    return {};
  }
  frames.resize(static_cast<std::size_t>(got) * 3);
  return frames;
}

int checkBypassed(const char* path) {
  double rate = 0.0;
  const std::vector<float> frames = readRecording(path, rate);
  if (frames.empty()) return 1;
  const std::size_t n = frames.size() / 3;
  std::size_t differing = 0;
  double energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = frames[3 * i];
    energy += static_cast<double>(x) * x;
    differing += frames[3 * i + 1] != x || frames[3 * i + 2] != x;
  }
  const double rms = std::sqrt(energy / static_cast<double>(n));
  std::printf("bypassed: input RMS %.4f; %zu of %zu frames with an output unlike the input\n", rms,
              differing, n);
  if (!(rms > 1e-3)) {
    std::printf("FAIL  the input is silent\n");
    return 1;
  }
  if (differing != 0) {
    std::printf("FAIL  bypassed, the outputs are not the input\n");
    return 1;
  }
  return 0;
}

int checkRecording(const char* path, double pitch) {
  double rate = 0.0;
  const std::vector<float> frames = readRecording(path, rate);
  if (frames.empty()) return 1;

  // The input tone, and the plugin's two outputs summed: the shifted voice
  // is wherever the pan puts it. A NaN or an infinity reaches a PCM file
  // as full scale, so full scale counts as not finite.
  const std::size_t n = frames.size() / 3;
  std::vector<float> input(n), output(n);
  std::size_t notFinite = 0;
  for (std::size_t i = 0; i < n; ++i) {
    input[i] = frames[3 * i];
    for (int c = 1; c < 3; ++c) {
      const float x = frames[3 * i + c];
      if (!std::isfinite(x) || std::fabs(x) >= 0.999f) ++notFinite;
    }
    output[i] = frames[3 * i + 1] + frames[3 * i + 2];
  }
  int failures = 0;
  if (notFinite > 0) {
    std::printf("FAIL  %zu output samples not finite or at full scale\n", notFinite);
    ++failures;
  }

  // Past the engine's latency, the preset's delay and the glides.
  const std::size_t start = static_cast<std::size_t>(0.5 * rate);
  const std::size_t length = n - start;
  const auto in = tarnwick::test::fitTone(input, start, length, rate, 40.0, 4000.0);
  const auto out = tarnwick::test::fitToneAt(output.data() + start, length, rate, in.frequencyHz);
  std::printf("input tone %.2f Hz; output RMS %.4f\n", in.frequencyHz, out.rms);
  if (!(out.rms > 1e-3)) {
    std::printf("FAIL  the output is silent\n");
    ++failures;
  }

  // Partials at every semitone within two octaves of the input: the
  // strongest, leaving out the input's own (the dry signal), must be the
  // preset's pitch, and clearly above its neighbours.
  int strongest = 0;
  std::vector<double> amplitude(49);
  for (int k = -24; k <= 24; ++k) {
    const double f = in.frequencyHz * std::exp2(k / 12.0);
    amplitude[k + 24] = tarnwick::test::fitToneAt(output.data() + start, length, rate, f).amplitude;
    if (k != 0 && (strongest == 0 || amplitude[k + 24] > amplitude[strongest + 24])) strongest = k;
  }
  const int want = static_cast<int>(std::lround(pitch));
  const double peak = amplitude[want + 24];
  const double beside =
      std::max(want > -24 ? amplitude[want + 23] : 0.0, want < 24 ? amplitude[want + 25] : 0.0);
  std::printf(
      "strongest shifted partial at %+d semitones (amplitude %.4f, %.1f dB over its "
      "neighbours); the preset asks for %+d\n",
      strongest, amplitude[strongest + 24], tarnwick::test::decibels(peak / beside), want);
  if (strongest != want || !(peak > 10.0 * beside)) {
    std::printf("FAIL  the output is not shifted by the preset's pitch\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

// How late the clicks of the input come out: the peak of the first click
// that has 1.2 s of recording after it, and the outputs' loudest sample in
// those 1.2 s, which must be `expectMs` later within 1 ms. At unison, with
// the dry signal off, the outputs are the clicks delayed, peak for peak.
int checkDelay(const char* path, double expectMs) {
  double rate = 0.0;
  const std::vector<float> frames = readRecording(path, rate);
  if (frames.empty()) return 1;
  const std::size_t n = frames.size() / 3;
  const auto window = static_cast<std::size_t>(1.2 * rate);
  if (n <= window) return 1;
  float loudest = 0.0f;
  for (std::size_t i = 0; i < n; ++i) loudest = std::max(loudest, std::fabs(frames[3 * i]));
  std::size_t click = 0;
  while (click < n - window && std::fabs(frames[3 * click]) < 0.5f * loudest) ++click;
  for (std::size_t i = click; i < std::min(n, click + static_cast<std::size_t>(0.01 * rate)); ++i) {
    if (std::fabs(frames[3 * i]) > std::fabs(frames[3 * click])) click = i;
  }
  if (!(loudest > 1e-3f) || click >= n - window) {
    std::printf("FAIL  no click in the input with 1.2 s after it\n");
    return 1;
  }
  std::size_t voice = click;
  float voicePeak = 0.0f;
  for (std::size_t i = click; i < click + window; ++i) {
    const float o = std::fabs(frames[3 * i + 1] + frames[3 * i + 2]);
    if (o > voicePeak) {
      voicePeak = o;
      voice = i;
    }
  }
  const double ms = 1000.0 * static_cast<double>(voice - click) / rate;
  std::printf("the clicks come out %.2f ms late; %.2f ms expected\n", ms, expectMs);
  if (!(voicePeak > 1e-3f) || std::fabs(ms - expectMs) > 1.0) {
    std::printf("FAIL  the delay is not %.2f ms\n", expectMs);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "preset" && argc == 4) return pickPreset(argv[2], argv[3]);
  if (command == "recording" && argc == 4) return checkRecording(argv[2], std::atof(argv[3]));
  if (command == "bypassed" && argc == 3) return checkBypassed(argv[2]);
  if (command == "delay" && argc == 4) return checkDelay(argv[2], std::atof(argv[3]));
  std::fprintf(stderr,
               "usage: host_check preset BUNDLE_DIR PLUGIN_URI\n"
               "       host_check recording FILE.wav PITCH\n"
               "       host_check bypassed FILE.wav\n"
               "       host_check delay FILE.wav MILLISECONDS\n");
  return 2;
}
