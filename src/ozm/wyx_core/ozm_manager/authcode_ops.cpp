// Authorization codes and redirects, application tokens, the system-update
// check and the checks that need no server exchange.
#include <cstring>
#include <strings.h>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"

using namespace vyk::ozm;
using namespace VykOzmManager::ops;

namespace {

// These limits bound the strnlen calls used to size the redirect URL, and kUrlExtra adds room for
// the rest of the URL. For example, a 100-character redirect URI and a 20-character state give 100
// + 20 + 384 = 504 bytes.
constexpr size_t kRedirectChars = 2049;
constexpr size_t kStateChars = 1025;
constexpr uint32_t kUrlExtra = 384;

// An empty string is treated like a missing value, so the core client leaves that parameter out.
const char* noneIfEmpty(const char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

}  // namespace

// The result holder is attached before the exchange, and the code and server error are written
// directly into it. A holder without an authorization-code record fails as an invalid argument.
int32_t vykOzmManagerCoreGetAuthorizationCode(int32_t id, const VykOzmSsoToken* ssoToken,
                                              const VykOzmClientId* clientId, const char* redirectUri,
                                              const char* scope, VykOzmAuthorizationCode* code) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0 || clientId == nullptr || code == nullptr) return finish(id, kManagerErrorInvalidArgument);
  HeldRequest request;
  int32_t ret = request.Lookup(id);
  VykOzmManagerCoreResult* holder = nullptr;
  if (ret >= 0) ret = holderFirst(request, newHolder<VykOzmManagerCoreResultGetAuthorizationCode>(), &holder);
  if (ret >= 0 && holder->AuthCode() == nullptr) ret = kManagerErrorInvalidArgument;
  if (ret >= 0) {
    VykOzmAuthCoreConfig core;
    request.Configs(&core, nullptr);
    ret = _getAuthorizationCode(request.Get(), &core, ssoToken, clientId, redirectUri, noneIfEmpty(scope),
                                holder->AuthCode(), &holder->serverError, nullptr, 0, true);
  }
  return finish(request, id, ret);
}

int32_t vykOzmManagerCoreGetAuthorizationCodeRedirect(int32_t id, const VykOzmSsoToken* ssoToken,
                                                      const VykOzmClientId* clientId, const char* redirectUri,
                                                      const char* scope, const char* state) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0 || clientId == nullptr || redirectUri == nullptr) return finish(id, kManagerErrorInvalidArgument);
  // The holder is made before the request is taken. From that point on, finish and storeAtEnd
  // decide its fate.
  auto* holder = newHolder<VykOzmManagerCoreResultGetAuthorizationCodeRedirect>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  HeldRequest request;
  int32_t ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  VykOzmAuthCoreConfig core;
  request.Configs(&core, nullptr);
  scope = noneIfEmpty(scope);
  state = noneIfEmpty(state);
  WorkBuffer work;
  if (work.Get() == nullptr) ret = kManagerErrorOutOfMemory;
  if (ret >= 0) {
    // The capacity counts at most kRedirectChars of the redirect URI and kStateChars of the state,
    // so the URL size stays bounded even for unterminated input.
    holder->urlCapacity = static_cast<uint32_t>(strnlen(redirectUri, kRedirectChars) +
                                                (state != nullptr ? strnlen(state, kStateChars) : 0) + kUrlExtra);
    holder->url = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(holder->urlCapacity));
    if (holder->url == nullptr) {
      ret = kManagerErrorOutOfMemory;
    } else {
      // The URL buffer is zeroed, so whatever the core client writes is terminated as long as it
      // stays within the capacity.
      std::memset(holder->url, 0, holder->urlCapacity);
    }
  }
  if (ret >= 0) {
    // beginCoreStep may return null with ret already set. In that case the holder is stored with
    // that error and no redirect is built.
    VykOzmAuthCoreRequest* client = beginCoreStep(request.Get(), &core, &ret);
    if (client != nullptr) {
      VykOzmAuthCoreServerError clientError{};
      ret = vykOzmAuthCoreAuthorizeRedirect(client, ssoToken, clientId, redirectUri, scope, state, work.Get(), 0,
                                            holder->urlCapacity, holder->url, &clientError);
      // The server error is copied whatever the outcome, so a failed redirect still carries the
      // server's reason.
      copyAuthCoreServerError(&clientError, &holder->serverError);
      ret = endCoreStep(request.Get(), client, ret);
    }
  }
  storeAtEnd(id, ret, holder);
  return finish(request, id, ret);
}

int32_t vykOzmManagerCoreGetAppAccessToken(int32_t id, const VykOzmSsoToken* ssoToken, const char* redirectUri,
                                           const char* scope) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  auto* holder = newHolder<VykOzmManagerCoreResultGetAppAccessToken>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  Identity anonymous;
  // The anonymous identity uses the system client id. If it cannot be set, the holder is deleted
  // here, because it has not been handed to the request yet.
  int32_t ret = setJaqClientIdForSystem(&anonymous.clientId, &anonymous.secret, false);
  if (ret < 0) {
    delete holder;
    return finish(id, ret);
  }
  HeldRequest request;
  ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  VykOzmAuthCoreConfig core;
  VykOzmAuthTokenConfig token;
  request.Configs(&core, &token);
  ret = codeThenToken(request.Get(), &core, &token, ssoToken, anonymous, redirectUri, scope, &holder->accessToken,
                      &holder->idToken, &holder->serverError, nullptr);
  storeAtEnd(id, ret, holder);
  return finish(request, id, ret);
}

