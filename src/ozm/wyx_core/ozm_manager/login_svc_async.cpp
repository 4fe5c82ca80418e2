// The login service's asynchronous operations: a Begin finds the user
// under the service mutex and hands the request to the user's context,
// which answers at once or queues a command; the matching End reads the
// outcome from the request.  Queued sign-in events are delivered after the
// mutex is released, on the caller's thread.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/login_svc_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Offset in bytes of the age byte in a variable account info's data. The language code fills the
// start of that data (the login file copies it from offset 0), so the next byte is at
// sizeof(VykOzmLanguageCode).
constexpr size_t kLanguageCodeSize = sizeof(VykOzmLanguageCode);


// The common rule of the Begin operations that find their user: under the
// mutex, then notify always.
template <class Find, class Op>
int32_t withUser(LoginSvc* service, Find find, Op op) {
  // Both outcomes use kAlways, so events are delivered whether or not the user is found and
  // whatever op returns. A missing user gives kSigninErrorUnknownUser without running op. The
  // lambda turns askUser's reference into the pointer that the Begin lambdas take.
  return askUser(*service, find, Notify::kAlways, Notify::kAlways, [&](UserContext& u) { return op(&u); });
}

// The common rule of the End operations: a failing getter's code goes to
// the caller's result code; a request result code that is not negative
// (or, with `always`, any getter success) delivers the events.  A request
// whose command was cancelled before it ran holds no result: it reports
// the abort.
int32_t endWith(int32_t id, int32_t ret, int32_t* result, int32_t code, bool always) {
  // A request cancelled before its command ran answers kRequestErrorNoResult. The helper maps that
  // to the request's abort or cancel code; if the mapped code is negative, it goes to the failure
  // branch below like any other getter error.
  if (ret == kRequestErrorNoResult) ret = _vykOzmManagerRequestReturnAbortOrCancel(ret, id);
  if (ret < 0) {
    // Callers write the request's code into *result only after the getter succeeds, so on failure
    // this is the only write. The caller sees the getter's error there, and no events are
    // delivered.
    if (result != nullptr) *result = ret;
    return ret;
  }
  // Example: the getter returns 0 and the request's code is negative. With always false no events
  // are delivered; with always true (endResultCode and the authorization code Ends) they are.
  // Either way the return is the getter's value, not the request's code.
  if (always || code >= 0) notifyLoginEvents();
  return ret;
}

}  // namespace

// A null online id is never passed to getUser. The null result makes askUser answer
// kSigninErrorUnknownUser and still deliver events.
UserContext* LoginSvc::userByOnlineId(const VykOzmOnlineId* onlineId) {
  return onlineId != nullptr ? getUser(onlineId) : nullptr;
}

// ---------------------------------------------------------------------------
// Begin operations.

int32_t LoginSvc::BeginGetJaqToken(int32_t id, const VykOzmOnlineId* onlineId, VykOzmManagerAsyncCallback cb,
                                   void* arg) {
  // A null onlineId here becomes an unknown-user error after the mutex is taken and events are
  // delivered, unlike in BeginUpdateJaqToken.
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginGetAccessToken(id, cb, arg); });
}

int32_t LoginSvc::BeginUpdateJaqToken(int32_t id, const VykOzmOnlineId* onlineId, VykOzmManagerAsyncCallback cb,
                                      void* arg) {
  // Rejected before the mutex is taken, so this path returns invalid argument without delivering
  // events.
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginUpdateAccessToken(id, cb, arg); });
}

int32_t LoginSvc::BeginGetTicket(int32_t id, const VykOzmId* ozmId, size_t capacity, VykOzmManagerAsyncCallback cb,
                                 void* arg) {
  if (ozmId == nullptr) return kManagerErrorInvalidArgument;
  // The null check above is needed because the lookup takes the address of the embedded online id.
  // Nothing else in the VykOzmId is used to find the user.
  return withUser(this, [&] { return userByOnlineId(&ozmId->onlineId); },
                  [&](UserContext* u) { return u->BeginGetTicket(id, static_cast<uint32_t>(capacity), cb, arg); });
}

