// The login and bind family: a sign-in started from the console's login
// screen works on a login request.  For a user who is not listed yet (the
// request's user id -1) the server steps run as system commands; for a
// listed user through the user's context.
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Redirect URI that BeginLoginGetWebAccessToken passes on both of its paths.
constexpr char kSystemRedirectUri[] = "quvix://local/jaq";
// Client id copied into the VykOzmClientId that BeginLoginGetWebAccessToken sends on both paths.
constexpr char kNilClientId[] = "00000000-0000-0000-0000-000000000000";
// The snprintf below is bounded by kClientIdChars + 1 bytes, so it relies on the id field holding
// at least 129 chars. The nil id's 36 chars fit.
constexpr size_t kClientIdChars = 128;
constexpr size_t kScopeListSize = 1025;
// Length bound given to both the SSO cookie parser and the JSON user info parser in
// LoginAddJsonInfo.
constexpr size_t kJsonChars = 2048;


// The two checks every login Begin makes first: a login request, and its
// local user id (-1 for a user not listed yet).
int32_t loginRequestUser(int32_t id, int32_t* userId) {
  // If this is not a login request, the answer is invalid argument: userId is left untouched and
  // no events are delivered.
  if (_vykOzmManagerRequestIsLoginRequest(id) == 0) return kManagerErrorInvalidArgument;
  *userId = -1;
  // userId is preset to -1 above, so it selects the not-listed path unless the getter writes
  // another id. A failing getter's code is returned as is.
  return _vykOzmManagerRequestGetLocalUserId(id, userId);
}

// The End rule of the family: the request's result code.
int32_t endLogin(int32_t id, int32_t* result, int32_t* code) {
  *code = 0;
  const int32_t ret = _vykOzmManagerRequestGetResultCode(id, code);
  // *code is zeroed first, so it stays 0 when the getter fails. In that case *result gets the
  // getter's error; otherwise it gets the request's code.
  if (result != nullptr) *result = ret < 0 ? ret : *code;
  return ret;
}

VykOzmLanguageCode languageOf(const VykOzmVariableAccountInfo& variable) {
  VykOzmLanguageCode language{};
  // The language code is the leading bytes of the variable info's data. memcpy reads them without
  // assuming any alignment.
  std::memcpy(&language, variable.data, sizeof language);
  return language;
}

}  // namespace

template <class Bind, class Ordinary>
int32_t LoginSvc::beginLogin(int32_t id, Bind bind, Ordinary ordinary) {
  int32_t userId = -1;
  int32_t ret = loginRequestUser(id, &userId);
  // Failed checks return before any lock is taken and without delivering events.
  if (ret < 0) return ret;
  if (userId == -1) {
    // A not-listed user's bind step runs without taking the service mutex.
    ret = bind();
  } else {
    lockUserMutex();
    UserContext* user = getUser(userId);
    // A listed id with no context gives kSigninErrorUnknownUser without starting anything.
    ret = user != nullptr ? ordinary(user) : kSigninErrorUnknownUser;
    unlockUserMutex();
  }
  // Events are delivered after the mutex is released, whichever path ran and whatever it returned.
  notifyLoginEvents();
  return ret;
}

int32_t LoginSvc::LoginGetEmail(int32_t id, VykOzmLoginId* loginId) {
  if (loginId == nullptr) return kManagerErrorInvalidArgument;
  // No mutex and no events: the email is read straight from the request.
  return _vykOzmManagerRequestGetEmail(id, loginId);
}

int32_t LoginSvc::LoginGetAccountInfo(int32_t id, uint64_t* accountId, VykOzmOnlineId* onlineId) {
  VykOzmFixedAccountInfo fixed{};
  const int32_t ret = _vykOzmManagerRequestGetAccountInfo(id, &fixed, nullptr, nullptr);
  if (ret < 0) return ret;
  // The account id is the first 8 bytes of the fixed info. The online id follows the M account id,
  // at kVykOzmFixedInfoMAccountIdOffset plus that id's size. Either output may be null and is then
  // skipped.
  if (accountId != nullptr) std::memcpy(accountId, fixed.data, sizeof *accountId);
  if (onlineId != nullptr) std::memcpy(onlineId, fixed.data + kVykOzmFixedInfoMAccountIdOffset + sizeof(VykOzmMAccountId), sizeof *onlineId);
  return ret;
}

