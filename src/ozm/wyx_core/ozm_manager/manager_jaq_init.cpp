// The manager's start and stop: its heap, a network stack of its own, the
// request table, the sign-in service with its workers, the blocking
// requests and the callback manager.
#include <cstdio>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/disk_holder.h"
#include "platform/vyk_kernel.h"
#include "ssl/vyk_ssl.h"

using namespace vyk::ozm;
using VykOzmManager::BlockingRequestMgr;
using VykOzmManager::JaqCbMgr;
using VykOzmManager::LoginSvc;
using VykOzmManager::WorkerThreadPool;

namespace {

// Size of the memory type 0 heap that init creates before anything else; the blocking mutex and
// the blocking manager are later drawn from its allocator.
constexpr uint32_t kHeapSize = 0x2c000;
constexpr char kHeapName[] = "VykOzmManagerJaq";
constexpr char kPoolName[] = "VykOzmManagerCore";
// Size handed to vykNetPoolCreate for the pool whose id goes on to vykHttpInit and LoginSvc::Init.
constexpr int32_t kPoolSize = 0x4000;
// Heap size handed to vykSslInit; the SSL context id it returns is passed on to vykHttpInit.
constexpr uint32_t kSslHeap = 0x60000;
// Heap size handed to vykHttpInit for the HTTP context that the template is created on.
constexpr size_t kHttpHeap = 0xc000;
// Set on the one HTTP template that networkInit creates and that LoginSvc::Init receives.
constexpr char kUserAgent[] = "OzmManager-agent/1.0.0";
// Holder name passed to both vykDiskAcquire and vykDiskRelease around the local-user sync, so the
// two calls must use the same text.
constexpr char kHddHolder[] = "OzmManager";
// Pause between the rounds of the stop's wait for callers still in flight; each round also
// re-sends the aborts.
constexpr uint32_t kStopPollMicroseconds = 1000;

// The only instance of the manager's state, also reached through _vykOzmManagerJaqState;
// initialised goes to kUp only at the end of init, and goes through kStopping back to kDown during
// term.
VykOzmManagerJaqState g_state;

// Prints the tag, then the function name the caller gives, then the message; nothing is filtered.
#define JAQ_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrJaq", name, ##__VA_ARGS__)
// Fixes the function name, so every network message shows the same one whichever step failed.
#define NET_LOG(fmt, ...) JAQ_LOG("_vykOzmManagerJaqNetworkInit", fmt, ##__VA_ARGS__)

// Each network step undone in reverse when a later one fails.
int32_t networkInit(VykOzmManagerJaqState& s) {
  // Steps run in the order net, pool, SSL, HTTP, template, cookies off; the first failure returns
  // its negative code after undoing the steps before it, and s is written only when all of them
  // succeed.
  int32_t ret = vykNetInit();
  if (ret < 0) {
    NET_LOG("vykNetInit() failed. ret = 0x%08x \n", static_cast<uint32_t>(ret));
    return ret;
  }
  int32_t pool = vykNetPoolCreate(kPoolName, kPoolSize, 0);
  if (pool < 0) {
    NET_LOG("vykOzmPoolCreate() failed. ret = 0x%08x \n", static_cast<uint32_t>(pool));
    vykNetTerm();
    return pool;
  }
  int32_t ssl = vykSslInit(kSslHeap);
  if (ssl < 0) {
    NET_LOG("vykSslInit() failed. ret = 0x%08x \n", static_cast<uint32_t>(ssl));
    vykNetPoolDestroy(pool);
    vykNetTerm();
    return ssl;
  }
  // From here on, HTTP init, template creation and the cookie setting share one unwind: ret
  // carries whichever result failed, and tmpl stays -1 when HTTP init itself failed.
  int32_t http = vykHttpInit(pool, ssl, kHttpHeap);
  int32_t tmpl = -1;
  ret = http;
  if (http >= 0) {
    tmpl = vykHttpCreateTemplate(http, kUserAgent, VYK_HTTP_VERSION_1_1, 0);
    ret = tmpl;
    if (tmpl < 0) {
      NET_LOG("vykHttpCreateTemplate failed. ret = 0x%08x\n", static_cast<uint32_t>(tmpl));
    } else {
      // Cookies are turned off on the template; when that fails the template is deleted here,
      // before the HTTP context goes.
      ret = vykHttpSetCookieEnabled(tmpl, 0);
      if (ret < 0) {
        NET_LOG("vykHttpSetCookieEnabled(FALSE) failed. ret = 0x%08x\n", static_cast<uint32_t>(ret));
        vykHttpDeleteTemplate(tmpl);
      }
    }
    // The HTTP context is ended only inside this branch, because only here was it created.
    if (ret < 0) vykHttpTerm(http);
  }
  // Reached with any failure of the HTTP steps; SSL, pool and net are undone in the reverse of
  // their creation.
  if (ret < 0) {
    vykSslTerm(ssl);
    vykNetPoolDestroy(pool);
    vykNetTerm();
    return ret;
  }
  // The four ids are kept only after every step has succeeded, so a failed start leaves the state
  // as it was.
  s.poolId = pool;
  s.sslCtxId = ssl;
  s.httpCtxId = http;
  s.templateId = tmpl;
  return 0;
}

// Undoes networkInit in reverse order; only vykNetTerm's result is reported, and the ids are reset
// to -1 afterwards.
void networkTerm(VykOzmManagerJaqState& s, int32_t* netTermResult) {
  vykHttpDeleteTemplate(s.templateId);
  vykHttpTerm(s.httpCtxId);
  vykSslTerm(s.sslCtxId);
  vykNetPoolDestroy(s.poolId);
  const int32_t ret = vykNetTerm();
  if (netTermResult != nullptr) *netTermResult = ret;
  s.poolId = s.sslCtxId = s.httpCtxId = s.templateId = -1;
}

// Called on a failed start and at the end of a stop, after everything that uses these objects has
// ended.
void deleteSingletons() {
  JaqCbMgr::DeleteInstance();
  LoginSvc::DeleteInstance();
  WorkerThreadPool::DeleteInstance();
}

}  // namespace

