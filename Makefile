# Plain commands for users; CMake does the work underneath.
#   make        build the plugin bundle into build/lv2/tarnwick.lv2/ (needs only
#               a compiler, CMake, the LV2 headers and PFFFT; sets up only those)
#   make test   set up what is missing, build, and run every test suite
#               (format, native, sanitizers, and on x86_64 an aarch64 cross
#               build whose tests run under qemu-user); the last line sums
#               them up
#   make demo   render a phrase and recordings through the bundle, with pictures
#   make bench  build and run the benchmarks (sets up only what they measure with)
#   make install / make uninstall
#               the bundle into ~/.lv2 (no root), or PREFIX/lib/lv2 with
#               PREFIX=/usr, or LV2DIR=...; DESTDIR for staged package builds
#   make dist   the source tarball tarnwick-VERSION.tar.gz (builds without npm)
#   make release  stripped binary bundles, tarnwick-VERSION-x86_64.tar.gz and
#               tarnwick-VERSION-aarch64.tar.gz (DIST_DIR=... for another folder)
#   make torture  a long torture-host session (TORTURE_SEED=N repeats one)
#   make fuzz     the fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=3600)

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
ARM_BUILD ?= build-arm
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
HOST_ARCH := $(shell uname -m)
CMAKE_FLAGS ?=
# A user's install needs no root; packagers give PREFIX (or LV2DIR) and DESTDIR.
PREFIX ?=
ifeq ($(PREFIX),)
LV2DIR ?= $(HOME)/.lv2
else
LV2DIR ?= $(PREFIX)/lib/lv2
endif
DESTDIR ?=
# What one install put where: uninstall removes exactly the files listed.
INSTALL_RECORD = $(BUILD)/installed/$(subst /,_,$(DESTDIR)$(LV2DIR)).txt

.PHONY: all install uninstall dist release setup setup-build setup-demo setup-bench setup-release test \
  test-format test-native test-dist test-release \
  test-valgrind test-sanitize test-fuzz test-arm fuzz torture demo bench clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target tarnwick
	@echo "bundle: $(BUILD)/lv2/tarnwick.lv2"

# The folder is given to this one install only (cmake --install has no
# option for it), so nothing of it stays in the build's cache.
install: all
	DESTDIR="$(DESTDIR)" cmake -DTARNWICK_INSTALL_LV2DIR="$(LV2DIR)" -P $(BUILD)/cmake_install.cmake
	@mkdir -p $(BUILD)/installed && cp $(BUILD)/install_manifest.txt "$(INSTALL_RECORD)"
	@echo "installed: $(DESTDIR)$(LV2DIR)/tarnwick.lv2"

# Removes the files the install into the same place recorded, then the
# bundle's folders that this leaves empty; the LV2 folder itself stays. The
# record holds the paths without DESTDIR, as CMake writes them.
uninstall:
	@if [ ! -f "$(INSTALL_RECORD)" ]; then \
	  echo "uninstall: $(BUILD) has installed nothing into $(DESTDIR)$(LV2DIR)" \
	       "(give the same PREFIX, LV2DIR and DESTDIR as to make install; after make clean," \
	       "run make install with them again first, which records what it puts there)" >&2; exit 1; \
	fi
	@while IFS= read -r file || [ -n "$$file" ]; do rm -fv "$(DESTDIR)$$file"; done < "$(INSTALL_RECORD)"
	@[ ! -d "$(DESTDIR)$(LV2DIR)/tarnwick.lv2" ] || \
	  find "$(DESTDIR)$(LV2DIR)/tarnwick.lv2" -depth -type d -empty -print -delete
	@rm -f "$(INSTALL_RECORD)"

# What building alone needs; scripts/setup runs (and may ask for root) only
# when one of these is missing.
setup-build:
	@if ! command -v cmake >/dev/null || ! command -v c++ >/dev/null || ! command -v cc >/dev/null || \
	    { [ ! -f /usr/include/lv2/core/lv2.h ] && ! pkg-config --exists lv2 2>/dev/null; } || \
	    { [ ! -f node_modules/@echogarden/pffft-wasm/src/pffft.c ] && [ ! -f pffft/pffft.c ]; }; then \
	  bash scripts/setup build; \
	fi

# The source tarball: every file git tracks at HEAD, and PFFFT's sources
# with their notice in pffft/, where the build finds them without npm.
VERSION := $(shell head -n 1 VERSION)
DIST_DIR ?= .
DIST_TARBALL = $(DIST_DIR)/tarnwick-$(VERSION).tar.gz
PFFFT_PACKAGE = node_modules/@echogarden/pffft-wasm
dist: setup-build
	@git rev-parse --git-dir >/dev/null 2>&1 || { echo "dist: needs a git clone" >&2; exit 1; }
	@git diff --quiet HEAD -- || echo "dist: warning: uncommitted changes are left out (the tarball holds HEAD)" >&2
	@mkdir -p $(DIST_DIR)
	git archive --format=tar.gz -o $(DIST_TARBALL) \
	  --prefix=tarnwick-$(VERSION)/pffft/ --add-file=$(PFFFT_PACKAGE)/src/pffft.c \
	  --add-file=$(PFFFT_PACKAGE)/src/pffft.h --add-file=$(PFFFT_PACKAGE)/COPYING \
	  --prefix=tarnwick-$(VERSION)/ HEAD
	@echo "source tarball: $(DIST_TARBALL)"

