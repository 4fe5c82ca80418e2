// Cancelling a pre-sizing in flight; there is none on this host.
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"

namespace ese {

int32_t EseFileEx::UfsCancelTruncate() { return kEseErrNotSupported; }

}  // namespace ese
