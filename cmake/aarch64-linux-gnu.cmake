# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and its sysroot in /usr/aarch64-linux-gnu.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm && (cd build-arm && ctest)
#
# The tests run under qemu-user (Debian's qemu-user). Libraries of the target
# other than the C and C++ runtimes (lilv and what it needs) come from
# Debian's arm64 packages installed through multiarch into
# /usr/lib/aarch64-linux-gnu; scripts/setup installs both.
#
# Every emulated test sees TARNWICK_EMULATED=1, so that a test may shorten
# the slowest statistical cases that the native run already covers.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TARNWICK_CROSS_TRIPLE aarch64-linux-gnu)
set(TARNWICK_CROSS_SYSROOT /usr/${TARNWICK_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${TARNWICK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARNWICK_CROSS_TRIPLE}-g++)

# One binary for every 64-bit ARM board: the armv8-a baseline, which every
# Cortex-A35, A53, A72 and A76 runs. A build for a newer core (cortex-a76,
# armv8.2-a) may use instructions the A35s of the smaller pedalboards and the
# A53s and A72s of the Raspberry Pis do not have, and dies there with an
# illegal instruction. NEON is part of armv8-a; the emulator below runs the
# suite as a Cortex-A53, so anything newer fails the tests.
set(TARNWICK_ARM_MARCH armv8-a)
set(CMAKE_C_FLAGS_INIT "-march=${TARNWICK_ARM_MARCH}")
set(CMAKE_CXX_FLAGS_INIT "-march=${TARNWICK_ARM_MARCH}")

# Debian's cross compiler is multiarch-aware and finds both its own sysroot
# and /usr/lib/aarch64-linux-gnu by itself; CMake's searches must not pick
# up the build machine's x86_64 libraries.
set(CMAKE_FIND_ROOT_PATH ${TARNWICK_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARNWICK_CROSS_TRIPLE})

# pkg-config: only the target's .pc files (lilv, serd, sord, sratom, lv2).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TARNWICK_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The installed GoogleTest libraries are built for the build machine: build
# it from Debian's source package for the target instead.
set(TARNWICK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built for the target")

# ctest runs every test program through the emulator, as a Cortex-A53 (an
# armv8-a core with no later extensions), with the cross
# sysroot as the root for the dynamic loader. The sysroot's own C library
# must come first: the loader would otherwise find the multiarch libc6:arm64
# through the build machine's ld.so.cache, a different build of glibc from
# the sysroot's loader, and the two do not work together (pthread_create
# spins forever). lilv and its libraries are found through that cache.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env;TARNWICK_EMULATED=1;qemu-${CMAKE_SYSTEM_PROCESSOR};-cpu;cortex-a53;-L;${TARNWICK_CROSS_SYSROOT};-E;LD_LIBRARY_PATH=${TARNWICK_CROSS_SYSROOT}/lib)
