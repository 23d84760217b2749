// The bundle as a host sees it: the description read through lilv must agree
// with the parameter table the code polls, the description files must pass
// the LV2 validator, and the shared object must export lv2_descriptor alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef TARNWICK_HAVE_LILV
#include <lilv/lilv.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#endif

#include "engine/EngineConstants.h"
#include "plugin/ParameterTable.h"
#include "plugin/PitchDelayPlugin.h"
#include "plugin/PluginUri.h"
#include "plugin/StereoAudioPorts.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

#ifndef TARNWICK_NM
#define TARNWICK_NM "nm"
#endif
#ifndef TARNWICK_READELF
#define TARNWICK_READELF "readelf"
#endif

struct CommandResult {
  int status = -1;  // exit status, -1 when the command could not run
  std::string output;
};

// Runs a shell command, collecting stdout and stderr together.
CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool haveCommand(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null").status == 0;
}

std::string bundleFile(const char* name) { return std::string(TARNWICK_BUNDLE_DIR) + "/" + name; }

TEST(Bundle, UriAgreesBetweenBuildCodeAndDescriptor) {
  EXPECT_STREQ(kPluginUri, TARNWICK_PLUGIN_URI);
  EXPECT_STREQ(loadDescriptor()->URI, TARNWICK_PLUGIN_URI);
  EXPECT_STREQ(kStereoPluginUri, TARNWICK_STEREO_PLUGIN_URI);
  EXPECT_STREQ(loadStereoDescriptor()->URI, TARNWICK_STEREO_PLUGIN_URI);
  const std::string uri = TARNWICK_PLUGIN_URI;
  EXPECT_EQ(uri.rfind("https://", 0), 0u) << uri;
  const std::string path = "/pelbrand/merrowkit/plugins/tarnwick";
  ASSERT_GT(uri.size(), path.size());
  EXPECT_EQ(uri.substr(uri.size() - path.size()), path);
}

TEST(Bundle, SharedObjectExportsOnlyTheEntryPoint) {
  const CommandResult nm =
      runCommand(std::string(TARNWICK_NM) + " -D --defined-only '" + pluginBinaryPath() + "'");
  ASSERT_EQ(nm.status, 0) << nm.output;
  // Each line: address, type letter, name.
  std::istringstream lines(nm.output);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.push_back(type + " " + name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"T lv2_descriptor"}) << nm.output;
}

TEST(Bundle, ValidatorAcceptsTheDescription) {
  if (!haveCommand("lv2_validate")) GTEST_SKIP() << "lv2_validate is not installed";
  // Every description file of the bundle; MOD's vocabularies have no schema
  // in Debian, so the test data names their terms.
  const CommandResult check =
      runCommand("lv2_validate '" TARNWICK_SOURCE_DIR
                 "/tests/data/mod-vocabulary.ttl' '" TARNWICK_BUNDLE_DIR "'/*.ttl");
  // sord_validate underneath prints "Found N errors among M files" and exits
  // non-zero when N > 0.
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("Found 0 errors"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("warning"), std::string::npos) << check.output;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The licences go wherever the binary goes: the project's LICENSE, and the
// notice of PFFFT, which the binary contains, with its conditions and
// disclaimer.
TEST(Bundle, LicencesTravelWithTheBinary) {
  const std::string licence = readFile(bundleFile("LICENSE"));
  EXPECT_EQ(licence, readFile(TARNWICK_SOURCE_DIR "/LICENSE"));
  EXPECT_EQ(licence.rfind("ISC License\n", 0), 0u);

  // PFFFT's notice, after our line on what it covers: every line of it is a
  // line of the leading comment of the pffft.c that is built in, and it keeps
  // the copyrights, the conditions and the disclaimer.
  const std::string file = readFile(bundleFile("LICENSE-PFFFT.txt"));
  const std::size_t start = file.find("Copyright (c) ");
  ASSERT_NE(start, std::string::npos) << file;
  const std::string notice = file.substr(start);
#ifdef TARNWICK_PFFFT_NOTICE
  const std::string source = readFile(TARNWICK_PFFFT_NOTICE);
  const std::string head = source.substr(0, source.find("*/"));
  std::istringstream lines(notice);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    EXPECT_NE(head.find(line), std::string::npos) << "not in PFFFT's notice: " << line;
  }
#endif
  std::size_t copyrights = 0;
  for (std::size_t at = notice.find("Copyright (c) "); at != std::string::npos;
       at = notice.find("Copyright (c) ", at + 1)) {
    ++copyrights;
  }
  EXPECT_EQ(copyrights, 2u) << notice;
  for (const char* part :
       {"- Redistributions of source code must retain",
        "- Redistributions in binary form must reproduce", "THIS SOFTWARE IS PROVIDED \"AS IS\"",
        "OTHER DEALINGS WITH THE\nSOFTWARE."}) {
    EXPECT_NE(notice.find(part), std::string::npos) << "missing: " << part;
  }
}

