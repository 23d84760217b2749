#include "engine/RealFft.h"

#include <new>
#include <stdexcept>

#include "pffft.h"

namespace tarnwick {

bool RealFft::canPlan(std::size_t size) {
  if (size == 0 || size % 32 != 0) return false;
  std::size_t rest = size / 4;
  for (std::size_t factor : {2u, 3u, 5u}) {
    while (rest % factor == 0) rest /= factor;
  }
  return rest == 1;
}

RealFft::RealFft(std::size_t size) : size_(size) {
  // This PFFFT asserts (or runs past its arrays) on size 0 instead of
  // refusing it, so an unplannable size never reaches pffft_new_setup.
  if (size != 0 && !canPlan(size)) throw std::invalid_argument("RealFft: size PFFFT cannot plan");
  if (size != 0) {
    plan = pffft_new_setup(static_cast<int>(size), PFFFT_REAL);
    if (plan == nullptr) throw std::bad_alloc();
  }
  const std::size_t bytes = size * sizeof(float);
  input = static_cast<float*>(pffft_aligned_malloc(bytes));
  output = input ? static_cast<float*>(pffft_aligned_malloc(bytes)) : nullptr;
  work = output ? static_cast<float*>(pffft_aligned_malloc(bytes)) : nullptr;
  if (work == nullptr) {
    release();
    throw std::bad_alloc();
  }
}

RealFft::~RealFft() { release(); }

void RealFft::release() {
  pffft_aligned_free(work);
  pffft_aligned_free(output);
  pffft_aligned_free(input);
  work = output = input = nullptr;
  // pffft_destroy_setup dereferences its argument: never hand it null.
  if (plan != nullptr) pffft_destroy_setup(plan);
  plan = nullptr;
}

void RealFft::forward() {
  if (plan != nullptr) pffft_transform_ordered(plan, input, output, work, PFFFT_FORWARD);
}

void RealFft::backward() {
  if (plan != nullptr) pffft_transform_ordered(plan, input, output, work, PFFFT_BACKWARD);
}

}  // namespace tarnwick
