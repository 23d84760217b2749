// The factory presets as a host finds them: read through lilv from the built
// bundle, each must set every control but the bypass to values the plugin
// accepts and leave the bypass alone, the one named "Default" must equal the
// port defaults, every preset must apply to both plugins and sound when it is
// run through either.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#ifdef TARNWICK_HAVE_LILV
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#endif

#include "plugin/ParameterTable.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

#ifdef TARNWICK_HAVE_LILV

// The URID map a host lends lilv to turn preset values into atoms.
class UridMap {
 public:
  UridMap() : map_{this, &UridMap::mapUri}, feature_{LV2_URID__map, &map_} {}
  LV2_URID_Map* map() { return &map_; }
  LV2_URID id(const char* uri) { return mapUri(this, uri); }

 private:
  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& uris = static_cast<UridMap*>(handle)->uris_;
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
  }
  std::vector<std::string> uris_;
  LV2_URID_Map map_;
  LV2_Feature feature_;
};

struct Preset {
  std::string uri;
  std::string label;
  std::map<std::string, float> values;  // by port symbol
  std::vector<std::string> problems;    // values of a type a host cannot apply
};

struct EmitContext {
  Preset* preset;
  UridMap* uris;
};

void collectValue(const char* symbol, void* data, const void* value, std::uint32_t size,
                  std::uint32_t type) {
  auto* context = static_cast<EmitContext*>(data);
  UridMap& uris = *context->uris;
  float v = NAN;
  if (type == uris.id(LV2_ATOM__Float) && size == sizeof(float)) {
    v = *static_cast<const float*>(value);
  } else if (type == uris.id(LV2_ATOM__Double) && size == sizeof(double)) {
    v = static_cast<float>(*static_cast<const double*>(value));
  } else if (type == uris.id(LV2_ATOM__Int) && size == sizeof(std::int32_t)) {
    v = static_cast<float>(*static_cast<const std::int32_t*>(value));
  } else {
    context->preset->problems.push_back(std::string(symbol) + ": value of an unusable type");
    return;
  }
  context->preset->values[symbol] = v;
}

struct BundlePresets {
  std::vector<Preset> listed;          // what hosts find: the manifest's presets
  std::vector<std::string> described;  // every preset in the files they come from
};

// Every preset of a plugin, read from the bundle alone.
BundlePresets loadPresets(const char* uri) {
  BundlePresets found;
  std::vector<Preset>& presets = found.listed;
  LilvWorld* world = lilv_world_new();
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, TARNWICK_BUNDLE_DIR "/");
  lilv_world_load_bundle(world, bundle);
  LilvNode* pluginUri = lilv_new_uri(world, uri);
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
  UridMap uris;
  if (plugin != nullptr) {
    LilvNodes* related = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, i, related) {
      const LilvNode* node = lilv_nodes_get(related, i);
      lilv_world_load_resource(world, node);
      Preset preset;
      preset.uri = lilv_node_as_uri(node);
      LilvNodes* labels = lilv_world_find_nodes(world, node, label, nullptr);
      if (labels != nullptr && lilv_nodes_size(labels) == 1) {
        preset.label = lilv_node_as_string(lilv_nodes_get_first(labels));
      }
      lilv_nodes_free(labels);
      LilvState* state = lilv_state_new_from_world(world, uris.map(), node);
      if (state == nullptr) {
        preset.problems.push_back("lilv cannot make a state of it");
      } else {
        EmitContext context{&preset, &uris};
        lilv_state_emit_port_values(state, collectValue, &context);
        lilv_state_free(state);
      }
      presets.push_back(preset);
    }
    lilv_nodes_free(related);
    // Loading the presets read their files whole: a preset written there
    // but missing from the manifest shows here and nowhere in a host.
    LilvNode* type = lilv_new_uri(world, LILV_NS_RDF "type");
    LilvNodes* all = lilv_world_find_nodes(world, nullptr, type, presetClass);
    LILV_FOREACH(nodes, i, all) {
      found.described.emplace_back(lilv_node_as_uri(lilv_nodes_get(all, i)));
    }
    lilv_nodes_free(all);
    lilv_node_free(type);
  }
  lilv_node_free(label);
  lilv_node_free(presetClass);
  lilv_node_free(pluginUri);
  lilv_node_free(bundle);
  lilv_world_free(world);
  return found;
}

const BundlePresets& bundlePresets() {
  static const BundlePresets all = loadPresets(TARNWICK_PLUGIN_URI);
  return all;
}
const std::vector<Preset>& presets() { return bundlePresets().listed; }

TEST(Presets, TheBundleHasDefaultAndAtLeastFiveMore) {
  ASSERT_GE(presets().size(), 6u);
  int defaults = 0;
  std::vector<std::string> labels;
  for (const Preset& preset : presets()) {
    EXPECT_FALSE(preset.label.empty()) << preset.uri;
    for (const std::string& other : labels) EXPECT_NE(other, preset.label) << "label used twice";
    labels.push_back(preset.label);
    if (preset.label == "Default") ++defaults;
  }
  EXPECT_EQ(defaults, 1);
}

TEST(Presets, EveryPresetWrittenIsListedForHosts) {
  std::vector<std::string> listed;
  for (const Preset& preset : presets()) listed.push_back(preset.uri);
  std::vector<std::string> described = bundlePresets().described;
  std::sort(listed.begin(), listed.end());
  std::sort(described.begin(), described.end());
  EXPECT_EQ(listed, described);
}