int32_t LoginSvc::BeginValidateQrCodeSession(int32_t id, int32_t userId, const VykOzmQrCodeSession* session,
                                             VykOzmManagerAsyncCallback cb, void* arg) {
  // The user is found by local user id rather than online id. The session pointer goes to the
  // context as given.
  return withUser(this, [&] { return getUser(userId); },
                  [&](UserContext* u) { return u->BeginValidateQrCodeSession(id, session, cb, arg); });
}

int32_t LoginSvc::BeginRevalidatePassword(int32_t id, int32_t userId, const VykOzmLoginId* loginId,
                                          const VykOzmPassword* password, VykOzmManagerAsyncCallback cb, void* arg) {
  return withUser(this, [&] { return getUser(userId); },
                  [&](UserContext* u) { return u->BeginRevalidatePassword(id, loginId, password, cb, arg); });
}

int32_t LoginSvc::BeginGetAuthorizationCode(int32_t id, const VykOzmOnlineId* onlineId, const VykOzmClientId* clientId,
                                            const char* redirectUri, const char* scope, int32_t option,
                                            VykOzmManagerAsyncCallback cb, void* arg) {
  return withUser(this, [&] { return userByOnlineId(onlineId); }, [&](UserContext* u) {
    return u->BeginGetAuthorizationCode(id, clientId, redirectUri, scope, option, cb, arg);
  });
}

int32_t LoginSvc::BeginGetAuthorizationCodeRedirect(int32_t id, const VykOzmOnlineId* onlineId,
                                                    const VykOzmClientId* clientId, const char* redirectUri,
                                                    const char* scope, const char* state,
                                                    VykOzmManagerAsyncCallback cb, void* arg) {
  return withUser(this, [&] { return userByOnlineId(onlineId); }, [&](UserContext* u) {
    return u->BeginGetAuthorizationCodeRedirect(id, clientId, redirectUri, scope, state, cb, arg);
  });
}

int32_t LoginSvc::BeginGetWebAppToken(int32_t id, const VykOzmOnlineId* onlineId, const char* redirectUri,
                                      const char* scope, VykOzmManagerAsyncCallback cb, void* arg) {
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginGetAppAccessToken(id, redirectUri, scope, cb, arg); });
}

// No user lookup and no service mutex: the static UserContext::BeginPfAuth takes the local user id
// itself. Events are delivered after it returns, whatever it returned.
int32_t LoginSvc::BeginPfAuth(int32_t id, int32_t userId, VykOzmManagerAsyncCallback cb, void* arg) {
  const int32_t ret = UserContext::BeginPfAuth(id, userId, cb, arg);
  notifyLoginEvents();
  return ret;
}

int32_t LoginSvc::BeginGetVariableAccountInfo(int32_t id, const VykOzmOnlineId* onlineId,
                                              VykOzmManagerAsyncCallback cb, void* arg) {
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginGetVariableAccountInfo(id, cb, arg); });
}

int32_t LoginSvc::BeginGetParentalControlInfo(int32_t id, const VykOzmOnlineId* onlineId,
                                              VykOzmManagerAsyncCallback cb, void* arg) {
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginGetParentalControlInfo(id, cb, arg); });
}

namespace {

// A title check the caller asked to skip: its answer without a server.
template <class Holder>
int32_t answerSkippedCheck(int32_t id, VykOzmManagerAsyncCallback cb, void* arg) {
  // Holder is built through the allocator's placement form of new. A null allocator or a null
  // allocation is reported as out of memory; events are delivered, but the callback is not called.
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  auto* holder = allocator != nullptr ? new (*allocator) Holder() : nullptr;
  if (holder == nullptr) {
    notifyLoginEvents();
    return kManagerErrorOutOfMemory;
  }
  // Stores the holder as the request's result with result code 0, so the matching End reads a
  // default-constructed answer. The holder is deleted here only when storing fails.
  const int32_t ret = _vykOzmManagerRequestSetResult(id, 0, holder);
  if (ret < 0) delete holder;
  // The callback runs synchronously on the caller's thread, before this Begin returns, and
  // receives the store's return value.
  if (cb != nullptr) cb(id, ret, arg);
  notifyLoginEvents();
  return ret;
}

}  // namespace