VykOzmManagerJaqState& _vykOzmManagerJaqState() { return g_state; }

// Wakes the blocked caller waiting on requestId by setting its event flag; nothing is done once
// the state is kDown or while there is no blocking manager.
void _vykOzmManagerJaqAsyncCallback(int32_t requestId, int32_t, void*) {
  // Also while a stop waits for its callers: the aborts it sends end here.
  if (g_state.initialised.load() != VykOzmManagerJaqState::kDown && g_state.blockingMgr != nullptr)
    g_state.blockingMgr->SetEventFlag(requestId);
}

// Start order: heap, network, core request table, sign-in service, blocking mutex and manager,
// callback manager; any failure undoes all of them in reverse, and kUp is stored only after the
// last step.
int32_t vykOzmManagerJaqInit() {
  VykOzmManagerJaqState& s = g_state;
  if (_vykOzmManagerJaqIsUp()) {
    JAQ_LOG("vykOzmManagerJaqInit", "Already initialized\n");
    return kManagerErrorAlreadyInitialized;
  }
  // The heap comes first because the blocking mutex and the blocking manager are allocated from
  // memory type 0.
  int32_t ret = _vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, kHeapName);
  if (ret < 0) {
    JAQ_LOG("vykOzmManagerJaqInit", "memory initialization failed. ret = 0x%08x\n", static_cast<uint32_t>(ret));
    return ret;
  }
  ret = networkInit(s);
  if (ret < 0) {
    JAQ_LOG("_vykOzmManagerJaqNetworkInit", "network initialization failed. ret = 0x%08x\n",
            static_cast<uint32_t>(ret));
    // The network unwound itself, so the heap is the only thing left to undo.
    _vykOzmManagerDestroyMemory(0);
    return ret;
  }
  // These flags tell the unwind which of the two services to end; the blocking objects are checked
  // by their pointers.
  bool coreUp = false;
  bool loginUp = false;
  ret = vykOzmManagerCoreInit();
  if (ret >= 0) {
    coreUp = true;
    LoginSvc* login = LoginSvc::GetInstance();
    // The sign-in service gets all four network ids; a missing instance counts as out of memory.
    ret = login != nullptr ? login->Init(s.poolId, s.sslCtxId, s.httpCtxId, s.templateId)
                           : kManagerErrorOutOfMemory;
  }
  if (ret >= 0) {
    loginUp = true;
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    // A null allocator, a failed allocation or a failed Init all end as out of memory.
    Mutex* mutex = allocator != nullptr ? new (*allocator) Mutex() : nullptr;
    if (mutex == nullptr || mutex->Init("VykOzmMgrJaqBlockingReqMgr", 0) != 0) {
      JAQ_LOG("vykOzmManagerJaqInit", "malloc mutex failed\n");
      delete mutex;
      ret = kManagerErrorOutOfMemory;
    } else {
      s.blockingMutex = mutex;
    }
  }
  if (ret >= 0) {
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    // The blocking manager works under the mutex created just above; the state keeps and deletes
    // both of them.
    s.blockingMgr = new (*allocator) BlockingRequestMgr(s.blockingMutex);
    if (s.blockingMgr == nullptr) ret = kManagerErrorOutOfMemory;
  }
  if (ret >= 0) ret = s.blockingMgr->Init();
  if (ret >= 0) {
    JaqCbMgr* cb = JaqCbMgr::GetInstance();
    ret = cb != nullptr ? cb->Init() : kManagerErrorOutOfMemory;
  }
  // Unwind in the reverse of creation; the pointers that were never set are still null and are
  // reset after the deletes, and the heap goes last because the blocking objects came from it.
  if (ret < 0) {
    delete s.blockingMgr;
    s.blockingMgr = nullptr;
    delete s.blockingMutex;
    s.blockingMutex = nullptr;
    if (loginUp) LoginSvc::GetInstance()->Term();
    if (coreUp) vykOzmManagerCoreTerm();
    networkTerm(s, nullptr);
    deleteSingletons();
    _vykOzmManagerDestroyMemory(0);
    return ret;
  }
  // Stored last, so a caller that sees kUp finds every part in place.
  s.initialised.store(VykOzmManagerJaqState::kUp);
  return 0;
}

