// The request table: records found by id from any thread, counted by the
// references their lookups take, freed when deleted and no longer held.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "http/vyk_http.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// The one request table: head is a sentinel whose id is the base, and the listed records follow it
// in rising id order; listMutex guards the links, refCount and isDeleted, while stateMutex, shared
// by every record, guards the other record fields.
struct Table {
  std::atomic<bool> isInitialized{false};
  Mutex* listMutex = nullptr;
  Mutex* stateMutex = nullptr;
  VykOzmManagerRequest head{};
  // Highest id that CreateRequest will hand out.
  int32_t maxId = kVykOzmManagerRequestIdMax;
};

Table g_table;
// The core interface's own flag, kept apart from the table's isInitialized.
std::atomic<bool> g_isCoreInitialized{false};

#define CORE_LOG(tag, fmt, ...) std::printf("[%s\t] %s() " fmt, tag, __func__, ##__VA_ARGS__)

// The list lock and the state lock are never held together by one thread:
// an abort holds the state lock while it reaches into the clients, which
// must be free to look requests up.  Debug builds check it.
#ifndef NDEBUG
thread_local int t_listHeld = 0;
thread_local int t_stateHeld = 0;
#endif

// Locks the table's list mutex for a scope; debug builds assert that this thread holds no state
// lock.
class ListLock {
 public:
  ListLock() {
#ifndef NDEBUG
    VYK_OZM_ASSERT(t_stateHeld == 0);
    ++t_listHeld;
#endif
    g_table.listMutex->Lock();
  }
  ~ListLock() {
    g_table.listMutex->Unlock();
#ifndef NDEBUG
    --t_listHeld;
#endif
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
};

// Locks the given state mutex for a scope; every record carries g_table.stateMutex, so records do
// not lock apart from each other.
class StateLock {
 public:
  explicit StateLock(Mutex* mutex) : m_mutex(mutex) {
#ifndef NDEBUG
    VYK_OZM_ASSERT(t_listHeld == 0);
    ++t_stateHeld;
#endif
    m_mutex->Lock();
  }
  ~StateLock() {
    m_mutex->Unlock();
#ifndef NDEBUG
    --t_stateHeld;
#endif
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  Mutex* m_mutex;
};


// The mutex comes from memory type 0's allocator; any failure along the way answers null.
Mutex* createMutex(const char* name) {
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  if (allocator == nullptr) return nullptr;
  Mutex* mutex = new (*allocator) Mutex();
  if (mutex == nullptr) return nullptr;
  if (mutex->Init(name, 0) < 0) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

// Resets the caller's pointer, so a second call on the same one does nothing.
void destroyMutex(Mutex*& mutex) {
  if (mutex == nullptr) return;
  mutex->Destroy();
  delete mutex;
  mutex = nullptr;
}

// The record memory goes back to the default free, matching the default malloc that CreateRequest
// used.
void freeRecord(VykOzmManagerRequest* record) {
  delete record->result;
  record->result = nullptr;
  _vykOzmManagerDefaultFreeImpl(record);
}

// Runs f on the record under the state mutex, between lookup and drop.
template <typename F>
int32_t withRecord(int32_t id, F f) {
  // The lookup takes a reference, and a failed lookup returns its code without calling f.
  VykOzmManagerRequest* record = nullptr;
  int32_t ret = _vykOzmManagerGetRequest(id, &record);
  if (ret < 0) return ret;
  {
    StateLock lock(record->stateMutex);
    ret = f(*record);
  }
  // The reference is dropped only after the state lock is released, because the drop takes the
  // list lock.
  _vykOzmManagerDecrementRequestRef(record);
  return ret;
}

int32_t abortRecord(int32_t id, bool cancel) {
  // Sets the flags and aborts each parked handle; the answer is the last abort's result, or 0 when
  // nothing is parked.
  return withRecord(id, [cancel](VykOzmManagerRequest& r) {
    r.isAborted = 1;
    if (cancel) r.isCanceled = 1;
    // Still under the state mutex, so a parked handle is not cleared and
    // destroyed while it is being aborted.
    int32_t ret = 0;
    if (r.authCoreRequest != nullptr) ret = vykOzmAuthCoreAbortRequest(r.authCoreRequest);
    if (r.authTokenRequest != nullptr) ret = vykOzmAuthTokenAbortRequest(r.authTokenRequest);
    if (r.httpRequestId != 0) ret = vykHttpAbortRequest(r.httpRequestId);
    return ret;
  });
}

// Ids of the listed records, in order.
std::vector<int32_t> listedIds() {
  // A snapshot taken under the list lock, so the callers can lock each record's state afterwards;
  // records created later are not in it.
  std::vector<int32_t> ids;
  ListLock lock;
  for (VykOzmManagerRequest* r = g_table.head.next; r != nullptr; r = r->next) ids.push_back(r->reqId);
  return ids;
}

}  // namespace

int32_t _vykOzmManagerInitRequestList(int32_t maxId) {
  if (g_table.isInitialized) return kManagerErrorAlreadyInitialized;
  std::memset(&g_table.head, 0, sizeof g_table.head);
  // The sentinel carries the base id, so the first request gets the base + 1.
  g_table.head.reqId = kVykOzmManagerRequestIdBase;
  g_table.maxId = maxId;
  g_table.listMutex = createMutex("VykOzmManagerReqList");
  if (g_table.listMutex == nullptr) {
    CORE_LOG("OzmMgrCoreReq", "Cannot allocate VykOzmManagerMutex for list\n");
    return kManagerErrorOutOfMemory;
  }
  g_table.stateMutex = createMutex("VykOzmManagerReq");
  if (g_table.stateMutex == nullptr) {
    CORE_LOG("OzmMgrCoreReq", "Cannot allocate VykOzmManagerMutex for abort\n");
    destroyMutex(g_table.listMutex);
    return kManagerErrorOutOfMemory;
  }
  g_table.isInitialized = true;
  return 0;
}

int32_t _vykOzmManagerTermRequestList() {
  if (!g_table.isInitialized) return kManagerErrorNotInitialized;
  // Each listed record is deleted, and each delete aborts it first; the flag goes down before the
  // mutexes are destroyed.
  for (int32_t id : listedIds()) _vykOzmManagerDeleteRequest(id);
  g_table.isInitialized = false;
  destroyMutex(g_table.stateMutex);
  destroyMutex(g_table.listMutex);
  return 0;
}

int32_t _vykOzmManagerAbortRequestList() {
  if (!g_table.isInitialized) return kManagerErrorNotInitialized;
  // Collected first: the abort takes the state mutex, never with the list's.
  for (int32_t id : listedIds()) vykOzmManagerCoreAbortRequest(id);
  return 0;
}

int32_t _vykOzmManagerCreateRequest(int32_t localUserId, bool isLoginRequest) {
  if (!g_table.isInitialized) return kManagerErrorNotInitialized;
  // Zeroed below, so a new record starts with no reference, no handle, no result and no flags.
  auto* record = static_cast<VykOzmManagerRequest*>(_vykOzmManagerDefaultMallocImpl(sizeof(VykOzmManagerRequest)));
  if (record == nullptr) return kManagerErrorOutOfMemory;
  std::memset(record, 0, sizeof *record);
  record->localUserId = localUserId;
  record->isLoginRequest = isLoginRequest ? 1 : 0;
  // Every record shares the table's one state mutex.
  record->stateMutex = g_table.stateMutex;

  // The free id is searched for and linked under one lock, so two creates cannot take the same id.
  ListLock lock;
  VykOzmManagerRequest* current = &g_table.head;
  while (current->next != nullptr && current->next->reqId == current->reqId + 1) current = current->next;
  // The walk stops at the first gap or at the end: with B+1, B+2 and B+4 listed after base B it
  // stops at B+2, and the new record gets B+3 between them; if the stop is at maxId, no id is
  // free.
  if (current->reqId >= g_table.maxId) {
    _vykOzmManagerDefaultFreeImpl(record);
    return kRequestErrorNoFreeId;
  }
  record->reqId = current->reqId + 1;
  record->prev = current;
  record->next = current->next;
  if (current->next != nullptr) current->next->prev = record;
  current->next = record;
  return record->reqId;
}

// Clears out first, so a failure leaves it null; a found record carries a reference that the
// caller must drop with _vykOzmManagerDecrementRequestRef.
int32_t _vykOzmManagerGetRequest(int32_t id, VykOzmManagerRequest** out) {
  if (!g_table.isInitialized) return kManagerErrorNotInitialized;
  if (out == nullptr) return kManagerErrorInvalidArgument;
  *out = nullptr;
  if (id == 0) return kManagerErrorInvalidArgument;
  ListLock lock;
  for (VykOzmManagerRequest* r = g_table.head.next; r != nullptr; r = r->next) {
    // The list is sorted, so the search stops once the ids pass the one looked for; deleted
    // records are unlinked and are not found.
    if (r->reqId > id) break;
    if (r->reqId == id) {
      ++r->refCount;
      *out = r;
      return 0;
    }
  }
  return kManagerErrorInvalidArgument;
}

// The count does not go below zero; whether to free is decided under the list lock, but the
// freeing happens after it is released.
void _vykOzmManagerDecrementRequestRef(VykOzmManagerRequest* record) {
  if (record == nullptr || !g_table.isInitialized) return;
  bool free = false;
  {
    ListLock lock;
    if (record->refCount > 0) --record->refCount;
    free = record->refCount == 0 && record->isDeleted;
  }
  // Unlisted and unreferenced: nobody else can reach it any more.
  if (free) freeRecord(record);
}

int32_t _vykOzmManagerDeleteRequest(int32_t id) {
  if (!g_table.isInitialized) return kManagerErrorNotInitialized;
  if (id == 0) return kManagerErrorInvalidArgument;
  VykOzmManagerRequest* record = nullptr;
  // This delete's own reference keeps the record alive through the abort and the unlink.
  int32_t ret = _vykOzmManagerGetRequest(id, &record);
  if (ret < 0) return ret;
  // Aborted before it is unlinked, so any handle still parked is stopped.
  vykOzmManagerCoreAbortRequest(id);
  bool unlinked = false;
  {
    ListLock lock;
    // Two deletes may both have found the record: only the first unlinks.
    if (!record->isDeleted) {
      record->prev->next = record->next;
      if (record->next != nullptr) record->next->prev = record->prev;
      record->next = record->prev = nullptr;
      record->isDeleted = 1;
      unlinked = true;
    }
  }
  // If nobody else holds the record, this drop frees it; otherwise the last holder's drop does.
  _vykOzmManagerDecrementRequestRef(record);
  return unlinked ? 0 : kManagerErrorInvalidArgument;
}

// A result is set only once, and the record then owns the holder; on refusal the holder stays with
// the caller.
int32_t _vykOzmManagerRequestSetResult(int32_t id, int32_t resultCode, VykOzmManagerCoreResult* result) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    if (r.result != nullptr) return kRequestErrorResultAlreadySet;
    r.resultCode = resultCode;
    r.result = result;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetResultCode(int32_t id, int32_t resultCode) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    r.resultCode = resultCode;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetResultCode(int32_t id, int32_t* out) {
  // Null out is refused here only while the table is up; when it is down, the lookup in withRecord
  // answers first and out is not touched.
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    *out = r.resultCode;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetReturnCache(int32_t id, int32_t value) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    r.returnCache = value;
    return 0;
  });
}

