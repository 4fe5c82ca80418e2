// Token replies as a forged server sends them over HTTPS: the token
// endpoint's reply to the authorization-code and refresh-token grants, and
// the authentication server's reply to the password and SSO-cookie grants,
// each read through the grant's own entry.  The status line, headers and
// body are the input's.  Token records come back terminated within their
// fields, the error record's texts too, the answer is 0 or a negative
// code, and no block of the caller's allocator or of the HTTP context's
// heap is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "auth_peer.h"

namespace {

vyk::fuzz::AuthPeer* gPeer;

int32_t tokenGrant(VykOzmAuthTokenRequest* request, bool refresh) {
  const VykOzmClientId clientId = vyk::fuzz::AuthPeer::clientId();
  const VykOzmClientSecret secret = vyk::fuzz::AuthPeer::secret();
  // Cleared as the manager's records are: a token the reply does not name
  // is left as it was.
  VykOzmAccessToken access{}, refreshToken{}, oldRefresh{};
  VykOzmIdToken id{};
  std::strcpy(oldRefresh.token, "old-refresh");
  bool received = false;
  VykOzmAuthTokenServerError error{};
  int32_t ret;
  if (refresh) {
    ret = vykOzmAuthTokenGetAuthTokenByRefreshToken(request, &clientId, &secret, &oldRefresh, "openid", &access, &id,
                                                    &error, &received, &refreshToken);
  } else {
    VykOzmAuthorizationCode code{};
    std::strcpy(code.code, "the-code");
    ret = vykOzmAuthTokenGetAuthToken(request, &clientId, &secret, &code, "https://localhost/cb", &access, &id,
                                      &received, &refreshToken, &error);
  }
  vyk::fuzz::checkServerError(error);
  if (ret == 0) {
    vyk::fuzz::terminated(access.token, sizeof access.token);
    vyk::fuzz::terminated(id.token, sizeof id.token);
    if (received) vyk::fuzz::terminated(refreshToken.token, sizeof refreshToken.token);
  }
  return ret;
}

int32_t coreGrant(VykOzmAuthCoreRequest* request, bool cookie) {
  const VykOzmClientId clientId = vyk::fuzz::AuthPeer::clientId();
  const VykOzmClientSecret secret = vyk::fuzz::AuthPeer::secret();
  VykOzmSsoToken sso{};
  std::strcpy(sso.token, "old-sso");
  VykOzmAuthCoreServerError error{};
  const int32_t ret = cookie ? vykOzmAuthCoreRefreshSsoToken(request, &sso, &clientId, &secret, &error)
                             : vykOzmAuthCoreAuthenticate(request, &clientId, &secret, "user@example", "pass", &sso,
                                                          &error);
  vyk::fuzz::checkServerError(error);
  vyk::fuzz::terminated(sso.token, sizeof sso.token);
  return ret;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = new vyk::fuzz::AuthPeer;
  return 0;
}

// Byte 0: the grant (bits 0-1: authorization code, refresh token,
// password, SSO cookie) and the reply's pieces (bits 2-7); the rest: the
// reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint8_t cuts = static_cast<uint8_t>(data[0] >> 2);
  const bool second = (data[0] & 1) != 0;
  if ((data[0] & 2) == 0) {
    gPeer->exchange<VykOzmAuthTokenRequest>(cuts, reply, [&](auto* r) { return tokenGrant(r, second); });
  } else {
    gPeer->exchange<VykOzmAuthCoreRequest>(cuts, reply, [&](auto* r) { return coreGrant(r, second); });
  }
  return 0;
}
