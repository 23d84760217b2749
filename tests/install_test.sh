#!/usr/bin/env bash
# Installs as the README says, from an already built tree: make install into
# a folder of its own, then cmake --install with a prefix, which must go under
# that prefix (a folder make install gave once must not stick), then make
# uninstall, which must leave nothing of the bundle behind.
#
#   tests/install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

source_dir=${1:?usage: install_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check WHAT STATUS
  if [ "$2" = 0 ]; then echo "  ok    $1"; else echo "  FAIL  $1"; failures=$((failures + 1)); fi
}
listing() { (cd "$1" && find . | sort); }

make -s -C "$source_dir" --no-print-directory install BUILD="$build" LV2DIR="$work/user" >"$work/log" 2>&1
check "make install LV2DIR=..." $?
[ -f "$work/user/tarnwick.lv2/manifest.ttl" ]; check "  the bundle is in LV2DIR" $?

cmake --install "$build" --prefix "$work/prefix" >>"$work/log" 2>&1
check "cmake --install --prefix after make install" $?
[ -d "$work/prefix/lib/lv2/tarnwick.lv2" ] &&
  [ "$(listing "$work/prefix/lib/lv2/tarnwick.lv2")" = "$(listing "$work/user/tarnwick.lv2")" ]
check "  the whole bundle under PREFIX/lib/lv2" $?

make -s -C "$source_dir" --no-print-directory uninstall BUILD="$build" LV2DIR="$work/user" >>"$work/log" 2>&1
check "make uninstall LV2DIR=..." $?
[ -d "$work/user" ] && [ -z "$(ls -A "$work/user")" ]; check "  LV2DIR is left empty" $?

if [ $failures -gt 0 ]; then
  cat "$work/log"
  exit 1
fi
