#!/usr/bin/env bash
# Builds the source tarball as a packager without npm would: unpacked into a
# clean folder, configured and built (the bundle only, Release) with npm and
# node off the PATH and, where a network namespace can be made, no network at
# all; then every plugin of the bundle is loaded through lilv.
#
#   tests/dist_test.sh TARNWICK-VERSION.tar.gz [JOBS]
set -uo pipefail

tarball=$(realpath "${1:?usage: dist_test.sh TARBALL [JOBS]}")
jobs=${2:-2}
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL  $*"; [ -s "$work/build.log" ] && tail -n 30 "$work/build.log"; exit 1; }
ok() { echo "ok    $*"; }

tar -xzf "$tarball" -C "$work" || fail "$tarball does not unpack"
name=$(basename "$tarball" .tar.gz)
src=$work/$name
[ -d "$src" ] || fail "$tarball holds no folder $name"
for file in pffft/pffft.c pffft/pffft.h pffft/COPYING VERSION CHANGELOG.md LICENSE; do
  [ -f "$src/$file" ] || fail "$name has no $file"
done
[ ! -e "$src/node_modules" ] || fail "$name carries node_modules"
ok "unpacked: PFFFT's sources and notice in pffft/, no node_modules"

# A PATH holding every program of the caller's PATH except npm and node.
bin=$work/bin
mkdir "$bin"
IFS=: read -r -a dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  for program in "$dir"/*; do
    name_of=$(basename "$program")
    case "$name_of" in npm | npx | node | nodejs | corepack) continue ;; esac
    [ -x "$program" ] && [ ! -e "$bin/$name_of" ] && ln -s "$program" "$bin/$name_of"
  done
done
# No network: a network namespace of its own (loopback only, and down).
isolate=()
if unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --net)
else
  echo "note  no network namespace can be made here: the build runs with the network"
fi
offline() { env -i HOME="$work" PATH="$bin" "${isolate[@]}" "$@" >>"$work/build.log" 2>&1; }
offline sh -c '! command -v npm && ! command -v node' || fail "npm or node still on the PATH"

offline cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release || fail "configure"
grep -qx 'TARNWICK_PFFFT:STRING=source' "$src/build/CMakeCache.txt" ||
  fail "the build did not take PFFFT from pffft/ by default"
offline cmake --build "$src/build" --target tarnwick -j"$jobs" || fail "build"
ok "configured and built without npm${isolate:+ or network}"

[ -s "$src/build/lv2/tarnwick.lv2/LICENSE-PFFFT.txt" ] || fail "the bundle has no LICENSE-PFFFT.txt"
bash "$here/bundle_load.sh" "$src/build/lv2" || fail "the built bundle does not load"
