// What happens when a command's work item has run: the completion stores
// what the server brought back in the user's cache, applies the failure
// rule (which may sign the user out), removes the command and calls the
// caller back with the request id and the result.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Byte offset in the fixed account data where ozmIdOf copies the id from; accountIdOf reads the
// first eight bytes.
constexpr size_t kFixedInfoOzmIdOffset = 73;

uint64_t accountIdOf(const VykOzmFixedAccountInfo& fixed) {
  uint64_t id = 0;
  std::memcpy(&id, fixed.data, sizeof id);
  return id;
}

VykOzmId ozmIdOf(const VykOzmFixedAccountInfo& fixed) {
  VykOzmId id{};
  std::memcpy(&id, fixed.data + kFixedInfoOzmIdOffset, sizeof id);
  return id;
}

VykOzmLanguageCode languageOf(const VykOzmVariableAccountInfo& variable) {
  VykOzmLanguageCode language{};
  std::memcpy(&language, variable.data, sizeof language);
  return language;
}

// The code becomes the request's result code; answered unchanged.
int32_t record(int32_t requestId, int32_t code) {
  // Stores the code in the core against requestId so the request reports it, and handlers can
  // write return record(...) in one step.
  vykOzmManagerCoreSetResultCode(requestId, code);
  return code;
}

}  // namespace

// ---------------------------------------------------------------------------
// Completion functions.

void CommandFinished(int32_t requestId, int32_t result, void* arg) {
  // Everything needed from the completion block is copied out first, since the block is freed
  // before any handler runs.
  auto* done = static_cast<CommandCompletion*>(arg);
  OzmMgrCommand* command = done->command;
  const int32_t userId = done->userId;
  const int32_t type = done->type;
  const VykOzmManagerAsyncCallback callback = command->Callback();
  void* callbackArg = command->Arg();
  _vykOzmManagerDefaultFreeImpl(done);

  int32_t answer = kSigninErrorUnknownUser;
  // A removed user's command: freed here, nobody to store the result for.
  if (takeRemovedUsersCommand(command)) {
    if (result < 0) answer = result;
  } else {
    LoginSvc* service = LoginSvc::GetInstance();
    if (service != nullptr) answer = service->CommandDone(userId, type, result, command);
    // If no context held the command, its user may have gone while it ran; a second
    // takeRemovedUsersCommand claims it then, with the same error rule as above.
    if (answer == kSigninErrorUnknownUser && takeRemovedUsersCommand(command) && result < 0) answer = result;
  }
  // The callback and its argument were saved at the top, since the command may already be freed
  // here.
  if (callback != nullptr) callback(requestId, answer, callbackArg);
}

void SystemCommandFinished(int32_t requestId, int32_t result, void* arg) {
  auto* done = static_cast<CommandCompletion*>(arg);
  OzmMgrCommand* command = done->command;
  const int32_t type = done->type;
  const VykOzmManagerAsyncCallback callback = command->Callback();
  void* callbackArg = command->Arg();
  _vykOzmManagerDefaultFreeImpl(done);

  // Bind results go through bindCommandResult and the range from kCommandSyncLocalUser to
  // kCommandLoginBindGetAuthorizationCode through foldCommandResult. The caller gets the adjusted
  // code only when it is negative, else the raw result: adjusted -1 is passed on, while adjusted 0
  // with raw 5 gives 5.
  int32_t adjusted = result;
  if (type == UserContext::kCommandBind) adjusted = bindCommandResult(result);
  else if (type >= UserContext::kCommandSyncLocalUser && type <= UserContext::kCommandLoginBindGetAuthorizationCode)
    adjusted = foldCommandResult(result);
  UserContext::RemoveSystemCommand(command);
  if (callback != nullptr) callback(requestId, adjusted < 0 ? adjusted : result, callbackArg);
}

bool UserContext::needsForceSignout(int32_t type) { return isForceSignoutType(type); }

