// Named locks of the framework.  The names only make call sites read alike.
#pragma once

#include <cstdint>

#include "platform/vyk_pthread.h"

namespace qib::thread {

class Cond;

// Error-checking, not recursive: a second Lock by the owner returns at once
// without nesting, and Unlock by a thread that does not own it does nothing.
class Mutex {
 public:
  Mutex(const char* name = nullptr, int32_t attr = 0);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();
  // True when the mutex was busy (not taken); false when the caller now holds it.
  bool TryLock();

 private:
  friend class Cond;
  VykPthreadMutex mutex_ = nullptr;
};

// Recursive: released when the unlocks have matched the locks.
class RMutex {
 public:
  RMutex(const char* name = nullptr, int32_t attr = 0);
  ~RMutex();
  RMutex(const RMutex&) = delete;
  RMutex& operator=(const RMutex&) = delete;

  void Lock();
  void Unlock();
  // True when the mutex was busy (not taken); false when the caller now holds it.
  bool TryLock();

 private:
  VykPthreadMutex mutex_ = nullptr;
};

// Holds a lock for one scope.
template <class M>
class ScopedLock {
 public:
  explicit ScopedLock(M& m) : m_(m) { m_.Lock(); }
  ~ScopedLock() { m_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  M& m_;
};

}  // namespace qib::thread
