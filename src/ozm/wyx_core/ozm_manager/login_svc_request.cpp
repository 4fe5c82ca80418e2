// The sign-in service's request layer in its least form: without work
// items yet, it goes straight to the core's requests.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace VykOzmManager {

int32_t LoginSvc::CreateRequest() { return vykOzmManagerCoreCreateRequest(); }

int32_t LoginSvc::DeleteRequest(int32_t id) { return vykOzmManagerCoreDeleteRequest(id); }

int32_t LoginSvc::AbortRequest(int32_t id) { return vykOzmManagerCoreAbortRequest(id); }

}  // namespace VykOzmManager
