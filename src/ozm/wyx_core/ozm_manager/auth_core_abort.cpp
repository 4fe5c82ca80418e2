// Abort of an authentication-server request object, from any thread: the
// request in flight is aborted and every later step of the object answers
// 0x80559b02.
#include "ozm/wyx_core/ozm_manager/auth_internal.h"

int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest* request) {
  return vyk::ozm::auth::abortObject(request, false);
}