// Handlers that store results read them by the command's request id; the adjusted code may differ
// from result, and a negative one runs the failure rule before the command is removed.
int32_t UserContext::CommandDone(int32_t type, int32_t result, OzmMgrCommand* command) {
  // A command this context does not hold was handed over when its user
  // went; another context of the same user id must not act on it.
  if (!holdsCommand(command)) return kSigninErrorUnknownUser;
  int32_t adjusted = result;
  switch (type) {
    case kCommandGetAccessToken:
    case kCommandUpdateAccessToken:
    case kCommandGetVariableAccountInfo:
    case kCommandGetParentalControlInfo:
      adjusted = onUpdateAccessTokenDone(result, command);
      break;
    case kCommandGetTicket:
      adjusted = OnGetTicketDone(result, command);
      break;
    case kCommandValidateCredential:
    case kCommandValidateQrCodeSession:
    case kCommandRevalidatePassword:
      adjusted = onValidateDone(type, command);
      break;
    case kCommandCheckSignin:
      adjusted = OnCheckSigninDone(command);
      break;
    case kCommandGetAuthorizationCode:
      adjusted = OnGetAuthorizationCodeDone(command);
      break;
    case kCommandGetAuthorizationCodeRedirect:
      adjusted = OnGetAuthorizationCodeRedirectDone(command);
      break;
    case kCommandGetAppAccessToken:
      adjusted = OnGetAppAccessTokenDone(result, command);
      break;
    case kCommandGetGameTitleToken:
    case kCommandCheckTitleSystemUpdate:
    case kCommandCheckTitlePatch:
    case kCommandLoginGetWebAccessTokenByClientId:
      adjusted = foldCommandResult(result);
      break;
    case kCommandUpdateAccessTokenInternal:
      // The internal refresh has no outside caller, so its core request is deleted here once the
      // handler has read the result.
      adjusted = onUpdateAccessTokenDone(result, command);
      vykOzmManagerCoreDeleteRequest(command->RequestId());
      break;
    default:
      break;
  }
  if (adjusted < 0) applyFailureRule(type, adjusted);
  removeCommand(command);
  return adjusted;
}

void UserContext::applyFailureRule(int32_t type, int32_t code) {
  checkCache();
  // The state is read once after checkCache and kept in a local, so every check below uses the
  // state as it was before any step here changes it.
  const uint32_t state = m_state;
  const bool signedIn = convOzmSigninState(state) == kSigninStateSignedIn;
  const bool forceSignout = needsForceSignout(type);
  const CommandFailureClass failure = classifyCommandFailure(code);
  switch (failure) {
    case CommandFailureClass::kNone:
      return;
    // A temporary failure on a force-signout command signs a signed-in user out but keeps the
    // refresh and SSO tokens, dropping only the ticket and the access token; the before-signout
    // callbacks run before anything is destroyed.
    case CommandFailureClass::kTemporary:
      if (forceSignout && signedIn) {
        callJaqBeforeSignoutCallback();
        m_userData.DestroyTicket();
        m_userData.DestroyAccessToken();
        changeState(SIGNED_OUT_VALID_SSO, 1);
      }
      return;
    case CommandFailureClass::kFull:
    case CommandFailureClass::kFullErrorFlag1:
    case CommandFailureClass::kFullErrorFlag2:
      // A full failure drops the refresh and SSO tokens, leaving the SSO invalid; a user already
      // in SIGNED_OUT_VALID_SSO is moved on by TemporarySignout2Signout.
      if (forceSignout && signedIn) {
        callJaqBeforeSignoutCallback();
        m_userData.DestroyRefreshToken();
        m_userData.DestroySsoToken();
        changeState(SIGNED_OUT_INVALID_SSO, 1);
      } else if (forceSignout && state == SIGNED_OUT_VALID_SSO) {
        TemporarySignout2Signout();
      }
      // The server error flag is set for the flagged classes whether or not the command forces
      // signout.
      if (failure == CommandFailureClass::kFullErrorFlag1) m_userData.SetAuthServerErrorFlag(1);
      if (failure == CommandFailureClass::kFullErrorFlag2) m_userData.SetAuthServerErrorFlag(2);
      return;
  }
}

// ---------------------------------------------------------------------------
// Completion handlers.