#ifdef TARNWICK_HAVE_LILV

// What each plugin's description must say about its ports.
struct AudioPortExpectation {
  std::uint32_t index;
  const char* direction;    // lv2: class
  const char* group;        // symbol of the port's group
  const char* designation;  // pg: channel
};
struct DescribedPlugin {
  const char* name;
  const char* uri;
  const ParameterTable* table;
  std::uint32_t firstControl;
  std::uint32_t portCount;
  std::vector<AudioPortExpectation> audio;
  const char* inputGroupClass;  // pg: class of the input group
};

const DescribedPlugin kDescribedPlugins[] = {
    {"Tarnwick",
     TARNWICK_PLUGIN_URI,
     &kParameterTable,
     kPortFirstControl,
     kPortCount,
     {{kPortInput, "InputPort", "in", LV2_PORT_GROUPS__center},
      {kPortOutputLeft, "OutputPort", "out", LV2_PORT_GROUPS__left},
      {kPortOutputRight, "OutputPort", "out", LV2_PORT_GROUPS__right}},
     LV2_PORT_GROUPS__MonoGroup},
    {"TarnwickStereo",
     TARNWICK_STEREO_PLUGIN_URI,
     &kStereoParameterTable,
     kStereoPortFirstControl,
     kStereoPortCount,
     {{kStereoPortInputLeft, "InputPort", "in", LV2_PORT_GROUPS__left},
      {kStereoPortInputRight, "InputPort", "in", LV2_PORT_GROUPS__right},
      {kStereoPortOutputLeft, "OutputPort", "out", LV2_PORT_GROUPS__left},
      {kStereoPortOutputRight, "OutputPort", "out", LV2_PORT_GROUPS__right}},
     LV2_PORT_GROUPS__StereoGroup},
};

