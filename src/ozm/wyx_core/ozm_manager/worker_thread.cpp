// One manager worker: a work queue on a named thread, and the network
// contexts its items run on.  The system worker borrows the manager's; a
// user worker makes and owns its own.
#include <cstdio>
#include <cstring>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "ssl/vyk_ssl.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Heap sizes for a user worker's own SSL and HTTP contexts; the system worker does not use them.
constexpr uint32_t kUserSslHeap = 0x28000;
constexpr size_t kUserHttpHeap = 0xc000;
constexpr char kUserAgent[] = "OzmManager-agent/1.0.0";

#define WKR_LOG(fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrWkrThread", __func__, ##__VA_ARGS__)

}  // namespace

// fetch_add returns the old value, so the first internal id is kInternalRequestIdBase itself, then
// base+1, and so on.
std::atomic<int32_t> OzmMgrWorkerThread::m_internalReqIdSeed{OzmMgrWorkerThread::kInternalRequestIdBase};

// Term finds nothing left after an earlier Term, so destruction after TermObjectPool releases
// nothing twice.
OzmMgrWorkerThread::~OzmMgrWorkerThread() { Term(); }

int32_t OzmMgrWorkerThread::initQueue(const char* name, int32_t priority, uint32_t stackSize) {
  std::memset(m_name, 0, sizeof m_name);
  // The name is cut to one less than the buffer, so the zero from memset always ends it.
  if (name != nullptr) std::strncpy(m_name, name, sizeof m_name - 1);
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  OzmManagerWorkQueueBase* queue = allocator != nullptr ? new (*allocator) OzmManagerWorkQueueBase() : nullptr;
  if (queue == nullptr) {
    // Any failure calls Term, which for a user worker also releases the network set that
    // InitUserThread made first.
    Term();
    return kManagerErrorOutOfMemory;
  }
  m_workQueue = queue;
  int32_t ret = queue->Init(m_name, priority, stackSize, 0);
  if (ret == 0) ret = queue->Start();
  if (ret != 0) Term();
  return ret;
}

int32_t OzmMgrWorkerThread::InitSystemThread(const char* name, int32_t priority, uint32_t stackSize,
                                             int32_t poolId, int32_t sslCtxId, int32_t httpCtxId,
                                             int32_t templateId) {
  // The manager's ids are stored without setting m_ownsNetwork, so networkTerm leaves them to the
  // manager.
  m_poolId = poolId;
  m_sslCtxId = sslCtxId;
  m_httpCtxId = httpCtxId;
  m_templateId = templateId;
  return initQueue(name, priority, stackSize);
}

int32_t OzmMgrWorkerThread::InitUserThread(const char* name, int32_t priority, uint32_t stackSize,
                                           int32_t poolId) {
  // The network is set up first. If it fails, no queue exists yet; if the queue fails, initQueue's
  // Term undoes the network.
  const int32_t ret = networkInit(poolId);
  if (ret != 0) return ret;
  return initQueue(name, priority, stackSize);
}