// Stores a new access token with its account data and a refresh token
// that came with it; the first failure is the answer.
int32_t UserContext::storeTokens(const CommandTokens& r, bool checkAccount) {
  // The account check, when asked, and the access token check run before anything is stored, and
  // tokenStored runs only once the access token is set. A refresh token failure is returned, yet
  // the access token stays stored.
  int32_t ret = 0;
  if (checkAccount) ret = m_userData.CheckAccountId(accountIdOf(r.fixed));
  if (ret >= 0) ret = vykOzmAuthTokenCheckAccessToken(r.access.token);
  if (ret >= 0) ret = m_userData.SetAccessToken(&r.access, &r.id, &r.fixed, &r.variable, &r.parental);
  if (ret < 0) return ret;
  tokenStored();
  if (r.refreshSet) {
    ret = vykOzmAuthTokenCheckAccessToken(r.refresh.token);
    if (ret >= 0) ret = m_userData.SetRefreshToken(&r.refresh);
  }
  return ret;
}

int32_t UserContext::onUpdateAccessTokenDone(int32_t result, OzmMgrCommand* command) {
  if (result < 0) return result;
  const int32_t requestId = command->RequestId();
  int32_t fromCache = 0;
  int32_t ret = _vykOzmManagerRequestIsReturnCache(requestId, &fromCache);
  if (ret < 0) return ret;
  // A result served from the cache was stored already, so nothing is read and 0 is returned.
  if (fromCache != 0) return 0;
  CommandTokens r;
  ret = vykOzmManagerCoreUpdateAccessTokenResult(requestId, &r.code, &r.access, &r.id, &r.fixed, &r.variable,
                                                 &r.parental, &r.refreshSet, &r.refresh);
  if (ret < 0) return ret;
  if (r.code < 0) return r.code;
  ret = storeTokens(r, true);
  return ret < 0 ? ret : r.code;
}

int32_t UserContext::OnGetTicketDone(int32_t result, OzmMgrCommand* command) {
  if (result < 0) return result;
  const int32_t requestId = command->RequestId();
  VykOzmManagerCoreResultType type{};
  int32_t ret = vykOzmManagerCoreRequestGetResultType(requestId, &type);
  if (ret < 0) return ret;
  CommandTokens r;
  if (type == kVykOzmManagerCoreResultUpdateAccessTokenAndTicket) {
    ret = vykOzmManagerCoreUpdateAccessTokenAndTicketGetResult(requestId, &r.code, &r.access, &r.id, &r.fixed,
                                                               &r.variable, &r.parental, sizeof r.ticket,
                                                               &r.ticketLength, r.ticket);
    if (ret < 0) return ret;
    if (r.code < 0) return r.code;
    ret = storeTokens(r, false);
    if (ret < 0) return ret;
  } else if (type == kVykOzmManagerCoreResultUpdateTicket) {
    ret = vykOzmManagerCoreUpdateTicketGetResult(requestId, &r.code, sizeof r.ticket, &r.ticketLength, r.ticket);
    if (ret < 0) return ret;
    if (r.code < 0) return r.code;
  } else {
    return kRequestErrorNoResult;
  }
  // Either result type must carry a ticket; a zero length is refused before SetTicket.
  if (r.ticketLength == 0) return kManagerErrorInvalidArgument;
  ret = m_userData.SetTicket(r.ticket, r.ticketLength);
  return ret < 0 ? ret : r.code;
}

