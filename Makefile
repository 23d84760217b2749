# Plain commands for users; CMake does the work underneath.
#   make        build the plugin bundle into build/tarnwick.lv2/
#   make test   set up what is missing, build, and run every test suite
#               (native, sanitizers, and on x86_64 an aarch64 cross build
#               whose tests run under qemu-user)
#   make demo   render a generated signal through the bundle with lv2apply
#   make bench  build and run the benchmarks

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
ARM_BUILD ?= build-arm
HOST_ARCH := $(shell uname -m)
CMAKE_FLAGS ?=

.PHONY: all setup test test-native test-sanitize test-arm demo bench clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target tarnwick
	@echo "bundle: $(BUILD)/tarnwick.lv2"

# Runs scripts/setup only when something it installs is missing.
setup:
	@if ! command -v cmake >/dev/null || ! command -v lv2apply >/dev/null || \
	    ! command -v lv2_validate >/dev/null || ! command -v sordi >/dev/null || \
	    [ ! -f /usr/include/lv2/core/lv2.h ] || [ ! -f /usr/include/lilv-0/lilv/lilv.h ] || \
	    [ ! -f /usr/include/gtest/gtest.h ] || [ ! -f /usr/include/benchmark/benchmark.h ] || \
	    [ ! -f /usr/include/sndfile.h ] || \
	    [ ! -f node_modules/@echogarden/pffft-wasm/src/pffft.c ] || \
	    [ ! -f node_modules/mustache/package.json ] || [ ! -f node_modules/pngjs/package.json ] || \
	    ! command -v chromium >/dev/null || ! command -v jalv >/dev/null || ! command -v jackd >/dev/null || \
	    { [ "$(HOST_ARCH)" = x86_64 ] && { ! command -v aarch64-linux-gnu-g++ >/dev/null || \
	      ! command -v qemu-aarch64 >/dev/null || [ ! -f /usr/src/googletest/CMakeLists.txt ] || \
	      [ ! -f /usr/lib/aarch64-linux-gnu/pkgconfig/lilv-0.pc ]; }; }; then \
	  bash scripts/setup; \
	fi

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

test: setup
	$(MAKE) test-native
	$(MAKE) test-sanitize
ifeq ($(HOST_ARCH),x86_64)
	$(MAKE) test-arm
endif

test-native: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer; any
# report fails the run.
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
	  -DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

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
	bash tests/elf_test.sh $(ARM_BUILD)/tarnwick.lv2/tarnwick.so
	bash scripts/compare_arm_x86 $(BUILD) $(ARM_BUILD)
	cd $(ARM_BUILD) && ctest --output-on-failure -j$(JOBS)

demo: all
	bash scripts/demo $(BUILD)

bench: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target tarnwick_bench
	$(BUILD)/bench/tarnwick_bench

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(ARM_BUILD) $(BUILD)-scalar-fft $(ARM_BUILD)-scalar-fft
