#pragma once
// A view of contiguous values owned by someone else: how the stages of a hop
// hand their results on without sharing members.

#include <cstddef>

namespace tarnwick {

template <class T>
struct Span {
  T* data = nullptr;
  std::size_t size = 0;

  T* begin() const { return data; }
  T* end() const { return data + size; }
  T& operator[](std::size_t i) const { return data[i]; }
  bool empty() const { return size == 0; }
};

}  // namespace tarnwick
