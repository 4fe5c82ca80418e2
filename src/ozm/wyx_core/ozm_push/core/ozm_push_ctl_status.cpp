// The user-status command, in a file of its own: the connection context's
// timer and the controller's callbacks post it.
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"

namespace vyk::ozm::push {

int32_t Ctl::UpdateUserStatus() {
  // Every state but STATE_STOPPING; a full queue drops it.
  const StateSet states = 0x3f;
  PostCmd(CtlCmd(CtlCmd::CMD_UPDATE_USER_STATUS), &states);
  return 0;
}

}  // namespace vyk::ozm::push
