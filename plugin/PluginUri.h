#pragma once

namespace tarnwick {

// The one place the plugin URIs are written: the build reads them from here
// for the bundle's manifest and plugin descriptions.
inline constexpr const char* kPluginUri =
    "https://tarnwick.audio/pelbrand/merrowkit/plugins/tarnwick";
// Tarnwick Stereo, the stereo-input companion in the same bundle.
inline constexpr const char* kStereoPluginUri =
    "https://tarnwick.audio/pelbrand/merrowkit/plugins/tarnwick-stereo";

}  // namespace tarnwick
