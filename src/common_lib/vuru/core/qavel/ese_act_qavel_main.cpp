#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

// The serving loop waits for the chunk transfer.
int32_t EseActQavel::mainProcess() { return kEseErrNotInitialized; }

}  // namespace ese
