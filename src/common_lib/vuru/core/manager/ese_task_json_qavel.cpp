// Play-while-installing commands of the JSON command interface.  The
// manager's play-while-installing operations are not built yet: each
// command answers not initialised (converted by the dispatcher).
#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

ESE_JSON_HANDLER(qaVelOpen) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelClose) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelGetLocus) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelSetToDoList) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelGetToDoList) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelPrefetch) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelGetEta) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelSetInstallSpeed) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelGetInstallSpeed) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelSetLanguageMask) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelGetLanguageMask) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelRequestNextChunk) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelSnapshot) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelRevertToInitialState) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelRevertToSnapshot) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelSuspend) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelResume) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelIsPaused) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelSnapshotByTitleId) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelRevertToFullState) { return kEseErrNotInitialized; }
ESE_JSON_HANDLER(qaVelGetProgress) { return kEseErrNotInitialized; }

}  // namespace ese
