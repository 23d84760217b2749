// The vector maths runs its four-lane form wherever the processor has one.
// The SIMD-against-portable comparisons would otherwise compare the portable
// loops with themselves and pass without testing anything, and the engine
// would lose its speed without a word.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/VectorMath.h"

namespace tarnwick {
namespace {

TEST(VectorMathPath, TheProcessorsFourLanePathIsInUse) {
  const std::string path = vectorMathPath();
  std::printf("vector maths path: %s\n", path.c_str());
#if defined(__aarch64__)
  // NEON is part of every 64-bit ARM processor.
  EXPECT_EQ(path, "neon");
#elif defined(__x86_64__)
  // The x86_64 form needs AVX2 and FMA3; without them the portable loops
  // are this processor's only path.
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    EXPECT_EQ(path, "portable");
    GTEST_SKIP()
        << "no AVX2 and FMA3 on this processor: nothing to compare the portable loops with";
  }
  EXPECT_EQ(path, "avx2-fma");
#else
  GTEST_SKIP() << "no four-lane form for this processor";
#endif
}

}  // namespace
}  // namespace tarnwick
