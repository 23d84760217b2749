#pragma once
// A base for the objects the plugin builds on the heap (the instance, its
// engines): `new T` takes the memory from the C library's malloc and gives
// null when there is none, and `delete` hands it back to free. The global
// operator new stays the host's and the plugin needs no C++ runtime for it;
// the operators are the class's own, so they are neither exported nor seen
// by anything outside the plugin.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnwick {

struct MallocAllocated {
  // Non-throwing: a new-expression gives null instead of constructing.
  static void* operator new(std::size_t bytes) noexcept { return std::malloc(bytes); }
  static void operator delete(void* p) noexcept { std::free(p); }
  // malloc aligns for the fundamental types only, and nothing here is built
  // in arrays: a type that would need either does not compile.
  static void* operator new(std::size_t, std::align_val_t) noexcept = delete;
  static void* operator new[](std::size_t) noexcept = delete;
};

}  // namespace tarnwick
