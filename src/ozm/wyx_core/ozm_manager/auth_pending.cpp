// The rest of the sign-in clients' library is not part of this build yet.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using vyk::ozm::kManagerErrorNotInitialized;

int32_t vykOzmAuthCoreParseJsonUserInfo(const char*, size_t, VykOzmFixedAccountInfo*, VykOzmVariableAccountInfo*,
                                        VykOzmParentalControlInfo*) {
  return kManagerErrorNotInitialized;
}