int32_t UserContext::onValidateDone(int32_t type, OzmMgrCommand* command) {
  const int32_t requestId = command->RequestId();
  CommandTokens r;
  int32_t ret =
      type == kCommandValidateQrCodeSession
          ? vykOzmManagerCoreValidateQrCodeSessionGetResult(requestId, &r.code, &r.sso, &r.access, &r.id, &r.fixed,
                                                            &r.variable, &r.parental, &r.refreshSet, &r.refresh)
          : vykOzmManagerCoreValidateCredentialGetResult(requestId, &r.code, &r.sso, &r.access, &r.id, &r.fixed,
                                                         &r.variable, &r.parental, &r.refreshSet, &r.refresh);
  if (ret < 0) return record(requestId, ret);
  if (r.code < 0) {
    // Only credential validation turns a refused account into kSigninErrorBindRefused; the other
    // types record the server code unchanged.
    if (type == kCommandValidateCredential && r.code == kAuthServerErrorAccountRefused)
      return record(requestId, kSigninErrorBindRefused);
    return record(requestId, r.code);
  }
  const VykOzmId ozmId = ozmIdOf(r.fixed);
  // A success still needs a nonzero account id, and an online id and an SSO token whose first
  // bytes are not zero.
  if (accountIdOf(r.fixed) == 0 || ozmId.onlineId.data[0] == 0 || r.sso.token[0] == 0)
    return record(requestId, kManagerErrorInvalidArgument);
  ret = m_userData.CheckAccountId(accountIdOf(r.fixed));
  if (ret >= 0) ret = m_userData.SetSsoToken(&r.sso, &ozmId);
  if (ret >= 0) {
    // The error flag is cleared only after the account and SSO checks pass.
    m_userData.SetAuthServerErrorFlag(0);
    const VykOzmLanguageCode language = languageOf(r.variable);
    ret = m_userData.SetAccountData(&r.fixed, &language);
  }
  if (ret >= 0) ret = storeTokens(r, false);
  if (ret < 0) return record(requestId, ret);
  // Credential validation answers 0 even when the server code is positive; the other types pass
  // that code on.
  return type == kCommandValidateCredential ? 0 : r.code;
}

int32_t UserContext::OnCheckSigninDone(OzmMgrCommand* command) {
  const int32_t requestId = command->RequestId();
  int32_t fromCache = 0;
  int32_t ret = _vykOzmManagerRequestIsReturnCache(requestId, &fromCache);
  if (ret < 0) return ret;
  if (fromCache != 0) return 0;
  CommandTokens r;
  ret = vykOzmManagerCoreCheckSigninGetResult(requestId, &r.code, &r.access, &r.id, &r.fixed, &r.variable,
                                              &r.parental, &r.refreshSet, &r.refresh);
  if (ret < 0) return record(requestId, ret);
  if (r.code < 0) return record(requestId, r.code);
  if (accountIdOf(r.fixed) == 0 || ozmIdOf(r.fixed).onlineId.data[0] == 0)
    return record(requestId, kManagerErrorInvalidArgument);
  ret = storeTokens(r, true);
  if (ret < 0) return record(requestId, ret);
  return r.code;
}

int32_t UserContext::OnGetAuthorizationCodeDone(OzmMgrCommand* command) {
  const int32_t requestId = command->RequestId();
  int32_t code = 0;
  VykOzmAuthorizationCode authCode{};
  int32_t ret = vykOzmManagerCoreGetAuthorizationCodeGetResult(requestId, &code, &authCode);
  if (ret >= 0 && code < 0) ret = code;
  // The code is only checked for being non-empty and then wiped; nothing keeps it.
  if (ret >= 0 && authCode.code[0] == 0) ret = kManagerErrorInvalidArgument;
  ops::wipe(&authCode, sizeof authCode);
  return ret < 0 ? record(requestId, ret) : code;
}

int32_t UserContext::OnGetAuthorizationCodeRedirectDone(OzmMgrCommand* command) {
  const int32_t requestId = command->RequestId();
  int32_t code = 0;
  // With a zero size and a null buffer, only the codes are read.
  int32_t ret = vykOzmManagerCoreGetAuthorizationCodeRedirectGetResult(requestId, &code, 0, nullptr);
  if (ret >= 0 && code < 0) ret = code;
  return ret < 0 ? record(requestId, ret) : code;
}

int32_t UserContext::OnGetAppAccessTokenDone(int32_t result, OzmMgrCommand* command) {
  if (result < 0) return result;
  CommandTokens r;
  const int32_t ret = vykOzmManagerCoreGetAppAccessTokenGetResult(command->RequestId(), &r.code, &r.access, &r.id);
  // Nothing is stored for an app access token; only the codes are passed on.
  return ret < 0 ? ret : r.code;
}

}  // namespace VykOzmManager
