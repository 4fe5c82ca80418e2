// The user-information request: the account records of the user whose
// access token is given.  In the designated environment the token travels
// in the query of a fixed host (escaped), elsewhere as a bearer token.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// The access token is copied whole into 255 characters plus a terminator; a longer token is
// refused rather than cut.
constexpr size_t kTokenChars = 255;
// "Bearer " (7 characters) plus a 255-character token plus the terminator: 7 + 255 + 1 = 263
// bytes.
constexpr size_t kBearerSize = 263;

}  // namespace

// Sends one GET through runCore and reads the reply into a local record, which is copied to the
// outputs only when the call succeeds. The three account outputs may each be null.
int32_t vykOzmAuthCoreUserInfo(VykOzmAuthCoreRequest* request, const VykOzmAccessToken* accessToken,
                               const VykOzmIdToken* idToken, VykOzmFixedAccountInfo* fixed,
                               VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental,
                               VykOzmAuthCoreServerError* error) {
  // Only the request and the two tokens are required; a null account output just goes undelivered.
  if (request == nullptr || accessToken == nullptr || idToken == nullptr) return kManagerErrorInvalidArgument;
  char env[17] = {};
  int32_t ret = vykOzmUtilGetEnv(env);
  if (ret < 0) return ret;
  // Decided once, before the build, so the URL form and the header stay consistent for the whole
  // call.
  const bool designated = vykOzmAuthTokenIsRcJaqUserInfo() == 1;
  auth::UserInfoRecord record{};
  char token[kTokenChars + 1];
  if (!auth::copyWhole(token, kTokenChars, accessToken->token, sizeof accessToken->token))
    return kManagerErrorInvalidArgument;
  // This lives outside the build lambda because args.headerValues points into it until the send,
  // and it is wiped once runCore returns.
  char bearer[kBearerSize] = {};
  auth::CoreCall call;
  call.withBody = false;
  call.build = [&](auth::CoreBuffers& b, auth::SendArgs& args) {
    // There is no body and one extra header, and the chain is not limited to the ticket root.
    args = {VYK_HTTP_METHOD_GET, nullptr, nullptr, 0, {}, {}, 1, false};
    if (!designated) {
      int32_t r = auth::buildUrl(b.url, auth::kCoreBufferSize, auth::userInfoFqdn, "/vl/api/v1/users/me/info");
      const int n = std::snprintf(bearer, sizeof bearer, "Bearer %s", token);
      // A return above 262 means snprintf cut the text. A 255-character token gives exactly 262
      // and fits.
      if (r >= 0 && (n < 0 || static_cast<size_t>(n) > sizeof bearer - 1)) r = kManagerErrorOutOfMemory;
      args.headerNames[0] = "Authorization";
      args.headerValues[0] = bearer;
      return r;
    }
    int32_t r = auth::buildUrl(b.url, auth::kCoreBufferSize, vykOzmAuthTokenGetRcJaqUserInfoFqdn,
                               "/tesvok/api/v1/users/me/info?accessToken=");
    const char* host = auth::designatedHostHeader();
    // The designated host needs its "Host" value; without the setting nothing is sent.
    if (r >= 0 && host == nullptr) r = kAuthErrorHostName;
    // The token goes into the URL escaped, so that no character of it
    // can change what the URL says.
    if (r >= 0) r = vykHttpUriEscape(b.escape->get(), nullptr, b.escape->size(), token);
    // The escaped token must fit after the URL in 2047 characters. The length is checked first
    // because strcat itself has no bound.
    if (r >= 0 && std::strlen(b.url) + std::strlen(b.escape->get()) > auth::kCoreBufferSize - 1)
      r = kManagerErrorOutOfMemory;
    if (r >= 0) std::strcat(b.url, b.escape->get());
    args.headerNames[0] = "Host";
    args.headerValues[0] = host;
    return r < 0 ? r : 0;
  };
  call.read = [&](const auth::Reply& reply) { return auth::vykOzmAuthCoreUserInfoParse(request, reply, &record); };
  call.response = &record.error;
  call.out = error;
  // Runs only on success, copying each record to its non-null output.
  call.deliver = [&] {
    if (fixed != nullptr) *fixed = record.fixed;
    if (variable != nullptr) *variable = record.variable;
    if (parental != nullptr) *parental = record.parental;
  };
  ret = auth::runCore(request, call);
  // The token copy and the bearer text are wiped on every path, failed or not.
  auth::wipe(token, sizeof token);
  auth::wipe(bearer, sizeof bearer);
  return ret;
}
