// The HTTP library checks the room left on the caller's stack at every
// entry; the platform answers from the thread's attributes, which reads
// /proc/self/maps each time and would take most of a fuzz run.  The bounds
// are the same platform answer, read once per thread.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "http/http_internal.h"

namespace vyk::fuzz {

inline int32_t cachedStackBounds(uintptr_t, uintptr_t* lowest) {
  thread_local uintptr_t low = 0;
  if (low == 0) {
    pthread_attr_t a;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &a) != 0) return -1;
    pthread_attr_getstack(&a, &addr, &size);
    pthread_attr_destroy(&a);
    low = reinterpret_cast<uintptr_t>(addr);
  }
  *lowest = low;
  return 0;
}

inline void useCachedStackBounds() { _vykHttpSetStackBounds(cachedStackBounds); }

}  // namespace vyk::fuzz
