// The manager's public interface: every function tests that the manager is
// up and its pointers, then hands the work to the sign-in service, the
// callback manager, the blocking requests or the request table.  Outputs
// are written only on success.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

using namespace vyk::ozm;
using VykOzmManager::JaqCbMgr;
using VykOzmManager::JaqCall;
using VykOzmManager::LoginSvc;

namespace {

// The redirect URI that web-app token requests send in place of one from the caller.
constexpr char kSystemRedirectUri[] = "quvix://local/jaq";
// Size of the stack buffer that receives the scope list for web-app tokens; the whole size is
// handed to the utility that fills it.
constexpr size_t kScopeListSize = 1025;

// The sign-in service of a manager that is up; null otherwise.
LoginSvc* service(const JaqCall& call) { return call.up() ? LoginSvc::GetInstance() : nullptr; }
// The callback manager of a manager that is up; null otherwise, which the registration entries
// turn into the not-initialized code.
JaqCbMgr* callbacks(const JaqCall& call) { return call.up() ? JaqCbMgr::GetInstance() : nullptr; }

// Tokens read into the stack first, so the caller's records change only
// on success; wiped when they go.
struct TokenPair {
  // Value-initialized, so a field the sign-in service leaves unwritten is zero rather than stack
  // garbage.
  VykOzmAccessToken access{};
  VykOzmIdToken id{};
  ~TokenPair() {
    // The stores go through a volatile pointer so that the compiler may not drop them as writes to
    // an object that is about to die.
    volatile char* p = access.token;
    for (size_t i = 0; i < sizeof access.token; ++i) p[i] = 0;
    p = id.token;
    for (size_t i = 0; i < sizeof id.token; ++i) p[i] = 0;
  }
  // Called only after success; the destructor still wipes the staged copies afterwards.
  void copyOut(VykOzmAccessToken* a, VykOzmIdToken* i) const {
    *a = access;
    *i = id;
  }
};

// A cached query into a required output: the manager state, then the
// pointers, then the answer copied out only on success.
template <class T, class F>
int32_t cachedQuery(T* dest, bool argsGiven, F ask) {
  // Every entry builds a JaqCall first and reads up() or stopping() from it; it stays alive until
  // the entry returns.
  const JaqCall call;
  LoginSvc* login = service(call);
  // The manager state is tested before the pointers, so a down manager gives the not-initialized
  // code even when dest is null.
  if (login == nullptr) return kManagerErrorNotInitialized;
  // argsGiven lets a caller fold its own input test in, such as onlineId != nullptr, so that it
  // fails with the same code as a null dest.
  if (dest == nullptr || !argsGiven) return kManagerErrorInvalidArgument;
  T out{};
  const int32_t ret = ask(login, &out);
  // Any answer of 0 or more counts as success. For example, an answer of -3 leaves *dest as it was
  // and returns -3.
  if (ret >= 0) *dest = out;
  return ret;
}

int32_t readFixedInfo(LoginSvc* login, const VykOzmOnlineId* onlineId, VykOzmFixedAccountInfo* info) {
  // Zeroed first, so bytes the service does not fill read as 0. The parental-control check depends
  // on that for the sub-account byte.
  std::memset(info, 0, sizeof *info);
  return login->GetFixedAccountInfo(onlineId, false, info);
}

// A blocking operation: begin under the request id, wait for its bit
// without a lock, read the outputs; the request's begin count is always
// given back.  A caller the blocking requests refuse began nothing (the
// count belongs to the caller inside) and starts nothing.
template <class Begin, class End>
int32_t runBlocking(int32_t requestId, Begin begin, End end) {
  // Uses the sign-in service directly rather than through service(), so every caller tests
  // call.up() first.
  VykOzmManager::BlockingRequestMgr* mgr = _vykOzmManagerJaqState().blockingMgr;
  int32_t ret = mgr->BeginRequest(requestId);
  // Returns at once without EndRequest, since no begin count was taken.
  if (ret == kBlockingErrorNotHeld) return ret;
  // A refusal with any other negative code skips the begin step but still reaches EndRequest.
  if (ret >= 0) ret = begin(LoginSvc::GetInstance());
  if (ret >= 0) {
    mgr->WaitRequest(requestId);
    int32_t result = 0;
    // The end step's own return says whether reading worked; result carries the operation's
    // answer. For example, an end step returning 0 with a result of -5 makes the call return -5.
    ret = end(LoginSvc::GetInstance(), &result);
    if (ret >= 0) ret = result;
  }
  // Runs whether the begin, the wait or the end failed, so the count taken by BeginRequest is
  // always returned.
  mgr->EndRequest(requestId);
  return ret;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries.

int32_t vykOzmManagerJaqGetOnlineId(int32_t userId, VykOzmOnlineId* onlineId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  VykOzmId id{};
  // Passes true where the internal ozm-id query passes false, and copies only the onlineId part of
  // the identity record.
  const int32_t ret = login->GetOzmIdNB(userId, true, &id);
  if (ret >= 0) *onlineId = id.onlineId;
  return ret;
}

int32_t vykOzmManagerJaqGetOzmIdInternal(int32_t userId, VykOzmId* ozmId) {
  // No input pointer to test besides ozmId, so argsGiven is simply true.
  return cachedQuery(ozmId, true, [&](LoginSvc* l, VykOzmId* out) { return l->GetOzmIdNB(userId, false, out); });
}

int32_t vykOzmManagerJaqGetAccountCountry(const VykOzmOnlineId* onlineId, VykOzmCountryCode* country) {
  return cachedQuery(country, onlineId != nullptr, [&](LoginSvc* l, VykOzmCountryCode* out) {
    return l->GetAccountCountry(onlineId, false, out);
  });
}

int32_t vykOzmManagerJaqGetAccountDateOfBirth(const VykOzmOnlineId* onlineId, VykOzmDateOfBirth* date) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || date == nullptr) return kManagerErrorInvalidArgument;
  VykOzmFixedAccountInfo info;
  const int32_t ret = readFixedInfo(login, onlineId, &info);
  // Copies sizeof *date bytes starting at the date-of-birth offset of the fixed information.
  if (ret >= 0) std::memcpy(date, info.data + kVykOzmFixedInfoDateOfBirthOffset, sizeof *date);
  return ret;
}

