// The Begin operations of the sign-in contexts' commands: each re-checks
// the cache, applies its state rule, answers at once from the cache where
// it can, and otherwise packs a work item into a command on the user's
// list (or the system list) for a manager worker to run.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Field sizes for the title-check items, passed to copyWorkItemText as the limit for each text
// field.
constexpr size_t kTitleIdChars = 13;
constexpr size_t kPatchTextChars = 48;
constexpr size_t kPatchVersionChars = 8;

// Index 0 picks the manager's allocator; it may be null, and newCommand then reports out of memory
// instead of allocating.
VykOzmAllocator* allocator() { return _vykOzmManagerGetOzmMemAllocator(0); }

// The command around an item; null when the heap is exhausted.
OzmMgrCommand* newCommand(OzmManagerWorkItemBase* item, VykOzmManagerAsyncCallback cb, void* arg) {
  // The command is built with placement new on the manager allocator; a null allocator or a failed
  // allocation both give null, and the caller still owns the item.
  VykOzmAllocator* a = allocator();
  OzmMgrCommand* command = a != nullptr ? new (*a) OzmMgrCommand() : nullptr;
  if (command == nullptr) return nullptr;
  command->SetWorkItem(-1, item);
  command->SetCallback(cb, arg);
  return command;
}

// The state rules of the Begin operations: 0 to go on, else the answer.
int32_t ruleStates2To9(uint32_t state) {
  // These checks rely on the order of the state values: the two signed-out states below the
  // signed-in ones get their own codes, and any state above SIGNED_IN_NOT_VALIDATED_BG has no
  // result to give.
  if (state == UserContext::NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (state == UserContext::SIGNED_OUT_INVALID_SSO) return kSigninErrorNoRefreshToken;
  if (state > UserContext::SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  return 0;
}

// Same as ruleStates2To9 except that SIGNED_OUT_INVALID_SSO passes, so credential and QR-code
// validation can still run for a user whose refresh token is gone.
int32_t ruleStates1To9(uint32_t state) {
  if (state == UserContext::NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (state > UserContext::SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  return 0;
}

// Drops copyWorkItemText's answer; where the caller must know whether the text was set (the scope
// of an authorization code), copyWorkItemText is called directly.
void copyText(char* field, size_t chars, const char* text) { copyWorkItemText(field, chars, text); }

}  // namespace

namespace {

// Wraps the item in a command for `add`; an item not queued is released here.
template <typename Add>
int32_t queueItem(OzmManagerWorkItemBase* item, VykOzmManagerAsyncCallback cb, void* arg, Add add) {
  // A null item means newCommandItem could not allocate; there is nothing to free.
  if (item == nullptr) return kManagerErrorOutOfMemory;
  OzmMgrCommand* command = newCommand(item, cb, arg);
  // No command owns the item yet, so it is released here.
  if (command == nullptr) {
    delete item;
    return kManagerErrorOutOfMemory;
  }
  // Each failing path of addCommand and addSystemCommand frees the command itself; only the item
  // is left for this function to release.
  const int32_t ret = add(command);
  if (ret < 0) delete item;
  return ret;
}

}  // namespace

// Queues the item as a user command.
int32_t UserContext::queueCommand(OzmManagerWorkItemBase* item, int32_t type, VykOzmManagerAsyncCallback cb,
                                  void* arg) {
  // addCommand also binds a table request to this user and fills in the cached refresh token when
  // the item carries no SSO token.
  return queueItem(item, cb, arg, [&](OzmMgrCommand* command) { return addCommand(command, type); });
}

int32_t UserContext::queueSystemCommand(OzmManagerWorkItemBase* item, int32_t type, VykOzmManagerAsyncCallback cb,
                                        void* arg) {
  // The system list has no owning user; its completion is recorded with user id 0.
  return queueItem(item, cb, arg, [&](OzmMgrCommand* command) { return addSystemCommand(command, type); });
}

// ---------------------------------------------------------------------------
// Answers from the cache.

// Types 1, 13 and 14: 1 when answered (the callback has run), 0 to queue,
// or a code to return.
int32_t UserContext::answerFromCachedToken(int32_t requestId, int32_t type, VykOzmManagerAsyncCallback cb,
                                           void* arg) {
  VykOzmAccessToken access{};
  VykOzmIdToken id{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  int32_t expired = 0;
  // GetAccessToken wants the access and id tokens; the two info types want the variable account
  // info and the parental-control info instead.
  const bool token = type == kCommandGetAccessToken;
  int32_t ret = token ? getCachedAccessToken(&access, &id, &expired, nullptr, nullptr)
                      : getCachedAccessToken(&access, nullptr, &expired, &variable, &parental);
  int32_t answer = 0;
  // A fresh cached token answers the request without queueing anything.
  if (ret == 0 && expired == 0) {
    int32_t stored = 0;
    // When the request already holds a result, nothing new is stored and the callback gets status
    // 0.
    if (!vykOzmManagerCoreRequestIsSetResult(requestId)) {
      auto* result = newCommandItem<VykOzmManagerCoreResultUpdateAccessToken>();
      if (result == nullptr) {
        answer = kManagerErrorOutOfMemory;
      } else {
        if (token) {
          result->accessToken = access;
          result->idToken = id;
        } else {
          result->variableAccountInfo = variable;
          // GetVariableAccountInfo leaves the parental-control field as newCommandItem made it.
          if (type == kCommandGetParentalControlInfo) result->parentalControlInfo = parental;
        }
        // A failed store frees the result here; its negative code still goes to the callback as
        // the status, and the answer stays 1.
        stored = _vykOzmManagerRequestSetResult(requestId, 0, result);
        if (stored < 0) delete result;
      }
    }
    // On out of memory no callback runs; the code is returned to the caller.
    if (answer == 0) {
      if (cb != nullptr) cb(requestId, stored, arg);
      answer = 1;
    }
  } else if (token || (ret == 0 && expired != 0) || ret == kSigninErrorNoCachedToken) {
    answer = 0;
  } else {
    answer = ret;
  }
  // The token copies are wiped before returning; the account and parental info are not.
  ops::wipe(&access, sizeof access);
  ops::wipe(&id, sizeof id);
  return answer;
}

// ---------------------------------------------------------------------------
// User commands.

int32_t UserContext::BeginGetAccessToken(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg) {
  // The three getters share one path and differ only in the command type, which picks the fields
  // answerFromCachedToken fills.
  return beginAccessTokenCommand(requestId, kCommandGetAccessToken, cb, arg);
}

int32_t UserContext::BeginGetVariableAccountInfo(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg) {
  return beginAccessTokenCommand(requestId, kCommandGetVariableAccountInfo, cb, arg);
}

int32_t UserContext::BeginGetParentalControlInfo(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg) {
  return beginAccessTokenCommand(requestId, kCommandGetParentalControlInfo, cb, arg);
}

int32_t UserContext::beginAccessTokenCommand(int32_t requestId, int32_t type, VykOzmManagerAsyncCallback cb,
                                             void* arg) {
  checkCache();
  int32_t ret = signedInRule();
  if (ret < 0) return ret;
  ret = answerFromCachedToken(requestId, type, cb, arg);
  // 1 means the callback already ran, so the caller sees 0; a negative code is returned as it
  // stands.
  if (ret != 0) return ret < 0 ? ret : 0;
  // Queued only when the cache could not answer; the item gets 0u where BeginUpdateAccessToken
  // passes 1u.
  return queueCommand(newCommandItem<UpdateAccessTokenWorkItem>(requestId, m_userId, 0u), type, cb, arg);
}

// Never answers from the cache: a token update always goes to a worker.
int32_t UserContext::BeginUpdateAccessToken(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  const int32_t ret = signedInRule();
  if (ret < 0) return ret;
  return queueCommand(newCommandItem<UpdateAccessTokenWorkItem>(requestId, m_userId, 1u), kCommandUpdateAccessToken, cb,
                      arg);
}

// The unnamed uint32_t argument is not used.
int32_t UserContext::BeginGetTicket(int32_t requestId, uint32_t, VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  int32_t ret = signedInRule();
  if (ret < 0) return ret;

  uint8_t ticket[kVykOzmTicketSize];
  uint32_t length = 0;
  // A valid cached ticket is answered at once. The ClearUsedFlag result becomes the stored status,
  // a failed store replaces it with its own code, and the Begin still returns 0 because the
  // callback carries the outcome.
  if (getValidTicket(sizeof ticket, &length, ticket) == 0) {
    int32_t answer = vykOzmManagerCoreRequestClearUsedFlag(requestId);
    auto* result = newCommandItem<VykOzmManagerCoreResultUpdateTicket>();
    if (result == nullptr) {
      ops::wipe(ticket, sizeof ticket);
      return kManagerErrorOutOfMemory;
    }
    result->ticketLength = length;
    // The copy is bounded by the buffer even if the reported length is larger.
    std::memcpy(result->ticket, ticket, length < sizeof ticket ? length : sizeof ticket);
    ops::wipe(ticket, sizeof ticket);
    const int32_t stored = _vykOzmManagerRequestSetResult(requestId, answer, result);
    if (stored < 0) {
      delete result;
      answer = stored;
    }
    if (cb != nullptr) cb(requestId, answer, arg);
    return 0;
  }
  ops::wipe(ticket, sizeof ticket);

  VykOzmAccessToken access{};
  int32_t expired = 0;
  ret = getCachedAccessToken(&access, nullptr, &expired, nullptr, nullptr);
  OzmManagerWorkItemBase* item = nullptr;
  // With a fresh access token the item carries it and only has to fetch the ticket. An expired
  // token, or none cached, queues an item that fetches both. Any other cache error is returned.
  if (ret == 0 && expired == 0) {
    auto* withToken = newCommandItem<GetTicketWorkItem>(requestId, m_userId);
    if (withToken != nullptr) withToken->m_accessToken = access;
    item = withToken;
  } else if (ret == 0 || ret == kSigninErrorNoCachedToken) {
    item = newCommandItem<GetAccessTokenAndTicketWorkItem>(requestId, m_userId);
  } else {
    ops::wipe(&access, sizeof access);
    return ret;
  }
  // The item holds its own copy, so the local one is wiped before queueing.
  ops::wipe(&access, sizeof access);
  return queueCommand(item, kCommandGetTicket, cb, arg);
}

int32_t UserContext::beginCredentialCommand(int32_t requestId, int32_t type, const VykOzmLoginId* loginId,
                                            const VykOzmPassword* password, VykOzmManagerAsyncCallback cb,
                                            void* arg) {
  checkCache();
  // ValidateCredential accepts SIGNED_OUT_INVALID_SSO through ruleStates1To9, while
  // RevalidatePassword needs signedInRule. Both must then pass CanSignin.
  int32_t ret = type == kCommandValidateCredential ? ruleStates1To9(m_state) : signedInRule();
  if (ret < 0) return ret;
  ret = m_userData.CanSignin();
  if (ret < 0) return ret;
  auto* item = newCommandItem<ValidateCredentialWorkItem>(requestId, m_userId);
  if (item != nullptr) {
    // A null login id or password leaves that item field as constructed.
    if (loginId != nullptr) item->m_loginId = *loginId;
    if (password != nullptr) item->m_password = *password;
  }
  return queueCommand(item, type, cb, arg);
}

int32_t UserContext::BeginValidateCredential(int32_t requestId, const VykOzmLoginId* loginId,
                                             const VykOzmPassword* password, VykOzmManagerAsyncCallback cb,
                                             void* arg) {
  return beginCredentialCommand(requestId, kCommandValidateCredential, loginId, password, cb, arg);
}

int32_t UserContext::BeginRevalidatePassword(int32_t requestId, const VykOzmLoginId* loginId,
                                             const VykOzmPassword* password, VykOzmManagerAsyncCallback cb,
                                             void* arg) {
  return beginCredentialCommand(requestId, kCommandRevalidatePassword, loginId, password, cb, arg);
}

int32_t UserContext::BeginValidateQrCodeSession(int32_t requestId, const VykOzmQrCodeSession* session,
                                                VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  // Uses the same state rule as ValidateCredential, so a user without a refresh token can still
  // sign in by QR code.
  int32_t ret = ruleStates1To9(m_state);
  if (ret < 0) return ret;
  ret = m_userData.CanSignin();
  if (ret < 0) return ret;
  auto* item = newCommandItem<ValidateQrCodeSessionWorkItem>(requestId, m_userId);
  if (item != nullptr && session != nullptr) item->m_session = *session;
  return queueCommand(item, kCommandValidateQrCodeSession, cb, arg);
}

int32_t UserContext::BeginCheckSignin(int32_t requestId, VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  // Same limits as ruleStates2To9, written out because the in-range states split below.
  if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (m_state == SIGNED_OUT_INVALID_SSO) return kSigninErrorNoRefreshToken;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  // An active or background signed-in user is answered at once with result code 0. Any other
  // accepted state, such as a not-validated one, queues a server check.
  if (m_state == SIGNED_IN_ACTIVE || m_state == SIGNED_IN_BG) {
    const int32_t ret = vykOzmManagerCoreSetResultCode(requestId, 0);
    if (ret < 0) return ret;
    if (cb != nullptr) cb(requestId, ret, arg);
    return 0;
  }
  return queueCommand(newCommandItem<CheckSigninWorkItem>(requestId, m_userId), kCommandCheckSignin, cb, arg);
}

int32_t UserContext::BeginGetAuthorizationCode(int32_t requestId, const VykOzmClientId* clientId,
                                               const char* redirectUri, const char* scope, int32_t option,
                                               VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  // A login request carries its own SSO token, so it may proceed for a user who is not signed up
  // or signed out. For example, SIGNED_OUT_VALID_SSO with a login request is queued, and without
  // one it returns kSigninErrorNoRefreshToken.
  const bool login = _vykOzmManagerRequestIsLoginRequest(requestId) != 0;
  if (m_state == NOT_SIGN_UP && !login) return kSigninErrorNotSignedUp;
  if ((m_state == SIGNED_OUT_INVALID_SSO || m_state == SIGNED_OUT_VALID_SSO) && !login)
    return kSigninErrorNoRefreshToken;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  auto* item = newCommandItem<GetAuthorizationCodeWorkItem>(requestId, m_userId);
  // The item's fields are written before queueing, so a null item is reported here instead of by
  // queueItem.
  if (item == nullptr) return kManagerErrorOutOfMemory;
  item->m_option = option;
  if (clientId != nullptr) item->m_clientId = *clientId;
  copyText(item->m_redirectUri, kRedirectUriChars, redirectUri);
  // m_scopeSet records whether copyWorkItemText reported that the scope was copied.
  item->m_scopeSet = copyWorkItemText(item->m_scope, kScopeChars, scope) ? 1 : 0;
  if (login) {
    VykOzmSsoToken sso{};
    const int32_t ret = _vykOzmManagerRequestGetSsoToken(requestId, &sso);
    // The item is not queued yet, so this function frees it.
    if (ret < 0) {
      delete item;
      return ret;
    }
    item->SetSsoToken(&sso);
    // With an SSO token set, addCommand does not add the cached refresh token.
    ops::wipe(&sso, sizeof sso);
  }
  return queueCommand(item, kCommandGetAuthorizationCode, cb, arg);
}

int32_t UserContext::BeginGetAuthorizationCodeRedirect(int32_t requestId, const VykOzmClientId* clientId,
                                                       const char* redirectUri, const char* scope,
                                                       const char* state, VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  const int32_t ret = signedInRule();
  if (ret < 0) return ret;
  // Every argument goes to the item's constructor; a null item is reported by queueItem as out of
  // memory.
  return queueCommand(
      newCommandItem<GetAuthorizationCodeRedirectWorkItem>(requestId, m_userId, nullptr, clientId, redirectUri, scope, state),
      kCommandGetAuthorizationCodeRedirect, cb, arg);
}

int32_t UserContext::BeginGetAppAccessToken(int32_t requestId, const char* redirectUri, const char* scope,
                                            VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  // The item is built without a user id; only the state rule ties it to this user.
  const int32_t ret = ruleStates2To9(m_state);
  if (ret < 0) return ret;
  auto* item = newCommandItem<GetAppAccessTokenWorkItem>(requestId);
  if (item != nullptr) {
    copyText(item->m_redirectUri, kRedirectUriChars, redirectUri);
    copyText(item->m_scope, kScopeChars, scope);
  }
  return queueCommand(item, kCommandGetAppAccessToken, cb, arg);
}

int32_t UserContext::BeginCheckTitleSystemUpdate(int32_t requestId, const char* titleId, bool flag,
                                                 VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  const int32_t ret = signedInRule();
  if (ret < 0) return ret;
  auto* item = newCommandItem<CheckTitleSystemUpdateWorkItem>(requestId);
  if (item != nullptr) {
    copyText(item->m_titleId, kTitleIdChars, titleId);
    // The flag is stored as 0 or 1.
    item->m_flag = flag ? 1 : 0;
  }
  return queueCommand(item, kCommandCheckTitleSystemUpdate, cb, arg);
}

int32_t UserContext::BeginCheckTitlePatch(int32_t requestId, const char* titleId, const char* text1,
                                          const char* text2, bool flag, VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  const int32_t ret = signedInRule();
  if (ret < 0) return ret;
  auto* item = newCommandItem<CheckTitlePatchWorkItem>(requestId);
  if (item != nullptr) {
    copyText(item->m_titleId, kTitleIdChars, titleId);
    // text1 is limited to 48 characters and text2 to 8.
    copyText(item->m_text1, kPatchTextChars, text1);
    copyText(item->m_text2, kPatchVersionChars, text2);
    item->m_flag = flag ? 1 : 0;
  }
  return queueCommand(item, kCommandCheckTitlePatch, cb, arg);
}

namespace {

// The web access token by client id, for a user or for an account being
// bound; the request's SSO token goes with it.
GetAppAccessTokenByClientIdWorkItem* webTokenItem(int32_t requestId, const VykOzmClientId* clientId,
                                                  const char* redirectUri, const char* scope,
                                                  const VykOzmSsoToken* sso) {
  auto* item = newCommandItem<GetAppAccessTokenByClientIdWorkItem>(requestId);
  // A null item is returned as is; queueItem reports it as out of memory, and the caller wipes its
  // own SSO copy either way.
  if (item == nullptr) return nullptr;
  if (clientId != nullptr) item->m_clientId = *clientId;
  copyText(item->m_redirectUri, kRedirectUriChars, redirectUri);
  copyText(item->m_scope, kScopeChars, scope);
  item->SetSsoToken(sso);
  return item;
}

}  // namespace

int32_t UserContext::BeginLoginGetWebAccessTokenByClientId(int32_t requestId, const VykOzmClientId* clientId,
                                                           const char* redirectUri, const char* scope,
                                                           VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  // Only a login request supplies the SSO token this command runs on, so any other request is
  // rejected.
  if (_vykOzmManagerRequestIsLoginRequest(requestId) == 0) return kManagerErrorInvalidArgument;
  VykOzmSsoToken sso{};
  const int32_t ret = _vykOzmManagerRequestGetSsoToken(requestId, &sso);
  if (ret < 0) return ret;
  auto* item = webTokenItem(requestId, clientId, redirectUri, scope, &sso);
  ops::wipe(&sso, sizeof sso);
  return queueCommand(item, kCommandLoginGetWebAccessTokenByClientId, cb, arg);
}

int32_t UserContext::BeginUpdateAccessTokenInternal(VykOzmManagerAsyncCallback cb, void* arg) {
  checkCache();
  int32_t ret = ruleStates2To9(m_state);
  if (ret < 0) return ret;
  // The request is created here, not by the caller. An id of 0 is treated as no result, and a
  // request whose command could not be queued is deleted so it does not stay in the table.
  const int32_t requestId = vykOzmManagerCoreCreateRequest();
  if (requestId < 0) return requestId;
  if (requestId == 0) return kRequestErrorNoResult;
  ret = queueCommand(newCommandItem<UpdateAccessTokenWorkItem>(requestId, m_userId, 1u), kCommandUpdateAccessTokenInternal,
                     cb, arg);
  if (ret < 0) vykOzmManagerCoreDeleteRequest(requestId);
  return ret;
}

// ---------------------------------------------------------------------------
// System commands.

int32_t UserContext::BeginBind(int32_t requestId, const VykOzmBindingSessionId* sessionId,
                               const VykOzmLoginId* loginId, const VykOzmPassword* password,
                               VykOzmManagerAsyncCallback cb, void* arg) {
  // System commands use no user state rule; they need only an initialised system list.
  if (!SystemIsInit()) return kManagerErrorNotInitialized;
  auto* item = newCommandItem<BindWorkItem>(requestId);
  if (item != nullptr) {
    // -1 marks an item that belongs to no local user.
    item->m_userId = -1;
    if (sessionId != nullptr) item->m_sessionId = *sessionId;
    if (loginId != nullptr) item->m_loginId = *loginId;
    if (password != nullptr) item->m_password = *password;
  }
  return queueSystemCommand(item, kCommandBind, cb, arg);
}

int32_t UserContext::SyncLocalUser() {
  if (!SystemIsInit()) return kManagerErrorNotInitialized;
  // An internal request id is not a table id, so addSystemCommand sets no HTTP context for it. No
  // callback is reported.
  return queueSystemCommand(newCommandItem<SyncLocalUserWorkItem>(OzmMgrWorkerThread::CreateInternalRequestId()),
                            kCommandSyncLocalUser, nullptr, nullptr);
}

int32_t UserContext::BeginPfAuth(int32_t requestId, int32_t value, VykOzmManagerAsyncCallback cb, void* arg) {
  if (!SystemIsInit()) return kManagerErrorNotInitialized;
  auto* item = newCommandItem<PfAuthWorkItem>(requestId);
  if (item != nullptr) item->m_value = value;
  return queueSystemCommand(item, kCommandPfAuth, cb, arg);
}

int32_t UserContext::BeginLoginBindGetWebAccessTokenByClientId(int32_t requestId, const VykOzmClientId* clientId,
                                                               const char* redirectUri, const char* scope,
                                                               VykOzmManagerAsyncCallback cb, void* arg) {
  if (!SystemIsInit()) return kManagerErrorNotInitialized;
  VykOzmSsoToken sso{};
  // Unlike the user variant, no login-request check is made: the call fails here if the request
  // holds no SSO token.
  const int32_t ret = _vykOzmManagerRequestGetSsoToken(requestId, &sso);
  if (ret < 0) return ret;
  auto* item = webTokenItem(requestId, clientId, redirectUri, scope, &sso);
  ops::wipe(&sso, sizeof sso);
  return queueSystemCommand(item, kCommandLoginBindGetWebAccessTokenByClientId, cb, arg);
}

int32_t UserContext::BeginLoginBindGetAuthorizationCode(int32_t requestId, const VykOzmClientId* clientId,
                                                        const char* redirectUri, const char* scope,
                                                        VykOzmManagerAsyncCallback cb, void* arg) {
  if (!SystemIsInit()) return kManagerErrorNotInitialized;
  VykOzmSsoToken sso{};
  const int32_t ret = _vykOzmManagerRequestGetSsoToken(requestId, &sso);
  if (ret < 0) return ret;
  // -1 as the user id, as for the other system commands; the SSO token is read before the item so
  // a failure leaves nothing to free.
  auto* item = newCommandItem<GetAuthorizationCodeWorkItem>(requestId, -1);
  if (item != nullptr) {
    if (clientId != nullptr) item->m_clientId = *clientId;
    copyText(item->m_redirectUri, kRedirectUriChars, redirectUri);
    item->m_scopeSet = copyWorkItemText(item->m_scope, kScopeChars, scope) ? 1 : 0;
    item->SetSsoToken(&sso);
  }
  // Wiped whether or not the item could be built.
  ops::wipe(&sso, sizeof sso);
  return queueSystemCommand(item, kCommandLoginBindGetAuthorizationCode, cb, arg);
}

}  // namespace VykOzmManager