int32_t OzmMgrWorkerThread::networkInit(int32_t poolId) {
  // A second call keeps the existing set and reports success.
  if (m_ownsNetwork) {
    WKR_LOG("network resource was created already\n");
    return 0;
  }
  m_poolId = poolId;
  // Each later failure undoes the earlier steps in reverse order before returning that step's
  // code.
  int32_t ret = vykNetInit();
  if (ret < 0) {
    WKR_LOG("vykNetInit() failed. ret = 0x%08x \n", static_cast<uint32_t>(ret));
    return ret;
  }
  const int32_t sslCtx = vykSslInit(kUserSslHeap);
  if (sslCtx < 0) {
    WKR_LOG("vykSslInit() failed. ret = 0x%08x \n", static_cast<uint32_t>(sslCtx));
    vykNetTerm();
    return sslCtx;
  }
  const int32_t httpCtx = vykHttpInit(poolId, sslCtx, kUserHttpHeap);
  if (httpCtx < 0) {
    WKR_LOG("vykHttpInit() failed. ret = 0x%08x \n", static_cast<uint32_t>(httpCtx));
    vykSslTerm(sslCtx);
    vykNetTerm();
    return httpCtx;
  }
  const int32_t tmpl = vykHttpCreateTemplate(httpCtx, kUserAgent, VYK_HTTP_VERSION_1_1, 0);
  if (tmpl < 0) {
    WKR_LOG("vykHttpCreateTemplate failed. ret = 0x%08x\n", static_cast<uint32_t>(tmpl));
    vykHttpTerm(httpCtx);
    vykSslTerm(sslCtx);
    vykNetTerm();
    return tmpl;
  }
  // Cookies are disabled on the template; a failure here also deletes the template.
  ret = vykHttpSetCookieEnabled(tmpl, 0);
  if (ret < 0) {
    WKR_LOG("vykHttpSetCookieEnabled(FALSE) failed. ret = 0x%08x\n", static_cast<uint32_t>(ret));
    vykHttpDeleteTemplate(tmpl);
    vykHttpTerm(httpCtx);
    vykSslTerm(sslCtx);
    vykNetTerm();
    return ret;
  }
  // The ids are stored and ownership is marked only after every step succeeds, so any failure
  // leaves the worker without a network set.
  m_sslCtxId = sslCtx;
  m_httpCtxId = httpCtx;
  m_templateId = tmpl;
  m_ownsNetwork = true;
  return 0;
}

int32_t OzmMgrWorkerThread::networkTerm() {
  if (!m_ownsNetwork) return 0;
  // Contexts are released in reverse order of creation, the ids become -1, and the result is the
  // one from vykNetTerm.
  vykHttpDeleteTemplate(m_templateId);
  vykHttpTerm(m_httpCtxId);
  vykSslTerm(m_sslCtxId);
  m_sslCtxId = m_httpCtxId = m_templateId = -1;
  m_ownsNetwork = false;
  return vykNetTerm();
}

int32_t OzmMgrWorkerThread::Term() {
  if (m_workQueue != nullptr) {
    // Pending items are cancelled with kRequestErrorAborted before the thread is stopped and the
    // queue destroyed.
    m_workQueue->CancelAll(kRequestErrorAborted);
    m_workQueue->Stop();
    m_workQueue->Destroy();
    delete m_workQueue;
    m_workQueue = nullptr;
  }
  // References are cleared, so a terminated worker counts as idle.
  m_refCount.store(0);
  // A borrowed (system) set stays with the manager.
  networkTerm();
  return 0;
}

void OzmMgrWorkerThread::ReleaseRef() {
  int32_t count = m_refCount.load();
  // Decrements only while the count is positive. With two releases at count 1, one sets it to 0
  // and the other reloads 0 and stops.
  while (count > 0 && !m_refCount.compare_exchange_weak(count, count - 1)) {
  }
}

int32_t OzmMgrWorkerThread::Enqueue(OzmMgrCommand* command) {
  if (m_workQueue == nullptr) return kManagerErrorNotInitialized;
  // A command without a work item is rejected; the item is queued under the command's request id.
  if (command == nullptr || command->WorkItem() == nullptr) return kManagerErrorInvalidArgument;
  return m_workQueue->Enqueue(command->RequestId(), command->WorkItem());
}

int32_t OzmMgrWorkerThread::Cancel(int32_t requestId, int32_t code) {
  if (m_workQueue == nullptr) return kManagerErrorNotInitialized;
  return m_workQueue->Cancel(requestId, code);
}

int32_t OzmMgrWorkerThread::CreateInternalRequestId() {
  // Several system Begins may run at once: one atomic step per id.
  return m_internalReqIdSeed.fetch_add(1);
}

VykOzmThread OzmMgrWorkerThread::getCurrentThreadId() {
  VykOzmThread id{};
  vykOzmThreadGetId(&id);
  return id;
}

}  // namespace VykOzmManager
