// The controller is not part of this build yet: nothing takes the
// user-status command.
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"

namespace vyk::ozm::push {

int32_t Ctl::UpdateUserStatus() { return kPushErrorNotStarted; }

}  // namespace vyk::ozm::push
