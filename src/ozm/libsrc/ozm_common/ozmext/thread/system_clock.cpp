// The callout clock, in a file of its own so that a program may supply its own.
#include <ctime>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "platform/vyk_kernel.h"

namespace {

// The co-processor's id of the monotonic clock.
constexpr int32_t kMonotonicClock = 4;

}  // namespace

int32_t vykOzmGetSystemClockUsec(uint64_t* out) {
  struct timespec ts {};
  int32_t ret = vykKernelClockGettime(kMonotonicClock, &ts);
  if (ret < 0) return ret;
  if (out != nullptr)
    *out = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
  return 0;
}
