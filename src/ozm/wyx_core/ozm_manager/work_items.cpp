// The work items' Run: each calls one server operation under its request
// id; the answer lands in the request, Run only returns its code.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"

using namespace vyk::ozm;

namespace VykOzmManager {

// Answers from the cache unless forced, and from the server otherwise; the result record is made
// first so that cached tokens can be written straight into it.
int32_t UpdateAccessTokenWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  // The record comes from the manager's allocator; having no allocator counts as out of memory,
  // the same as a failed allocation.
  auto* result = allocator != nullptr ? new (*allocator) VykOzmManagerCoreResultUpdateAccessToken() : nullptr;
  if (result == nullptr) return kManagerErrorOutOfMemory;
  LoginSvc* svc = LoginSvc::GetInstance();
  if (svc == nullptr) {
    delete result;
    return kManagerErrorNotInitialized;
  }
  // Brings the user's state up to date with the cache (and its events).
  svc->IsValidRefreshToken(m_userId);
  // When not forced, the cache answers only if the user's ids are found, a cached access and id
  // token are found, and the request takes the record. Any miss falls through to the server call.
  if (m_forced == 0) {
    VykOzmId ozmId{};
    if (svc->GetOzmIdNB(m_userId, true, &ozmId) == 0 &&
        svc->GetJaqTokenNB(&ozmId.onlineId, &result->accessToken, &result->idToken) == 0) {
      _vykOzmManagerRequestSetReturnCache(m_requestId, 1);
      // On success Run returns without deleting result and leaves it with the request. If
      // SetResult fails, the code below still deletes it.
      if (_vykOzmManagerRequestSetResult(m_requestId, 0, result) == 0) return 0;
    }
  }
  // On the server path the item's refresh token goes with the request. The local record is no
  // longer needed, so it is deleted whatever the call returns.
  const int32_t ret = vykOzmManagerCoreUpdateAccessToken(m_requestId, &m_refreshToken);
  delete result;
  return ret;
}

GetTicketWorkItem::~GetTicketWorkItem() { wipeWorkItemData(&m_accessToken, sizeof m_accessToken); }

int32_t GetTicketWorkItem::Run() {
  // Every Run here rejects request ids below 1, so 0 or -1 returns kManagerErrorInvalidArgument
  // before any server call.
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  return vykOzmManagerCoreUpdateTicket(m_requestId, &m_accessToken);
}

int32_t GetAccessTokenAndTicketWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  return vykOzmManagerCoreUpdateAccessTokenAndTicket(m_requestId, &m_refreshToken);
}

ValidateCredentialWorkItem::~ValidateCredentialWorkItem() {
  wipeWorkItemData(&m_loginId, sizeof m_loginId);
  wipeWorkItemData(&m_password, sizeof m_password);
}

int32_t ValidateCredentialWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  uint64_t accountId = 0;
  return vykOzmManagerCoreValidateCredential(m_requestId, &m_loginId, &m_password, &accountId);
}

ValidateQrCodeSessionWorkItem::~ValidateQrCodeSessionWorkItem() { wipeWorkItemData(&m_session, sizeof m_session); }

int32_t ValidateQrCodeSessionWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  uint64_t accountId = 0;
  return vykOzmManagerCoreValidateQrCodeSession(m_requestId, &m_session, &accountId);
}

int32_t CheckSigninWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  LoginSvc* svc = LoginSvc::GetInstance();
  if (svc == nullptr) return kManagerErrorNotInitialized;
  // Read first because its negation goes to the server call whenever the cached check does not
  // answer.
  const bool refreshValid = svc->IsValidRefreshToken(m_userId);
  int32_t temporary = 0;
  const int32_t ret = svc->IsTemporarySignout(m_userId, &temporary);
  if (ret < 0) return ret;
  VykOzmId ozmId{};
  // The cached answer counts only when the user is not temporarily signed out, has ids, passes the
  // cached sign-in check and the request takes result code 0. The request is then marked as served
  // from the cache.
  if (temporary == 0 && svc->GetOzmIdNB(m_userId, true, &ozmId) == 0 && svc->CheckSigninNB(&ozmId.onlineId) == 0 &&
      vykOzmManagerCoreSetResultCode(m_requestId, 0) == 0) {
    _vykOzmManagerRequestSetReturnCache(m_requestId, 1);
    return 0;
  }
  // Any miss above, including a failed sign-out query or ids lookup, sends the check to the server
  // with the item's SSO token.
  return vykOzmManagerCoreCheckSignin(m_requestId, &m_ssoToken, !refreshValid);
}

