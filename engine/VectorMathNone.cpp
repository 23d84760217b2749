// Processors without a supported SIMD unit: VectorMath.cpp never calls these,
// because available() is false; they exist so that the dispatch links.

#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"
#include "engine/VectorMathSimdLoops.h"

namespace tarnwick::simd {

bool available() { return false; }

const char* name() { return "portable"; }

std::size_t lanes() { return 1; }

TARNWICK_DEFINE_SIMD_LOOPS(kernels::ScalarLane)

}  // namespace tarnwick::simd
