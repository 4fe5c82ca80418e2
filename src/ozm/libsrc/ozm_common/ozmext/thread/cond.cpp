/*
 * Wraps a platform condition bound at Init to an initialised Mutex; the stored mutex pointer is
 * the created mark, so Destroy clears it after releasing the condition.
 */
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

Cond::~Cond() { dtor(); }

int32_t Cond::Init(const char* name, Mutex* mutex) {
  if (IsInit()) return kObjectErrorAlreadyInitialized;
  // An uninitialised mutex is a programming error: the process stops.
  if (mutex == nullptr || !mutex->IsInit()) vykOzmAssertFailed(__func__, __FILE__, __LINE__, "IsInit()");
  int32_t ret = vykOzmCondInit(&m_cond, name, 0);
  if (ret < 0) return ret;
  m_mutex = mutex->Native();
  return 0;
}

int32_t Cond::Destroy() {
  dtor();
  m_mutex = nullptr;
  return 0;
}

int32_t Cond::Wait(uint32_t microseconds) {
  VYK_OZM_ASSERT(IsInit());
  return vykOzmCondTimedwait(&m_cond, m_mutex, microseconds);
}

int32_t Cond::Signal() {
  int32_t ret = vykOzmCondSignal(&m_cond);
  // Positive platform answers become 0.
  return ret < 0 ? ret : 0;
}

int32_t Cond::SignalAll() {
  int32_t ret = vykOzmCondSignalAll(&m_cond);
  return ret < 0 ? ret : 0;
}

void Cond::ctor() {
  m_cond = nullptr;
  m_mutex = nullptr;
}

void Cond::dtor() {
  if (IsInit() && m_cond != nullptr) {
    vykOzmCondDestroy(&m_cond);
    m_cond = nullptr;
  }
}

}  // namespace vyk::ozm
