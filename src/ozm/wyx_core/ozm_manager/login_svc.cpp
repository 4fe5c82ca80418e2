// The sign-in service in its least form: its lock, the worker pool on the
// manager's network ids, and a user list built once.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {
constexpr int32_t kWorkerCount = 5;
}

LoginSvc* LoginSvc::s_instance = nullptr;

LoginSvc* LoginSvc::GetInstance() {
  // Without the manager heap there is nothing to make it from.
  if (s_instance == nullptr) {
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    if (allocator == nullptr) return nullptr;
    s_instance = new (*allocator) LoginSvc();
  }
  return s_instance;
}

void LoginSvc::DeleteInstance() {
  if (s_instance != nullptr) s_instance->Term();
  delete s_instance;
  s_instance = nullptr;
}

int32_t LoginSvc::Init(int32_t poolId, int32_t sslCtxId, int32_t httpCtxId, int32_t templateId) {
  if (m_mutex != nullptr) return kManagerErrorAlreadyInitialized;
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  Mutex* mutex = allocator != nullptr ? new (*allocator) Mutex() : nullptr;
  if (mutex == nullptr) return kManagerErrorOutOfMemory;
  int32_t ret = mutex->Init("VykOzmMgrLoginSvc", kVykOzmMutexRecursive);
  if (ret != 0) {
    delete mutex;
    return ret;
  }
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  ret = pool != nullptr ? pool->InitObjectPool(kWorkerCount, poolId, sslCtxId, httpCtxId, templateId)
                        : kManagerErrorOutOfMemory;
  if (ret != 0) {
    delete mutex;
    return ret;
  }
  m_mutex = mutex;
  m_localUsersDone = false;
  return 0;
}

int32_t LoginSvc::Term() {
  if (m_mutex == nullptr) return kManagerErrorNotInitialized;
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  if (pool != nullptr) pool->TermObjectPool();
  delete m_mutex;
  m_mutex = nullptr;
  return 0;
}

int32_t LoginSvc::InitLocalUsers() {
  if (m_mutex == nullptr) return kManagerErrorNotInitialized;
  ScopedLock held(*m_mutex);
  if (m_localUsersDone) return kManagerErrorAlreadyInitialized;
  m_localUsersDone = true;
  return 0;
}

}  // namespace VykOzmManager