int32_t _vykOzmManagerRequestIsReturnCache(int32_t id, int32_t* out) {
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    *out = r.returnCache;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetHttpCtxId(int32_t id, int32_t httpCtxId, int32_t httpTemplateId) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    r.httpCtxId = httpCtxId;
    r.httpTemplateId = httpTemplateId;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetTimeout(int32_t id, uint32_t resolveRetry, uint32_t resolveTimeout,
                                        uint32_t connectTimeout, uint32_t sendTimeout,
                                        uint32_t recvTimeout) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    r.resolveRetry = resolveRetry;
    r.resolveTimeout = resolveTimeout;
    r.connectTimeout = connectTimeout;
    r.sendTimeout = sendTimeout;
    r.recvTimeout = recvTimeout;
    return 0;
  });
}

// The user can be set only on a record whose user is still -1, as plain requests are created;
// login requests get their user at creation, so they refuse it.
int32_t _vykOzmManagerRequestSetLocalUserId(int32_t id, int32_t localUserId) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    if (r.localUserId != -1) return kManagerErrorInvalidArgument;
    r.localUserId = localUserId;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetLocalUserId(int32_t id, int32_t* out) {
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    *out = r.localUserId;
    return 0;
  });
}

int32_t _vykOzmManagerRequestAbort(int32_t id) { return abortRecord(id, false); }

