// What a server step brings back for a user: the access token with its
// account records, the refresh token, the ticket, and a completed binding.
// Every token passes the access-token check before it is cached.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

using ops::wipe;

namespace {
// BindCompleted answers a bind result equal to this code with kSigninErrorBindRefused; every other
// negative bind result is passed on unchanged.
constexpr int32_t kBindAccountGone = code(0x82e00014);
}

// Re-checks the cache first so the state matches the stored data, then stores only in the
// signed-in states 3 to 9. NOT_SIGN_UP answers not signed up, the two signed-out states answer no
// refresh token, and any other state value answers no result.
int32_t UserContext::RefreshAccessToken(const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken,
                                        const VykOzmFixedAccountInfo* fixed, const VykOzmVariableAccountInfo* variable,
                                        const VykOzmParentalControlInfo* parental) {
  checkCache();
  if (isSignedInState()) return refreshAccessToken(accessToken, idToken, fixed, variable, parental);
  if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (m_state <= SIGNED_OUT_VALID_SSO) return kSigninErrorNoRefreshToken;
  return kRequestErrorNoResult;
}

// Both token pointers are required and the access token must pass the check.
// UserData::SetAccessToken then caches it with the account records, and tokenStored runs only
// after that store succeeds.
int32_t UserContext::refreshAccessToken(const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken,
                                        const VykOzmFixedAccountInfo* fixed, const VykOzmVariableAccountInfo* variable,
                                        const VykOzmParentalControlInfo* parental) {
  if (accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  int32_t ret = vykOzmAuthTokenCheckAccessToken(accessToken->token);
  if (ret < 0) return ret;
  ret = m_userData.SetAccessToken(accessToken, idToken, fixed, variable, parental);
  if (ret < 0) return ret;
  tokenStored();
  return ret;
}

// The new refresh token gets the same check as an access token. UserData::SetRefreshToken then
// still needs a bound user whose cached refresh token is VALID.
int32_t UserContext::refreshRefreshToken(const VykOzmAccessToken* token) {
  if (token == nullptr) return kManagerErrorInvalidArgument;
  const int32_t ret = vykOzmAuthTokenCheckAccessToken(token->token);
  if (ret < 0) return ret;
  return m_userData.SetRefreshToken(token);
}

// A zero length or a null ticket is refused here. A ticket longer than the cache buffer is refused
// by UserData::SetTicket.
int32_t UserContext::refreshTicket(uint32_t length, const void* ticket) {
  if (length == 0 || ticket == nullptr) return kManagerErrorInvalidArgument;
  return m_userData.SetTicket(ticket, length);
}

// The records of a finished bind or login request, wiped when they go.
struct BindRecords {
  VykOzmSsoToken sso{};
  VykOzmAccessToken access{};
  VykOzmIdToken id{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  ~BindRecords() {
    wipe(&sso, sizeof sso);
    wipe(&access, sizeof access);
    wipe(&id, sizeof id);
  }
};

// Takes the records from either a login request or a bind result, then binds or signs up the
// account through signupAccout. Only a bind goes on to cache the access token it returned.
int32_t UserContext::BindCompleted(int32_t requestId) {
  BindRecords r;
  const bool login = _vykOzmManagerRequestIsLoginRequest(requestId) == 1;
  if (login) {
    // For a login request a missing SSO token is not an error; the zeroed record goes to the
    // sign-up instead.
    if (_vykOzmManagerRequestGetSsoToken(requestId, &r.sso) < 0) std::memset(&r.sso, 0, sizeof r.sso);
    const int32_t ret = _vykOzmManagerRequestGetAccountInfo(requestId, &r.fixed, &r.variable, &r.parental);
    if (ret < 0) return ret;
  } else {
    int32_t result = 0;
    const int32_t ret =
        vykOzmManagerCoreBindGetResult(requestId, &result, &r.sso, &r.access, &r.id, &r.fixed, &r.variable, &r.parental);
    if (ret < 0) return ret;
    // ret says whether the bind result could be read, and result is the bind's own outcome.
    if (result < 0) return result == kBindAccountGone ? kSigninErrorBindRefused : result;
  }
  const uint64_t accountId = fixedInfoAccountId(r.fixed);
  if (accountId == 0) return kSigninErrorNoAccountId;
  const VykOzmId ozmId = fixedInfoOzmId(r.fixed);
  // An empty online id counts as no OZM id.
  if (ozmId.onlineId.data[0] == '\0') return kSigninErrorNoOzmId;
  VykOzmLanguageCode language;
  // The language code is read from the first bytes of the variable account record, as
  // UserData::SetAccessToken also does.
  std::memcpy(&language, r.variable.data, sizeof language);
  const int32_t signup = signupAccout(&accountId, &ozmId, &r.sso, &r.fixed, &language);
  // A login request, or a failed sign-up, answers with the sign-up result.
  if (login || signup < 0) return signup;
  // Same check and store as refreshAccessToken, applied to the bind's own records.
  int32_t ret = vykOzmAuthTokenCheckAccessToken(r.access.token);
  if (ret < 0) return ret;
  ret = m_userData.SetAccessToken(&r.access, &r.id, &r.fixed, &r.variable, &r.parental);
  if (ret < 0) return ret;
  tokenStored();
  return ret;
}

}  // namespace VykOzmManager
