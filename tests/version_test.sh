#!/usr/bin/env bash
# The one version, VERSION, everywhere it is carried: CMake's project, the
# description of every plugin in the built bundle (lv2:minorVersion and
# lv2:microVersion), package.json and both of package-lock.json's own version
# fields, and the newest section of CHANGELOG.md.
#
#   tests/version_test.sh SOURCE_DIR BUNDLE_DIR CMAKE_PROJECT_VERSION
set -uo pipefail

source_dir=${1:?usage: version_test.sh SOURCE_DIR BUNDLE_DIR CMAKE_PROJECT_VERSION}
bundle=${2:?}
cmake_version=${3:?}

failures=0
check() {  # check WHAT FOUND
  if [ "$2" = "$version" ]; then
    echo "  ok    $1: $2"
  else
    echo "  FAIL  $1: '$2', not VERSION's $version"
    failures=$((failures + 1))
  fi
}

version=$(head -n 1 "$source_dir/VERSION")
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "FAIL  VERSION holds '$version', not MAJOR.MINOR.MICRO"
  exit 1
fi
echo "version $version"
check "CMake project()" "$cmake_version"

json() {  # json FILE EXPRESSION: the expression over the parsed file, or 'missing'
  node -e 'const j = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           const v = ('"$2"'); console.log(v === undefined ? "missing" : v);' "$1" 2>&1
}
check "package.json" "$(json "$source_dir/package.json" 'j.version')"
check "package-lock.json" "$(json "$source_dir/package-lock.json" 'j.version')"
check "package-lock.json, its own package" "$(json "$source_dir/package-lock.json" 'j.packages[""].version')"

# The major version is not in an LV2 description; minor and micro are.
descriptions=0
for ttl in "$bundle"/*.ttl; do
  grep -q 'lv2:minorVersion' "$ttl" || continue
  descriptions=$((descriptions + 1))
  minor=$(sed -n 's/.*lv2:minorVersion[[:space:]]\+\([0-9]\+\).*/\1/p' "$ttl" | sort -u | tr '\n' ' ')
  micro=$(sed -n 's/.*lv2:microVersion[[:space:]]\+\([0-9]\+\).*/\1/p' "$ttl" | sort -u | tr '\n' ' ')
  check "$(basename "$ttl")" "${version%%.*}.${minor% }.${micro% }"
done
if [ "$descriptions" = 0 ]; then
  echo "  FAIL  no description in $bundle gives lv2:minorVersion"
  failures=$((failures + 1))
fi

newest=$(sed -n 's/^## \([^ ]*\).*/\1/p' "$source_dir/CHANGELOG.md" | head -n 1)
check "CHANGELOG.md, newest section" "$newest"

if [ $failures -gt 0 ]; then
  echo "version_test: $failures place(s) disagree with VERSION"
  exit 1
fi
echo "version_test: every place gives $version"
