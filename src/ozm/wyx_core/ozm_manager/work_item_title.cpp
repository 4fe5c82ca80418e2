// The game-title-token item: the user's cached access token, or a refresh
// handed to the user's context first, then the title token.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Tokens and account records of one refresh, cleared when done.
struct Refreshed {
  VykOzmAccessToken accessToken{};
  VykOzmIdToken idToken{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  ~Refreshed() { wipeWorkItemData(this, sizeof *this); }
};

}  // namespace

int32_t GetGameTitleTokenWorkItem::Run() {
  if (m_requestId < 1) return kManagerErrorInvalidArgument;
  LoginSvc* svc = LoginSvc::GetInstance();
  if (svc == nullptr) return kManagerErrorNotInitialized;
  int32_t userId = -1;
  int32_t ret = svc->GetUserId(&m_onlineId, &userId);
  if (ret < 0) return ret;
  Refreshed r;
  if (svc->GetJaqTokenNB(&m_onlineId, &r.accessToken, nullptr) < 0) {
    ret = vykOzmManagerCoreUpdateAccessToken(m_requestId, &m_refreshToken);
    if (ret < 0) return ret;
    int32_t code = 0;
    ret = vykOzmManagerCoreUpdateAccessTokenResult(m_requestId, &code, &r.accessToken, &r.idToken, &r.fixed,
                                                   &r.variable, &r.parental, nullptr, nullptr);
    if (ret < 0) return ret;
    if (code < 0) return code;
    svc->lockUserMutex();
    if (UserContext* user = svc->getUser(userId))
      user->RefreshAccessToken(&r.accessToken, &r.idToken, &r.fixed, &r.variable, &r.parental);
    svc->unlockUserMutex();
    notifyLoginEvents();
    // The request carries a second result: the title token's.
    ret = vykOzmManagerCoreRequestClearUsedFlag(m_requestId);
    if (ret < 0) return ret;
  }
  VykOzmTitleToken titleToken{};
  ret = vykOzmManagerCoreGetTitleToken(m_requestId, &m_onlineId, m_titleId.data, m_value, &r.accessToken,
                                       &titleToken);
  wipeWorkItemData(&titleToken, sizeof titleToken);
  return ret;
}

}  // namespace VykOzmManager
