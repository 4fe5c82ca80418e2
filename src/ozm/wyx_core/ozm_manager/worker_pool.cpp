// The manager's five workers: index 0 serves the system on the manager's
// own network contexts, the others serve users and are handed out by load.
#include <cstdio>
#include <new>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Stack size for each worker's queue thread; each thread's name gets the worker index appended.
constexpr uint32_t kWorkerStack = 0x8000;
constexpr char kWorkerName[] = "VykOzmMgrWorkerThreadQueue";

// Only InitObjectPool logs through this macro, so the function name is fixed.
#define POOL_LOG(fmt, ...) \
  std::printf("[%s\t] %s() " fmt, "OzmMgrWkrThread", "InitObjectPool", ##__VA_ARGS__)

}  // namespace

WorkerThreadPool* WorkerThreadPool::s_instance = nullptr;

WorkerThreadPool* WorkerThreadPool::GetInstance() {
  // Created on first use from the manager's allocator. With no allocator, GetInstance returns
  // nullptr and tries again on the next call.
  if (s_instance == nullptr) {
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    if (allocator == nullptr) return nullptr;
    s_instance = new (*allocator) WorkerThreadPool();
  }
  return s_instance;
}

void WorkerThreadPool::DeleteInstance() {
  // Terminating first stops each worker's queue and frees the network contexts it owns before the
  // pool's memory is freed.
  if (s_instance != nullptr) s_instance->TermObjectPool();
  delete s_instance;
  s_instance = nullptr;
}

int32_t WorkerThreadPool::InitObjectPool(int32_t count, int32_t poolId, int32_t sslCtxId,
                                         int32_t httpCtxId, int32_t templateId) {
  if (count < 1) {
    POOL_LOG("invalid arg\n");
    return kManagerErrorInvalidArgument;
  }
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  OzmMgrWorkerThread* workers =
      allocator != nullptr ? new (*allocator) OzmMgrWorkerThread[static_cast<size_t>(count)] : nullptr;
  if (workers == nullptr) {
    POOL_LOG("malloc error\n");
    // On every failure TermObjectPool leaves the pool empty with a count of 0, so AcquireObject
    // then answers not initialized.
    TermObjectPool();
    return kManagerErrorOutOfMemory;
  }
  m_workers = workers;
  m_count = count;
  for (int32_t i = 0; i < count; ++i) {
    char name[32] = {};
    // Index 2 gives VykOzmMgrWorkerThreadQueue2; a formatting error leaves the name empty.
    if (std::snprintf(name, 31, "%s%d", kWorkerName, i) < 0) name[0] = 0;
    const int32_t ret =
        i == 0 ? m_workers[i].InitSystemThread(name, 0, kWorkerStack, poolId, sslCtxId, httpCtxId, templateId)
               : m_workers[i].InitUserThread(name, 0, kWorkerStack, poolId);
    if (ret != 0) {
      POOL_LOG("m_workQueue->Init failed. 0x%08x\n", static_cast<uint32_t>(ret));
      // One worker failing tears down the whole pool, including workers already started.
      TermObjectPool();
      return ret;
    }
  }
  return 0;
}

int32_t WorkerThreadPool::TermObjectPool() {
  if (m_workers != nullptr) {
    // Term runs here and then again from each destructor during delete[]; the second run finds
    // nothing left to release.
    for (int32_t i = 0; i < m_count; ++i) m_workers[i].Term();
    delete[] m_workers;  // destroys in reverse index order
    m_workers = nullptr;
  }
  m_count = 0;
  return 0;
}

int32_t WorkerThreadPool::AcquireObject(OzmMgrWorkerThread** out, int32_t purpose, int32_t) {
  if (m_count < 1) return kManagerErrorNotInitialized;
  if (out == nullptr) return kManagerErrorInvalidArgument;
  OzmMgrWorkerThread* chosen = nullptr;
  // A single worker serves every purpose.
  if (m_count == 1 || purpose == kPurposeSystem) {
    chosen = &m_workers[0];
  } else if (purpose == kPurposeUser) {
    // The counts are a hint of load read without a lock.
    for (int32_t i = 1; i < m_count; ++i) {
      // An idle worker wins at once. Otherwise the fewest references win and ties keep the lower
      // index: with refs 3, 1, 1, 4 on workers 1 to 4, worker 2 is picked.
      const int32_t refs = m_workers[i].RefCount();
      if (refs == 0) {
        chosen = &m_workers[i];
        break;
      }
      if (chosen == nullptr || refs < chosen->RefCount()) chosen = &m_workers[i];
    }
  } else {
    return kManagerErrorInvalidArgument;
  }
  // The caller must return the reference taken here through ReleaseObject.
  chosen->AddRef();
  *out = chosen;
  return 0;
}

bool WorkerThreadPool::OnWorkerThread() {
  // True when the calling thread is the thread of any pool worker; false when there is no pool.
  if (s_instance == nullptr) return false;
  for (int32_t i = 0; i < s_instance->m_count; ++i)
    if (s_instance->m_workers[i].IsCurrentThread()) return true;
  return false;
}

int32_t WorkerThreadPool::ReleaseObject(OzmMgrWorkerThread* worker, int32_t) {
  if (m_count < 1) return kManagerErrorNotInitialized;
  if (worker == nullptr) return kManagerErrorInvalidArgument;
  worker->ReleaseRef();
  return 0;
}

}  // namespace VykOzmManager
