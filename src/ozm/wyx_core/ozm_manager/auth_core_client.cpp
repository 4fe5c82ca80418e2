// The auth-server client is not part of this build yet: it makes no
// request, so nothing reaches the server.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using vyk::ozm::kManagerErrorNotInitialized;

int32_t vykOzmAuthCoreCreateRequest(const VykOzmAuthCoreConfig*, VykOzmAuthCoreRequest**) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreDestroyRequest(VykOzmAuthCoreRequest*) { return kManagerErrorNotInitialized; }

int32_t vykOzmAuthCoreSetTimeout(VykOzmAuthCoreRequest*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreAuthenticate(VykOzmAuthCoreRequest*, const VykOzmClientId*, const VykOzmClientSecret*,
                                   const char*, const char*, VykOzmSsoToken*, VykOzmAuthCoreServerError*) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreAuthorize(VykOzmAuthCoreRequest*, const VykOzmSsoToken*, const VykOzmClientId*, const char*,
                                const char*, const void*, size_t, VykOzmAuthorizationCode*,
                                VykOzmAuthCoreServerError*) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreAuthorizeRedirect(VykOzmAuthCoreRequest*, const VykOzmSsoToken*, const VykOzmClientId*,
                                        const char*, const char*, const char*, const void*, size_t, size_t, char*,
                                        VykOzmAuthCoreServerError*) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreGetTicket(VykOzmAuthCoreRequest*, const VykOzmAccessToken*, size_t, uint32_t*, void*,
                                VykOzmAuthCoreServerError*) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreRefreshSsoToken(VykOzmAuthCoreRequest*, VykOzmSsoToken*, const VykOzmClientId*,
                                      const VykOzmClientSecret*, VykOzmAuthCoreServerError*) {
  return kManagerErrorNotInitialized;
}

int32_t vykOzmAuthCoreUserInfo(VykOzmAuthCoreRequest*, const VykOzmAccessToken*, const VykOzmIdToken*,
                               VykOzmFixedAccountInfo*, VykOzmVariableAccountInfo*, VykOzmParentalControlInfo*,
                               VykOzmAuthCoreServerError*) {
  return kManagerErrorNotInitialized;
}