int32_t LoginSvc::LoginAddJsonInfo(int32_t id, const char* ssoCookie, const char* json) {
  if (ssoCookie == nullptr || json == nullptr) return kManagerErrorInvalidArgument;
  VykOzmSsoToken sso{};
  // An empty cookie string means no cookie: parsing is skipped, and for a listed user the SSO
  // token already stored in the request is used instead.
  const bool cookieGiven = ssoCookie[0] != '\0';
  int32_t ret = cookieGiven ? vykOzmAuthCoreParseSsoCookie(ssoCookie, kJsonChars, &sso) : 0;
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  // Each step runs only if every earlier one succeeded: cookie, JSON, login checks, storing the
  // token, then storing the account info. All of this happens before the mutex is taken.
  if (ret >= 0) ret = vykOzmAuthCoreParseJsonUserInfo(json, kJsonChars, &fixed, &variable, &parental);
  int32_t userId = -1;
  if (ret >= 0) ret = loginRequestUser(id, &userId);
  if (ret >= 0 && cookieGiven) ret = _vykOzmManagerRequestSetSsoToken(id, &sso);
  if (ret >= 0) ret = _vykOzmManagerRequestSetAccountInfo(id, &fixed, &variable, &parental);
  // A failure or a not-listed user ends here. The parsed token is wiped, and events are delivered
  // only on success.
  if (ret < 0 || userId == -1) {
    ops::wipe(&sso, sizeof sso);
    if (ret >= 0) notifyLoginEvents();
    return ret;
  }
  lockUserMutex();
  UserContext* user = getUser(userId);
  if (user == nullptr) {
    ret = kSigninErrorUnknownUser;
  } else {
    if (!cookieGiven) ret = _vykOzmManagerRequestGetSsoToken(id, &sso);
    // This failure returns without delivering events, unlike the unknown-user case, which falls
    // through to the notify below.
    if (ret < 0) {
      // No SSO token to sign in with: nothing changed, nothing to deliver.
      unlockUserMutex();
      ops::wipe(&sso, sizeof sso);
      return ret;
    }
    const VykOzmLanguageCode language = languageOf(variable);
    ret = user->SigninByData(&sso, &fixed, &language);
  }
  unlockUserMutex();
  ops::wipe(&sso, sizeof sso);
  notifyLoginEvents();
  return ret;
}

int32_t LoginSvc::LoginBind(int32_t id, int32_t userId) {
  lockUserMutex();
  UserContext* user = getUser(userId);
  int32_t ret = 0;
  if (user == nullptr) {
    // Called with the mutex already held. If adding fails, events are still delivered before
    // returning.
    ret = addUserWithoutLock(userId);
    if (ret < 0) {
      unlockUserMutex();
      notifyLoginEvents();
      return ret;
    }
    // The user is looked up again after adding; if still missing, the result is
    // kSigninErrorUnknownUser.
    user = getUser(userId);
  }
  ret = user != nullptr ? user->BindCompleted(id) : kSigninErrorUnknownUser;
  unlockUserMutex();
  // Events are delivered on success only, unlike the add failure above.
  if (ret >= 0) notifyLoginEvents();
  return ret;
}

int32_t LoginSvc::BeginLoginValidateCredential(int32_t id, const VykOzmLoginId* loginId,
                                               const VykOzmPassword* password, VykOzmManagerAsyncCallback cb,
                                               void* arg) {
  int32_t userId = -1;
  // The login checks run here as well so the email can be stored before beginLogin, which repeats
  // them. Failures this early deliver no events.
  int32_t ret = loginRequestUser(id, &userId);
  if (ret < 0) return ret;
  // A null loginId stores no email and is passed on as null to both paths.
  if (loginId != nullptr) {
    ret = _vykOzmManagerRequestSetEmail(id, loginId);
    if (ret < 0) return ret;
  }
  return beginLogin(
      id, [&] { return UserContext::BeginBind(id, nullptr, loginId, password, cb, arg); },
      [&](UserContext* u) { return u->BeginValidateCredential(id, loginId, password, cb, arg); });
}