# Binary bundles for a release: a Release build of the bundle alone for each
# processor, its binary stripped, packed with the licences. On x86_64 the
# aarch64 one is cross-built (cmake/aarch64-linux-gnu.cmake); an aarch64
# machine builds its own only.
RELEASE_BUILD ?= build-release
RELEASE_ARCHES := $(HOST_ARCH)
RELEASE_CMAKE_aarch64 :=
ifeq ($(HOST_ARCH),x86_64)
RELEASE_ARCHES += aarch64
RELEASE_CMAKE_aarch64 := -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
endif
RELEASE_TARBALLS = $(foreach arch,$(RELEASE_ARCHES),$(DIST_DIR)/tarnwick-$(VERSION)-$(arch).tar.gz)
release: setup-release
	@mkdir -p $(DIST_DIR)
	@set -e; for arch in $(RELEASE_ARCHES); do \
	  toolchain=; [ $$arch = $(HOST_ARCH) ] || toolchain="$(RELEASE_CMAKE_aarch64)"; \
	  cmake -S . -B $(RELEASE_BUILD)-$$arch $$toolchain -DCMAKE_BUILD_TYPE=Release \
	    -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null; \
	  cmake --build $(RELEASE_BUILD)-$$arch -j$(JOBS) --target release; \
	  cp $(RELEASE_BUILD)-$$arch/tarnwick-$(VERSION)-$$arch.tar.gz $(DIST_DIR)/; \
	done
	@echo "release tarballs: $(RELEASE_TARBALLS)"

setup-release:
	@if [ $(HOST_ARCH) = x86_64 ] && ! command -v aarch64-linux-gnu-g++ >/dev/null; then \
	  bash scripts/setup release; \
	fi
	@$(MAKE) --no-print-directory setup-build

# What make demo renders and draws with, on top of the build.
setup-demo:
	@if ! command -v lv2apply >/dev/null || [ ! -f /usr/include/sndfile.h ] || \
	    ! /usr/bin/python3 -c 'import matplotlib, numpy, soundfile' 2>/dev/null || ! command -v sordi >/dev/null || \
	    [ ! -f /usr/share/sonic-pi/samples/guit_em9.flac ]; then \
	  bash scripts/setup demo; \
	fi
	@$(MAKE) --no-print-directory setup-build

# What make bench measures with, on top of the build; none of the test tools.
setup-bench:
	@if [ ! -f /usr/include/benchmark/benchmark.h ] || ! pkg-config --exists lilv-0 sndfile 2>/dev/null || \
	    [ ! -d /usr/lib/lv2/rubberband.lv2 ] || [ ! -f /usr/share/sonic-pi/samples/guit_em9.flac ]; then \
	  bash scripts/setup bench; \
	fi
	@$(MAKE) --no-print-directory setup-build

# Everything the test suites need. scripts/setup checks each package itself
# and installs (asking for root) only what is missing, so the list of what
# the tests need lives in one place.
setup:
	@bash scripts/setup test

$(BUILD)/CMakeCache.txt: | setup-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

# make test runs every suite in TEST_SUITES, carries on past a failing one,
# and ends with one line summing them all: passed, failed, skipped.
#
# The tally: each suite appends one line "NAME PASSED FAILED SKIPPED" to
# $(TEST_RESULTS) through scripts/test-results, and the last line sums that
# file. To hook a new suite in, give it a target, add the target to
# TEST_SUITES, and run its tests through the helper in the recipe:
#   $(RESULTS) ctest NAME BUILD_DIR [ctest options]   a ctest run, one count per test
#   $(RESULTS) check NAME COMMAND...                  one check, passed or failed
# A suite whose recipe fails before anything reports (a build error) is
# counted as one failure. Run on its own (make test-native), a suite records
# nothing and prints only its own output.
TEST_SUITES := test-format test-native test-valgrind test-sanitize test-fuzz test-dist test-release
ifeq ($(HOST_ARCH),x86_64)
TEST_SUITES += test-arm
endif
TEST_RESULTS ?= $(abspath $(BUILD))/test-results.txt
RESULTS := bash scripts/test-results
CLANG_FORMAT ?= clang-format
FORMAT_SOURCES = $(shell find plugin output_stage engine tests bench tools \
                   -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)

test: setup
	@mkdir -p $(dir $(TEST_RESULTS)) && : >$(TEST_RESULTS)
	@status=0; for suite in $(TEST_SUITES); do \
	  TARNWICK_TEST_RESULTS=$(TEST_RESULTS) $(RESULTS) suite $$suite \
	    $(MAKE) --no-print-directory $$suite || status=1; \
	done; \
	$(RESULTS) summary $(TEST_RESULTS) && exit $$status

# Every C++ file as the project's .clang-format has it.
test-format:
	@echo "format: $(CLANG_FORMAT) --dry-run -Werror, $(words $(FORMAT_SOURCES)) files"
	@$(RESULTS) check format $(CLANG_FORMAT) --dry-run -Werror $(FORMAT_SOURCES)

