// The frame and the building-block steps of the server operations.  Every
// step that talks to a client parks its client request in the record while
// it is in flight, so that an abort from any thread reaches it, and keeps
// the client's error record in the caller's.
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/update_check.h"

using namespace vyk::ozm;

namespace VykOzmManager::ops {

namespace {

#define CORE_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrCore", name, ##__VA_ARGS__)

// Runs `f` on the record with its `stateMutex` held for the whole call and returns what `f`
// returns. The flags, holder pointer, result code and connection settings read or written in this
// file all go through it, so each read or update is one locked step against other threads.
template <class F>
auto underState(VykOzmManagerRequest* r, F f) {
  ScopedLock held(*r->stateMutex);
  return f(*r);
}

// A token-endpoint request made and parked; null with the code otherwise.
VykOzmAuthTokenRequest* beginTokenStep(VykOzmManagerRequest* request, const VykOzmAuthTokenConfig* config,
                                       int32_t* ret) {
  // Creation that reports success but hands back no client is turned into
  // `kManagerErrorInvalidArgument`, so a non-null return is the only sign of success the callers
  // test.
  VykOzmAuthTokenRequest* client = nullptr;
  *ret = vykOzmAuthTokenCreateRequest(config, &client);
  if (*ret >= 0 && client == nullptr) *ret = kManagerErrorInvalidArgument;
  if (*ret < 0) return nullptr;
  *ret = _vykOzmManagerRequestSetOzmAuthTokenReqId(request->reqId, client);
  // An abort that landed before the park could not reach the client, so the flags are checked once
  // more after parking. Passing 0 makes `abortOr` a pure abort test.
  if (*ret >= 0) *ret = abortOr(request, 0);
  // Any failure after creation unparks and destroys the client, so nothing stays parked that
  // points at a freed request. The abort code takes precedence over the step's own error.
  if (*ret < 0) {
    _vykOzmManagerRequestClearOzmAuthTokenReqId(request->reqId);
    vykOzmAuthTokenDestroyRequest(client);
    *ret = abortOr(request, *ret);
    return nullptr;
  }
  return client;
}

// Unparks before destroying, so an abort arriving now no longer finds the client. The abort code
// replaces even a success, for example `ret` 0 on an aborted record gives `kRequestErrorAborted`.
int32_t endTokenStep(VykOzmManagerRequest* request, VykOzmAuthTokenRequest* client, int32_t ret) {
  _vykOzmManagerRequestClearOzmAuthTokenReqId(request->reqId);
  vykOzmAuthTokenDestroyRequest(client);
  return abortOr(request, ret);
}

}  // namespace

// Reads both flags in one locked step: either `isAborted` or `isCanceled` gives
// `kRequestErrorAborted`, otherwise `result` comes back unchanged, negative or not.
int32_t abortOr(VykOzmManagerRequest* request, int32_t result) {
  // Read from the held record: a request deleted meanwhile is no longer
  // found by its id, but its flags still say that it was aborted.
  const bool aborted = underState(request, [](VykOzmManagerRequest& r) { return r.isAborted || r.isCanceled; });
  return aborted ? kRequestErrorAborted : result;
}

// Takes `kWorkBufferSize` (6144) bytes and zero-fills them so the buffer starts with no leftover
// data. A failed allocation leaves `m_data` null, which callers check through `Get()`.
WorkBuffer::WorkBuffer() : m_data(_vykOzmManagerDefaultMallocImpl(kWorkBufferSize)) {
  if (m_data != nullptr) std::memset(m_data, 0, kWorkBufferSize);
}

// The whole buffer is wiped before it is freed, because it is handed to the auth client as
// console-token space.
WorkBuffer::~WorkBuffer() {
  if (m_data != nullptr) {
    wipe(m_data, kWorkBufferSize);
    _vykOzmManagerDefaultFreeImpl(m_data);
  }
}

// ---------------------------------------------------------------------------
// The held request.

int32_t HeldRequest::Lookup(int32_t id) {
  // Drops any reference from an earlier lookup first, so a second `Lookup` does not keep two
  // counts. `m_id` is set even when the lookup fails, so `Id()` still names the request.
  Release();
  m_id = id;
  return _vykOzmManagerGetRequest(id, &m_request);
}

// Drops the reference taken by `Lookup`. Because the pointer is cleared, a second call (for
// example from the destructor after `finish`) does nothing.
void HeldRequest::Release() {
  if (m_request != nullptr) _vykOzmManagerDecrementRequestRef(m_request);
  m_request = nullptr;
}

// Test and set happen under one lock hold, so two operations cannot both claim the request. The
// second one gets `kManagerErrorInvalidArgument`. Needs a request that `Lookup` found.
int32_t HeldRequest::TakeUse() {
  return underState(m_request, [](VykOzmManagerRequest& r) {
    if (r.isUsed) return kManagerErrorInvalidArgument;
    r.isUsed = 1;
    return 0;
  });
}

// Reads the flag under the lock. Needs a request that `Lookup` found, as `underState` dereferences
// it.
bool HeldRequest::IsLoginRequest() {
  return underState(m_request, [](VykOzmManagerRequest& r) { return r.isLoginRequest != 0; });
}

// Only the pointer read is locked. The holder it points to is then used by the caller without the
// lock.
VykOzmManagerCoreResult* HeldRequest::Result() {
  return underState(m_request, [](VykOzmManagerRequest& r) { return r.result; });
}

// The allocator is fetched before the lock is taken. Each config asked for is reset to defaults,
// then given the manager allocator (when there is one) and the record's HTTP context and template
// ids. A null argument skips that config.
void HeldRequest::Configs(VykOzmAuthCoreConfig* core, VykOzmAuthTokenConfig* token) {
  const VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  underState(m_request, [&](VykOzmManagerRequest& r) {
    if (core != nullptr) {
      *core = VykOzmAuthCoreConfig{};
      if (allocator != nullptr) core->allocator = *allocator;
      core->httpCtxId = r.httpCtxId;
      core->httpTemplateId = r.httpTemplateId;
    }
    if (token != nullptr) {
      *token = VykOzmAuthTokenConfig{};
      if (allocator != nullptr) token->allocator = *allocator;
      token->httpCtxId = r.httpCtxId;
      token->httpTemplateId = r.httpTemplateId;
    }
    return 0;
  });
}

// A login request already carries a holder made by the sign-in service, so `fresh` is deleted and
// the stored holder is used, provided its type is the login-request type. This path does not claim
// the used flag.
int32_t holderFirst(HeldRequest& request, VykOzmManagerCoreResult* fresh, VykOzmManagerCoreResult** holder) {
  if (request.IsLoginRequest()) {
    delete fresh;
    VykOzmManagerCoreResult* login = request.Result();
    if (login == nullptr || login->type != kVykOzmManagerCoreResultLoginRequest) return kManagerErrorInvalidArgument;
    *holder = login;
    return 0;
  }
  // A null `fresh` means `newHolder` found no allocator. This is only an error for requests that
  // are not login requests.
  if (fresh == nullptr) return kManagerErrorOutOfMemory;
  if (_vykOzmManagerRequestSetResult(request.Id(), 0, fresh) < 0) {
    delete fresh;  // the request did not take it
    return kManagerErrorInvalidArgument;
  }
  // Once stored, `fresh` belongs to the request, so a failed claim returns without deleting it.
  const int32_t ret = request.TakeUse();
  if (ret < 0) return ret;
  *holder = fresh;
  return 0;
}

// The holder is not yet stored, so it is deleted here when the request cannot be found or claimed.
// On success the caller keeps it until `storeAtEnd`.
int32_t takeForHolderAtEnd(HeldRequest& request, int32_t id, VykOzmManagerCoreResult* holder) {
  int32_t ret = request.Lookup(id);
  if (ret >= 0) ret = request.TakeUse();
  if (ret < 0) delete holder;
  return ret;
}

// The holder is stored with any final code, including a failure, so its server-error fields reach
// the caller. It is deleted only when the request refuses it.
void storeAtEnd(int32_t id, int32_t result, VykOzmManagerCoreResult* holder) {
  if (_vykOzmManagerRequestSetResult(id, result, holder) < 0) delete holder;
}

// With no held record, the code is written by id, and the manager answers the abort or cancel
// code, or else `result`.
int32_t finish(int32_t id, int32_t result) {
  _vykOzmManagerRequestSetResultCode(id, result);
  return _vykOzmManagerRequestReturnAbortOrCancel(result, id);
}

// Falls back to the by-id form when `Lookup` never succeeded. Otherwise it writes into the held
// record directly, since a concurrent delete may have unlisted it and a lookup by id would miss.
// The write and the abort check happen before the reference is dropped.
int32_t finish(HeldRequest& request, int32_t id, int32_t result) {
  VykOzmManagerRequest* r = request.Get();
  if (r == nullptr) return finish(id, result);
  underState(r, [&](VykOzmManagerRequest& record) {
    record.resultCode = result;
    return 0;
  });
  result = abortOr(r, result);
  request.Release();
  return result;
}

// ---------------------------------------------------------------------------
// Inline auth-server steps.

VykOzmAuthCoreRequest* beginCoreStep(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config, int32_t* ret) {
  VykOzmAuthCoreRequest* client = nullptr;
  *ret = vykOzmAuthCoreCreateRequest(config, &client);
  if (*ret >= 0 && client == nullptr) *ret = kManagerErrorInvalidArgument;
  if (*ret < 0) return nullptr;
  // The five timeout values are copied out under one lock hold and applied afterwards, so the lock
  // is not held while the client is called.
  uint32_t t[5];
  underState(request, [&](VykOzmManagerRequest& r) {
    t[0] = r.resolveRetry;
    t[1] = r.resolveTimeout;
    t[2] = r.connectTimeout;
    t[3] = r.sendTimeout;
    t[4] = r.recvTimeout;
    return 0;
  });
  *ret = vykOzmAuthCoreSetTimeout(client, t[0], t[1], t[2], t[3], t[4]);
  // The client is parked only after its timeouts are set, so any client that an abort can reach is
  // already configured.
  if (*ret >= 0) *ret = _vykOzmManagerRequestSetOzmAuthCoreReqId(request->reqId, client);
  if (*ret >= 0) *ret = abortOr(request, 0);
  // Every failure after creation goes through `endCoreStep`, so clearing, destroying and abort
  // precedence match a normal ending.
  if (*ret < 0) {
    *ret = endCoreStep(request, client, *ret);
    return nullptr;
  }
  return client;
}

int32_t endCoreStep(VykOzmManagerRequest* request, VykOzmAuthCoreRequest* client, int32_t ret) {
  _vykOzmManagerRequestClearOzmAuthCoreReqId(request->reqId);
  vykOzmAuthCoreDestroyRequest(client);
  return abortOr(request, ret);
}

// ---------------------------------------------------------------------------
// Steps.

int32_t _systemUpdateCheck(VykOzmManagerRequest* request, VykOzmManagerSystemUpdateLevel level, const char* titleId,
                           bool* updateNeeded) {
  // `*updateNeeded` is cleared before anything else, so every later return leaves it false unless
  // the check answers yes.
  if (request == nullptr || updateNeeded == nullptr) return kManagerErrorInvalidArgument;
  *updateNeeded = false;
  const VykOzmManagerUpdateCheck* check = _vykOzmManagerGetUpdateCheck();
  // When no update-check service exists, the step fails with `kUpdateCheckNotRunning`, unless the
  // record was aborted.
  if (check == nullptr) return abortOr(request, kUpdateCheckNotRunning);
  UpsrvUpdateChecker* handler = nullptr;
  int32_t ret = check->createHandler(&handler);
  if (ret < 0) return abortOr(request, ret);
  // The handler is parked like a client request so an abort can reach it, and the flags are
  // checked after parking.
  _vykOzmManagerRequestSetUpdateServiceHandler(request->reqId, handler);
  ret = abortOr(request, 0);
  if (ret >= 0) {
    constexpr int32_t kCachedElseFetched = 1;
    int32_t answer = 0;
    ret = check->checkSystem(handler, level, kCachedElseFetched, titleId, &answer);
    // Only an answer of exactly 1 counts as an update being needed. Any other answer leaves
    // `*updateNeeded` false.
    if (ret >= 0 && answer == 1) *updateNeeded = true;
  }
  // Once the handler exists, it is unparked and destroyed on both the aborted and the checked path
  // before the final abort test.
  _vykOzmManagerRequestClearUpdateServiceHandler(request->reqId);
  check->destroyHandler(handler);
  return abortOr(request, ret);
}

int32_t _getAuthorizationCode(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config,
                              const VykOzmSsoToken* ssoToken, const VykOzmClientId* clientId,
                              const char* redirectUri, const char* scope, VykOzmAuthorizationCode* code,
                              VykOzmManagerServerError* error, void* consoleToken, size_t consoleTokenLength,
                              bool updateCheck) {
  if (request == nullptr || config == nullptr || clientId == nullptr || code == nullptr)
    return kManagerErrorInvalidArgument;
  // An empty scope string is passed on as no scope at all, as null.
  if (scope != nullptr && scope[0] == '\0') scope = nullptr;
  // `own` is allocated on every call that gets this far, even when the caller supplies a console
  // token. It is wiped and freed on return.
  WorkBuffer own;
  if (consoleToken == nullptr) {
    if (own.Get() == nullptr) return kManagerErrorOutOfMemory;
    consoleToken = own.Get();
    consoleTokenLength = 0;
  }
  // With `updateCheck`, a required-level (2) check runs before any auth request. A needed update
  // ends the step with `kManagerErrorSystemUpdateNeeded` and fetches no code.
  if (updateCheck) {
    bool needed = false;
    const int32_t ret = _systemUpdateCheck(request, kUpdateLevelRequired, nullptr, &needed);
    if (ret < 0) return ret;
    if (needed) return kManagerErrorSystemUpdateNeeded;
  }
  int32_t ret = 0;
  VykOzmAuthCoreRequest* client = beginCoreStep(request, config, &ret);
  if (client == nullptr) return ret;
  VykOzmAuthCoreServerError clientError{};
  ret = vykOzmAuthCoreAuthorize(client, ssoToken, clientId, redirectUri, scope, consoleToken, consoleTokenLength,
                                code, &clientError);
  // The server's error record is copied even when authorize fails, so the caller sees the server's
  // reason.
  if (error != nullptr) copyAuthCoreServerError(&clientError, error);
  return endCoreStep(request, client, ret);
}

int32_t _getToken(VykOzmManagerRequest* request, const VykOzmAuthTokenConfig* config, const VykOzmClientId* clientId,
                  const VykOzmClientSecret* secret, const VykOzmAuthorizationCode* code, const char* redirectUri,
                  VykOzmAccessToken* accessToken, VykOzmIdToken* idToken, VykOzmManagerServerError* error,
                  bool* refreshTokenPresent, VykOzmAccessToken* refreshToken) {
  // `refreshTokenPresent` and `refreshToken` may be null and are passed through as they are.
  if (request == nullptr || config == nullptr || clientId == nullptr || secret == nullptr || code == nullptr ||
      accessToken == nullptr || idToken == nullptr)
    return kManagerErrorInvalidArgument;
  int32_t ret = 0;
  VykOzmAuthTokenRequest* client = beginTokenStep(request, config, &ret);
  if (client == nullptr) return ret;
  VykOzmAuthTokenServerError clientError{};
  ret = vykOzmAuthTokenGetAuthToken(client, clientId, secret, code, redirectUri, accessToken, idToken,
                                    refreshTokenPresent, refreshToken, &clientError);
  if (error != nullptr) copyAuthTokenServerError(&clientError, error);
  return endTokenStep(request, client, ret);
}

int32_t _getTokenByRefreshToken(VykOzmManagerRequest* request, const VykOzmAuthTokenConfig* config,
                                const VykOzmClientId* clientId, const VykOzmClientSecret* secret,
                                const VykOzmAccessToken* refreshToken, const char* scope,
                                VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                VykOzmManagerServerError* error) {
  if (request == nullptr || config == nullptr || clientId == nullptr || secret == nullptr ||
      refreshToken == nullptr || accessToken == nullptr || idToken == nullptr)
    return kManagerErrorInvalidArgument;
  // Unlike `_getToken`, this step runs the required-level update check on every call before
  // contacting the token endpoint.
  bool needed = false;
  int32_t ret = _systemUpdateCheck(request, kUpdateLevelRequired, nullptr, &needed);
  if (ret < 0) return ret;
  if (needed) return kManagerErrorSystemUpdateNeeded;
  VykOzmAuthTokenRequest* client = beginTokenStep(request, config, &ret);
  if (client == nullptr) return ret;
  VykOzmAuthTokenServerError clientError{};
  ret = vykOzmAuthTokenGetAuthTokenByRefreshToken(client, clientId, secret, refreshToken, scope, accessToken, idToken,
                                                  &clientError, nullptr, nullptr);
  if (error != nullptr) copyAuthTokenServerError(&clientError, error);
  return endTokenStep(request, client, ret);
}

int32_t _getUserInfo(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config,
                     const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                     VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental,
                     VykOzmManagerServerError* error) {
  // `variable` and `parental` may be null. `fixed` is required because the id is read from it
  // after the call.
  if (request == nullptr || config == nullptr || accessToken == nullptr || idToken == nullptr || fixed == nullptr)
    return kManagerErrorInvalidArgument;
  int32_t ret = 0;
  VykOzmAuthCoreRequest* client = beginCoreStep(request, config, &ret);
  if (client == nullptr) return ret;
  VykOzmAuthCoreServerError clientError{};
  ret = vykOzmAuthCoreUserInfo(client, accessToken, idToken, fixed, variable, parental, &clientError);
  if (error != nullptr) copyAuthCoreServerError(&clientError, error);
  ret = endCoreStep(request, client, ret);
  // `fixed` is read only when the call succeeded and the record was not aborted.
  if (ret < 0) return ret;
  VykOzmId id;
  // The id sits right after the account id inside the fixed record, at
  // `kVykOzmFixedInfoMAccountIdOffset` plus `sizeof(VykOzmMAccountId)`. `memcpy` makes no
  // alignment assumption about that offset.
  std::memcpy(&id, fixed->data + kVykOzmFixedInfoMAccountIdOffset + sizeof(VykOzmMAccountId), sizeof id);
  char jid[65];
  // The conversion's code becomes the step's result, so an id that does not convert fails the
  // step. The converted text stays local.
  return vykOzmManagerUtilConvertOzmIdToJid(&id, jid, sizeof jid);
}

int32_t _getTicket(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* config,
                   const VykOzmAccessToken* accessToken, uint32_t* ticketLength, void* ticket,
                   VykOzmManagerServerError* error) {
  if (request == nullptr || accessToken == nullptr) return kManagerErrorInvalidArgument;
  int32_t ret = 0;
  VykOzmAuthCoreRequest* client = beginCoreStep(request, config, &ret);
  if (client == nullptr) return ret;
  VykOzmAuthCoreServerError clientError{};
  // The buffer's capacity `kVykOzmTicketSize` is passed so the client knows how much it may write
  // into `ticket`.
  ret = vykOzmAuthCoreGetTicket(client, accessToken, kVykOzmTicketSize, ticketLength, ticket, &clientError);
  if (error != nullptr) copyAuthCoreServerError(&clientError, error);
  // A length beyond the buffer would later be read past the holder.
  if (ret >= 0 && ticketLength != nullptr && *ticketLength > kVykOzmTicketSize) {
    *ticketLength = 0;
    ret = kManagerErrorOutOfMemory;
  }
  return endCoreStep(request, client, ret);
}

int32_t _getRefreshToken(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* coreConfig,
                         const VykOzmAuthTokenConfig* tokenConfig, const VykOzmSsoToken* ssoToken,
                         VykOzmAccessToken* refreshToken, VykOzmManagerServerError* error, void* consoleToken,
                         size_t consoleTokenLength) {
  if (request == nullptr || coreConfig == nullptr || tokenConfig == nullptr || ssoToken == nullptr)
    return kManagerErrorInvalidArgument;
  // Uses the system identity and the Xom scope list, not the caller's client, whatever operation
  // calls it.
  Identity system;
  int32_t ret = setJaqClientIdForSystem(&system.clientId, &system.secret, true);
  if (ret < 0) return ret;
  char scope[kScopeListSize];
  ret = vykOzmManagerUtilGetJaqXomScopeList(scope, sizeof scope);
  if (ret < 0) return ret;
  VykOzmAuthorizationCode code{};
  // No update check here (`false`). The callers in this document reach this step only after an
  // earlier step has run one.
  ret = _getAuthorizationCode(request, coreConfig, ssoToken, &system.clientId, kSystemRedirectUri, scope, &code,
                              error, consoleToken, consoleTokenLength, false);
  if (ret >= 0) {
    VykOzmAccessToken access{};
    VykOzmIdToken id{};
    bool present = false;
    // The access and id tokens are only a by-product and are wiped at once. Only the refresh token
    // reaches the caller's record.
    ret = _getToken(request, tokenConfig, &system.clientId, &system.secret, &code, kSystemRedirectUri, &access, &id,
                    error, &present, refreshToken);
    wipe(&access, sizeof access);
    wipe(&id, sizeof id);
    // A token call that succeeds without a refresh token becomes `kRequestErrorNoToken`.
    if (ret >= 0 && !present) {
      ret = kRequestErrorNoToken;
      CORE_LOG("_getRefreshToken", "RefreshToken is not found (ret = 0x%08x)\n", static_cast<uint32_t>(ret));
    }
  }
  // The code is wiped whether or not the token step ran or succeeded.
  wipe(&code, sizeof code);
  return ret;
}

// Runs the authorization step with the update check and a console-token length of 0. The token
// step runs only after a code was obtained, and asks for no refresh token.
int32_t codeThenToken(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* core,
                      const VykOzmAuthTokenConfig* token, const VykOzmSsoToken* ssoToken, const Identity& identity,
                      const char* redirectUri, const char* scope, VykOzmAccessToken* accessToken,
                      VykOzmIdToken* idToken, VykOzmManagerServerError* error, void* consoleToken) {
  VykOzmAuthorizationCode code{};
  int32_t ret = _getAuthorizationCode(request, core, ssoToken, &identity.clientId, redirectUri, scope, &code, error,
                                      consoleToken, 0, true);
  if (ret >= 0)
    ret = _getToken(request, token, &identity.clientId, &identity.secret, &code, redirectUri, accessToken, idToken,
                    error, nullptr, nullptr);
  wipe(&code, sizeof code);
  return ret;
}

int32_t userInfoInto(VykOzmManagerRequest* request, const VykOzmAuthCoreConfig* core,
                     VykOzmManagerCoreResult* holder) {
  // The results land in the holder's own fields and its server-error record. `startAnonymous`
  // checked that the access-token and fixed-info fields exist.
  return _getUserInfo(request, core, holder->AccessToken(), holder->IdToken(), holder->FixedAccountInfo(),
                      holder->VariableAccountInfo(), holder->ParentalControlInfo(), &holder->serverError);
}

int32_t startAnonymous(HeldRequest& request, int32_t id, VykOzmManagerCoreResult* fresh, char* scope,
                       Identity* anonymous, VykOzmManagerCoreResult** holder) {
  // Scope list, anonymous identity and lookup run in order, each only after the previous step
  // succeeded.
  int32_t ret = vykOzmManagerUtilGetJaqScopeList(scope, kScopeListSize);
  if (ret >= 0) ret = setJaqClientIdForSystem(&anonymous->clientId, &anonymous->secret, false);
  if (ret >= 0) ret = request.Lookup(id);
  // Before `holderFirst` nobody owns `fresh`, so any earlier failure deletes it here.
  if (ret < 0) {
    delete fresh;
    return ret;
  }
  ret = holderFirst(request, fresh, holder);
  // Holders without an access-token or fixed-info field are refused, since the later steps write
  // into both.
  if (ret >= 0 && ((*holder)->AccessToken() == nullptr || (*holder)->FixedAccountInfo() == nullptr))
    ret = kManagerErrorInvalidArgument;
  return ret;
}

}  // namespace VykOzmManager::ops
