// Sign-in and token operations: password sign-in and check, SSO-token
// check, token refresh and tickets.  Each runs on a worker, holds its
// request for its whole run and ends through the frame's ending.
#include <cstring>
#include <type_traits>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"

using namespace vyk::ozm;
using namespace VykOzmManager::ops;

namespace {

// Bind and credential check: password grant, code, tokens, account data;
// the check also fetches a refresh token.
int32_t passwordSignin(int32_t id, const VykOzmLoginId* loginId, const VykOzmPassword* password,
                       uint64_t* accountId, bool validate) {
  // Arguments are checked before anything is allocated. The ending still runs with the given id,
  // even when it is 0.
  if (id == 0 || loginId == nullptr || password == nullptr || accountId == nullptr)
    return finish(id, kManagerErrorInvalidArgument);
  // `validate` selects the validate-credential holder, otherwise the bind holder. A null from
  // `newHolder` is only rejected by `holderFirst` for requests that are not login requests.
  VykOzmManagerCoreResult* fresh =
      validate ? static_cast<VykOzmManagerCoreResult*>(newHolder<VykOzmManagerCoreResultValidateCredential>())
               : newHolder<VykOzmManagerCoreResultBind>();
  char scope[kScopeListSize];
  Identity anonymous;
  HeldRequest request;
  VykOzmManagerCoreResult* holder = nullptr;
  int32_t ret = startAnonymous(request, id, fresh, scope, &anonymous, &holder);
  // Authentication writes the new SSO token into the holder, so a holder type without that field
  // is refused.
  if (ret >= 0 && holder->SsoToken() == nullptr) ret = kManagerErrorInvalidArgument;
  VykOzmAuthCoreConfig core;
  VykOzmAuthTokenConfig token;
  if (ret >= 0) request.Configs(&core, &token);
  // Allocated up front and used as console-token space by the code step and the refresh-token
  // step.
  WorkBuffer work;
  if (ret >= 0) {
    VykOzmAuthCoreRequest* client = beginCoreStep(request.Get(), &core, &ret);
    if (client != nullptr) {
      // The missing buffer is reported inside the step, so the parked client still goes through
      // `endCoreStep`.
      if (work.Get() == nullptr) {
        ret = kManagerErrorOutOfMemory;
      } else {
        VykOzmAuthCoreServerError clientError{};
        ret = vykOzmAuthCoreAuthenticate(client, &anonymous.clientId, &anonymous.secret, loginId->data,
                                         password->data, holder->SsoToken(), &clientError);
        copyAuthCoreServerError(&clientError, &holder->serverError);
        // The server's error is kept in the holder. The local copy is wiped before it goes out of
        // scope.
        wipe(&clientError, sizeof clientError);
      }
      ret = endCoreStep(request.Get(), client, ret);
      // The SSO token is marked present only after `endCoreStep` confirms success and that the
      // record was not aborted.
      if (ret >= 0) holder->SetSsoToken();
    }
  }
  if (ret >= 0) ret = setJaqClientIdForSystem(&anonymous.clientId, &anonymous.secret, false);
  if (ret >= 0)
    ret = codeThenToken(request.Get(), &core, &token, holder->SsoToken(), anonymous, kSystemRedirectUri, scope,
                        holder->AccessToken(), holder->IdToken(), &holder->serverError, work.Get());
  if (ret >= 0) ret = userInfoInto(request.Get(), &core, holder);
  // The account id is the first 8 bytes of the fixed account record.
  if (ret >= 0) std::memcpy(accountId, holder->FixedAccountInfo()->data, sizeof *accountId);
  // The credential check also gets a refresh token through the system identity. A holder without a
  // refresh-token field is refused instead.
  if (ret >= 0 && validate) {
    ret = holder->RefreshToken() == nullptr
              ? kManagerErrorInvalidArgument
              : _getRefreshToken(request.Get(), &core, &token, holder->SsoToken(), holder->RefreshToken(),
                                 &holder->serverError, work.Get(), 0);
    if (ret >= 0) holder->SetRefreshToken(true);
  }
  return finish(request, id, ret);
}

// Refresh-token grant and account data into a holder stored at the end,
// then the ticket for the type that carries one.
template <class Holder>
int32_t refreshTokens(int32_t id, const VykOzmAccessToken* refreshToken, bool withTicket) {
  // The holder is stored only at the end, so it is made first and deleted by hand on any failure
  // before `takeForHolderAtEnd` takes charge of it.
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  Holder* holder = newHolder<Holder>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  char scope[kScopeListSize];
  int32_t ret = vykOzmManagerUtilGetJaqXomScopeList(scope, sizeof scope);
  Identity system;
  // Token refresh uses the system identity and the Xom scope list, as `_getRefreshToken` does.
  if (ret >= 0) ret = setJaqClientIdForSystem(&system.clientId, &system.secret, true);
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
  ret = _getTokenByRefreshToken(request.Get(), &token, &system.clientId, &system.secret, refreshToken, scope,
                                holder->AccessToken(), holder->IdToken(), &holder->serverError);
  if (ret >= 0) ret = userInfoInto(request.Get(), &core, holder);
  // `if constexpr` names the ticket fields only for the holder type that has them, so the other
  // instantiation compiles without them.
  if constexpr (std::is_same_v<Holder, VykOzmManagerCoreResultUpdateAccessTokenAndTicket>) {
    if (ret >= 0 && withTicket)
      ret = _getTicket(request.Get(), &core, holder->AccessToken(), &holder->ticketLength, holder->ticket,
                       &holder->serverError);
  }
  // Stored with the final code even on failure, so the server-error fields reach the caller.
  storeAtEnd(id, ret, holder);
  return finish(request, id, ret);
}

}  // namespace

