#pragma once
// Counts the locks a thread takes while it has armed the count: the
// program's own pthread_mutex_lock, pthread_mutex_trylock and the rwlock
// locks, each forwarding to the C library's. The executable's definitions
// come first in symbol lookup, for the plugin as for everything else.
// Include in exactly one translation unit of a test program.

#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>

namespace tarnwick::test::locks {

inline thread_local bool tArmed = false;
inline thread_local std::int64_t tCount = 0;

inline void arm() {
  tCount = 0;
  tArmed = true;
}

// Disarms; the locks taken since arm().
inline std::int64_t disarm() {
  tArmed = false;
  return tCount;
}

template <class F>
F nextSymbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace tarnwick::test::locks

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  namespace l = tarnwick::test::locks;
  static const auto real = l::nextSymbol<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  if (l::tArmed) ++l::tCount;
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  namespace l = tarnwick::test::locks;
  static const auto real = l::nextSymbol<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  if (l::tArmed) ++l::tCount;
  return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  namespace l = tarnwick::test::locks;
  static const auto real = l::nextSymbol<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
  if (l::tArmed) ++l::tCount;
  return real(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  namespace l = tarnwick::test::locks;
  static const auto real = l::nextSymbol<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
  if (l::tArmed) ++l::tCount;
  return real(lock);
}
}
