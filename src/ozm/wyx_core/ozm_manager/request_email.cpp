// The login e-mail id is kept by the sign-in service's own holder; until
// that service is built there is none to reach.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

int32_t _vykOzmManagerRequestSetEmail(int32_t, const char*) {
  return vyk::ozm::kManagerErrorNotInitialized;
}

int32_t _vykOzmManagerRequestGetEmail(int32_t, char*, size_t) {
  return vyk::ozm::kManagerErrorNotInitialized;
}
