// The token-endpoint client is not part of this build yet: it never has a
// request in flight to abort.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

int32_t vykOzmAuthTokenAbortRequest(VykOzmAuthTokenRequest*) { return vyk::ozm::kManagerErrorNotInitialized; }
