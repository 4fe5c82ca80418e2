// The system client's scope list belongs to the manager's utilities, which
// are not built yet.
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

int32_t vykOzmManagerUtilGetJaqScopeList(char*, size_t) { return vyk::ozm::kManagerErrorNotInitialized; }