int32_t _vykOzmManagerRequestCancel(int32_t id) { return abortRecord(id, true); }

int32_t _vykOzmManagerRequestCheckAbortAndCanceled(int32_t id) {
  return withRecord(id, [](VykOzmManagerRequest& r) {
    // Either flag gives kRequestErrorAborted; a cancel sets both.
    return r.isAborted || r.isCanceled ? kRequestErrorAborted : 0;
  });
}

// An aborted request overrides resultCode; an unknown id leaves resultCode as it is, since a
// lookup error is not kRequestErrorAborted.
int32_t _vykOzmManagerRequestReturnAbortOrCancel(int32_t resultCode, int32_t id) {
  return _vykOzmManagerRequestCheckAbortAndCanceled(id) == kRequestErrorAborted ? kRequestErrorAborted
                                                                                : resultCode;
}

int32_t _vykOzmManagerRequestIsAborted(int32_t id, int32_t* out) {
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    *out = r.isAborted ? 1 : 0;
    return 0;
  });
}

int32_t _vykOzmManagerRequestIsCanceled(int32_t id, int32_t* out) {
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    *out = r.isCanceled ? 1 : 0;
    return 0;
  });
}

int32_t _vykOzmManagerRequestIsLoginRequest(int32_t id) {
  int32_t ret = withRecord(id, [](VykOzmManagerRequest& r) { return static_cast<int32_t>(r.isLoginRequest); });
  // A failed lookup reads as not a login request.
  return ret < 0 ? 0 : ret;
}