int32_t LoginSvc::BeginCheckTitleSystemUpdate(int32_t id, const VykOzmOnlineId* onlineId, bool skip,
                                              const char* titleId, bool flag, VykOzmManagerAsyncCallback cb,
                                              void* arg) {
  // With skip set, no user is looked up and onlineId, titleId and flag are unused. The matching
  // End reads the holder stored by answerSkippedCheck.
  if (skip) return answerSkippedCheck<VykOzmManagerCoreResultCheckSystemUpdate>(id, cb, arg);
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginCheckTitleSystemUpdate(id, titleId, flag, cb, arg); });
}

int32_t LoginSvc::BeginCheckTitlePatch(int32_t id, const VykOzmOnlineId* onlineId, bool skip, const char* titleId,
                                       const char* text1, const char* text2, bool flag, VykOzmManagerAsyncCallback cb,
                                       void* arg) {
  if (skip) return answerSkippedCheck<VykOzmManagerCoreResultCheckTitlePatch>(id, cb, arg);
  return withUser(this, [&] { return userByOnlineId(onlineId); },
                  [&](UserContext* u) { return u->BeginCheckTitlePatch(id, titleId, text1, text2, flag, cb, arg); });
}

// ---------------------------------------------------------------------------
// End operations.  The caller's result code may be null.

int32_t LoginSvc::EndGetJaqToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken,
                                 VykOzmIdToken* idToken) {
  int32_t code = 0;
  // Only the access and id token outputs are requested; every other output of this shared getter
  // is null.
  const int32_t ret = vykOzmManagerCoreUpdateAccessTokenResult(id, &code, accessToken, idToken, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr);
  if (ret >= 0 && result != nullptr) *result = code;
  // Events are delivered only when the getter succeeded and the request's code is not negative.
  return endWith(id, ret, result, code, false);
}

int32_t LoginSvc::EndUpdateJaqToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken,
                                    VykOzmIdToken* idToken) {
  return EndGetJaqToken(id, result, accessToken, idToken);
}

int32_t LoginSvc::EndGetWebAppToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken,
                                    VykOzmIdToken* idToken) {
  int32_t code = 0;
  const int32_t ret = vykOzmManagerCoreGetAppAccessTokenGetResult(id, &code, accessToken, idToken);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, false);
}

int32_t LoginSvc::EndGetTicket(int32_t id, int32_t* result, bool sizeQuery, size_t capacity, void* buffer,
                               size_t* size) {
  int32_t code = 0;
  uint32_t length = 0;
  VykOzmManagerCoreResultType type{};
  // The type is read first because the ticket can come from either of two result shapes below.
  int32_t ret = vykOzmManagerCoreRequestGetResultType(id, &type);
  // Asked for the size only, nothing is copied.
  void* into = sizeQuery ? nullptr : buffer;
  // For a size query the getter gets no buffer and zero room, so it reports only the length.
  const size_t room = sizeQuery ? 0 : capacity;
  // Only the type query's no-result error is mapped to the abort code. A kRequestErrorNoResult
  // from a getter, or from an unknown type below, stays unmapped.
  if (ret == kRequestErrorNoResult) ret = _vykOzmManagerRequestReturnAbortOrCancel(ret, id);
  if (ret >= 0) {
    if (type == kVykOzmManagerCoreResultUpdateAccessTokenAndTicket)
      ret = vykOzmManagerCoreUpdateAccessTokenAndTicketGetResult(id, &code, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, room, &length, into);
    else if (type == kVykOzmManagerCoreResultUpdateTicket)
      ret = vykOzmManagerCoreUpdateTicketGetResult(id, &code, room, &length, into);
    else
      ret = kRequestErrorNoResult;
  }
  // A failure replaces the request's code in *result. Example: an unknown result type sets ret to
  // kRequestErrorNoResult, which goes to *result while this End still returns 0.
  if (result != nullptr) *result = ret < 0 ? ret : code;
  // The size is written only when both the getter and the request succeeded. It is the getter's
  // reported length, for a size query as well as a copy.
  if (ret >= 0 && code >= 0 && size != nullptr) *size = length;
  notifyLoginEvents();
  // Always returns 0 and always delivers events, so the outcome reaches the caller only through
  // *result. With a null result, a failure is not visible at all.
  return 0;
}