int32_t vykOzmManagerJaqIsSubAccount(const VykOzmOnlineId* onlineId, uint8_t* isSubAccount) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || isSubAccount == nullptr) return kManagerErrorInvalidArgument;
  VykOzmFixedAccountInfo info;
  const int32_t ret = readFixedInfo(login, onlineId, &info);
  // A copy of the sub-account byte; 0 marks a main account.
  if (ret >= 0) *isSubAccount = info.data[kVykOzmFixedInfoSubAccountOffset];
  return ret;
}

int32_t vykOzmManagerJaqIsSubAccountByUserId(int32_t userId, uint8_t* isSubAccount) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  // A user id of -1 is refused here rather than passed to the service.
  if (isSubAccount == nullptr || userId == -1) return kManagerErrorInvalidArgument;
  // Value-initialized here, since this path does not go through readFixedInfo.
  VykOzmFixedAccountInfo info{};
  const int32_t ret = login->GetFixedAccountInfoByUserId(userId, false, &info);
  if (ret >= 0) *isSubAccount = info.data[kVykOzmFixedInfoSubAccountOffset];
  return ret;
}

int32_t vykOzmManagerJaqOnlineId2OzmId(const VykOzmOnlineId* onlineId, VykOzmId* ozmId) {
  // The pointer test comes before the manager state here, the reverse of the other queries.
  if (onlineId == nullptr || ozmId == nullptr) return kManagerErrorInvalidArgument;
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  VykOzmManagerUserInfo info{};
  const int32_t ret = login->GetUserInfo(onlineId, &info);
  // Only the identity part of the user record is copied out.
  if (ret >= 0) *ozmId = info.ozmId;
  return ret;
}

int32_t vykOzmManagerJaqGetUserInfo(const VykOzmOnlineId* onlineId, VykOzmManagerUserInfo* info) {
  return cachedQuery(info, onlineId != nullptr,
                     [&](LoginSvc* l, VykOzmManagerUserInfo* out) { return l->GetUserInfo(onlineId, out); });
}