// The bundle loaded on its own into a fresh lilv world; the test runs on
// each plugin's description.
class BundleDescription : public ::testing::TestWithParam<DescribedPlugin> {
 protected:
  void SetUp() override {
    world = lilv_world_new();
    bundleUri = lilv_new_file_uri(world, nullptr, (std::string(TARNWICK_BUNDLE_DIR) + "/").c_str());
    lilv_world_load_bundle(world, bundleUri);
    pluginUri = uri(GetParam().uri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    ASSERT_NE(plugin, nullptr) << "no plugin " << GetParam().uri << " in " << TARNWICK_BUNDLE_DIR;
    table = GetParam().table;
    firstControl = GetParam().firstControl;
    portCount = GetParam().portCount;
  }

  void TearDown() override {
    for (LilvNode* node : nodes) lilv_node_free(node);
    lilv_node_free(bundleUri);
    lilv_world_free(world);
  }

  // A URI node that lives as long as the fixture.
  const LilvNode* uri(const std::string& text) {
    nodes.push_back(lilv_new_uri(world, text.c_str()));
    return nodes.back();
  }
  const LilvNode* lv2(const char* name) { return uri(std::string(LV2_CORE_PREFIX) + name); }

  // The single value of predicate on the plugin, or null.
  std::string pluginValue(const char* predicate) {
    LilvNodes* values = lilv_plugin_get_value(plugin, uri(predicate));
    std::string text;
    if (values != nullptr && lilv_nodes_size(values) == 1) {
      text = lilv_node_as_string(lilv_nodes_get_first(values));
    }
    lilv_nodes_free(values);
    return text;
  }

  LilvWorld* world = nullptr;
  LilvNode* bundleUri = nullptr;
  const LilvNode* pluginUri = nullptr;
  const LilvPlugin* plugin = nullptr;
  std::vector<LilvNode*> nodes;
  const ParameterTable* table = nullptr;
  std::uint32_t firstControl = 0;
  std::uint32_t portCount = 0;
};

INSTANTIATE_TEST_SUITE_P(Plugins, BundleDescription, ::testing::ValuesIn(kDescribedPlugins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BundleDescription, PluginIdentityClassAndFeatures) {
  EXPECT_TRUE(lilv_plugin_verify(plugin));
  EXPECT_TRUE(lilv_world_ask(world, pluginUri, uri(LILV_NS_RDF "type"), lv2("Plugin")));
  EXPECT_TRUE(lilv_world_ask(world, pluginUri, uri(LILV_NS_RDF "type"), lv2("PitchPlugin")));

  LilvNode* name = lilv_plugin_get_name(plugin);
  ASSERT_NE(name, nullptr);
  EXPECT_STRNE(lilv_node_as_string(name), "");
  lilv_node_free(name);

  const std::string licence = pluginValue("http://usefulinc.com/ns/doap#license");
  EXPECT_NE(licence, "");
  LilvNodes* minor = lilv_plugin_get_value(plugin, lv2("minorVersion"));
  LilvNodes* micro = lilv_plugin_get_value(plugin, lv2("microVersion"));
  ASSERT_NE(minor, nullptr);
  ASSERT_NE(micro, nullptr);
  EXPECT_TRUE(lilv_node_is_int(lilv_nodes_get_first(minor)));
  EXPECT_TRUE(lilv_node_is_int(lilv_nodes_get_first(micro)));
  lilv_nodes_free(minor);
  lilv_nodes_free(micro);

  // The plugin needs nothing from the host and is safe in a hard real-time
  // thread.
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  EXPECT_EQ(lilv_nodes_size(required), 0u);
  lilv_nodes_free(required);
  LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
  EXPECT_TRUE(lilv_nodes_contains(optional, lv2("hardRTCapable")));
  lilv_nodes_free(optional);
  LilvNodes* extensions = lilv_plugin_get_extension_data(plugin);
  EXPECT_EQ(lilv_nodes_size(extensions), 0u);
  lilv_nodes_free(extensions);

  // The binary is the shared object the build put in the bundle.
  char* library =
      lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(std::string(library), pluginBinaryPath());
  lilv_free(library);
}

TEST_P(BundleDescription, AudioPorts) {
  const std::vector<AudioPortExpectation>& audio = GetParam().audio;
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), portCount);
  // The controls, then the atom input for the tempo.
  EXPECT_EQ(portCount, audio.size() + kParameterCount + 1);
  EXPECT_EQ(firstControl, audio.size());
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, lv2("AudioPort"), nullptr), audio.size());
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, lv2("ControlPort"), nullptr),
            kParameterCount);
  for (const AudioPortExpectation& expected : audio) {
    SCOPED_TRACE(expected.index);
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, expected.index);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, lv2("AudioPort")));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, lv2(expected.direction)));
    EXPECT_FALSE(lilv_port_is_a(plugin, port, lv2("ControlPort")));
  }
}

// Unit of each control, by symbol; the table itself carries none.
struct ExpectedUnit {
  const char* symbol;
  const char* unit;  // units: name, or null for none
  bool toggled;
};
constexpr ExpectedUnit kExpectedUnits[] = {
    {"pitch1", "semitone12TET", false},
    {"delay1", "ms", false},
    {"dry", "db", false},
    {"wet1", "db", false},
    {"pan1", "pc", false},
    {"economy", nullptr, true},
    {"detail", nullptr, true},
    {"enabled", nullptr, true},
    {"feedback1", "pc", false},
    {"cascade1", nullptr, true},
    {"lowcut1", "hz", false},
    {"highcut1", "hz", false},
    {"formant1", nullptr, true},
    {"pitch2", "semitone12TET", false},
    {"delay2", "ms", false},
    {"wet2", "db", false},
    {"pan2", "pc", false},
    {"sync", nullptr, true},
    {"division1", "beat", false},
    {"division2", "beat", false},
};

