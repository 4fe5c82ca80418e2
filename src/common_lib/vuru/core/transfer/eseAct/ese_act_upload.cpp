#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseActUpSavedata::mainProcess() { return kEseErrNotInitialized; }

int32_t EseActUpStorage::mainProcess() { return kEseErrNotInitialized; }

}  // namespace ese
