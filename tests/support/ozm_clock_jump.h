// The online-service libraries' monotonic clock with a jump a test puts
// in: the host's monotonic clock plus an offset.  Include in exactly one
// source file of a test program: it defines vykOzmGetSystemClockUsec, so
// the library's own is not linked.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "platform/vyk_kernel.h"

namespace vyk::test {

// Microseconds added to every reading; 0 at start.
inline std::atomic<uint64_t>& ozmClockJump() {
  static std::atomic<uint64_t> jump{0};
  return jump;
}

}  // namespace vyk::test

int32_t vykOzmGetSystemClockUsec(uint64_t* out) {
  struct timespec ts {};
  const int32_t ret = vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, &ts);
  if (ret < 0) return ret;
  *out = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000 +
         vyk::test::ozmClockJump().load();
  return 0;
}
