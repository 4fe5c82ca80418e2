/*
 * Makes a cancel of a manager-request scope abort that request by its id.
 */
#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace vyk::ozm {

void OzmManagerCancelableScope::CancelImpl(int32_t) { vykOzmManagerIntAbortRequest(m_requestId); }

}  // namespace vyk::ozm