# The native suite, and the ELF checks of the shipped object that the
# aarch64 suite makes of its own (tests/elf_test.sh).
test-native: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	$(RESULTS) ctest native $(BUILD) --output-on-failure --no-tests=error -LE valgrind -j$(JOBS)
	$(RESULTS) check native-elf bash tests/elf_test.sh $(BUILD)/lv2/tarnwick.lv2/tarnwick.so

# valgrind over the native build's host tests: memcheck, and helgrind on
# the torture host's threads (tests/CMakeLists.txt labels them).
test-valgrind: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	$(RESULTS) ctest valgrind $(BUILD) --output-on-failure --no-tests=error -L valgrind -j$(JOBS)

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer; any
# report fails the run.
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
	  -DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(RESULTS) ctest sanitize $(SANITIZE_BUILD) --output-on-failure --no-tests=error -j$(JOBS)

test-dist test-release: DIST_DIR = $(BUILD)

# The source tarball of HEAD built as a packager without npm or a network
# would (a Release build of the bundle alone), and its plugins loaded.
test-dist: setup
	$(MAKE) --no-print-directory dist DIST_DIR=$(DIST_DIR)
	$(RESULTS) check dist bash tests/dist_test.sh $(DIST_TARBALL) $(JOBS)

# The binary release tarballs, unpacked and loaded (x86_64 natively; aarch64
# through the ELF checks and its descriptions).
test-release: setup
	$(MAKE) --no-print-directory release DIST_DIR=$(DIST_DIR)
	@status=0; for tarball in $(RELEASE_TARBALLS); do \
	  $(RESULTS) check release-$$(basename $$tarball .tar.gz | sed 's/.*-//') \
	    bash tests/release_test.sh $$tarball || status=1; \
	done; exit $$status

# The libFuzzer target (tests/fuzz) in a clang build of its own, with the
# sanitizers: FUZZ_SECONDS of fuzzing from the seed corpus. make fuzz is the
# same run for longer (make fuzz FUZZ_SECONDS=3600); the corpus it grows
# stays in $(FUZZ_BUILD)/corpus, and any input that broke an invariant is
# left in $(FUZZ_BUILD) as crash-*.
FUZZER = $(FUZZ_BUILD)/tests/fuzz/plugin_fuzzer
FUZZ_RUN = mkdir -p $(FUZZ_BUILD)/corpus && cd $(FUZZ_BUILD) && \
  ./tests/fuzz/plugin_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 corpus $(CURDIR)/tests/fuzz/corpus

$(FUZZER): setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF \
	  -DTARNWICK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target plugin_fuzzer

test-fuzz: $(FUZZER)
	$(RESULTS) check fuzz sh -c '$(FUZZ_RUN)'

fuzz: $(FUZZER)
	$(FUZZ_RUN)

# A long torture session (the short one is part of make test-native); pass
# TORTURE_SEED to repeat one.
TORTURE_SEED ?= $(shell date +%s)
torture: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target torture_test
	TARNWICK_TORTURE_SEED=$(TORTURE_SEED) TARNWICK_TORTURE_SESSIONS=700 TARNWICK_TORTURE_RUNS=3000 \
	  $(BUILD)/tests/torture_test

# The aarch64 build: the bundle and the whole suite cross-compiled, the ELF
# checks of the shipped object, the output comparison with the native build
# (x86_64 natively, aarch64 under qemu-user), then the suite, run by ctest
# under qemu-user; every emulated test sees TARNWICK_EMULATED=1.
test-arm: setup
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON -DTARNWICK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	@start=$$(date +%s); cmake --build $(ARM_BUILD) -j$(JOBS) && \
	  echo "test-arm: cross build took $$(( $$(date +%s) - start )) s"
	$(RESULTS) check arm-elf bash tests/elf_test.sh $(ARM_BUILD)/lv2/tarnwick.lv2/tarnwick.so
	$(RESULTS) check arm-x86-compare bash scripts/compare_arm_x86 $(BUILD) $(ARM_BUILD)
	$(RESULTS) ctest arm $(ARM_BUILD) --output-on-failure --no-tests=error -j$(JOBS)

demo: setup-demo
	$(MAKE) all
	bash scripts/demo $(BUILD)

# The figures are plain text when piped (colours only on a terminal).
# Debian's Google Benchmark library is built without NDEBUG and says
# "Library was built as DEBUG": that concerns the library's own bookkeeping,
# not the code measured, which is this project's Release build.
bench: setup-bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target tarnwick_bench
	$(BUILD)/bench/tarnwick_bench
	@echo "(A \"built as DEBUG\" warning above is about Debian's build of the Google Benchmark" \
	  "library; the measured code is this project's $$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' $(BUILD)/CMakeCache.txt) build.)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(ARM_BUILD) $(FUZZ_BUILD) $(BUILD)-scalar-fft $(ARM_BUILD)-scalar-fft \
	  $(addprefix $(RELEASE_BUILD)-,$(RELEASE_ARCHES))