TEST_P(BundleDescription, ControlPortsMatchTheParameterTable) {
  static_assert(sizeof kExpectedUnits / sizeof kExpectedUnits[0] == kParameterCount);
  const LilvNode* unitPredicate = uri(LV2_UNITS_PREFIX "unit");
  const LilvNode* toggled = lv2("toggled");

  for (std::size_t row = 0; row < kParameterCount; ++row) {
    const ParameterSpec& spec = (*table)[row];
    SCOPED_TRACE(spec.symbol);
    EXPECT_EQ(spec.port, firstControl + row);
    const LilvPort* port =
        lilv_plugin_get_port_by_index(plugin, static_cast<std::uint32_t>(spec.port));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, lv2("ControlPort")));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, lv2("InputPort")));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), spec.symbol);

    LilvNode* def = nullptr;
    LilvNode* min = nullptr;
    LilvNode* max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(min, nullptr);
    ASSERT_NE(max, nullptr);
    // Exact: the table's values are small integers, which both sides hold
    // without rounding.
    EXPECT_EQ(lilv_node_as_float(def), spec.defaultValue);
    EXPECT_EQ(lilv_node_as_float(min), spec.minimum);
    EXPECT_EQ(lilv_node_as_float(max), spec.maximum);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);

    const ExpectedUnit& expected = kExpectedUnits[row];
    ASSERT_STREQ(expected.symbol, spec.symbol);
    LilvNodes* units = lilv_port_get_value(plugin, port, unitPredicate);
    if (expected.unit == nullptr) {
      EXPECT_EQ(lilv_nodes_size(units), 0u);
    } else {
      ASSERT_EQ(lilv_nodes_size(units), 1u);
      EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)),
                   (std::string(LV2_UNITS_PREFIX) + expected.unit).c_str());
    }
    lilv_nodes_free(units);
    EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), expected.toggled);
  }
}

// What a host shows beside each control and in its browser: a comment on
// the plugin and on every port, and the delay's comment gives the floor the
// engine's frame sets, in ms, at the common rates, for both engines.
TEST_P(BundleDescription, CommentsOnThePluginAndEveryPort) {
  const LilvNode* comment = uri(LILV_NS_RDFS "comment");
  EXPECT_GT(pluginValue(LILV_NS_RDFS "comment").size(), 40u);
  for (std::uint32_t index = 0; index < portCount; ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    ASSERT_NE(port, nullptr);
    LilvNodes* comments = lilv_port_get_value(plugin, port, comment);
    ASSERT_EQ(lilv_nodes_size(comments), 1u) << "port " << index;
    EXPECT_GT(std::strlen(lilv_node_as_string(lilv_nodes_get_first(comments))), 10u);
    lilv_nodes_free(comments);
  }

  const LilvPort* delay = lilv_plugin_get_port_by_index(plugin, firstControl + 1);
  LilvNodes* comments = lilv_port_get_value(plugin, delay, comment);
  ASSERT_EQ(lilv_nodes_size(comments), 1u);
  const std::string text = lilv_node_as_string(lilv_nodes_get_first(comments));
  lilv_nodes_free(comments);
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (std::size_t slot = 0; slot < 2; ++slot) {
      char floor[32];
      std::snprintf(floor, sizeof floor, "%.1f ms",
                    1000.0 * kEngineFrameBlocks[slot] * kBlockSize / rate);
      EXPECT_NE(text.find(floor), std::string::npos) << "no " << floor << " in: " << text;
    }
  }

  // The detail switch's comment gives the latency its longer frame brings.
  const LilvPort* detail =
      lilv_plugin_get_port_by_index(plugin, portOf(*table, ParameterId::kDetail));
  comments = lilv_port_get_value(plugin, detail, comment);
  ASSERT_EQ(lilv_nodes_size(comments), 1u);
  const std::string detailText = lilv_node_as_string(lilv_nodes_get_first(comments));
  lilv_nodes_free(comments);
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    char latency[32];
    std::snprintf(latency, sizeof latency, "%.1f ms",
                  1000.0 * kEngineFrameBlocks[kDetailSlot] * kBlockSize / rate);
    EXPECT_NE(detailText.find(latency), std::string::npos)
        << "no " << latency << " in: " << detailText;
  }
}

