/*
 * Holds a PFFFT plan and its buffers as one unit: allocate first drops whatever was held, then
 * either fills everything or falls back to empty through release. The transforms run only while a
 * plan exists, so an object of size 0 ignores them.
 */
#include "engine/RealFft.h"

#include <initializer_list>

#include "pffft.h"

namespace tarnwick {

bool RealFft::canPlan(std::size_t size) {
  if (size == 0 || size % 32 != 0) return false;
  // 96 leaves 24, which divides down to 1 and passes; 224 leaves 56, which stops at 7 and is
  // refused.
  std::size_t rest = size / 4;
  for (std::size_t factor : {2u, 3u, 5u}) {
    while (rest % factor == 0) rest /= factor;
  }
  return rest == 1;
}

bool RealFft::allocate(std::size_t size) {
  release();
  // This PFFFT asserts (or runs past its arrays) on size 0 instead of
  // refusing it, so an unplannable size never reaches pffft_new_setup.
  if (size != 0 && !canPlan(size)) return false;
  if (size != 0) {
    plan_ = pffft_new_setup(static_cast<int>(size), PFFFT_REAL);
    if (plan_ == nullptr) return false;
  }
  const std::size_t bytes = size * sizeof(float);
  // A failed allocation skips those after it, so testing work_ alone covers all three.
  input_ = static_cast<float*>(pffft_aligned_malloc(bytes));
  output_ = input_ ? static_cast<float*>(pffft_aligned_malloc(bytes)) : nullptr;
  work_ = output_ ? static_cast<float*>(pffft_aligned_malloc(bytes)) : nullptr;
  if (work_ == nullptr) {
    release();
    return false;
  }
  size_ = size;
  return true;
}

RealFft::~RealFft() { release(); }

void RealFft::release() {
  pffft_aligned_free(work_);
  pffft_aligned_free(output_);
  pffft_aligned_free(input_);
  // Cleared pointers let release run again, as the destructor does after a failed allocate.
  work_ = output_ = input_ = nullptr;
  size_ = 0;
  // pffft_destroy_setup dereferences its argument: never hand it null.
  if (plan_ != nullptr) pffft_destroy_setup(plan_);
  plan_ = nullptr;
}

void RealFft::forward() { forward(input_, output_); }

void RealFft::backward() { backward(input_, output_); }

void RealFft::forward(const float* from, float* to) {
  if (plan_ != nullptr) pffft_transform_ordered(plan_, from, to, work_, PFFFT_FORWARD);
}

void RealFft::backward(const float* from, float* to) {
  if (plan_ != nullptr) pffft_transform_ordered(plan_, from, to, work_, PFFFT_BACKWARD);
}

}  // namespace tarnwick