// Keeps the disk holder around the local-user load and releases it whatever that load answers; if
// acquiring fails, its code is returned and no user is touched.
int32_t vykOzmManagerJaqInitSyncUsers() {
  if (!_vykOzmManagerJaqIsUp()) {
    JAQ_LOG("vykOzmManagerJaqInitSyncUsers", "Not initialized\n");
    return kManagerErrorNotInitialized;
  }
  const int32_t held = vykDiskAcquire(kHddHolder);
  if (held < 0) return held;
  const int32_t ret = LoginSvc::GetInstance()->InitLocalUsers();
  vykDiskRelease(kHddHolder);
  return ret;
}

int32_t vykOzmManagerJaqTerm() {
  VykOzmManagerJaqState& s = g_state;
  // Only a manager that is up is stopped; otherwise the call answers not initialised and nothing
  // is ended.
  if (!_vykOzmManagerJaqIsUp()) return kManagerErrorNotInitialized;
  // Down to callers first; then the callers in flight are waited for, the
  // blocked ones woken by an abort of their requests (again each round, for
  // one that began after the last).  Then the sign-in service and its
  // workers stop, so that nothing enqueues an event or completes a request
  // once the callback manager and the blocking requests are gone.
  s.initialised.store(VykOzmManagerJaqState::kStopping);
  while (s.callers.load() > 0) {
    if (s.blockingMgr != nullptr) s.blockingMgr->AbortRequests();
    vykKernelUsleep(kStopPollMicroseconds);
  }
  // One more abort after the count reaches zero.
  if (s.blockingMgr != nullptr) s.blockingMgr->AbortRequests();
  LoginSvc::GetInstance()->Term();
  JaqCbMgr::GetInstance()->Term();
  if (s.blockingMgr != nullptr) {
    // The requests are destroyed before their manager, and the mutex is deleted after the manager
    // that used it.
    s.blockingMgr->DestroyRequests();
    delete s.blockingMgr;
    s.blockingMgr = nullptr;
  }
  delete s.blockingMutex;
  s.blockingMutex = nullptr;
  // The core request table ends after the blocking requests, since those were aborted through it.
  vykOzmManagerCoreTerm();
  int32_t ret = 0;
  // Only vykNetTerm's result reaches the caller; every other step's result is dropped.
  networkTerm(s, &ret);
  deleteSingletons();
  // The heap goes after everything that was allocated from it.
  _vykOzmManagerDestroyMemory(0);
  // Back to kDown last; from now on the async callback ignores late completions.
  s.initialised.store(VykOzmManagerJaqState::kDown);
  return ret;
}
