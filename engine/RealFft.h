#pragma once
// One PFFFT plan for real transforms of size N with its three buffers.
//
// Contract: ordered real layout (index 0 DC, 1 Nyquist, then re/im pairs of
// bins 1 ... N/2-1); forward is X(k) = sum x(n) e^(-2 pi i k n / N); neither
// direction scales, so backward(forward(x)) = N x. The buffers are 64-byte
// aligned and the work buffer is always passed, so PFFFT never uses stack
// scratch. A plan is read-only once made: separate objects share nothing.
//
// A size PFFFT cannot plan is kept away from it: size 0 makes an object with
// no plan and empty buffers (an engine without a frame); allocate refuses
// any other unsupported size. A refused size or an allocation failure leaves
// the object empty, with nothing leaked.

#include <cstddef>

struct PFFFT_Setup;

namespace tarnwick {

class RealFft {
 public:
  RealFft() = default;
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  RealFft(RealFft&&) = delete;
  RealFft& operator=(RealFft&&) = delete;

  // True for the sizes PFFFT can plan as real transforms: a positive
  // multiple of 32 whose quarter has no prime factor but 2, 3 and 5.
  static bool canPlan(std::size_t size);

  // Setup: the plan and the three buffers for size N (0, or a size canPlan
  // accepts); false, and nothing held, when the size is refused or memory
  // runs out.
  [[nodiscard]] bool allocate(std::size_t size);

  // output = ordered spectrum of input (unscaled); input is not needed after.
  void forward();
  // output = N x the signal whose ordered spectrum is in input.
  void backward();
  // The same between buffers of the caller's (N floats, 16-byte aligned, may
  // be the same buffer), with this object's work buffer as scratch.
  void forward(const float* from, float* to);
  void backward(const float* from, float* to);

  std::size_t size() const { return size_; }
  bool hasPlan() const { return plan_ != nullptr; }
  float* input() { return input_; }
  float* output() { return output_; }
  const float* input() const { return input_; }
  const float* output() const { return output_; }
  float* work() { return work_; }
  const float* work() const { return work_; }

 private:
  void release();
  std::size_t size_ = 0;
  PFFFT_Setup* plan_ = nullptr;
  float* input_ = nullptr;
  float* output_ = nullptr;
  float* work_ = nullptr;
};

}  // namespace tarnwick