// Port groups: the outputs a stereo pair, the input a mono group, and the
// controls in two groups, the shifted voice and the mix.
TEST_P(BundleDescription, PortGroups) {
  const LilvNode* groupPredicate = uri(LV2_PORT_GROUPS__group);
  const LilvNode* designation = lv2("designation");
  const LilvNode* type = uri(LILV_NS_RDF "type");
  const LilvNode* symbol = lv2("symbol");
  const LilvNode* name = lv2("name");

  struct Expected {
    std::uint32_t index;
    const char* group;        // symbol of the port's group
    const char* designation;  // pg: channel, or null
  };
  std::vector<Expected> expected;
  for (const AudioPortExpectation& port : GetParam().audio) {
    expected.push_back({port.index, port.group, port.designation});
  }
  // The bypass belongs to no group: hosts show it as their own switch.
  const char* controlGroups[] = {"voice",  "voice",  "mix",    "voice", "voice", "mix",   "mix",
                                 nullptr,  "voice",  "voice",  "voice", "voice", "voice", "voice2",
                                 "voice2", "voice2", "voice2", "voice", "voice", "voice2"};
  static_assert(std::size(controlGroups) == kParameterCount);
  for (std::uint32_t row = 0; row < kParameterCount; ++row) {
    if (controlGroups[row] == nullptr) continue;
    expected.push_back({firstControl + row, controlGroups[row], nullptr});
  }
  std::vector<std::string> groupUris(portCount);
  for (const Expected& port : expected) {
    SCOPED_TRACE(port.index);
    const LilvPort* p = lilv_plugin_get_port_by_index(plugin, port.index);
    LilvNodes* groups = lilv_port_get_value(plugin, p, groupPredicate);
    ASSERT_EQ(lilv_nodes_size(groups), 1u);
    const LilvNode* group = lilv_nodes_get_first(groups);
    groupUris[port.index] = lilv_node_as_uri(group);
    // Each group has exactly one symbol and a name.
    LilvNodes* symbols = lilv_world_find_nodes(world, group, symbol, nullptr);
    ASSERT_EQ(lilv_nodes_size(symbols), 1u);
    EXPECT_STREQ(lilv_node_as_string(lilv_nodes_get_first(symbols)), port.group);
    lilv_nodes_free(symbols);
    LilvNode* groupName = lilv_world_get(world, group, name, nullptr);
    EXPECT_NE(groupName, nullptr);
    lilv_node_free(groupName);
    lilv_nodes_free(groups);
    if (port.designation != nullptr) {
      LilvNodes* channel = lilv_port_get_value(plugin, p, designation);
      ASSERT_EQ(lilv_nodes_size(channel), 1u);
      EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(channel)), port.designation);
      lilv_nodes_free(channel);
    }
  }
  const LilvNode* inGroup = uri(groupUris[0]);
  const LilvNode* outGroup = uri(groupUris[firstControl - 1]);
  EXPECT_TRUE(lilv_world_ask(world, inGroup, type, uri(GetParam().inputGroupClass)));
  EXPECT_TRUE(lilv_world_ask(world, inGroup, type, uri(LV2_PORT_GROUPS__InputGroup)));
  EXPECT_TRUE(lilv_world_ask(world, outGroup, type, uri(LV2_PORT_GROUPS__StereoGroup)));
  EXPECT_TRUE(lilv_world_ask(world, outGroup, type, uri(LV2_PORT_GROUPS__OutputGroup)));
  EXPECT_TRUE(lilv_world_ask(world, pluginUri, uri(LV2_PORT_GROUPS__mainInput), inGroup));
  EXPECT_TRUE(lilv_world_ask(world, pluginUri, uri(LV2_PORT_GROUPS__mainOutput), outGroup));
  EXPECT_NE(groupUris[firstControl], groupUris[firstControl + 2]);
}

// The bypass as hosts find it: the one input port designated lv2:enabled,
// a toggle that is on by default, in no group (hosts show it as their own
// bypass switch, not among the controls).
TEST_P(BundleDescription, EnabledIsTheHostsBypassSwitch) {
  const LilvPort* port =
      lilv_plugin_get_port_by_designation(plugin, lv2("InputPort"), lv2("enabled"));
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(lilv_port_get_index(plugin, port), portOf(*GetParam().table, ParameterId::kEnabled));
  EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), "enabled");
  EXPECT_TRUE(lilv_port_is_a(plugin, port, lv2("ControlPort")));
  LilvNodes* groups = lilv_port_get_value(plugin, port, uri(LV2_PORT_GROUPS__group));
  EXPECT_EQ(lilv_nodes_size(groups), 0u);
  lilv_nodes_free(groups);
}

