// The login service's remaining queries: refresh-token validity and
// temporary sign-out, the sign-in check, language, parental control, the
// auth-server error flag, and the title checks that do nothing here.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/login_svc_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

bool LoginSvc::IsValidRefreshToken(int32_t userId) {
  // The lambda maps the context's bool to 1 or 0, and only a result of exactly 1 counts as valid.
  // Any other return from askUserById, including an error code, gives false.
  const int32_t ret = askUserById(*this, userId, Notify::kNever, Notify::kAlways,
                                  [](UserContext& u) { return u.IsValidRefreshToken() ? 1 : 0; });
  return ret == 1;
}

int32_t LoginSvc::IsTemporarySignout(int32_t userId, int32_t* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  // *out is 1 only when the user's state is SIGNED_OUT_VALID_SSO, otherwise 0; the lambda itself
  // always answers 0.
  return askUserById(*this, userId, Notify::kAlways, Notify::kAlways, [&](UserContext& u) {
    *out = u.state() == UserContext::SIGNED_OUT_VALID_SSO ? 1 : 0;
    return 0;
  });
}

int32_t LoginSvc::TemporarySignout(int32_t userId) {
  return askUserById(*this, userId, Notify::kAlways, Notify::kAlways,
                     [](UserContext& u) { return u.TemporarySignout(); });
}

int32_t LoginSvc::CheckSigninNB(const VykOzmOnlineId* onlineId) {
  return askUserByOnlineId(*this, onlineId, [](UserContext& u) { return u.CheckSigninNB(); });
}

int32_t LoginSvc::GetLastAccountLanguage(const VykOzmOnlineId* onlineId, VykOzmLanguageCode* out) {
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  return askUserByOnlineId(*this, onlineId, [&](UserContext& u) { return u.GetLastAccountLanguage(out); });
}

int32_t LoginSvc::ClearParentalControlInfo(const VykOzmOnlineId* onlineId) {
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  return askUserByOnlineId(*this, onlineId, [](UserContext& u) { return u.ClearParentalControlInfo(); });
}

int32_t LoginSvc::GetAuthServerErrorFlag(const VykOzmOnlineId* onlineId, uint32_t* flag) {
  // The flag is zeroed before the lookup, so the caller sees 0 even when no context is reached.
  if (flag != nullptr) *flag = 0;
  return askUserByOnlineId(*this, onlineId, [&](UserContext& u) { return u.GetAuthServerErrorFlag(flag); });
}

int32_t LoginSvc::ClearParentalControlInfoSubAccount() {
  // Walks every user under the user mutex. A user whose fixed info cannot be read is skipped,
  // ClearParentalControlInfo's result is ignored, and the method always answers 0.
  lockUserMutex();
  for (UserContext* u = firstUser(); u != nullptr; u = u->next) {
    VykOzmFixedAccountInfo fixed{};
    if (u->GetFixedAccountInfo(0, &fixed) != 0) continue;
    // Only users with a non-zero byte at kVykOzmFixedInfoSubAccountOffset are cleared.
    if (fixed.data[kVykOzmFixedInfoSubAccountOffset] != 0) u->ClearParentalControlInfo();
  }
  unlockUserMutex();
  notifyLoginEvents();
  return 0;
}

int32_t LoginSvc::CheckTitleSystemUpdate(const VykOzmTitleId* titleId) {
  // Only the null check runs here, and CheckTitlePatch does the same: a non-null title id always
  // gives 0 after the login events are flushed.
  if (titleId == nullptr) return kManagerErrorInvalidArgument;
  notifyLoginEvents();
  return 0;
}

int32_t LoginSvc::CheckTitlePatch(const VykOzmTitleId* titleId) {
  if (titleId == nullptr) return kManagerErrorInvalidArgument;
  notifyLoginEvents();
  return 0;
}

int32_t LoginSvc::ParseJsonUserInfo(const char* text, VykOzmManagerJsonUserInfo* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  // The text is parsed into local records with a limit of 2048 passed to the parser. Only the
  // account id and ozm id are copied out, and the variable and parental records are dropped. A
  // non-negative parser code is returned as it is, not folded into 0.
  const int32_t ret = vykOzmAuthCoreParseJsonUserInfo(text, 2048, &fixed, &variable, &parental);
  if (ret < 0) return ret;
  out->accountId = fixedInfoAccountId(fixed);
  out->ozmId = fixedInfoOzmId(fixed);
  return ret;
}

int32_t LoginSvc::ParseIdToken(const char* idToken, uint32_t* envIssuerId) {
  return vykOzmAuthTokenParseIdToken(idToken, envIssuerId);
}

}  // namespace VykOzmManager
