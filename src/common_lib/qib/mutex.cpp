/*
 * Wraps platform mutexes of the error-checking and recursive kinds. Every operation checks mutex_
 * for null first: then Lock and Unlock do nothing and TryLock reports busy.
 */
#include "common_lib/qib/mutex.h"

#include <cstdio>

namespace qib::thread {
namespace {

VykPthreadMutex makeMutex(int32_t kind, const char* what) {
  VykPthreadMutexattr attr;
  VykPthreadMutex m = nullptr;
  // The attribute is destroyed only after it was set up, and the platform's failure code is
  // printed but not returned.
  int32_t rc = vykPthreadMutexattrInit(&attr);
  if (rc == 0) {
    rc = vykPthreadMutexattrSettype(&attr, kind);
    if (rc == 0) rc = vykPthreadMutexInit(&m, &attr, nullptr);
    vykPthreadMutexattrDestroy(&attr);
  }
  if (rc != 0) std::printf("[VykQib] %s: mutex creation failed (0x%08x)\n", what, rc);
  return m;
}

}  // namespace

Mutex::Mutex(const char*, int32_t) : mutex_(makeMutex(VYK_PTHREAD_MUTEX_ERRORCHECK, "Mutex")) {}

Mutex::~Mutex() {
  if (mutex_ != nullptr) vykPthreadMutexDestroy(&mutex_);
}

void Mutex::Lock() {
  if (mutex_ != nullptr) vykPthreadMutexLock(&mutex_);
}

void Mutex::Unlock() {
  if (mutex_ != nullptr) vykPthreadMutexUnlock(&mutex_);
}

// Only a trylock result of 0 counts as taken; any other code reads as busy.
bool Mutex::TryLock() { return mutex_ == nullptr || vykPthreadMutexTrylock(&mutex_) != 0; }

RMutex::RMutex(const char*, int32_t) : mutex_(makeMutex(VYK_PTHREAD_MUTEX_RECURSIVE, "RMutex")) {}

RMutex::~RMutex() {
  if (mutex_ != nullptr) vykPthreadMutexDestroy(&mutex_);
}

void RMutex::Lock() {
  if (mutex_ != nullptr) vykPthreadMutexLock(&mutex_);
}

void RMutex::Unlock() {
  if (mutex_ != nullptr) vykPthreadMutexUnlock(&mutex_);
}

bool RMutex::TryLock() { return mutex_ == nullptr || vykPthreadMutexTrylock(&mutex_) != 0; }

}  // namespace qib::thread
