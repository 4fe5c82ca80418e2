#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseQavelBdCopyBitmap::Create(const CreateParam&) { return kEseErrNotSupported; }

}  // namespace ese
