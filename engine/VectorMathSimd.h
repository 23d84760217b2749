#pragma once
// The SIMD forms of the loops in VectorMath.h, one translation unit per
// instruction set (VectorMathAvx2.cpp, VectorMathNeon.cpp, or the fallback in
// VectorMathNone.cpp). Internal to the engine: VectorMath.cpp decides
// whether the processor runs them and dispatches.

#include <cstddef>

#include "engine/VectorLoopList.h"

namespace tarnwick::simd {

const char* name();
// Elements per vector.
std::size_t lanes();

TARNWICK_VECTOR_LOOPS(TARNWICK_DECLARE_VECTOR_LOOP)

}  // namespace tarnwick::simd