int32_t vykOzmManagerJaqGetUserState(const VykOzmOnlineId* onlineId, VykOzmActiveSigninState* state) {
  return cachedQuery(state, onlineId != nullptr,
                     [&](LoginSvc* l, VykOzmActiveSigninState* out) { return l->GetUserState(onlineId, out); });
}

int32_t vykOzmManagerJaqGetUserNum(int32_t filter, int32_t* count) {
  return cachedQuery(count, true, [&](LoginSvc* l, int32_t* out) { return l->GetUserNum(filter, out); });
}

int32_t vykOzmManagerJaqGetUserList(int32_t filter, VykOzmManagerUserInfo* list, int32_t max,
                                    int32_t* count) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  // The list and count are not staged, unlike the cached queries; max must be at least 1.
  if (list == nullptr || count == nullptr || max <= 0) return kManagerErrorInvalidArgument;
  return login->GetUserList(filter, list, max, count);
}

int32_t vykOzmManagerJaqGetAccountId(const VykOzmOnlineId* onlineId, uint64_t* accountId) {
  return cachedQuery(accountId, onlineId != nullptr,
                     [&](LoginSvc* l, uint64_t* out) { return l->GetAccountId(onlineId, false, out); });
}

int32_t vykOzmManagerJaqGetJaqTokenNB(const VykOzmOnlineId* onlineId, VykOzmAccessToken* accessToken,
                                      VykOzmIdToken* idToken) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  TokenPair tokens;
  const int32_t ret = login->GetJaqTokenNB(onlineId, &tokens.access, &tokens.id);
  if (ret >= 0) tokens.copyOut(accessToken, idToken);
  return ret;
}

int32_t vykOzmManagerJaqGetTicketNB(const VykOzmId* ozmId, void* buffer, size_t* size) {
  if (ozmId == nullptr || size == nullptr) return kManagerErrorInvalidArgument;
  // Asked without the manager state, as far as the sign-in service exists
  // and is not being stopped.
  const JaqCall call;
  // Tests only stopping(), not up(), so the ticket can be read while the manager is not fully up.
  LoginSvc* login = call.stopping() ? nullptr : LoginSvc::GetInstance();
  if (login == nullptr) return kManagerErrorNotInitialized;
  const bool sizeQuery = buffer == nullptr;
  // The capacity sent is 0 for a size query and *size otherwise.
  return login->GetTicketNB(ozmId, sizeQuery, sizeQuery ? 0 : *size, size, buffer);
}

int32_t vykOzmManagerJaqGetParentalControlInfoNB(const VykOzmOnlineId* onlineId, int8_t* age,
                                                 VykOzmParentalControlInfo* info) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || age == nullptr || info == nullptr) return kManagerErrorInvalidArgument;
  int8_t outAge = 0;
  VykOzmParentalControlInfo out{};
  const int32_t ret = login->GetParentalControlInfoNB(onlineId, &outAge, &out);
  // age and info are written together, and only on success.
  if (ret >= 0) {
    *age = outAge;
    *info = out;
  }
  return ret;
}

int32_t vykOzmManagerJaqGetParentalControlFlag(const VykOzmOnlineId* onlineId,
                                               VykOzmParentalControlInfo* info) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || info == nullptr) return kManagerErrorInvalidArgument;
  VykOzmFixedAccountInfo fixed;
  // If the fixed information reads as a main account, the answer is all zeros with no further
  // request. If the read fails, or the account is a sub-account, the code falls through to asking
  // for the parental-control information.
  if (readFixedInfo(login, onlineId, &fixed) >= 0 && fixed.data[kVykOzmFixedInfoSubAccountOffset] == 0) {
    std::memset(info, 0, sizeof *info);  // a main account has no restrictions
    return 0;
  }
  int8_t age = 0;
  VykOzmParentalControlInfo out{};
  // The age is read but thrown away; only the restriction record reaches the caller.
  const int32_t ret = login->GetParentalControlInfoNB(onlineId, &age, &out);
  if (ret >= 0) *info = out;
  return ret;
}