int32_t LoginSvc::BeginLoginCheckSignin(int32_t id, VykOzmManagerAsyncCallback cb, void* arg) {
  // A not-listed user's sign-in cannot be checked: the answer is unknown user at once, though
  // beginLogin still delivers events.
  return beginLogin(
      id, [] { return kSigninErrorUnknownUser; }, [&](UserContext* u) { return u->BeginCheckSignin(id, cb, arg); });
}

int32_t LoginSvc::BeginLoginGetWebAccessToken(int32_t id, VykOzmManagerAsyncCallback cb, void* arg) {
  int32_t userId = -1;
  int32_t ret = loginRequestUser(id, &userId);
  if (ret < 0) return ret;
  VykOzmClientId clientId{};
  std::snprintf(clientId.id, kClientIdChars + 1, "%s", kNilClientId);
  char scope[kScopeListSize];
  // A failing scope list read returns without delivering events. Both paths get the same client
  // id, redirect URI and scope.
  ret = vykOzmManagerUtilGetJaqScopeList(scope, sizeof scope);
  if (ret < 0) return ret;
  return beginLogin(
      id,
      [&] {
        return UserContext::BeginLoginBindGetWebAccessTokenByClientId(id, &clientId, kSystemRedirectUri, scope, cb,
                                                                      arg);
      },
      [&](UserContext* u) {
        return u->BeginLoginGetWebAccessTokenByClientId(id, &clientId, kSystemRedirectUri, scope, cb, arg);
      });
}

int32_t LoginSvc::BeginLoginGetAuthorizationCode(int32_t id, const VykOzmClientId* clientId, const char* redirectUri,
                                                 const char* scope, VykOzmManagerAsyncCallback cb, void* arg) {
  return beginLogin(
      id,
      [&] { return UserContext::BeginLoginBindGetAuthorizationCode(id, clientId, redirectUri, scope, cb, arg); },
      [&](UserContext* u) { return u->BeginGetAuthorizationCode(id, clientId, redirectUri, scope, 0, cb, arg); });
}

int32_t LoginSvc::EndLoginValidateCredential(int32_t id, int32_t* result) {
  int32_t code = 0;
  const int32_t ret = endLogin(id, result, &code);
  // Events are delivered only when both the getter and the request's code succeeded.
  if (ret >= 0 && code >= 0) notifyLoginEvents();
  return ret;
}

int32_t LoginSvc::EndLoginCheckSignin(int32_t id, int32_t* result) { return EndLoginValidateCredential(id, result); }

int32_t LoginSvc::EndLoginGetWebAccessToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken) {
  int32_t code = 0;
  int32_t ret = endLogin(id, result, &code);
  // The token is read only after the request succeeded. If that read fails, its error overwrites
  // *result and no events are delivered.
  if (ret < 0 || code < 0) return ret;
  ret = _vykOzmManagerRequestGetAccessToken(id, accessToken, nullptr);
  if (ret < 0) {
    if (result != nullptr) *result = ret;
    return ret;
  }
  notifyLoginEvents();
  return ret;
}

int32_t LoginSvc::EndLoginGetAuthorizationCode(int32_t id, int32_t* result, VykOzmAuthorizationCode* code) {
  int32_t resultCode = 0;
  int32_t ret = endLogin(id, result, &resultCode);
  if (ret < 0 || resultCode < 0) return ret;
  // Same rule as the web access token End: a failing auth code read overwrites *result and
  // delivers no events.
  ret = _vykOzmManagerRequestGetAuthCode(id, code);
  if (ret < 0) {
    if (result != nullptr) *result = ret;
    return ret;
  }
  notifyLoginEvents();
  return ret;
}

}  // namespace VykOzmManager
