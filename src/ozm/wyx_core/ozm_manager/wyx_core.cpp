#include "ozm/wyx_core/ozm_manager/wyx_core.h"

#include "ozm/wyx_core/ozm_manager/ozm_result.h"

// The online-service core is not part of this build yet: it never starts,
// and every look-up answers that the manager is not initialised.
int32_t vykWyxCoreInit() { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t vykWyxCoreTerm() { return 0; }

int32_t vykOzmManagerJaqGetOnlineIdInternal(int32_t, VykOzmOnlineId*) {
  return vyk::ozm::kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqGetMAccountId(const VykOzmOnlineId*, char*) {
  return vyk::ozm::kManagerErrorNotInitialized;
}

int32_t vykOzmManagerJaqOnlineId2UserId(const VykOzmOnlineId*, int32_t*) {
  return vyk::ozm::kManagerErrorNotInitialized;
}
