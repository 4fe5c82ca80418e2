/*
 * Wraps the platform condition variable around the handle of a framework Mutex. When creation
 * fails, cond_ stays null, Wait returns without waiting and the notifies do nothing.
 */
#include "common_lib/qib/cond.h"

#include <cstdio>

namespace qib::thread {

// The name and attribute arguments are unused; a creation failure is only printed.
Cond::Cond(Mutex& mutex, const char*, int32_t) : mutex_(mutex) {
  int32_t rc = vykPthreadCondInit(&cond_, nullptr, nullptr);
  if (rc != 0) std::printf("[VykQib] Cond: creation failed (0x%08x)\n", rc);
}

bool Cond::IsReady() const { return cond_ != nullptr && mutex_.mutex_ != nullptr; }

Cond::~Cond() {
  if (cond_ != nullptr) vykPthreadCondDestroy(&cond_);
}

bool Cond::Wait(int32_t milliseconds) {
  // Without a condition or mutex nothing waits: a timed call answers as if its time ran out.
  if (cond_ == nullptr || mutex_.mutex_ == nullptr) return milliseconds >= 1;
  if (milliseconds < 1) {
    vykPthreadCondWait(&cond_, &mutex_.mutex_);
    return false;
  }
  // The platform's timed wait takes 32-bit microseconds: longer waits go in
  // steps, each a possible wake-up like any other.
  constexpr uint32_t kStepMs = 3600 * 1000;
  uint32_t left = static_cast<uint32_t>(milliseconds);
  while (true) {
    uint32_t step = left < kStepMs ? left : kStepMs;
    int32_t rc = vykPthreadCondTimedwait(&cond_, &mutex_.mutex_, step * 1000u);
    // Any result other than a timeout, a notify or an error, ends the wait with false.
    if (rc != VYK_KERNEL_ERROR_ETIMEDOUT) return false;
    left -= step;
    if (left == 0) return true;
  }
}

void Cond::Notify() {
  if (cond_ != nullptr) vykPthreadCondSignal(&cond_);
}

void Cond::NotifyAll() {
  if (cond_ != nullptr) vykPthreadCondBroadcast(&cond_);
}

}  // namespace qib::thread