// Pitch names every semitone, so that a host which turns scale points into a
// selector (Zynthian) still reaches every interval, but stays continuous;
// step-wise controllers move it by semitones.
TEST_P(BundleDescription, PitchScalePointOnEverySemitone) {
  const LilvPort* pitch = lilv_plugin_get_port_by_index(plugin, firstControl);
  LilvScalePoints* points = lilv_port_get_scale_points(plugin, pitch);
  ASSERT_NE(points, nullptr);
  std::vector<std::pair<float, std::string>> found;
  LILV_FOREACH(scale_points, i, points) {
    const LilvScalePoint* point = lilv_scale_points_get(points, i);
    found.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                       lilv_node_as_string(lilv_scale_point_get_label(point)));
  }
  lilv_scale_points_free(points);
  std::sort(found.begin(), found.end());

  // The interval of n semitones, the same name up and down.
  const char* const intervals[] = {"minor second", "major second",  "minor third",   "major third",
                                   "fourth",       "tritone",       "fifth",         "minor sixth",
                                   "major sixth",  "minor seventh", "major seventh", "octave"};
  std::vector<std::pair<float, std::string>> expected;
  for (int n = -12; n <= 12; ++n) {
    const std::string name = n == 0 ? "unison" : intervals[std::abs(n) - 1];
    const std::string sign = n < 0 ? "\u2212" : n > 0 ? "+" : "";
    const std::string direction = n < 0 ? " down" : n > 0 ? " up" : "";
    expected.emplace_back(static_cast<float>(n),
                          sign + std::to_string(std::abs(n)) + " " + name + direction);
  }
  EXPECT_EQ(found, expected);

  EXPECT_FALSE(lilv_port_has_property(plugin, pitch, lv2("enumeration")));
  EXPECT_FALSE(lilv_port_has_property(plugin, pitch, lv2("integer")));
  LilvNodes* steps = lilv_port_get_value(plugin, pitch, uri(LV2_PORT_PROPS__rangeSteps));
  ASSERT_EQ(lilv_nodes_size(steps), 1u);
  // rangeSteps counts the points, ends included: 25 over -12 ... 12.
  EXPECT_EQ(lilv_node_as_int(lilv_nodes_get_first(steps)), 25);
  lilv_nodes_free(steps);
}

// The presets come with the plugin's own data, so that a host applies one by
// URI without listing them first (jalv), and reading presets.ttl from both
// the plugin and the presets' entries finds each preset, and each port
// value, once.
TEST_P(BundleDescription, PresetsLoadWithThePlugin) {
  LilvNodes* seeAlso =
      lilv_world_find_nodes(world, pluginUri, uri(LILV_NS_RDFS "seeAlso"), nullptr);
  std::vector<std::string> files;
  LILV_FOREACH(nodes, i, seeAlso) {
    const std::string file = lilv_node_as_uri(lilv_nodes_get(seeAlso, i));
    files.push_back(file.substr(file.rfind('/') + 1));
  }
  lilv_nodes_free(seeAlso);
  std::sort(files.begin(), files.end());
  const std::string description =
      GetParam().table == &kParameterTable ? "tarnwick.ttl" : "tarnwick-stereo.ttl";
  std::vector<std::string> expected{"modgui.ttl", "presets.ttl", description};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  // The plugin's data alone, as a host loads it before any preset listing.
  lilv_plugin_verify(plugin);
  const LilvNode* presetClass = uri(LV2_PRESETS__Preset);
  const LilvNode* label = uri(LILV_NS_RDFS "label");
  const LilvNode* port = lv2("port");
  LilvNodes* related = lilv_plugin_get_related(plugin, presetClass);
  EXPECT_GE(lilv_nodes_size(related), 6u);
  LILV_FOREACH(nodes, i, related) {
    const LilvNode* preset = lilv_nodes_get(related, i);
    SCOPED_TRACE(lilv_node_as_uri(preset));
    // Before and after the host loads the preset itself.
    for (int pass = 0; pass < 2; ++pass) {
      LilvNodes* labels = lilv_world_find_nodes(world, preset, label, nullptr);
      LilvNodes* ports = lilv_world_find_nodes(world, preset, port, nullptr);
      EXPECT_EQ(lilv_nodes_size(labels), 1u);
      EXPECT_EQ(lilv_nodes_size(ports), kParameterCount - 1);  // every control but the bypass
      lilv_nodes_free(labels);
      lilv_nodes_free(ports);
      lilv_world_load_resource(world, preset);
    }
  }
  lilv_nodes_free(related);
}

