#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

// This system cannot tell which package a launched application came from.
int32_t EseAppUT::GetApplicationLaunchedContentId(esestring*) { return kEseErrNotSupported; }

}  // namespace ese