int32_t GetAuthorizationCodeWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  VykOzmAuthorizationCode code{};
  // The scope is passed only when its flag was set. The local authorization code is wiped as soon
  // as the call returns.
  const int32_t ret = vykOzmManagerCoreGetAuthorizationCode(m_requestId, &m_ssoToken, &m_clientId, m_redirectUri,
                                                            m_scopeSet == 1 ? m_scope : nullptr, &code);
  wipeWorkItemData(&code, sizeof code);
  return ret;
}

GetAuthorizationCodeRedirectWorkItem::GetAuthorizationCodeRedirectWorkItem(
    int32_t requestId, int32_t userId, const VykOzmSsoToken* ssoToken, const VykOzmClientId* clientId,
    const char* redirectUri, const char* scope, const char* state)
    : OzmManagerWorkItemBase(requestId), m_userId(userId) {
  // The token fills the slot without marking it set.
  if (ssoToken != nullptr) m_ssoToken = *ssoToken;
  if (clientId != nullptr) m_clientId = *clientId;
  // Text longer than its field is cut. A 3000-character redirect URI keeps its first 2048
  // characters, and the extra zero byte ends it. A null URI leaves the field empty, and it is
  // still passed to Run.
  copyWorkItemText(m_redirectUri, kRedirectUriChars, redirectUri);
  // A null scope or state leaves its flag at 0, so Run passes nullptr for it instead of text.
  m_scopeSet = copyWorkItemText(m_scope, kScopeChars, scope) ? 1 : 0;
  m_stateSet = copyWorkItemText(m_state, kStateChars, state) ? 1 : 0;
}

int32_t GetAuthorizationCodeRedirectWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  return vykOzmManagerCoreGetAuthorizationCodeRedirect(m_requestId, &m_ssoToken, &m_clientId, m_redirectUri,
                                                       m_scopeSet == 1 ? m_scope : nullptr,
                                                       m_stateSet == 1 ? m_state : nullptr);
}

int32_t GetAppAccessTokenWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  // Unlike the authorization-code items, this scope has no set flag and is always passed as text.
  return vykOzmManagerCoreGetAppAccessToken(m_requestId, &m_ssoToken, m_redirectUri, m_scope);
}

int32_t GetAppAccessTokenByClientIdWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  return vykOzmManagerCoreGetAppAccessTokenByClientId(m_requestId, &m_ssoToken, &m_clientId, m_redirectUri, m_scope);
}

int32_t CheckTitleSystemUpdateWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  bool needed = false;
  VykOzmManagerSystemUpdateLevel level = kVykOzmManagerSystemUpdateLevelNone;
  return vykOzmManagerCoreCheckSystemUpdate(m_requestId, 3, m_titleId, m_flag != 0, &needed, &level);
}

int32_t CheckTitlePatchWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  bool first = false;
  bool second = false;
  return vykOzmManagerCoreCheckTitlePatch(m_requestId, m_titleId, m_text1, m_text2, m_flag != 0, &first, &second);
}

BindWorkItem::~BindWorkItem() {
  wipeWorkItemData(&m_loginId, sizeof m_loginId);
  wipeWorkItemData(&m_password, sizeof m_password);
}

int32_t BindWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  // The account id is only an out slot for the call. The credentials stay in the item until its
  // destructor wipes them.
  uint64_t accountId = 0;
  return vykOzmManagerCoreBind(m_requestId, &m_sessionId, &m_loginId, &m_password, &accountId);
}

int32_t PfAuthWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  return vykOzmManagerCorePfAuth(m_requestId, m_value);
}

int32_t SyncLocalUserWorkItem::Run() {
  // An internal id: no request record to check.
  LoginSvc* svc = LoginSvc::GetInstance();
  // There is no request-id check because the id is internal. Without a login service, the sync
  // cannot run.
  return svc != nullptr ? svc->SyncLocalUsers() : kManagerErrorNotInitialized;
}

}  // namespace VykOzmManager
