#pragma once
// Binds the maths functions that newer C libraries re-versioned to their
// first version, so that the plugin loads with any glibc from 2.17 on (the
// first on aarch64; x86_64's first is 2.2.5). glibc 2.27 gave expf, exp2f,
// logf, log2f and powf new entry points, and 2.29 did the same for exp,
// exp2, log, log2 and pow: faster code without the old error handling
// wrapper, and the same results for every finite, in-range argument. The old
// entry points stay in every later glibc, so one binary serves both.
//
// The build includes this header first in every file of the plugin's own
// code (a directive here binds the calls of its own translation unit only);
// a directive for a function the file does not call adds nothing.
// tests/elf_test.sh holds the built object to GLIBC_2.17.

// features.h says which C library this is, before any other header.
#if defined(__linux__) && defined(__has_include)
#if __has_include(<features.h>)
#include <features.h>
#endif
#endif

#if defined(__GLIBC__)
#if defined(__aarch64__)
#define TARNWICK_GLIBC_BASE "GLIBC_2.17"
#elif defined(__x86_64__)
#define TARNWICK_GLIBC_BASE "GLIBC_2.2.5"
#endif
#endif

#ifdef TARNWICK_GLIBC_BASE
#define TARNWICK_BIND_TO_BASE(name) __asm__(".symver " #name "," #name "@" TARNWICK_GLIBC_BASE)
TARNWICK_BIND_TO_BASE(exp);
TARNWICK_BIND_TO_BASE(exp2);
TARNWICK_BIND_TO_BASE(log);
TARNWICK_BIND_TO_BASE(log2);
TARNWICK_BIND_TO_BASE(pow);
TARNWICK_BIND_TO_BASE(expf);
TARNWICK_BIND_TO_BASE(exp2f);
TARNWICK_BIND_TO_BASE(logf);
TARNWICK_BIND_TO_BASE(log2f);
TARNWICK_BIND_TO_BASE(powf);
#undef TARNWICK_BIND_TO_BASE
#endif