// The checks lv2lint makes on a description (it has no Debian package, so
// its rules are written out here), with the limits MOD's interface sets.
class LintRules : public BundleDescription {
 protected:
  void SetUp() override {
    BundleDescription::SetUp();
    // lilv reads the plugin's own file on first use: make the world hold it.
    if (plugin != nullptr) lilv_plugin_verify(plugin);
  }
  // All values of predicate on subject, as strings.
  std::vector<std::string> values(const LilvNode* subject, const char* predicate) {
    std::vector<std::string> out;
    LilvNodes* found = lilv_world_find_nodes(world, subject, uri(predicate), nullptr);
    LILV_FOREACH(nodes, i, found) out.emplace_back(lilv_node_as_string(lilv_nodes_get(found, i)));
    lilv_nodes_free(found);
    return out;
  }
  static std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (const unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
  }
};

INSTANTIATE_TEST_SUITE_P(Plugins, LintRules, ::testing::ValuesIn(kDescribedPlugins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LintRules, ProjectMaintainerLicenceAndVersions) {
  EXPECT_EQ(values(pluginUri, "http://usefulinc.com/ns/doap#name").size(), 1u);
  EXPECT_EQ(values(pluginUri, "http://usefulinc.com/ns/doap#shortdesc").size(), 1u);
  const std::vector<std::string> licences =
      values(pluginUri, "http://usefulinc.com/ns/doap#license");
  ASSERT_EQ(licences.size(), 1u);
  // The licence of the LICENSE file.
  EXPECT_EQ(licences[0], "http://opensource.org/licenses/isc");

  // The project: a doap:Project with a name.
  const std::vector<std::string> projects = values(pluginUri, LV2_CORE__project);
  ASSERT_EQ(projects.size(), 1u);
  const LilvNode* project = uri(projects[0]);
  EXPECT_TRUE(lilv_world_ask(world, project, uri(LILV_NS_RDF "type"),
                             uri("http://usefulinc.com/ns/doap#Project")));
  EXPECT_EQ(values(project, "http://usefulinc.com/ns/doap#name").size(), 1u);

  // A maintainer with name, email and homepage, as hosts read it (lilv
  // looks on the plugin, then on its project).
  LilvNode* name = lilv_plugin_get_author_name(plugin);
  LilvNode* email = lilv_plugin_get_author_email(plugin);
  LilvNode* homepage = lilv_plugin_get_author_homepage(plugin);
  ASSERT_NE(name, nullptr);
  ASSERT_NE(email, nullptr);
  ASSERT_NE(homepage, nullptr);
  EXPECT_STRNE(lilv_node_as_string(name), "");
  EXPECT_EQ(std::string(lilv_node_as_string(email)).rfind("mailto:", 0), 0u);
  EXPECT_EQ(std::string(lilv_node_as_string(homepage)).rfind("https://", 0), 0u);
  lilv_node_free(name);
  lilv_node_free(email);
  lilv_node_free(homepage);

  // Even minor and micro versions mark a release; odd ones, a development
  // version that hosts may warn about.
  for (const char* predicate : {LV2_CORE__minorVersion, LV2_CORE__microVersion}) {
    SCOPED_TRACE(predicate);
    LilvNode* version = lilv_world_get(world, pluginUri, uri(predicate), nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(lilv_node_is_int(version));
    EXPECT_EQ(lilv_node_as_int(version) % 2, 0);
    lilv_node_free(version);
  }

  // One class besides lv2:Plugin.
  std::vector<std::string> classes = values(pluginUri, LILV_NS_RDF "type");
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<std::string>{LV2_CORE__PitchPlugin, LV2_CORE__Plugin}));

  // The output does not depend on being run in real time, so no isLive.
  LilvNodes* features = lilv_plugin_get_supported_features(plugin);
  EXPECT_FALSE(lilv_nodes_contains(features, lv2("isLive")));
  lilv_nodes_free(features);
  EXPECT_FALSE(lilv_world_ask(world, pluginUri, uri(LILV_NS_RDF "type"), lv2("isLive")));
}