int32_t vykOzmManagerJaqOzmId2UserId(const VykOzmId* ozmId, int32_t* userId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (ozmId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  // The same GetUserId name serves the three id kinds; the argument type picks which one.
  return login->GetUserId(ozmId, userId);
}

int32_t vykOzmManagerJaqAccountId2UserId(const uint64_t* accountId, int32_t* userId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (accountId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  return login->GetUserId(accountId, userId);
}

int32_t vykOzmManagerJaqMAccountId2UserId(const VykOzmMAccountId* accountId, int32_t* userId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  if (accountId == nullptr || userId == nullptr) return kManagerErrorInvalidArgument;
  return login->GetUserId(accountId, userId);
}

int32_t vykOzmManagerJaqGetSigninState(int32_t userId, VykOzmSigninState* state) {
  return cachedQuery(state, true, [&](LoginSvc* l, VykOzmSigninState* out) { return l->GetSigninState(userId, out); });
}

int32_t vykOzmManagerJaqGetActiveSigninState(int32_t userId, VykOzmActiveSigninState* state) {
  return cachedQuery(state, true,
                     [&](LoginSvc* l, VykOzmActiveSigninState* out) { return l->GetActiveSigninState(userId, out); });
}

int32_t vykOzmManagerJaqGetOzmEnv(VykOzmManagerOzmEnv* env) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (env == nullptr) return kManagerErrorInvalidArgument;
  VykOzmManagerOzmEnv out{};
  // Filled into the staged record's data, so *env changes only when the read succeeds.
  const int32_t ret = vykOzmUtilGetEnv(out.data);
  if (ret >= 0) *env = out;
  return ret;
}

int32_t vykOzmManagerJaqGetAccountOzmEnv(int32_t userId, VykOzmManagerOzmEnv* env) {
  return cachedQuery(env, true, [&](LoginSvc* l, VykOzmManagerOzmEnv* out) { return l->GetAccountOzmEnv(userId, out); });
}

int32_t vykOzmManagerJaqCheckOzmState(const VykOzmOnlineId* onlineId, uint32_t conditions) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  // onlineId and conditions are not tested here; they go to the service as given.
  return login->CheckOzmState(onlineId, conditions);
}

// ---------------------------------------------------------------------------
// Actions and registration.

int32_t vykOzmManagerJaqSignout(int32_t userId) {
  const JaqCall call;
  LoginSvc* login = service(call);
  if (login == nullptr) return kManagerErrorNotInitialized;
  // The answer is whatever the sign-in service returns for this user id.
  return login->Signout(userId);
}

int32_t vykOzmManagerJaqUpdateLocalUserState() {
  // Queued without the manager state, as far as the sign-in service exists
  // and is not being stopped.
  const JaqCall call;
  // Like the ticket query, tests only stopping(), so the local-user sync can be queued before the
  // manager is up.
  LoginSvc* login = call.stopping() ? nullptr : LoginSvc::GetInstance();
  if (login == nullptr) return kManagerErrorNotInitialized;
  return login->DoSyncLocalUsersJob();
}

int32_t vykOzmManagerJaqAddSigninStateCallback(int32_t userId, VykOzmManagerSigninStateCallback callback,
                                               void* arg) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  // Each add and remove entry returns the callback manager's answer unchanged, or the
  // not-initialized code when the manager is not up.
  return cb != nullptr ? cb->AddSigninStateCallback(userId, callback, arg) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqRemoveSigninStateCallback(int32_t handle) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->RemoveSigninStateCallback(handle) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqAddActiveSigninStateCallback(int32_t userId,
                                                     VykOzmManagerActiveSigninStateCallback callback,
                                                     void* arg) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->AddActiveSigninStateCallback(userId, callback, arg) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqRemoveActiveSigninStateCallback(int32_t handle) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->RemoveActiveSigninStateCallback(handle) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqAddUserStateCallback(const VykOzmOnlineId* onlineId,
                                             VykOzmManagerUserStateCallback callback, void* arg) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->AddUserStateCallback(onlineId, callback, arg) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqRemoveUserStateCallback(int32_t handle) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->RemoveUserStateCallback(handle) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqAddBeforeSignoutCallback(int32_t userId,
                                                 VykOzmManagerBeforeSignoutCallback callback, void* arg) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->AddBeforeSignoutCallback(userId, callback, arg) : kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqRemoveBeforeSignoutCallback(int32_t handle) {
  const JaqCall call;
  JaqCbMgr* cb = callbacks(call);
  return cb != nullptr ? cb->RemoveBeforeSignoutCallback(handle) : kManagerErrorNotInitialized;
}