int32_t LoginSvc::EndValidateQrCodeSession(int32_t id, int32_t* result) { return endResultCode(id, result); }

int32_t LoginSvc::EndRevalidatePassword(int32_t id, int32_t* result) { return endResultCode(id, result); }

// Reads only the request's generic result code, for Ends that return nothing beyond it. With
// always set, any successful read delivers events, even when the code is negative.
int32_t LoginSvc::endResultCode(int32_t id, int32_t* result) {
  int32_t code = 0;
  const int32_t ret = _vykOzmManagerRequestGetResultCode(id, &code);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, true);
}

int32_t LoginSvc::EndGetAuthorizationCode(int32_t id, int32_t* result, VykOzmAuthorizationCode* code) {
  int32_t resultCode = 0;
  // The code is read into a local so the caller's copy is written only when the request succeeded.
  // The local goes to ops::wipe on every path, including failure.
  VykOzmAuthorizationCode local{};
  const int32_t ret = vykOzmManagerCoreGetAuthorizationCodeGetResult(id, &resultCode, &local);
  if (ret >= 0) {
    if (result != nullptr) *result = resultCode;
    if (resultCode >= 0 && code != nullptr) *code = local;
  }
  ops::wipe(&local, sizeof local);
  return endWith(id, ret, result, resultCode, true);
}

int32_t LoginSvc::EndGetAuthorizationCodeRedirect(int32_t id, int32_t* result, uint32_t size, char* buffer) {
  int32_t code = 0;
  // size and buffer go straight to the getter; this End neither checks nor clears them.
  const int32_t ret = vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(id, &code, size, buffer);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, true);
}

int32_t LoginSvc::EndPfAuth(int32_t id, int32_t* result) {
  int32_t code = 0;
  const int32_t ret = vykOzmManagerCorePfAuthGetResult(id, &code);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, false);
}

int32_t LoginSvc::EndGetVariableAccountInfo(int32_t id, int32_t* result, VykOzmVariableAccountInfo* info) {
  int32_t code = 0;
  // fixed and parental receive outputs that are thrown away. Only the variable info reaches the
  // caller, through info as given.
  VykOzmFixedAccountInfo fixed{};
  VykOzmParentalControlInfo parental{};
  const int32_t ret = vykOzmManagerCoreUpdateAccessTokenResult(id, &code, nullptr, nullptr, &fixed, info, &parental,
                                                               nullptr, nullptr);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, false);
}

int32_t LoginSvc::EndGetParentalControlInfo(int32_t id, int32_t* result, int8_t* age,
                                            VykOzmParentalControlInfo* info) {
  int32_t code = 0;
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  const int32_t ret = vykOzmManagerCoreUpdateAccessTokenResult(id, &code, nullptr, nullptr, &fixed, &variable,
                                                               &parental, nullptr, nullptr);
  if (ret >= 0) {
    if (result != nullptr) *result = code;
    if (code >= 0) {
      // The age is the byte at kLanguageCodeSize in the variable info, read as signed: a stored 18
      // gives 18. Both outputs are written only when the request's code is not negative.
      if (age != nullptr) *age = static_cast<int8_t>(variable.data[kLanguageCodeSize]);
      if (info != nullptr) *info = parental;
    }
  }
  return endWith(id, ret, result, code, false);
}

int32_t LoginSvc::EndCheckTitleSystemUpdate(int32_t id, int32_t* result, bool* updateNeeded,
                                            VykOzmManagerSystemUpdateLevel* level) {
  int32_t code = 0;
  // updateNeeded and level go straight to the getter, unchecked here.
  const int32_t ret = vykOzmManagerCoreCheckSystemUpdateGetResult(id, &code, updateNeeded, level);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, false);
}

int32_t LoginSvc::EndCheckTitlePatch(int32_t id, int32_t* result, bool* first, bool* second) {
  int32_t code = 0;
  const int32_t ret = vykOzmManagerCoreCheckTitlePatchGetResult(id, &code, first, second);
  if (ret >= 0 && result != nullptr) *result = code;
  return endWith(id, ret, result, code, false);
}

}  // namespace VykOzmManager
