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

template <class T>
void ids(T* clientId, VykOzmClientSecret* secret) {
  std::memset(clientId, 0, sizeof *clientId);
  std::strcpy(clientId->id, "fuzz-client");
  std::memset(secret, 0, sizeof *secret);
  std::memcpy(secret->data, "0123456789abcdef", 16);
}

int32_t tokenGrant(bool refresh) {
  const auto config = gPeer->config<VykOzmAuthTokenConfig>();
  VykOzmAuthTokenRequest* request = nullptr;
  if (vykOzmAuthTokenCreateRequest(&config, &request) != 0) std::abort();
  VykOzmClientId clientId;
  VykOzmClientSecret secret;
  ids(&clientId, &secret);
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
  vykOzmAuthTokenDestroyRequest(request);
  return ret;
}

int32_t coreGrant(bool cookie) {
  const auto config = gPeer->config<VykOzmAuthCoreConfig>();
  VykOzmAuthCoreRequest* request = nullptr;
  if (vykOzmAuthCoreCreateRequest(&config, &request) != 0) std::abort();
  VykOzmClientId clientId;
  VykOzmClientSecret secret;
  ids(&clientId, &secret);
  VykOzmSsoToken sso{};
  std::strcpy(sso.token, "old-sso");
  VykOzmAuthCoreServerError error{};
  const int32_t ret = cookie ? vykOzmAuthCoreRefreshSsoToken(request, &sso, &clientId, &secret, &error)
                             : vykOzmAuthCoreAuthenticate(request, &clientId, &secret, "user@example", "pass", &sso,
                                                          &error);
  vyk::fuzz::checkServerError(error);
  vyk::fuzz::terminated(sso.token, sizeof sso.token);
  vykOzmAuthCoreDestroyRequest(request);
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
  gPeer->answer(static_cast<uint8_t>(data[0] >> 2), std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const uint32_t heap = gPeer->httpInUse();
  const int blocks = vyk::fuzz::AuthPeer::live();
  int32_t ret = 0;
  switch (data[0] & 3) {
    case 0: ret = tokenGrant(false); break;
    case 1: ret = tokenGrant(true); break;
    case 2: ret = coreGrant(false); break;
    default: ret = coreGrant(true); break;
  }
  if (ret > 0 || gPeer->httpInUse() != heap || vyk::fuzz::AuthPeer::live() != blocks) std::abort();
  return 0;
}