// ---------------------------------------------------------------------------
// Request handling.

int32_t vykOzmManagerJaqCreateRequest() {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  // Request ids come from the blocking-request table; they are what runBlocking, delete and abort
  // take.
  return _vykOzmManagerJaqState().blockingMgr->CreateRequest();
}

int32_t vykOzmManagerJaqDeleteRequest(int32_t requestId) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  return _vykOzmManagerJaqState().blockingMgr->DeleteRequest(requestId);
}

int32_t vykOzmManagerJaqAbortRequest(int32_t requestId) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  return _vykOzmManagerJaqState().blockingMgr->AbortRequest(requestId);
}

int32_t vykOzmManagerJaqGetServerError(int32_t requestId, VykOzmManagerServerError* error) {
  // The error pointer is tested before the manager state.
  if (error == nullptr) return kManagerErrorInvalidArgument;
  const JaqCall call;
  // Refused only while stopping; the core request functions answer even when the manager is not
  // up.
  if (call.stopping()) return kManagerErrorNotInitialized;
  return vykOzmManagerCoreGetServerError(requestId, error);
}

int32_t vykOzmManagerJaqClearUsedFlag(int32_t requestId) {
  const JaqCall call;
  if (call.stopping()) return kManagerErrorNotInitialized;
  return vykOzmManagerCoreRequestClearUsedFlag(requestId);
}

int32_t vykOzmManagerJaqSetTimeout(int32_t requestId, uint32_t resolveRetry, uint32_t resolveTimeout,
                                   uint32_t connectTimeout, uint32_t sendTimeout, uint32_t recvTimeout) {
  const JaqCall call;
  if (call.stopping()) return kManagerErrorNotInitialized;
  return vykOzmManagerCoreSetTimeout(requestId, resolveRetry, resolveTimeout, connectTimeout, sendTimeout,
                                     recvTimeout);
}

// ---------------------------------------------------------------------------
// Blocking operations.

int32_t vykOzmManagerJaqGetJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                    VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  // Staged so the caller's tokens change only on success; wiped on return whatever happened.
  TokenPair tokens;
  const int32_t ret = runBlocking(
      requestId,
      [&](LoginSvc* l) { return l->BeginGetJaqToken(requestId, onlineId, _vykOzmManagerJaqAsyncCallback, nullptr); },
      [&](LoginSvc* l, int32_t* result) { return l->EndGetJaqToken(requestId, result, &tokens.access, &tokens.id); });
  if (ret >= 0) tokens.copyOut(accessToken, idToken);
  return ret;
}

int32_t vykOzmManagerJaqUpdateJaqToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  TokenPair tokens;
  const int32_t ret = runBlocking(
      requestId,
      [&](LoginSvc* l) {
        return l->BeginUpdateJaqToken(requestId, onlineId, _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) { return l->EndUpdateJaqToken(requestId, result, &tokens.access, &tokens.id); });
  if (ret >= 0) tokens.copyOut(accessToken, idToken);
  return ret;
}

