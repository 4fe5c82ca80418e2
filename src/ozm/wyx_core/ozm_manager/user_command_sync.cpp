// The local-user synchronisation as a system command: the system command
// machinery is not built yet, so it answers that the manager is not
// initialised.  A file of its own, so that the machinery replaces it.
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

namespace VykOzmManager {

int32_t UserContext::SyncLocalUser() { return vyk::ozm::kManagerErrorNotInitialized; }

}  // namespace VykOzmManager
