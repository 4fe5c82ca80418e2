// The sign-in service in its least form: its lock, the worker pool on the
// manager's network ids, and a user list built once.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {
constexpr int32_t kWorkerCount = 5;
}

LoginSvc* LoginSvc::m_pInstance = nullptr;

LoginSvc::LoginSvc() = default;
LoginSvc::~LoginSvc() = default;

LoginSvc* LoginSvc::GetInstance() {
  // Without the manager heap there is nothing to make it from.
  if (m_pInstance == nullptr) {
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    if (allocator == nullptr) return nullptr;
    m_pInstance = new (*allocator) LoginSvc();
  }
  return m_pInstance;
}

void LoginSvc::DeleteInstance() {
  if (m_pInstance != nullptr) m_pInstance->Term();
  delete m_pInstance;
  m_pInstance = nullptr;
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
  m_localUsers = 0;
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
  if (m_localUsers != 0) return kManagerErrorAlreadyInitialized;
  m_localUsers = 1;
  return 0;
}

}  // namespace VykOzmManager
