// Pre-sizing for tests that need package downloads to get past it: the
// file wrapper's pre-sizer sets the length with the kernel's ftruncate,
// and a cancel makes a pre-sizing not yet done answer cancelled.
//
// Include in exactly one source file of a test program: it defines the
// program's own EseFileEx::UfsTruncate and UfsCancelTruncate in place of
// the engine's.
#pragma once

#include <atomic>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "platform/vyk_kernel.h"

namespace vyk::test::presize {

inline std::atomic<int> g_calls{0};
inline std::atomic<bool> g_cancelled{false};

}  // namespace vyk::test::presize

namespace ese {

int32_t EseFileEx::UfsTruncate(uint64_t length) {
  ++vyk::test::presize::g_calls;
  if (vyk::test::presize::g_cancelled.exchange(false)) return kEseErrCancelled;
  if (fd_ < 0) return VYK_KERNEL_ERROR_EBADF;
  int32_t rc = vykKernelFtruncate(fd_, static_cast<int64_t>(length));
  return rc < 0 ? rc : 0;
}

int32_t EseFileEx::UfsCancelTruncate() {
  vyk::test::presize::g_cancelled = true;
  return 0;
}

}  // namespace ese