// The tokens are kept in locals and stored into the request only when the whole exchange succeeds.
// The locals are wiped on every path, and the server error is dropped.
int32_t vykOzmManagerCoreGetAppAccessTokenByClientId(int32_t id, const VykOzmSsoToken* ssoToken,
                                                     const VykOzmClientId* clientId, const char* redirectUri,
                                                     const char* scope) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0 || clientId == nullptr) return finish(id, kManagerErrorInvalidArgument);
  Identity caller;
  caller.clientId = *clientId;
  // If no secret is found for this client id, the request is not looked up, and finish reports
  // that error.
  int32_t ret = searchClientSecret(clientId, &caller.secret);
  HeldRequest request;
  if (ret >= 0) ret = request.Lookup(id);
  VykOzmAccessToken access{};
  VykOzmIdToken idToken{};
  if (ret >= 0) {
    VykOzmAuthCoreConfig core;
    VykOzmAuthTokenConfig token;
    request.Configs(&core, &token);
    VykOzmManagerServerError error{};
    ret = codeThenToken(request.Get(), &core, &token, ssoToken, caller, redirectUri, scope, &access, &idToken, &error,
                        nullptr);
  }
  if (ret >= 0) ret = _vykOzmManagerRequestSetAccessToken(id, &access, &idToken);
  wipe(&access, sizeof access);
  wipe(&idToken, sizeof idToken);
  return finish(request, id, ret);
}

// Both outputs are reset first, so an early failure after this point reports no update. For
// example, with the recommended level, no required update, a recommended update found and strict
// set, the results are found = recommended, updateNeeded = true and ret =
// kManagerErrorSystemUpdateFound. Without strict, ret stays 0.
int32_t vykOzmManagerCoreCheckSystemUpdate(int32_t id, VykOzmManagerSystemUpdateLevel level, const char* titleId,
                                           bool strict, bool* updateNeeded, VykOzmManagerSystemUpdateLevel* found) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0 || updateNeeded == nullptr || found == nullptr) return finish(id, kManagerErrorInvalidArgument);
  *updateNeeded = false;
  *found = kVykOzmManagerSystemUpdateLevelNone;
  auto* holder = newHolder<VykOzmManagerCoreResultCheckSystemUpdate>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  HeldRequest request;
  int32_t ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  if (level == kUpdateLevelRequired) {
    ret = _systemUpdateCheck(request.Get(), kUpdateLevelRequired, titleId, updateNeeded);
    if (ret >= 0 && *updateNeeded) {
      *found = kUpdateLevelRequired;
      if (strict) ret = kManagerErrorSystemUpdateFound;
    }
  } else if (level == kUpdateLevelRecommended) {
    // Required updates are checked first even at the recommended level. If one is found, the
    // recommended check is skipped, and under strict the result is
    // kManagerErrorSystemUpdateNeeded.
    ret = _systemUpdateCheck(request.Get(), kUpdateLevelRequired, titleId, updateNeeded);
    if (ret >= 0 && *updateNeeded) {
      *found = kUpdateLevelRequired;
      if (strict) ret = kManagerErrorSystemUpdateNeeded;
    } else if (ret >= 0) {
      ret = _systemUpdateCheck(request.Get(), kUpdateLevelRecommended, titleId, updateNeeded);
      if (ret >= 0 && *updateNeeded) {
        *found = kUpdateLevelRecommended;
        if (strict) ret = kManagerErrorSystemUpdateFound;
      }
    }
  } else {
    // The request stays marked used.
    delete holder;
    // The holder was never stored, so it is deleted here, and the unknown level is reported as an
    // invalid argument.
    return finish(request, id, kManagerErrorInvalidArgument);
  }
  // The holder records the outcome even when a check failed or strict turned a found update into
  // an error.
  holder->updateNeeded = *updateNeeded;
  holder->level = *found;
  storeAtEnd(id, ret, holder);
  return finish(request, id, ret);
}

// No patch check is made. The outputs that are present are set to false, and an empty success is
// stored.
int32_t vykOzmManagerCoreCheckTitlePatch(int32_t id, const char*, const char*, const char*, bool, bool* first,
                                         bool* second) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  auto* holder = newHolder<VykOzmManagerCoreResultCheckTitlePatch>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  HeldRequest request;
  int32_t ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  if (first != nullptr) *first = false;
  if (second != nullptr) *second = false;
  storeAtEnd(id, 0, holder);
  return finish(request, id, 0);
}

// Nothing is sent; the call just stores an empty result with success for this request.
int32_t vykOzmManagerCorePfAuth(int32_t id, int32_t) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  auto* holder = newHolder<VykOzmManagerCoreResultPfAuth>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  HeldRequest request;
  int32_t ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  storeAtEnd(id, 0, holder);
  return finish(request, id, 0);
}

// Title tokens are not handed out: nothing is looked at and nothing kept.
int32_t vykOzmManagerCoreGetTitleToken(int32_t, const VykOzmOnlineId*, const char*, int32_t,
                                       const VykOzmAccessToken*, VykOzmTitleToken*) {
  return 0;
}