std::vector<std::string> uris(const std::vector<Preset>& presets) {
  std::vector<std::string> listed;
  for (const Preset& preset : presets) listed.push_back(preset.uri);
  std::sort(listed.begin(), listed.end());
  return listed;
}

// Every preset applies to Tarnwick Stereo as well: a host lists the same
// presets, with the same values, for both plugins.
TEST(Presets, TarnwickStereoListsEveryPresetWithTheSameValues) {
  const BundlePresets stereo = loadPresets(TARNWICK_STEREO_PLUGIN_URI);
  ASSERT_EQ(uris(stereo.listed), uris(presets()));
  for (const Preset& preset : stereo.listed) {
    SCOPED_TRACE(preset.uri);
    EXPECT_TRUE(preset.problems.empty());
    for (const Preset& mono : presets()) {
      if (mono.uri == preset.uri) {
        EXPECT_EQ(preset.values, mono.values);
      }
    }
  }
}

// The bypass is the host's to switch: a preset that set it would switch a
// bypassed plugin on, or an active one off.
bool isBypass(const ParameterSpec& spec) { return spec.id == ParameterId::kEnabled; }

TEST(Presets, EachSetsEveryControlButTheBypassWithinTheirRanges) {
  for (const Preset& preset : presets()) {
    SCOPED_TRACE(preset.label);
    EXPECT_TRUE(preset.problems.empty()) << preset.problems.front();
    EXPECT_EQ(preset.values.size(), kParameterCount - 1);
    for (const ParameterSpec& spec : kParameterTable) {
      if (isBypass(spec)) {
        EXPECT_EQ(preset.values.count(spec.symbol), 0u) << "a preset sets " << spec.symbol;
        continue;
      }
      const auto found = preset.values.find(spec.symbol);
      ASSERT_NE(found, preset.values.end()) << spec.symbol << " not set";
      EXPECT_GE(found->second, spec.minimum) << spec.symbol;
      EXPECT_LE(found->second, spec.maximum) << spec.symbol;
    }
  }
}

// The detail engine is for chords and pads: the presets made for it turn it
// on, and every other preset keeps the engine it was written for.
TEST(Presets, OnlyTheChordAndPadPresetsUseDetail) {
  const std::vector<std::string> detailed = {"Chords Octave Down", "Low Fifth Under a Pad"};
  std::size_t found = 0;
  for (const Preset& preset : presets()) {
    SCOPED_TRACE(preset.label);
    const bool wanted = std::find(detailed.begin(), detailed.end(), preset.label) != detailed.end();
    found += wanted ? 1 : 0;
    ASSERT_EQ(preset.values.count("detail"), 1u);
    EXPECT_EQ(preset.values.at("detail"), wanted ? 1.0f : 0.0f);
  }
  EXPECT_EQ(found, detailed.size());
}

TEST(Presets, DefaultEqualsThePortDefaults) {
  for (const Preset& preset : presets()) {
    if (preset.label != "Default") continue;
    for (const ParameterSpec& spec : kParameterTable) {
      if (isBypass(spec)) continue;
      const auto found = preset.values.find(spec.symbol);
      ASSERT_NE(found, preset.values.end()) << spec.symbol;
      EXPECT_EQ(found->second, spec.defaultValue) << spec.symbol;
    }
  }
}

// A sung-like tone: 220 Hz with harmonics and a slow vibrato, 2 s at 48 kHz.
std::vector<float> voice() {
  constexpr double rate = 48000.0;
  std::vector<float> x(96000);
  double phase = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = 220.0 * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.0 * i / rate));
    phase += 2.0 * M_PI * f / rate;
    double v = 0.0;
    for (int h = 1; h <= 5; ++h) v += std::sin(h * phase) / h;
    x[i] = static_cast<float>(0.2 * v);
  }
  return x;
}

double rms(const std::vector<float>& x, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// Through both plugins; the stereo one gets the voice on the left and half
// of it on the right.
TEST(Presets, EachSoundsThroughBothPlugins) {
  const std::vector<float> in = voice();
  std::vector<float> half(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) half[i] = 0.5f * in[i];
  for (const Preset& preset : presets()) {
    SCOPED_TRACE(preset.label);
    Lv2Plugin plugin(48000.0);
    Lv2StereoPlugin stereo(48000.0);
    for (std::size_t row = 0; row < kParameterCount; ++row) {
      if (isBypass(kParameterTable[row])) continue;
      const auto found = preset.values.find(kParameterTable[row].symbol);
      ASSERT_NE(found, preset.values.end()) << kParameterTable[row].symbol;
      *plugin.controls.atRow(row) = found->second;
      *stereo.controls.atRow(row) = found->second;
    }
    plugin.activate();
    stereo.activate();
    std::vector<float> left, right, stereoLeft, stereoRight;
    plugin.process(in, left, right);
    stereo.process(in, half, stereoLeft, stereoRight);
    for (const std::vector<float>* x : {&left, &right, &stereoLeft, &stereoRight}) {
      for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(std::isfinite((*x)[i])) << "sample " << i;
      }
      // From 0.5 s on, past any preset's delay and the engine's latency,
      // every side carries a signal near the input's level (about 0.16
      // rms); a tenth of that is far above anything a silent path leaks.
      EXPECT_GT(rms(*x, 24000), 0.016);
    }
  }
}

#else

TEST(Presets, NeedLilv) { GTEST_SKIP() << "built without lilv: presets not read"; }

#endif  // TARNWICK_HAVE_LILV

}  // namespace
}  // namespace tarnwick::test
