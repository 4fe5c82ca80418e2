// The login request's holder: filled by the login steps through its
// pointer accessors, read back by copy; everything starts zeroed and the
// secrets are wiped when it goes.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace {

// A null destination skips the copy, so a caller can ask for only some of the outputs.
template <typename T>
void copyOut(T* to, const T& from) {
  if (to != nullptr) *to = from;
}

}  // namespace

// The base is tagged with the login-request result kind. Every token, info block and flag is
// value-initialised, so a getter called before a login step fills its field copies out a zeroed
// struct, and the isSet flags read false.
VykOzmManagerCoreResultLoginRequest::VykOzmManagerCoreResultLoginRequest()
    : VykOzmManagerCoreResult(kVykOzmManagerCoreResultLoginRequest),
      isSetSsoToken(false),
      ssoToken{},
      accessToken{},
      idToken{},
      fixedAccountInfo{},
      variableAccountInfo{},
      parentalControlInfo{},
      authCode{},
      refreshToken{},
      isSetRefreshToken(false),
      isSetEmail(false),
      email{} {}

// The tokens, authorization code, refresh token and email are wiped with explicit_bzero, which a
// compiler may not drop as a dead store. The account and parental-control info are left as they
// are.
VykOzmManagerCoreResultLoginRequest::~VykOzmManagerCoreResultLoginRequest() {
  explicit_bzero(&ssoToken, sizeof ssoToken);
  explicit_bzero(&accessToken, sizeof accessToken);
  explicit_bzero(&idToken, sizeof idToken);
  explicit_bzero(&authCode, sizeof authCode);
  explicit_bzero(&refreshToken, sizeof refreshToken);
  explicit_bzero(&email, sizeof email);
}

// The getters copy the whole struct and do not look at the isSet flags, so a token never set comes
// back zeroed.
void VykOzmManagerCoreResultLoginRequest::GetSsoToken(VykOzmSsoToken* out) { copyOut(out, ssoToken); }
void VykOzmManagerCoreResultLoginRequest::GetAccessToken(VykOzmAccessToken* out) { copyOut(out, accessToken); }
void VykOzmManagerCoreResultLoginRequest::GetIdToken(VykOzmIdToken* out) { copyOut(out, idToken); }
// Each of the three destinations is checked on its own; any of them may be null.
void VykOzmManagerCoreResultLoginRequest::GetAccountInfo(VykOzmFixedAccountInfo* fixed,
                                                         VykOzmVariableAccountInfo* variable,
                                                         VykOzmParentalControlInfo* parental) {
  copyOut(fixed, fixedAccountInfo);
  copyOut(variable, variableAccountInfo);
  copyOut(parental, parentalControlInfo);
}
void VykOzmManagerCoreResultLoginRequest::GetAuthCode(VykOzmAuthorizationCode* out) { copyOut(out, authCode); }
// The refresh token is held and returned in the access-token type.
void VykOzmManagerCoreResultLoginRequest::GetRefreshToken(VykOzmAccessToken* out) { copyOut(out, refreshToken); }
