// The token-endpoint client is not part of this build yet: it makes no
// request, so nothing reaches the server.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using vyk::ozm::kManagerErrorNotInitialized;

int32_t vykOzmAuthTokenCreateRequest(const VykOzmAuthTokenConfig*, VykOzmAuthTokenRequest**) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthTokenDestroyRequest(VykOzmAuthTokenRequest*) { return kManagerErrorNotInitialized; }

int32_t vykOzmAuthTokenGetAuthToken(VykOzmAuthTokenRequest*, const VykOzmClientId*, const VykOzmClientSecret*,
                                    const VykOzmAuthorizationCode*, const char*, VykOzmAccessToken*, VykOzmIdToken*,
                                    bool*, VykOzmAccessToken*, VykOzmAuthTokenServerError*) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthTokenGetAuthTokenByRefreshToken(VykOzmAuthTokenRequest*, const VykOzmClientId*,
                                                  const VykOzmClientSecret*, const VykOzmAccessToken*, const char*,
                                                  VykOzmAccessToken*, VykOzmIdToken*, VykOzmAuthTokenServerError*,
                                                  bool*, VykOzmAccessToken*) {
  return kManagerErrorNotInitialized;
}
