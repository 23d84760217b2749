-- Loads the plugin into a headless Ardour 7 session, lists its controls and
-- presets, applies one, and rolls the transport for a second with the plugin
-- on a mono track and Tarnwick Stereo on a stereo track, then switches the
-- mono insert off and on, which Ardour passes to the plugin's own bypass
-- (its `enabled` port). Ardour is not needed by the build or the tests; to
-- try:
--
--   apt-get install ardour
--   ardour7-lua scripts/ardour_session.lua
--
-- Ardour's own "None (Dummy)" backend stands in for a sound card, so no
-- audio server is needed (Debian's Ardour 7.3 has it). The plugin comes from
-- ~/.lv2 after make install, or from the build with
-- LV2_PATH=$PWD/build/lv2:/usr/lib/lv2.

local uri = "https://tarnwick.audio/pelbrand/merrowkit/plugins/tarnwick"
local stereoUri = uri .. "-stereo"
local controlCount = 20
local folder = os.getenv("TMPDIR") or "/tmp"
local dir = folder .. "/tarnwick-ardour-trial"
os.execute("rm -rf '" .. dir .. "'")

AudioEngine:set_backend("None (Dummy)", "", "")
assert(AudioEngine:start(false) == 0, "the dummy backend did not start")
local s = create_session(dir, "trial", 48000)
assert(s, "no session")

local track = s:new_audio_track(1, 2, nil, 1, "voice", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "plugin not found: " .. uri)
assert(track:add_processor_by_index(p, 0, nil, true) == 0, "could not add the plugin")
local plug = p:to_insert():plugin(0)
print("plugin:", plug:name(), "maker:", plug:maker())

for i = 0, controlCount - 1 do
  local index = plug:nth_parameter(i, false)
  local _, t = plug:get_parameter_descriptor(index, ARDOUR.ParameterDescriptor())
  local d = t[2]
  print(string.format("  %-14s %8.2f .. %8.2f, default %8.2f%s", plug:parameter_label(index),
    d.lower, d.upper, d.normal, d.toggled and " (toggle)" or ""))
end

print("presets:")
for _, label in ipairs({ "Default", "Octave Down Doubler", "Fifth Up, Left", "Octave Up Shimmer",
  "Slapback Octave Down", "Fourth Down, Right", "Low-CPU Octave Down", "Chords Octave Down",
  "Low Fifth Under a Pad", "Shimmer Cascade", "Falling Fourths", "Octave Down Echoes" }) do
  local r = plug:preset_by_label(label)
  print("  " .. label .. ": " .. (r and r.uri or "NOT FOUND"))
end
assert(plug:load_preset(plug:preset_by_label("Slapback Octave Down")), "preset not applied")
for i = 0, controlCount - 1 do
  print(string.format("  %-14s = %g", plug:parameter_label(plug:nth_parameter(i, false)),
    ARDOUR.LuaAPI.get_processor_param(p, i, true)))
end

local stereoTrack = s:new_audio_track(2, 2, nil, 1, "pair", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true):front()
local sp = ARDOUR.LuaAPI.new_plugin(s, stereoUri, ARDOUR.PluginType.LV2, "")
assert(not sp:isnil(), "plugin not found: " .. stereoUri)
assert(stereoTrack:add_processor_by_index(sp, 0, nil, true) == 0, "could not add Tarnwick Stereo")
print("plugin:", sp:to_insert():plugin(0):name(), "on a stereo track")

s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
print("transport rolled to sample", s:transport_sample())

-- The insert switched off and on: Ardour sets the port designated
-- lv2:enabled (the eighth control, 7 counted from 0) and keeps running the
-- plugin, which fades to its own bypass.
-- The binding returns the value and then a table of the by-reference
-- arguments (the `ok` flag): only the value is printed.
local function enabled()
  local value = ARDOUR.LuaAPI.get_plugin_insert_param(p:to_insert(), 7, true)
  return value
end
p:to_insert():enable(false)
ARDOUR.LuaAPI.usleep(200000)
print(string.format("insert off: enabled = %g", enabled()))
p:to_insert():enable(true)
ARDOUR.LuaAPI.usleep(200000)
print(string.format("insert on: enabled = %g", enabled()))
close_session()
