// The bundle as a host sees it: the description read through lilv must agree
// with the parameter table the code polls, the description files must pass
// the LV2 validator, and the shared object must export lv2_descriptor alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#ifdef TARNWICK_HAVE_LILV
#include <lilv/lilv.h>
#include <lv2/units/units.h>
#endif

#include "plugin/ParameterTable.h"
#include "plugin/PitchDelayPlugin.h"
#include "plugin/PluginUri.h"
#include "tests/support/Lv2Plugin.h"

namespace tarnwick::test {
namespace {

#ifndef TARNWICK_NM
#define TARNWICK_NM "nm"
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
  const CommandResult check =
      runCommand("lv2_validate '" + bundleFile("manifest.ttl") + "' '" +
                 bundleFile("tarnwick.ttl") + "' '" + bundleFile("presets.ttl") + "'");
  // sord_validate underneath prints "Found N errors among M files" and exits
  // non-zero when N > 0.
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("Found 0 errors"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("warning"), std::string::npos) << check.output;
}

#ifdef TARNWICK_HAVE_LILV

// The bundle loaded on its own into a fresh lilv world.
class BundleDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    world = lilv_world_new();
    bundleUri = lilv_new_file_uri(world, nullptr, (std::string(TARNWICK_BUNDLE_DIR) + "/").c_str());
    lilv_world_load_bundle(world, bundleUri);
    pluginUri = uri(TARNWICK_PLUGIN_URI);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    ASSERT_NE(plugin, nullptr) << "no plugin " << TARNWICK_PLUGIN_URI << " in "
                               << TARNWICK_BUNDLE_DIR;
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
};

TEST_F(BundleDescription, PluginIdentityClassAndFeatures) {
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

TEST_F(BundleDescription, AudioPorts) {
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), static_cast<std::uint32_t>(kPortCount));
  EXPECT_EQ(kPortCount, 9u);
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, lv2("AudioPort"), nullptr), 3u);
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, lv2("ControlPort"), nullptr),
            kParameterCount);

  const struct {
    std::uint32_t index;
    const char* direction;
  } audio[] = {
      {kPortInput, "InputPort"}, {kPortOutputLeft, "OutputPort"}, {kPortOutputRight, "OutputPort"}};
  for (const auto& expected : audio) {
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
};

TEST_F(BundleDescription, ControlPortsMatchTheParameterTable) {
  static_assert(sizeof kExpectedUnits / sizeof kExpectedUnits[0] == kParameterCount);
  const LilvNode* unitPredicate = uri(LV2_UNITS_PREFIX "unit");
  const LilvNode* toggled = lv2("toggled");

  for (std::size_t row = 0; row < kParameterCount; ++row) {
    const ParameterSpec& spec = kParameterTable[row];
    SCOPED_TRACE(spec.symbol);
    EXPECT_EQ(spec.port, kPortFirstControl + row);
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

#else

TEST(BundleDescription, NeedsLilv) { GTEST_SKIP() << "built without lilv: description not read"; }

#endif  // TARNWICK_HAVE_LILV

}  // namespace
}  // namespace tarnwick::test