int32_t vykOzmManagerJaqGetWebAppToken(int32_t requestId, const VykOzmOnlineId* onlineId,
                                       VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  char scope[kScopeListSize];
  // Fills at most the buffer's size; a negative answer returns before any request begins.
  const int32_t ret = vykOzmManagerUtilGetJaqScopeList(scope, sizeof scope);
  if (ret < 0) return ret;
  TokenPair tokens;
  const int32_t result = runBlocking(
      requestId,
      [&](LoginSvc* l) {
        // Sends the fixed local redirect URI and the scope list just read.
        return l->BeginGetWebAppToken(requestId, onlineId, kSystemRedirectUri, scope,
                                      _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) { return l->EndGetWebAppToken(requestId, result, &tokens.access, &tokens.id); });
  if (result >= 0) tokens.copyOut(accessToken, idToken);
  return result;
}

int32_t vykOzmManagerJaqGetTicket(int32_t requestId, const VykOzmId* ozmId, void* buffer, size_t* size) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (ozmId == nullptr || size == nullptr) return kManagerErrorInvalidArgument;
  const bool sizeQuery = buffer == nullptr;
  // Captured once before the request, so the begin and end steps see the same capacity.
  const size_t capacity = sizeQuery ? 0 : *size;
  return runBlocking(
      requestId,
      [&](LoginSvc* l) {
        return l->BeginGetTicket(requestId, ozmId, capacity, _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) {
        // The end step writes the ticket size through size, and the ticket too unless this is a
        // size query.
        return l->EndGetTicket(requestId, result, sizeQuery, capacity, buffer, size);
      });
}

int32_t vykOzmManagerJaqValidateQrCodeSession(int32_t requestId, int32_t userId,
                                              const VykOzmQrCodeSession* session) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  // A user id of -1 and a null session are refused; this operation has no outputs, only its
  // result.
  if (session == nullptr || userId == -1) return kManagerErrorInvalidArgument;
  return runBlocking(
      requestId,
      [&](LoginSvc* l) {
        return l->BeginValidateQrCodeSession(requestId, userId, session, _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) { return l->EndValidateQrCodeSession(requestId, result); });
}

int32_t vykOzmManagerJaqGetAuthorizationCode(int32_t requestId, const VykOzmOnlineId* onlineId,
                                             const VykOzmClientId* clientId, const char* redirectUri,
                                             const char* scope, VykOzmAuthorizationCode* code) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  // scope is not tested and may reach the service as null.
  if (onlineId == nullptr || clientId == nullptr || redirectUri == nullptr || code == nullptr)
    return kManagerErrorInvalidArgument;
  VykOzmAuthorizationCode out{};
  const int32_t ret = runBlocking(
      requestId,
      [&](LoginSvc* l) {
        // The extra 0 is passed as is to the sign-in service.
        return l->BeginGetAuthorizationCode(requestId, onlineId, clientId, redirectUri, scope, 0,
                                            _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) { return l->EndGetAuthorizationCode(requestId, result, &out); });
  // The code is staged and copied out only on success.
  if (ret >= 0) *code = out;
  return ret;
}

int32_t vykOzmManagerJaqGetAccountLanguage(int32_t requestId, const VykOzmOnlineId* onlineId,
                                           VykOzmLanguageCode* language) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || language == nullptr) return kManagerErrorInvalidArgument;
  VykOzmVariableAccountInfo info{};
  const int32_t ret = runBlocking(
      requestId,
      [&](LoginSvc* l) {
        return l->BeginGetVariableAccountInfo(requestId, onlineId, _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) { return l->EndGetVariableAccountInfo(requestId, result, &info); });
  // Only an answer of exactly 0 copies the language, taken from the start of the variable account
  // information.
  if (ret == 0) std::memcpy(language->data, info.data, sizeof language->data);
  return ret;
}

int32_t vykOzmManagerJaqGetParentalControlInfo(int32_t requestId, const VykOzmOnlineId* onlineId, int8_t* age,
                                               VykOzmParentalControlInfo* info) {
  const JaqCall call;
  if (!call.up()) return kManagerErrorNotInitialized;
  if (onlineId == nullptr || age == nullptr || info == nullptr) return kManagerErrorInvalidArgument;
  int8_t outAge = 0;
  VykOzmParentalControlInfo out{};
  const int32_t ret = runBlocking(
      requestId,
      [&](LoginSvc* l) {
        return l->BeginGetParentalControlInfo(requestId, onlineId, _vykOzmManagerJaqAsyncCallback, nullptr);
      },
      [&](LoginSvc* l, int32_t* result) { return l->EndGetParentalControlInfo(requestId, result, &outAge, &out); });
  // As in the non-blocking form, age and info are written together or not at all.
  if (ret >= 0) {
    *age = outAge;
    *info = out;
  }
  return ret;
}
