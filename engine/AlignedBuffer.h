#pragma once
// A fixed-capacity array of trivially copyable values on 64-byte boundaries,
// allocated once by `allocate` (setup code only) and zero-filled there. It
// never reallocates and cannot be copied or moved, so no pointer into it
// goes stale while an engine runs. The storage comes from the C library's
// aligned_alloc: the plugin links no C++ runtime.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace tarnwick {

template <class T>
class AlignedBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "filled and cleared with memset");

 public:
  static constexpr std::size_t kAlignment = 64;

  AlignedBuffer() = default;
  ~AlignedBuffer() { release(); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  AlignedBuffer(AlignedBuffer&&) = delete;
  AlignedBuffer& operator=(AlignedBuffer&&) = delete;

  // Setup only: n zero values, or false (and empty) when the memory cannot
  // be had. Size 0 is allowed and always succeeds.
  [[nodiscard]] bool allocate(std::size_t n) {
    release();
    if (n == 0) return true;
    if (n > (static_cast<std::size_t>(-1) - kAlignment) / sizeof(T)) return false;
    // aligned_alloc wants a whole number of alignments.
    const std::size_t bytes = (n * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
    data_ = static_cast<T*>(std::aligned_alloc(kAlignment, bytes));
    if (data_ == nullptr) return false;
    std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
    size_ = n;
    return true;
  }

  void clear() {
    if (size_ > 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tarnwick
