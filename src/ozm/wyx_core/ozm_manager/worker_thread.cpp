// One manager worker: a work queue on a named thread, and the network
// contexts its items run on.  The system worker borrows the manager's; a
// user worker makes and owns its own.
#include <cstdio>
#include <cstring>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ssl/vyk_ssl.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

constexpr uint32_t kUserSslHeap = 0x28000;
constexpr size_t kUserHttpHeap = 0xc000;
constexpr char kUserAgent[] = "OzmManager-agent/1.0.0";

}  // namespace

OzmMgrWorkerThread::~OzmMgrWorkerThread() { Term(); }

int32_t OzmMgrWorkerThread::initQueue(const char* name, int32_t priority, uint32_t stackSize) {
  std::snprintf(m_name, sizeof m_name, "%s", name);
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  vyk::ozm::WorkQueue* queue = allocator != nullptr ? new (*allocator) vyk::ozm::WorkQueue() : nullptr;
  if (queue == nullptr) return kManagerErrorOutOfMemory;
  int32_t ret = queue->Init(m_name, priority, stackSize, 0);
  if (ret == 0) {
    ret = queue->Start();
    if (ret != 0) queue->Destroy();
  }
  if (ret != 0) {
    delete queue;
    return ret;
  }
  m_workQueue = queue;
  return 0;
}

int32_t OzmMgrWorkerThread::InitSystemThread(const char* name, int32_t priority, uint32_t stackSize,
                                             int32_t poolId, int32_t sslCtxId, int32_t httpCtxId,
                                             int32_t templateId) {
  m_poolId = poolId;
  m_sslCtxId = sslCtxId;
  m_httpCtxId = httpCtxId;
  m_templateId = templateId;
  m_ownsNetwork = false;
  const int32_t ret = initQueue(name, priority, stackSize);
  if (ret != 0) Term();
  return ret;
}

int32_t OzmMgrWorkerThread::InitUserThread(const char* name, int32_t priority, uint32_t stackSize,
                                           int32_t poolId) {
  m_poolId = poolId;
  m_ownsNetwork = true;
  int32_t ret = vykNetInit();
  if (ret < 0) return ret;
  m_ownsNetInstance = true;
  ret = vykSslInit(kUserSslHeap);
  if (ret >= 0) {
    m_sslCtxId = ret;
    ret = vykHttpInit(poolId, m_sslCtxId, kUserHttpHeap);
  }
  if (ret >= 0) {
    m_httpCtxId = ret;
    ret = vykHttpCreateTemplate(m_httpCtxId, kUserAgent, VYK_HTTP_VERSION_1_1, 0);
  }
  if (ret >= 0) {
    m_templateId = ret;
    ret = vykHttpSetCookieEnabled(m_templateId, 0);
  }
  if (ret >= 0) ret = initQueue(name, priority, stackSize);
  if (ret < 0) {
    Term();
    return ret;
  }
  return 0;
}

void OzmMgrWorkerThread::releaseNetwork() {
  if (m_ownsNetwork) {
    if (m_templateId >= 0) vykHttpDeleteTemplate(m_templateId);
    if (m_httpCtxId >= 0) vykHttpTerm(m_httpCtxId);
    if (m_sslCtxId >= 0) vykSslTerm(m_sslCtxId);
    if (m_ownsNetInstance) vykNetTerm();
  }
  m_ownsNetwork = false;
  m_ownsNetInstance = false;
  m_poolId = m_sslCtxId = m_httpCtxId = m_templateId = -1;
}

int32_t OzmMgrWorkerThread::Term() {
  if (m_workQueue != nullptr) {
    m_workQueue->CancelAll(kRequestErrorAborted);
    m_workQueue->Stop();
    m_workQueue->Destroy();
    delete m_workQueue;
    m_workQueue = nullptr;
  }
  m_refCount.store(0);
  releaseNetwork();
  return 0;
}

void OzmMgrWorkerThread::ReleaseRef() {
  int32_t count = m_refCount.load();
  while (count > 0 && !m_refCount.compare_exchange_weak(count, count - 1)) {
  }
}

}  // namespace VykOzmManager
