// A double of the push client's timer clock: the monotonic clock until a
// test freezes it, then what the test sets.  Include in exactly one source
// file of a test executable: it defines vykOzmGetSystemClockUsec, so the
// library's own is not linked.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "platform/vyk_kernel.h"

namespace ctldouble {

// The callout clock: the monotonic clock until frozen, then what the test sets.
inline std::atomic<uint64_t>& frozenClock() {
  static std::atomic<uint64_t> c{0};
  return c;
}

}  // namespace ctldouble

int32_t vykOzmGetSystemClockUsec(uint64_t* out) {
  const uint64_t frozen = ctldouble::frozenClock().load();
  if (frozen != 0) {
    *out = frozen;
    return 0;
  }
  struct timespec ts {};
  const int32_t ret = vykKernelClockGettime(4, &ts);
  if (ret < 0) return ret;
  *out = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
  return 0;
}

