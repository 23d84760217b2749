#!/usr/bin/env bash
# Every plugin in an LV2 folder, as a host finds and loads it through lilv:
# lv2ls lists it, lv2info reads its description and binary, and lv2apply
# loads the binary and runs a tenth of a second of silence through it.
#
#   tests/bundle_load.sh LV2_DIR [EXPECTED_PLUGINS]
set -uo pipefail

lv2dir=$(realpath "${1:?usage: bundle_load.sh LV2_DIR [EXPECTED_PLUGINS]}")
expected=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL  $*"; exit 1; }

# A WAV file of 4800 frames of 16-bit silence at 48 kHz, CHANNELS wide.
silence() {  # silence CHANNELS FILE
  local channels=$1 frames=4800
  local data=$((frames * channels * 2))
  # Little-endian fields, written as printf escapes.
  le32() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
  le16() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
  {
    printf 'RIFF'; printf "$(le32 $((36 + data)))"; printf 'WAVEfmt '
    printf "$(le32 16)$(le16 1)$(le16 "$channels")$(le32 48000)$(le32 $((48000 * channels * 2)))"
    printf "$(le16 $((channels * 2)))$(le16 16)"; printf 'data'; printf "$(le32 "$data")"
    head -c "$data" /dev/zero
  } >"$2"
}

# lilv takes absolute folders only.
export LV2_PATH=$lv2dir
plugins=$(lv2ls) || fail "lv2ls"
[ -n "$plugins" ] || fail "lv2ls finds no plugin in $lv2dir"
count=$(wc -l <<<"$plugins")
[ -z "$expected" ] || [ "$count" = "$expected" ] || fail "lv2ls lists $count plugins, not $expected: $plugins"
for uri in $plugins; do
  info=$(lv2info "$uri" 2>&1) || fail "lv2info $uri: $info"
  binary=$(sed -n 's|^[[:space:]]*Binary:[[:space:]]*file://||p' <<<"$info")
  [ -f "$binary" ] && [[ $binary == "$lv2dir"/* ]] || fail "$uri: its binary '$binary' is not in $lv2dir"
  inputs=$(awk '/^\tPort [0-9]+:/ { n += audio && input; audio = input = 0 }
                /#AudioPort/ { audio = 1 } /#InputPort/ { input = 1 }
                END { print n + (audio && input) }' <<<"$info")
  [ "$inputs" -gt 0 ] || fail "$uri: no audio input"
  silence "$inputs" "$work/in.wav"
  out=$(lv2apply -i "$work/in.wav" -o "$work/out.wav" "$uri" 2>&1) && [ -s "$work/out.wav" ] ||
    fail "lv2apply $uri: $out"
  echo "ok    $uri: listed, described and run ($inputs audio input(s))"
done
