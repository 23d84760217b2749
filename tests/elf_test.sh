#!/usr/bin/env bash
# Checks the aarch64 plugin binary as a host on 64-bit ARM would load it:
# an AArch64 ELF64 shared object, lv2_descriptor its one exported symbol,
# only the C and C++ runtimes as dependencies, no text relocations or
# executable stack, no instruction newer than armv8-a, and every dependency
# and symbol resolved by the target's dynamic loader (run under qemu-user as
# a Cortex-A53, with immediate binding).
#
#   tests/elf_test.sh build-arm/lv2/tarnwick.lv2/tarnwick.so
set -uo pipefail  # no -e: every check runs and reports

so=${1:?usage: elf_test.sh PATH/TO/tarnwick.so}
triple=aarch64-linux-gnu
sysroot=/usr/$triple
readelf=$triple-readelf
nm=$triple-nm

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
grep -q 'Machine: *AArch64' <<<"$header"; check "machine AArch64" $? "$(grep Machine <<<"$header")"
grep -q 'Type: *DYN' <<<"$header"; check "shared object" $?

exported=$($nm -D --defined-only "$so" | awk '$2 ~ /^[A-Z]$/ {print $2, $3}')
[ "$exported" = "T lv2_descriptor" ]; check "exports lv2_descriptor only" $? "$exported"

dynamic=$($readelf -d -W "$so")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
unexpected=$(tr ' ' '\n' <<<"$needed" | grep -vxE 'libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6|' || true)
[ -z "$unexpected" ]; check "depends on the C and C++ runtimes only" $? "$needed"
! grep -qE '\(TEXTREL\)|TEXTREL' <<<"$dynamic"; check "no text relocations" $?

stack=$($readelf -l -W "$so" | grep GNU_STACK || true)
[ -n "$stack" ] && ! grep -q 'RWE' <<<"$stack"; check "non-executable stack" $? "$stack"

# The armv8-a baseline: no instruction from a later extension (LSE atomics,
# RDM, dot product, half-precision arithmetic, RCpc, JS conversion, FRINTxx,
# SVE), outside libgcc's outlined atomics, which check the processor at run
# time before they use LSE.
later=$($triple-objdump -d --no-show-raw-insn "$so" | awk '
  /^[0-9a-f]+ <.*>:$/ { helper = ($2 ~ /^<__aarch64_/) }
  !helper && /^ *[0-9a-f]+:/ { print }' |
  grep -E '^ *[0-9a-f]+:[[:space:]]+((cas|casp|ldadd|ldclr|ldeor|ldset|ldsmax|ldsmin|ldumax|ldumin|swp|stadd|stclr|steor|stset|stsmax|stsmin|stumax|stumin)[ablh]*|sqrdmlah|sqrdmlsh|sdot|udot|ldapr[bh]?|ldapur[bh]?|fjcvtzs|frint(32|64)[xz])[[:space:]]|^ *[0-9a-f]+:[[:space:]]+f[a-z0-9]+[[:space:]]+(h[0-9]+, h|v[0-9]+\.[48]h)|[[:space:],{]z[0-9]+\.[bhsdq]' |
  head -5 || true)
[ -z "$later" ]; check "armv8-a instructions only" $? "$later"

# The oldest C and C++ runtimes the shipped object runs with, as the README
# states them for boards whose system is older than the build machine's.
versions=$($readelf -V -W "$so" | grep -oE 'Name: (GLIBC|GLIBCXX|CXXABI)_[0-9.]+' | cut -d' ' -f2 | sort -u)
newest() { grep "^$1_" <<<"$versions" | sed "s/^$1_//" | sort -V | tail -1; }
echo "  info  needs GLIBC_$(newest GLIBC), GLIBCXX_$(newest GLIBCXX), CXXABI_$(newest CXXABI)"
at_most() { [ "$(printf '%s\n%s\n' "$(newest "$1")" "$2" | sort -V | tail -1)" = "$2" ]; }
at_most GLIBC 2.29 && at_most GLIBCXX 3.4.21 && at_most CXXABI 1.3.9
check "runtime versions at most GLIBC_2.29, GLIBCXX_3.4.21, CXXABI_1.3.9" $? "$(tr '\n' ' ' <<<"$versions")"

# The target's loader lists and binds everything, as dlopen with RTLD_NOW
# would: a missing library or symbol is reported and fails the load.
loader=$sysroot/lib/ld-linux-aarch64.so.1
if loaded=$(qemu-aarch64 -cpu cortex-a53 -L "$sysroot" -E LD_LIBRARY_PATH="$sysroot/lib" \
    -E LD_TRACE_LOADED_OBJECTS=1 -E LD_BIND_NOW=1 -E LD_WARN=1 "$loader" "$so" 2>&1); then
  status=0
else
  status=1
fi
if grep -qE 'not found|undefined symbol|error' <<<"$loaded"; then status=1; fi
check "loads and binds under the aarch64 loader" $status "$loaded"

if [ $failures -gt 0 ]; then
  echo "elf_test: $failures check(s) failed"
  exit 1
fi
echo "elf_test: all checks passed"