// Parks a handle unless one is parked already.
template <typename T>
int32_t park(int32_t id, T* VykOzmManagerRequest::*field, T* handle) {
  // One handle a slot: a second park is refused, so abortRecord reaches the handle that was
  // parked.
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    if (r.*field != nullptr) return kManagerErrorInvalidArgument;
    r.*field = handle;
    return 0;
  });
}

template <typename T>
int32_t unpark(int32_t id, T* VykOzmManagerRequest::*field) {
  // Clears the slot without aborting or destroying the handle; its owner remains responsible for
  // it.
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    r.*field = nullptr;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetOzmAuthCoreReqId(int32_t id, VykOzmAuthCoreRequest* request) {
  return park(id, &VykOzmManagerRequest::authCoreRequest, request);
}

int32_t _vykOzmManagerRequestClearOzmAuthCoreReqId(int32_t id) {
  return unpark(id, &VykOzmManagerRequest::authCoreRequest);
}

int32_t _vykOzmManagerRequestSetOzmAuthTokenReqId(int32_t id, VykOzmAuthTokenRequest* request) {
  return park(id, &VykOzmManagerRequest::authTokenRequest, request);
}

int32_t _vykOzmManagerRequestClearOzmAuthTokenReqId(int32_t id) {
  return unpark(id, &VykOzmManagerRequest::authTokenRequest);
}

int32_t _vykOzmManagerRequestSetUpdateServiceHandler(int32_t id, UpsrvUpdateChecker* handler) {
  return park(id, &VykOzmManagerRequest::updateChecker, handler);
}

int32_t _vykOzmManagerRequestClearUpdateServiceHandler(int32_t id) {
  return unpark(id, &VykOzmManagerRequest::updateChecker);
}

int32_t _vykOzmManagerRequestSetHttpRequestId(int32_t id, int32_t auxId, int32_t httpRequestId) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    // An HTTP request id of 0 means none is parked; a second one is refused until this one is
    // cleared.
    if (r.httpRequestId != 0) return kManagerErrorInvalidArgument;
    r.httpAuxId = auxId;
    r.httpRequestId = httpRequestId;
    return 0;
  });
}