int32_t vykOzmManagerCoreBind(int32_t id, const VykOzmBindingSessionId*, const VykOzmLoginId* loginId,
                              const VykOzmPassword* password, uint64_t* accountId) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  return passwordSignin(id, loginId, password, accountId, false);
}

int32_t vykOzmManagerCoreValidateCredential(int32_t id, const VykOzmLoginId* loginId, const VykOzmPassword* password,
                                            uint64_t* accountId) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  return passwordSignin(id, loginId, password, accountId, true);
}

int32_t vykOzmManagerCoreCheckSignin(int32_t id, const VykOzmSsoToken* ssoToken, bool refreshToken) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  char scope[kScopeListSize];
  Identity anonymous;
  HeldRequest request;
  VykOzmManagerCoreResult* holder = nullptr;
  // Unlike `passwordSignin`, the SSO token comes from the caller, not from the holder.
  int32_t ret =
      startAnonymous(request, id, newHolder<VykOzmManagerCoreResultCheckSignin>(), scope, &anonymous, &holder);
  VykOzmAuthCoreConfig core;
  VykOzmAuthTokenConfig token;
  if (ret >= 0) request.Configs(&core, &token);
  WorkBuffer work;
  if (ret >= 0 && work.Get() == nullptr) ret = kManagerErrorOutOfMemory;
  if (ret >= 0)
    ret = codeThenToken(request.Get(), &core, &token, ssoToken, anonymous, kSystemRedirectUri, scope,
                        holder->AccessToken(), holder->IdToken(), &holder->serverError, work.Get());
  if (ret >= 0) ret = userInfoInto(request.Get(), &core, holder);
  // The refresh token is fetched only on request, with the same system-identity step the
  // credential check uses.
  if (ret >= 0 && refreshToken) {
    ret = holder->RefreshToken() == nullptr
              ? kManagerErrorInvalidArgument
              : _getRefreshToken(request.Get(), &core, &token, ssoToken, holder->RefreshToken(), &holder->serverError,
                                 work.Get(), 0);
    if (ret >= 0) holder->SetRefreshToken(true);
  }
  return finish(request, id, ret);
}

int32_t vykOzmManagerCoreUpdateAccessToken(int32_t id, const VykOzmAccessToken* refreshToken) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  return refreshTokens<VykOzmManagerCoreResultUpdateAccessToken>(id, refreshToken, false);
}

int32_t vykOzmManagerCoreUpdateAccessTokenAndTicket(int32_t id, const VykOzmAccessToken* refreshToken) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  return refreshTokens<VykOzmManagerCoreResultUpdateAccessTokenAndTicket>(id, refreshToken, true);
}

int32_t vykOzmManagerCoreUpdateTicket(int32_t id, const VykOzmAccessToken* accessToken) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  auto* holder = newHolder<VykOzmManagerCoreResultUpdateTicket>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  HeldRequest request;
  int32_t ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  VykOzmAuthCoreConfig core;
  // Only the core config is needed, as the ticket comes from the auth server alone.
  request.Configs(&core, nullptr);
  ret = _getTicket(request.Get(), &core, accessToken, &holder->ticketLength, holder->ticket, &holder->serverError);
  storeAtEnd(id, ret, holder);
  return finish(request, id, ret);
}

int32_t vykOzmManagerCoreValidateQrCodeSession(int32_t id, const VykOzmQrCodeSession*, uint64_t*) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  auto* holder = newHolder<VykOzmManagerCoreResultValidateQrCodeSession>();
  if (holder == nullptr) return finish(id, kManagerErrorOutOfMemory);
  HeldRequest request;
  int32_t ret = takeForHolderAtEnd(request, id, holder);
  if (ret < 0) return finish(request, id, ret);
  // Signing in by QR code is not offered.
  ret = kRequestErrorNoToken;
  storeAtEnd(id, ret, holder);
  return finish(request, id, ret);
}

int32_t vykOzmManagerCoreRefreshSsoToken(int32_t id, VykOzmSsoToken* ssoToken) {
  if (!vykOzmManagerCoreIsInit()) return kManagerErrorNotInitialized;
  if (id == 0) return finish(id, kManagerErrorInvalidArgument);
  Identity anonymous;
  int32_t ret = setJaqClientIdForSystem(&anonymous.clientId, &anonymous.secret, false);
  HeldRequest request;
  if (ret >= 0) ret = request.Lookup(id);
  // Reads the used flag without claiming it. This operation stores no holder and leaves the
  // request unclaimed.
  if (ret >= 0 && vykOzmManagerCoreRequestIsUsed(id)) ret = kManagerErrorInvalidArgument;
  VykOzmAuthCoreConfig core;
  if (ret >= 0) {
    request.Configs(&core, nullptr);
    VykOzmAuthCoreRequest* client = beginCoreStep(request.Get(), &core, &ret);
    if (client != nullptr) {
      VykOzmAuthCoreServerError clientError{};
      ret = vykOzmAuthCoreRefreshSsoToken(client, ssoToken, &anonymous.clientId, &anonymous.secret, &clientError);
      // The server error is not kept anywhere and is wiped before it goes out of scope.
      wipe(&clientError, sizeof clientError);
      ret = endCoreStep(request.Get(), client, ret);
    }
  }
  return finish(request, id, ret);
}
