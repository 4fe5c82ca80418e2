// Pre-sizing a file on the hard disk's own file system, which this host
// does not have.
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"

namespace ese {

int32_t EseFileEx::UfsTruncate(uint64_t) { return kEseErrNotSupported; }

}  // namespace ese
