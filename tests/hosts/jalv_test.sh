#!/usr/bin/env bash
# The bundle in jalv, the console host the Zynthian units run, on a JACK
# dummy server of its own: jalv loads the plugin by its URI, takes every
# control to a new value, then applies a factory preset that shifts the pitch
# (picked through lilv) before any listing of the presets, as Zynthian does,
# and lists the presets, each once. A steady tone from JACK's example client
# goes through it into jack_rec. The recording must be finite, not silent and
# shifted by the preset's pitch. JACK talks over local sockets only: neither
# the server nor the host may hold a network socket. Everything started here
# is stopped by its process id.
#
#   tests/hosts/jalv_test.sh BUNDLE_DIR PLUGIN_URI HOST_CHECK
# Exits 77 (skipped) where jalv or JACK is missing, except under CI.
set -uo pipefail

bundle=${1:?usage: jalv_test.sh BUNDLE_DIR PLUGIN_URI HOST_CHECK}
uri=${2:?}
host_check=${3:?}
rate=48000

missing=()
for tool in jalv jackd jack_lsp jack_connect jack_rec jack_simple_client stdbuf; do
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
  exec 3>&- 2>/dev/null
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
for pid in "$jackd_pid" "$jalv_pid"; do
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
