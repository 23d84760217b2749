#pragma once

namespace tarnwick {

// The one place the plugin URI is written: the build reads it from here for
// the bundle's manifest and plugin description.
inline constexpr const char* kPluginUri =
    "https://tarnwick.audio/pelbrand/merrowkit/plugins/tarnwick";

}  // namespace tarnwick
