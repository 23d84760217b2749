#!/usr/bin/env bash
# The bundle in jalv, the console host the Zynthian units run, on a JACK
# dummy server of its own: jalv loads the plugin by its URI, takes every
# control to a new value, then applies a factory preset that shifts the pitch
# (picked through lilv) before any listing of the presets, as Zynthian does,
# and lists the presets, each once. A steady tone from JACK's example client
# goes through it into jack_rec. The recording must be finite, not silent and
# shifted by the preset's pitch; with the plugin's own bypass switched off and
# on, the input itself and then the shifted voice. JACK talks over local
# sockets only: neither the server nor the host may hold a network socket.
# Everything started here is stopped by its process id.
#
# Then Tarnwick Stereo, in a second jalv: the tone on its left input alone,
# whose mid it shifts.
#
#   tests/hosts/jalv_test.sh BUNDLE_DIR PLUGIN_URI HOST_CHECK [STEREO_PLUGIN_URI]
# Exits 77 (skipped) where jalv or JACK is missing, except under CI.
set -uo pipefail

bundle=${1:?usage: jalv_test.sh BUNDLE_DIR PLUGIN_URI HOST_CHECK}
uri=${2:?}
host_check=${3:?}
stereo_uri=${4:-}
rate=48000

missing=()
for tool in jalv jackd jack_lsp jack_connect jack_disconnect jack_rec jack_simple_client \
  jack_transport jack_metro stdbuf; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
    echo "FAIL: ${missing[*]} not installed; CI must run the jalv test (scripts/setup test installs them)"
    exit 1
  fi
  echo "SKIPPED: ${missing[*]} not installed (scripts/setup test installs them)"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 4>&- 5>&- 2>/dev/null
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
    pid=${pids[i]}
    kill -0 "$pid" 2>/dev/null || continue
    kill "$pid" 2>/dev/null
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL  $*"
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; }
  done
  exit 1
}
ok() { echo "ok    $*"; }

