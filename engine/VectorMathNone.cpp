// Processors without a supported SIMD unit: VectorMath.cpp never calls these
// there; they exist so that the dispatch links.

#include "engine/VectorKernels.h"
#include "engine/VectorMathSimd.h"
#include "engine/VectorMathSimdLoops.h"

namespace tarnwick::simd {

const char* name() { return "portable"; }

std::size_t lanes() { return 1; }

using LoopLane = kernels::ScalarLane;
TARNWICK_DEFINE_VECTOR_LOOPS()

}  // namespace tarnwick::simd