int32_t _vykOzmManagerRequestClearHttpRequestId(int32_t id) {
  return withRecord(id, [](VykOzmManagerRequest& r) {
    r.httpAuxId = 0;
    r.httpRequestId = 0;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetCommunityBasicId(int32_t id, int32_t value) {
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    // Like the handles, a second community basic id is refused until it is cleared.
    if (r.communityBasicId != 0) return kManagerErrorInvalidArgument;
    r.communityBasicId = value;
    return 0;
  });
}

int32_t _vykOzmManagerRequestClearCommunityBasicId(int32_t id) {
  return withRecord(id, [](VykOzmManagerRequest& r) {
    r.communityBasicId = 0;
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetSession(int32_t id, void* session) {
  // Unlike the handles, the session is simply overwritten.
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    r.session = session;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetSession(int32_t id, void** out) {
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    *out = r.session;
    return 0;
  });
}

// The login data lives in the request's login-request holder (type 17);
// any other holder, or none, is refused.
template <typename F>
int32_t withLoginHolder(int32_t id, F f) {
  // f runs under the state mutex on the holder the record owns; a record with no result yet is
  // refused.
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    if (r.result == nullptr || r.result->type != kVykOzmManagerCoreResultLoginRequest)
      return kManagerErrorInvalidArgument;
    return f(*r.result);
  });
}

int32_t _vykOzmManagerRequestSetAccessToken(int32_t id, const VykOzmAccessToken* accessToken,
                                            const VykOzmIdToken* idToken) {
  // Both tokens are required and copied whole into the holder.
  if (accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    *h.AccessToken() = *accessToken;
    *h.IdToken() = *idToken;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetAccessToken(int32_t id, VykOzmAccessToken* accessToken,
                                            VykOzmIdToken* idToken) {
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    h.GetAccessToken(accessToken);
    h.GetIdToken(idToken);
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetSsoToken(int32_t id, const VykOzmSsoToken* ssoToken) {
  if (ssoToken == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    *h.SsoToken() = *ssoToken;
    // Marks the SSO token as set; GetSsoToken answers kManagerErrorNoAccountText until then.
    h.SetSsoToken();
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetSsoToken(int32_t id, VykOzmSsoToken* ssoToken) {
  if (ssoToken == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    if (!h.IsSetSsoToken()) return kManagerErrorNoAccountText;
    h.GetSsoToken(ssoToken);
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetAccountInfo(int32_t id, const VykOzmFixedAccountInfo* fixed,
                                            const VykOzmVariableAccountInfo* variable,
                                            const VykOzmParentalControlInfo* parental) {
  if (fixed == nullptr || variable == nullptr || parental == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    *h.FixedAccountInfo() = *fixed;
    *h.VariableAccountInfo() = *variable;
    *h.ParentalControlInfo() = *parental;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetAccountInfo(int32_t id, VykOzmFixedAccountInfo* fixed,
                                            VykOzmVariableAccountInfo* variable,
                                            VykOzmParentalControlInfo* parental) {
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    h.GetAccountInfo(fixed, variable, parental);
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetAuthCode(int32_t id, const VykOzmAuthorizationCode* code) {
  if (code == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    *h.AuthCode() = *code;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetAuthCode(int32_t id, VykOzmAuthorizationCode* out) {
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    h.GetAuthCode(out);
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetAccountId(int32_t id, uint64_t* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    // The first 8 bytes of the packed fixed record are copied with memcpy, since they need not be
    // aligned for a 64-bit read.
    std::memcpy(out, h.FixedAccountInfo()->data, sizeof *out);
    return 0;
  });
}

int32_t _vykOzmManagerRequestSetEmail(int32_t id, const VykOzmLoginId* email) {
  if (email == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    // Beyond the type tag, the holder must really be the login-request class.
    auto* login = dynamic_cast<VykOzmManagerCoreResultLoginRequest*>(&h);
    if (login == nullptr) return kManagerErrorInvalidArgument;
    login->email = *email;
    login->isSetEmail = true;
    return 0;
  });
}

int32_t _vykOzmManagerRequestGetEmail(int32_t id, VykOzmLoginId* email) {
  if (email == nullptr) return kManagerErrorInvalidArgument;
  return withLoginHolder(id, [&](VykOzmManagerCoreResult& h) {
    auto* login = dynamic_cast<VykOzmManagerCoreResultLoginRequest*>(&h);
    if (login == nullptr || !login->isSetEmail) return kManagerErrorInvalidArgument;
    *email = login->email;
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Core request interface.

int32_t vykOzmManagerCoreInit() {
  // The flag is set only when the table starts.
  if (g_isCoreInitialized) {
    CORE_LOG("OzmMgrCore", "Already initialized\n");
    return kManagerErrorAlreadyInitialized;
  }
  int32_t ret = _vykOzmManagerInitRequestList();
  if (ret == 0) g_isCoreInitialized = true;
  return ret;
}

int32_t vykOzmManagerCoreTerm() {
  if (!g_isCoreInitialized) return kManagerErrorNotInitialized;
  // The flag is cleared even when the table's term fails.
  int32_t ret = _vykOzmManagerTermRequestList();
  g_isCoreInitialized = false;
  return ret;
}

int32_t vykOzmManagerCoreCreateRequest() {
  if (!g_isCoreInitialized) return kManagerErrorNotInitialized;
  // Plain requests start with user -1, which SetLocalUserId can fill in once.
  return _vykOzmManagerCreateRequest(-1, false);
}

int32_t vykOzmManagerCoreCreateLoginRequest(int32_t localUserId) {
  if (!g_isCoreInitialized) return kManagerErrorNotInitialized;
  return _vykOzmManagerCreateRequest(localUserId, true);
}

int32_t vykOzmManagerCoreDeleteRequest(int32_t id) {
  if (!g_isCoreInitialized) return kManagerErrorNotInitialized;
  return _vykOzmManagerDeleteRequest(id);
}

// Does not check the core flag; the table checks its own.
int32_t vykOzmManagerCoreAbortRequest(int32_t id) { return _vykOzmManagerRequestAbort(id); }

int32_t vykOzmManagerCoreGetResultCode(int32_t id, int32_t* out) {
  return _vykOzmManagerRequestGetResultCode(id, out);
}

int32_t vykOzmManagerCoreSetResultCode(int32_t id, int32_t resultCode) {
  return _vykOzmManagerRequestSetResultCode(id, resultCode);
}

int32_t vykOzmManagerCoreSetTimeout(int32_t id, uint32_t resolveRetry, uint32_t resolveTimeout,
                                    uint32_t connectTimeout, uint32_t sendTimeout, uint32_t recvTimeout) {
  return _vykOzmManagerRequestSetTimeout(id, resolveRetry, resolveTimeout, connectTimeout, sendTimeout,
                                         recvTimeout);
}

bool vykOzmManagerCoreRequestIsSetResult(int32_t id) {
  // A failed lookup reads as no result.
  return withRecord(id, [](VykOzmManagerRequest& r) { return r.result != nullptr ? 1 : 0; }) == 1;
}

int32_t vykOzmManagerCoreRequestGetResultType(int32_t id, VykOzmManagerCoreResultType* out) {
  if (g_table.isInitialized && out == nullptr) return kManagerErrorInvalidArgument;
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    if (r.result == nullptr) return kRequestErrorNoResult;
    *out = r.result->type;
    return 0;
  });
}

int32_t vykOzmManagerCoreRequestIsUsed(int32_t id) {
  int32_t ret = withRecord(id, [](VykOzmManagerRequest& r) { return static_cast<int32_t>(r.isUsed); });
  // A failed lookup reads as not used.
  return ret < 0 ? 0 : ret;
}

int32_t vykOzmManagerCoreRequestClearUsedFlag(int32_t id) {
  VykOzmManagerCoreResult* old = nullptr;
  // The result is detached under the state mutex and deleted after it is released; on a failed
  // lookup old stays null and nothing is deleted.
  int32_t ret = withRecord(id, [&](VykOzmManagerRequest& r) {
    r.isUsed = 0;
    old = r.result;
    r.result = nullptr;
    return 0;
  });
  // Destroyed outside the state mutex: a holder's destructor is not ours.
  delete old;
  return ret;
}

int32_t vykOzmManagerCoreGetServerError(int32_t id, VykOzmManagerServerError* out) {
  if (!g_table.isInitialized) return kManagerErrorNotInitialized;
  if (out == nullptr) return kManagerErrorInvalidArgument;
  // Zeroed before the lookup, so any failure leaves out zero-filled.
  std::memset(out, 0, sizeof *out);
  return withRecord(id, [&](VykOzmManagerRequest& r) {
    if (r.result == nullptr) return kRequestErrorNoResult;
    *out = r.result->serverError;
    return 0;
  });
}

bool vykOzmManagerCoreIsInit() { return g_isCoreInitialized; }
