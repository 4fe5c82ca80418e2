// The manager's utilities are not part of this build yet: no user id is
// converted to a messaging address.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

int32_t vykOzmManagerUtilConvertOzmIdToJid(const VykOzmId*, char*, size_t) {
  return vyk::ozm::kManagerErrorNotInitialized;
}
