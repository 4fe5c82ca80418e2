#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

// Forwards to the manager once it is built; until then there is no request
// to abort.
int32_t vykOzmManagerIntAbortRequest(int32_t) { return vyk::ozm::kManagerErrorNotInitialized; }