# Waits up to 10 s for COMMAND to succeed.
await() {
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# jack_lsp succeeds whether or not a port it is given exists: look for the
# port's exact name in its listing instead.
port_exists() { jack_lsp 2>/dev/null | grep -qxF "$1"; }

# A server of this test's own, which no client may start behind its back.
export JACK_DEFAULT_SERVER="tarnwick-test-$$"
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p 256 \
  >"$work/jackd.log" 2>&1 &
jackd_pid=$!
pids+=("$jackd_pid")
await jack_lsp || fail "the JACK dummy server does not start"

# jalv reads its commands from a FIFO and answers on a line-buffered log.
preset=$("$host_check" preset "$bundle" "$uri") || fail "no preset to apply"
preset_uri=$(head -n 1 <<<"$preset")
preset_values=$(tail -n +2 <<<"$preset")
preset_pitch=$(awk '$1 == "pitch1" { print $2 }' <<<"$preset_values")
mkfifo "$work/commands"
LV2_PATH=$(dirname "$bundle") stdbuf -oL jalv -n tarnwick -x "$uri" \
  <"$work/commands" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=("$jalv_pid")
exec 3>"$work/commands"
command_to_jalv() { echo "$*" >&3; }

# Waits until jalv's log holds COUNT lines matching PATTERN.
log_has() { [ "$(grep -c -E -- "$1" "$work/jalv.log")" -ge "$2" ]; }
await_log() { await log_has "$1" "$2"; }

await port_exists tarnwick:in || fail "jalv does not load $uri"
ok "jalv loads $uri"

# jalv prints "symbol = value" for each control; CONTROLS holds "symbol
# value" lines; every one must show in the latest listing.
controls_are() {
  local listing
  listing=$(awk '/^(> )?pitch1 = / { block = "" } { block = block $0 "\n" } END { printf "%s", block }' \
    "$work/jalv.log" | sed 's/^> //')
  while read -r symbol value; do
    awk -v s="$symbol" -v v="$value" '$1 == s && $2 == "=" { found = 1; if (($3 - v) ^ 2 > 1e-6) bad = 1 }
      END { exit !(found && !bad) }' <<<"$listing" || return 1
  done <<<"$1"
}

settings=$'pitch1 3\ndelay1 250\ndry -20\nwet1 -10\npan1 30\neconomy 1'
while read -r symbol value; do command_to_jalv set "$symbol" "$value"; done <<<"$settings"
command_to_jalv controls
await controls_are "$settings" || fail "jalv does not show the controls as set: $(tr '\n' ' ' <<<"$settings")"
ok "jalv sets every control: $(tr '\n' ' ' <<<"$settings")"

# Before any listing: Zynthian applies presets by URI and never lists them.
command_to_jalv preset "$preset_uri"
command_to_jalv controls
await controls_are "$preset_values" || fail "the controls after the preset are not $(tr '\n' ' ' <<<"$preset_values")"
ok "jalv applies $preset_uri without listing the presets first: $(tr '\n' ' ' <<<"$preset_values")"

command_to_jalv presets
await_log "^(> )?${uri}#" 1 || fail "jalv lists no presets"
grep -q -F "$preset_uri" "$work/jalv.log" || fail "jalv does not list $preset_uri"
# Wait for the whole listing, then every preset must appear once.
sleep 0.3
listed=$(grep -E "^(> )?${uri}#" "$work/jalv.log" | sed 's/^> //' | awk '{ print $1 }')
twice=$(sort <<<"$listed" | uniq -d)
[ -z "$twice" ] || fail "jalv lists presets more than once: $twice"
ok "jalv lists $(wc -l <<<"$listed") presets once each, $preset_uri among them"

jack_simple_client >"$work/tone.log" 2>&1 &
pids+=($!)
await port_exists jack_simple_client:output1 || fail "the tone client does not start"
jack_connect jack_simple_client:output1 tarnwick:in || fail "cannot connect the tone to the plugin"
# Past the engine's latency and the glides into the preset.
sleep 0.3
jack_rec -f "$work/recording.wav" -d 2 -b 32 \
  jack_simple_client:output1 tarnwick:out_left tarnwick:out_right >"$work/rec.log" 2>&1 &
rec_pid=$!
pids+=("$rec_pid")
for _ in $(seq 100); do kill -0 "$rec_pid" 2>/dev/null || break; sleep 0.1; done
wait "$rec_pid" || fail "jack_rec failed"
"$host_check" recording "$work/recording.wav" "$preset_pitch" || fail "the recording through jalv"
ok "the recording through jalv is finite, not silent and shifted by $preset_pitch semitones"

# The plugin's own bypass, as a host's bypass button switches it: off, both
# outputs carry the tone exactly; on again, the shifted voice comes back.
# Each recording starts well after the 5 ms fade and, on the way back, after
# the engine's frame.
record() {
  jack_rec -f "$work/$1.wav" -d "$2" -b 32 \
    jack_simple_client:output1 tarnwick:out_left tarnwick:out_right >"$work/rec-$1.log" 2>&1 &
  rec_pid=$!
  pids+=("$rec_pid")
  for _ in $(seq 100); do kill -0 "$rec_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$rec_pid"
}
command_to_jalv set enabled 0
command_to_jalv controls
await controls_are "enabled 0" || fail "jalv does not show enabled as 0"
sleep 0.3
record bypassed 1 || fail "jack_rec failed"
"$host_check" bypassed "$work/bypassed.wav" || fail "the recording through jalv, bypassed"
ok "with enabled at 0 both outputs through jalv are the input, sample for sample"
command_to_jalv set enabled 1
command_to_jalv controls
await controls_are "enabled 1" || fail "jalv does not show enabled as 1"
sleep 0.3
record enabled 2 || fail "jack_rec failed"
"$host_check" recording "$work/enabled.wav" "$preset_pitch" || fail "the recording through jalv, enabled again"
ok "with enabled back at 1 the output through jalv is shifted by $preset_pitch semitones again"

# The host's tempo: JACK's transport rolling, with jack_transport as the
# timebase master that sets it, which jalv passes on to the plugin's atom
# input as time:Position. At unison, with Sync on, clicks 1.5 s apart
# (jack_metro at 40 BPM) come out a quarter note late: 500 ms at 120 BPM,
# 666.7 ms once the master changes to 90 BPM, and Delay's 100 ms with Sync
# off again.
mkfifo "$work/transport-commands"
jack_transport <"$work/transport-commands" >"$work/transport.log" 2>&1 &
pids+=($!)
exec 5>"$work/transport-commands"
printf 'master\ntempo 120\nplay\n' >&5
tempo_settings=$'pitch1 0\ndry -60\nwet1 0\npan1 0\nfeedback1 0\ndelay1 100\ndivision1 1\nsync 1'
while read -r symbol value; do command_to_jalv set "$symbol" "$value"; done <<<"$tempo_settings"
command_to_jalv controls
await controls_are "$tempo_settings" || fail "jalv does not show the controls as set: $(tr '\n' ' ' <<<"$tempo_settings")"
jack_metro -n click -b 40 -D 5 -f 1000 -A 0.5 >"$work/click.log" 2>&1 &
pids+=($!)
await port_exists click:40_bpm || fail "jack_metro does not start"
jack_disconnect jack_simple_client:output1 tarnwick:in
jack_connect click:40_bpm tarnwick:in || fail "cannot connect the clicks to the plugin"
record_clicks() {
  jack_rec -f "$work/$1.wav" -d 4 -b 32 click:40_bpm tarnwick:out_left tarnwick:out_right \
    >"$work/rec-$1.log" 2>&1 &
  rec_pid=$!
  pids+=("$rec_pid")
  for _ in $(seq 100); do kill -0 "$rec_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$rec_pid"
}
# Past the glide to each new delay.
sleep 2
record_clicks tempo-120 || fail "jack_rec failed"
"$host_check" delay "$work/tempo-120.wav" 500 || fail "the delay at JACK's 120 BPM"
ok "at JACK's 120 BPM the quarter note through jalv is 500 ms"
printf 'tempo 90\n' >&5
sleep 2
record_clicks tempo-90 || fail "jack_rec failed"
"$host_check" delay "$work/tempo-90.wav" 666.67 || fail "the delay at JACK's 90 BPM"
ok "after the timebase master changes to 90 BPM, the quarter note through jalv is 666.7 ms"
command_to_jalv set sync 0
sleep 2
record_clicks sync-off || fail "jack_rec failed"
"$host_check" delay "$work/sync-off.wav" 100 || fail "the delay with Sync off"
ok "with Sync off, Delay's 100 ms applies whatever the tempo"
printf 'stop\nquit\n' >&5
exec 5>&-

# Tarnwick Stereo in a jalv of its own: the tone on the left input only,
# dry off, a fifth up. The shifted voice is the mid's, from the one side.
stereo_jalv_pid=
if [ -n "$stereo_uri" ]; then
  mkfifo "$work/stereo-commands"
  LV2_PATH=$(dirname "$bundle") stdbuf -oL jalv -n tarnwick-stereo -x "$stereo_uri" \
    <"$work/stereo-commands" >"$work/stereo-jalv.log" 2>&1 &
  stereo_jalv_pid=$!
  pids+=("$stereo_jalv_pid")
  exec 4>"$work/stereo-commands"
  await port_exists tarnwick-stereo:in_right || fail "jalv does not load $stereo_uri"
  for port in in_left in_right out_left out_right; do
    port_exists "tarnwick-stereo:$port" || fail "Tarnwick Stereo in jalv has no port $port"
  done
  ok "jalv loads $stereo_uri with ports in_left, in_right, out_left, out_right"

  for setting in "pitch1 7" "dry -60" "wet1 0" "pan1 0"; do echo "set $setting" >&4; done
  jack_connect jack_simple_client:output1 tarnwick-stereo:in_left ||
    fail "cannot connect the tone to Tarnwick Stereo's left input"
  sleep 0.3
  jack_rec -f "$work/stereo-recording.wav" -d 2 -b 32 jack_simple_client:output1 \
    tarnwick-stereo:out_left tarnwick-stereo:out_right >"$work/stereo-rec.log" 2>&1 &
  rec_pid=$!
  pids+=("$rec_pid")
  for _ in $(seq 100); do kill -0 "$rec_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$rec_pid" || fail "jack_rec failed on Tarnwick Stereo"
  "$host_check" recording "$work/stereo-recording.wav" 7 || fail "the recording through Tarnwick Stereo"
  ok "Tarnwick Stereo shifts a tone on its left input alone by 7 semitones"
  exec 4>&-
fi

# Sockets of the server and the host that are TCP or UDP ones.
network_sockets() {
  local pid=$1 inode
  for fd in /proc/"$pid"/fd/*; do
    inode=$(readlink "$fd" 2>/dev/null | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
    [ -n "$inode" ] || continue
    cat /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null |
      awk -v i="$inode" '$10 == i { print }'
  done
}
for pid in "$jackd_pid" "$jalv_pid" $stereo_jalv_pid; do
  sockets=$(network_sockets "$pid")
  [ -z "$sockets" ] || fail "process $pid ($(cat /proc/"$pid"/comm)) holds network sockets: $sockets"
done
ok "neither jackd nor jalv holds a network socket"

cleanup
trap - EXIT
for pid in "${pids[@]}"; do
  ! kill -0 "$pid" 2>/dev/null || { echo "FAIL  process $pid still runs"; exit 1; }
done
ok "every process the test started has stopped"
