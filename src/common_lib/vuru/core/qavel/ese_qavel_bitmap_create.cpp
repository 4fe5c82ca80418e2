#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseQavelBitmap::Create(const CreateParam&) { return kEseErrNotSupported; }

}  // namespace ese
