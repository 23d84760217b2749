#!/usr/bin/env bash
# Checks the plugin binary as a host would load it, on either processor it is
# built for (x86_64 natively, aarch64 with Debian's cross tools and qemu-user):
# a 64-bit ELF shared object for that machine, lv2_descriptor its one
# exported symbol, only the C library and libm as dependencies (no C++
# runtime, no libgcc_s), nothing needed from glibc above 2.17, no text
# relocations or executable stack, on aarch64 no instruction newer than
# armv8-a, and every dependency and symbol resolved by the target's dynamic
# loader (with immediate binding; under qemu-user as a Cortex-A53).
#
#   tests/elf_test.sh build/lv2/tarnwick.lv2/tarnwick.so
#   tests/elf_test.sh build-arm/lv2/tarnwick.lv2/tarnwick.so
set -uo pipefail  # no -e: every check runs and reports

so=${1:?usage: elf_test.sh PATH/TO/tarnwick.so}
case $(readelf -h -W "$so" 2>/dev/null | sed -n 's/^ *Machine: *//p') in
  AArch64)
    machine=AArch64
    triple=aarch64-linux-gnu
    sysroot=/usr/$triple
    tools=$triple-
    load() {  # the target's loader under qemu-user, as a Cortex-A53
      qemu-aarch64 -cpu cortex-a53 -L "$sysroot" -E LD_LIBRARY_PATH="$sysroot/lib" \
        -E LD_TRACE_LOADED_OBJECTS=1 -E LD_BIND_NOW=1 -E LD_WARN=1 \
        "$sysroot/lib/ld-linux-aarch64.so.1" "$1"
    } ;;
  *X86-64*)
    machine=X86-64
    tools=
    load() {
      LD_TRACE_LOADED_OBJECTS=1 LD_BIND_NOW=1 LD_WARN=1 /lib64/ld-linux-x86-64.so.2 "$1"
    } ;;
  *)
    echo "elf_test: $so is not an x86_64 or aarch64 ELF object" >&2
    exit 1 ;;
esac
readelf=${tools}readelf
nm=${tools}nm

failures=0
check() {  # check NAME CONDITION-EXIT-STATUS DETAIL
  if [ "$2" = 0 ]; then
    echo "  ok    $1"
  else
    echo "  FAIL  $1${3:+: $3}"
    failures=$((failures + 1))
  fi
}

echo "ELF checks of $so"
header=$($readelf -h -W "$so")
grep -q 'Class: *ELF64' <<<"$header"; check "64-bit ELF" $?
grep -q "Machine: .*$machine" <<<"$header"; check "machine $machine" $? "$(grep Machine <<<"$header")"
grep -q 'Type: *DYN' <<<"$header"; check "shared object" $?

exported=$($nm -D --defined-only "$so" | awk '$2 ~ /^[A-Z]$/ {print $2, $3}')
[ "$exported" = "T lv2_descriptor" ]; check "exports lv2_descriptor only" $? "$exported"

dynamic=$($readelf -d -W "$so")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
# No C++ runtime: a host may have another one loaded, and lv2lint fails on it.
unexpected=$(tr ' ' '\n' <<<"$needed" | grep -vxE 'libm\.so\.6|libc\.so\.6|' || true)
[ -z "$unexpected" ]; check "depends on the C library and libm only" $? "$needed"
! grep -qE '\(TEXTREL\)|TEXTREL' <<<"$dynamic"; check "no text relocations" $?

stack=$($readelf -l -W "$so" | grep GNU_STACK || true)
[ -n "$stack" ] && ! grep -q 'RWE' <<<"$stack"; check "non-executable stack" $? "$stack"

# The armv8-a baseline (aarch64 only): no instruction from a later extension (LSE atomics,
# RDM, dot product, half-precision arithmetic, RCpc, JS conversion, FRINTxx,
# SVE), outside libgcc's outlined atomics, which check the processor at run
# time before they use LSE.
if [ "$machine" = AArch64 ]; then
  later=$(${tools}objdump -d --no-show-raw-insn "$so" | awk '
    /^[0-9a-f]+ <.*>:$/ { helper = ($2 ~ /^<__aarch64_/) }
    !helper && /^ *[0-9a-f]+:/ { print }' |
    grep -E '^ *[0-9a-f]+:[[:space:]]+((cas|casp|ldadd|ldclr|ldeor|ldset|ldsmax|ldsmin|ldumax|ldumin|swp|stadd|stclr|steor|stset|stsmax|stsmin|stumax|stumin)[ablh]*|sqrdmlah|sqrdmlsh|sdot|udot|ldapr[bh]?|ldapur[bh]?|fjcvtzs|frint(32|64)[xz])[[:space:]]|^ *[0-9a-f]+:[[:space:]]+f[a-z0-9]+[[:space:]]+(h[0-9]+, h|v[0-9]+\.[48]h)|[[:space:],{]z[0-9]+\.[bhsdq]' |
    head -5 || true)
  [ -z "$later" ]; check "armv8-a instructions only" $? "$later"
fi

# The oldest C library the object runs with, as the README states it:
# glibc 2.17, aarch64's first version (MOD's units have 2.27). Nothing may
# be needed from a library other than glibc (GLIBCXX, CXXABI, GCC).
versions=$($readelf -V -W "$so" | sed -n 's/.*Name: \([A-Za-z_]*_[0-9][0-9.]*\).*/\1/p' | sort -u)
glibc_newest=$(grep '^GLIBC_' <<<"$versions" | sed 's/^GLIBC_//' | sort -V | tail -1)
others=$(grep -v '^GLIBC_' <<<"$versions" | tr '\n' ' ' || true)
echo "  info  needs GLIBC_${glibc_newest:-none}${others:+, $others}"
[ "$(printf '%s\n%s\n' "${glibc_newest:-0}" 2.17 | sort -V | tail -1)" = 2.17 ]
check "glibc versions at most GLIBC_2.17" $? "$(grep '^GLIBC_' <<<"$versions" | tr '\n' ' ')"
[ -z "$others" ]; check "no symbol versions but glibc's" $? "$others"

# The loader lists and binds everything, as dlopen with RTLD_NOW would: a
# missing library or symbol is reported and fails the load.
if loaded=$(load "$(readlink -f "$so")" 2>&1); then
  status=0
else
  status=1
fi
if grep -qE 'not found|undefined symbol|error' <<<"$loaded"; then status=1; fi
check "loads and binds under the $machine loader" $status "$loaded"

if [ $failures -gt 0 ]; then
  echo "elf_test: $failures check(s) failed"
  exit 1
fi
echo "elf_test: all checks passed"
