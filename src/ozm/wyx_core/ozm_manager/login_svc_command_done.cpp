// A finished user command reported to the login service: the user's
// context stores what it brought, under the service mutex; the events it
// queued are delivered after the mutex is released.
#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/login_svc_internal.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

namespace VykOzmManager {

int32_t LoginSvc::CommandDone(int32_t userId, int32_t type, int32_t result, OzmMgrCommand* command) {
  return askUserById(*this, userId, Notify::kAlways, Notify::kAlways,
                     [&](UserContext& u) { return u.CommandDone(type, result, command); });
}

}  // namespace VykOzmManager