// MOD's interface cuts a brand past 11 characters, a label or a port name
// past 16. Symbols are C identifiers, unique on the plugin.
TEST_P(LintRules, NamesAndSymbols) {
  const std::vector<std::string> brand = values(pluginUri, "http://moddevices.com/ns/mod#brand");
  const std::vector<std::string> label = values(pluginUri, "http://moddevices.com/ns/mod#label");
  ASSERT_EQ(brand.size(), 1u);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_LE(characters(brand[0]), 11u) << brand[0];
  EXPECT_LE(characters(label[0]), 16u) << label[0];

  std::vector<std::string> symbols;
  for (std::uint32_t index = 0; index < portCount; ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    LilvNode* name = lilv_port_get_name(plugin, port);
    ASSERT_NE(name, nullptr) << "port " << index;
    EXPECT_GE(characters(lilv_node_as_string(name)), 1u);
    EXPECT_LE(characters(lilv_node_as_string(name)), 16u) << lilv_node_as_string(name);
    lilv_node_free(name);
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
    ASSERT_FALSE(symbol.empty());
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(symbol[0])) || symbol[0] == '_') << symbol;
    for (const char c : symbol) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << symbol;
    }
    EXPECT_EQ(std::count(symbols.begin(), symbols.end(), symbol), 0) << symbol;
    symbols.push_back(symbol);
  }
}

// lv2lint's linking rule: the object needs no C++ runtime, which a host may
// hold in another version already, and only the C library and libm besides.
TEST(Bundle, LinksNoCxxRuntime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build links the sanitizers' runtimes";
#endif
  const CommandResult dynamic =
      runCommand(std::string(TARNWICK_READELF) + " -d -W '" + pluginBinaryPath() + "'");
  ASSERT_EQ(dynamic.status, 0) << dynamic.output;
  std::vector<std::string> needed;
  std::istringstream lines(dynamic.output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t open = line.find("(NEEDED)");
    const std::size_t from = line.find('[');
    const std::size_t to = line.rfind(']');
    if (open != std::string::npos && from != std::string::npos && to > from) {
      needed.push_back(line.substr(from + 1, to - from - 1));
    }
  }
  std::sort(needed.begin(), needed.end());
  EXPECT_EQ(needed, (std::vector<std::string>{"libc.so.6", "libm.so.6"})) << dynamic.output;
}

// Ranges a host can read: numbers (lilv turns a boolean literal into NaN),
// the default inside the range, a unit on every continuous control, a
// toggle from 0 to 1 with whole-number values, scale points in range.
TEST_P(LintRules, ControlRangesUnitsAndToggles) {
  const LilvNode* unit = uri(LV2_UNITS__unit);
  for (std::uint32_t index = firstControl; index < firstControl + kParameterCount; ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    SCOPED_TRACE(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
    LilvNode* def = nullptr;
    LilvNode* min = nullptr;
    LilvNode* max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(min, nullptr);
    ASSERT_NE(max, nullptr);
    const bool toggled = lilv_port_has_property(plugin, port, lv2("toggled"));
    for (const LilvNode* value : {def, min, max}) {
      EXPECT_TRUE(lilv_node_is_float(value) || lilv_node_is_int(value))
          << lilv_node_as_string(value);
      if (toggled) {
        EXPECT_TRUE(lilv_node_is_int(value)) << lilv_node_as_string(value);
      }
    }
    EXPECT_LT(lilv_node_as_float(min), lilv_node_as_float(max));
    EXPECT_GE(lilv_node_as_float(def), lilv_node_as_float(min));
    EXPECT_LE(lilv_node_as_float(def), lilv_node_as_float(max));
    if (toggled) {
      EXPECT_EQ(lilv_node_as_int(min), 0);
      EXPECT_EQ(lilv_node_as_int(max), 1);
      EXPECT_TRUE(lilv_port_has_property(plugin, port, lv2("integer")));
    } else {
      LilvNodes* units = lilv_port_get_value(plugin, port, unit);
      EXPECT_EQ(lilv_nodes_size(units), 1u);
      lilv_nodes_free(units);
    }
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH(scale_points, i, points) {
      const LilvNode* value = lilv_scale_point_get_value(lilv_scale_points_get(points, i));
      EXPECT_GE(lilv_node_as_float(value), lilv_node_as_float(min));
      EXPECT_LE(lilv_node_as_float(value), lilv_node_as_float(max));
    }
    lilv_scale_points_free(points);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
  }
}

#else

TEST(BundleDescription, NeedsLilv) { GTEST_SKIP() << "built without lilv: description not read"; }

#endif  // TARNWICK_HAVE_LILV

}  // namespace
}  // namespace tarnwick::test
