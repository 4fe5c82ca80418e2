/*
 * Wraps a platform mutex whose Init and Destroy are apart from construction. m_created says
 * whether the handle exists, so Destroy and the destructor release it at most once, and Init may
 * run again after Destroy.
 */
#include <cstdio>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

Mutex::~Mutex() { dtor(); }

int32_t Mutex::Init(const char* name, uint32_t flags) {
  if (m_created) return kObjectErrorAlreadyInitialized;
  int32_t ret = vykOzmMutexInit(&m_mutex, name, flags);
  if (ret < 0) return ret;
  m_created = true;
  return 0;
}

int32_t Mutex::Destroy() {
  dtor();
  m_created = false;
  return 0;
}

int32_t Mutex::Lock() {
  int32_t ret = vykOzmMutexLock(&m_mutex);
  // The code is printed before the assertion stops the process, so Lock returns only after success
  // and always answers 0.
  if (ret != 0) std::printf("Mutex lock failed. ret=%x\n", static_cast<unsigned>(ret));
  VYK_OZM_ASSERT(ret == 0);
  return 0;
}

int32_t Mutex::Unlock() {
  int32_t ret = vykOzmMutexUnlock(&m_mutex);
  if (ret != 0) std::printf("Mutex unlock failed. ret=%x\n", static_cast<unsigned>(ret));
  VYK_OZM_ASSERT(ret == 0);
  return 0;
}

void Mutex::ctor() { m_created = false; }

void Mutex::dtor() {
  if (m_created && m_mutex != nullptr) {
    vykOzmMutexDestroy(&m_mutex);
    m_mutex = nullptr;
  }
}

}  // namespace vyk::ozm
