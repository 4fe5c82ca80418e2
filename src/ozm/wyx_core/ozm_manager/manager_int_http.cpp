#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

// The online-service HTTP client's entries into the manager.  They forward
// once the manager's public interface is built; until then there is no
// manager to answer them.
int32_t vykOzmManagerIntCreateRequest() { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t vykOzmManagerIntDeleteRequest(int32_t) { return vyk::ozm::kManagerErrorNotInitialized; }

int32_t vykOzmManagerIntGetJaqToken(int32_t, const VykOzmOnlineId*, VykOzmAccessToken*,
                                    VykOzmIdToken*) {
  return vyk::ozm::kManagerErrorNotInitialized;
}

int32_t vykOzmManagerIntGetOnlineId(int32_t, VykOzmOnlineId*) {
  return vyk::ozm::kManagerErrorNotInitialized;
}
