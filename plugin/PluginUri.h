#pragma once

namespace tarnwick {

// Must match the bundle's manifest and plugin description.
inline constexpr const char* kPluginUri =
    "https://tarnwick.audio/pelbrand/merrowkit/plugins/tarnwick";

}  // namespace tarnwick
