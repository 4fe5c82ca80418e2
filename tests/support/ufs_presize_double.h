// Pre-sizing for tests that need package downloads to get past it: the
// file wrapper's pre-sizer sets the length with the kernel's ftruncate.
// That is done before the call returns, so there is never a pre-sizing in
// flight for a cancel to end: a cancel (of a job still queued, say) leaves
// the next pre-sizing alone.
//
// Include in exactly one source file of a test program: it defines the
// program's own EseFileEx::UfsTruncate and UfsCancelTruncate in place of
// the engine's.
#pragma once

#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "platform/vyk_kernel.h"

namespace ese {

int32_t EseFileEx::UfsTruncate(uint64_t length) {
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  int32_t rc = vykKernelFtruncate(fd_, static_cast<int64_t>(length));
  return rc < 0 ? rc : 0;
}

int32_t EseFileEx::UfsCancelTruncate() { return 0; }

}  // namespace ese
