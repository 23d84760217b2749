#include "engine/VectorMath.h"

#include "engine/CpuFeatures.h"
#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"
#include "engine/VectorMathSimdLoops.h"

namespace tarnwick {

namespace portable {
using LoopLane = kernels::ScalarLane;
TARNWICK_DEFINE_VECTOR_LOOPS()
}  // namespace portable

namespace {
// Decided once at load, before any run: the audio path never probes the CPU.
// The x86_64 unit is built for AVX2 and FMA3 and runs only where the
// processor has both (its features, defined above in this unit, are known
// by now); NEON is part of every 64-bit ARM processor; elsewhere the SIMD
// unit is the portable fallback, never called.
#if defined(__x86_64__)
const bool kUseSimd = cpu::kHasAvx2 && cpu::kHasFma;
#elif defined(__aarch64__)
const bool kUseSimd = true;
#else
const bool kUseSimd = false;
#endif
}  // namespace

const char* vectorMathPath() { return kUseSimd ? simd::name() : "portable"; }

std::size_t vectorLanes() { return kUseSimd ? simd::lanes() : 1; }

#define TARNWICK_DISPATCH_VECTOR_LOOP(result, name, parameters, arguments) \
  result name parameters { return kUseSimd ? simd::name arguments : portable::name arguments; }
TARNWICK_VECTOR_LOOPS(TARNWICK_DISPATCH_VECTOR_LOOP)
#undef TARNWICK_DISPATCH_VECTOR_LOOP

}  // namespace tarnwick
