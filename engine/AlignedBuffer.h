#pragma once
// A fixed-capacity array of trivially copyable values on 64-byte boundaries,
// allocated once by `allocate` (setup code only) and zero-filled there. It
// never reallocates and cannot be copied or moved, so no pointer into it
// goes stale while an engine runs.

#include <cstddef>
#include <cstring>
#include <new>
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

  // Setup only: n zero values (throws std::bad_alloc). Size 0 is allowed.
  void allocate(std::size_t n) {
    release();
    if (n > 0) {
      data_ = static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kAlignment}));
      std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
    }
    size_ = n;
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
    if (data_ != nullptr) ::operator delete (data_, std::align_val_t{kAlignment});
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tarnwick
