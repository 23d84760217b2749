#!/usr/bin/env bash
# A binary release tarball as a user unpacks it: one folder holding the
# bundle and the licences, the binary stripped and built for the processor
# the name gives. One built for this machine is loaded and run through lilv;
# an aarch64 one on another machine passes the ELF checks of
# tests/elf_test.sh, and its description lists through lilv and validates.
#
#   tests/release_test.sh tarnwick-VERSION-ARCH.tar.gz
set -uo pipefail

tarball=$(realpath "${1:?usage: release_test.sh tarnwick-VERSION-ARCH.tar.gz}")
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL  $*"; exit 1; }
ok() { echo "ok    $*"; }

name=$(basename "$tarball" .tar.gz)
arch=${name##*-}
tar -xzf "$tarball" -C "$work" || fail "$tarball does not unpack"
[ "$(ls -A "$work")" = "$name" ] || fail "$tarball holds $(ls -A "$work" | tr '\n' ' '), not one folder $name"
top=$work/$name
bundles=("$top"/*.lv2)
[ ${#bundles[@]} = 1 ] && [ -d "${bundles[0]}" ] || fail "$name holds no single bundle folder"
bundle=${bundles[0]}
for licence in LICENSE LICENSE-PFFFT.txt; do
  [ -s "$top/$licence" ] && cmp -s "$top/$licence" "$bundle/$licence" || fail "$licence missing beside or in the bundle"
done
ok "$name: $(basename "$bundle") and the licences"

case "$arch" in
  x86_64) machine='Advanced Micro Devices X86-64' ;;
  aarch64) machine=AArch64 ;;
  *) fail "$name names no known processor" ;;
esac
objects=("$bundle"/*.so)
[ -f "${objects[0]}" ] || fail "the bundle has no binary"
for so in "${objects[@]}"; do
  readelf -h "$so" | grep -q "Machine:[[:space:]]*$machine\$" || fail "$(basename "$so") is not built for $arch"
  ! readelf -S -W "$so" | grep -qE '\.symtab|\.debug_' || fail "$(basename "$so") is not stripped"
done
ok "the binary is stripped $arch code"

# As the user installs it: the bundle copied into a folder of bundles only.
lv2dir=$work/lv2
mkdir "$lv2dir" && cp -r "$bundle" "$lv2dir/" || fail "the bundle does not copy"
bundle=$lv2dir/$(basename "$bundle")
objects=("$bundle"/*.so)

if [ "$arch" = "$(uname -m)" ]; then
  bash "$here/bundle_load.sh" "$lv2dir" || fail "the bundle does not load"
fi
if [ "$arch" = aarch64 ]; then
  for so in "${objects[@]}"; do
    bash "$here/elf_test.sh" "$so" || fail "$(basename "$so") fails the ELF checks"
  done
  # lilv lists plugins from their descriptions without loading the binary.
  plugins=$(LV2_PATH=$lv2dir lv2ls) && [ -n "$plugins" ] || fail "lv2ls lists no plugin"
  for ttl in "$bundle"/*.ttl; do
    sordi "$ttl" >/dev/null || fail "$(basename "$ttl") does not parse"
  done
  lv2_validate "$here/data/mod-vocabulary.ttl" "$bundle"/*.ttl >"$work/validate.log" 2>&1 ||
    fail "lv2_validate: $(tail -n 20 "$work/validate.log")"
  ok "lv2ls lists $(wc -w <<<"$plugins") plugin(s); every description parses and validates"
fi
