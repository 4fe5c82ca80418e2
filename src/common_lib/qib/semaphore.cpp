/*
 * Wraps a platform counting semaphore whose calls do nothing while sem_ is null.
 */
#include "common_lib/qib/semaphore.h"

#include <cstdio>

namespace qib::thread {

Semaphore::Semaphore(const char*, int32_t initial, int32_t, int32_t) {
  // A negative initial count, such as -3, starts the count at zero.
  int32_t rc = vykSemInit(&sem_, initial > 0 ? static_cast<uint32_t>(initial) : 0u, nullptr);
  if (rc != 0) std::printf("[VykQib] Semaphore: creation failed (0x%08x)\n", rc);
}

Semaphore::~Semaphore() {
  if (sem_ != nullptr) vykSemDestroy(&sem_);
}

void Semaphore::Acquire() {
  if (sem_ != nullptr) vykSemWait(&sem_);
}

void Semaphore::Release() {
  if (sem_ != nullptr) vykSemPost(&sem_);
}

}  // namespace qib::thread
