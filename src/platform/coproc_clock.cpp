// The simulated co-processor clock and the kernel's time-zone pair.
#include "platform/coproc_clock.h"

#include <atomic>
#include <ctime>

#include "platform/vyk_kernel.h"

namespace {

std::atomic<int64_t> gOffsetSeconds{0};
std::atomic<uint32_t> gStatus{kVykSimXomRtcStatusValid};
std::atomic<int32_t> gFailure{0};
// Both halves of the pair in one word, so a reader racing a writer sees
// either the old pair or the new one, never a mix.
std::atomic<uint64_t> gTimezone{0};

uint64_t packPair(int32_t offset, int32_t dst) {
  return (uint64_t{static_cast<uint32_t>(offset)} << 32) | static_cast<uint32_t>(dst);
}

}  // namespace

extern "C" int32_t vykSimXomRtcGetTime(VykSimXomRtcTime* time, uint8_t* status) {
  if (time == nullptr || status == nullptr) return 22;
  int32_t failure = gFailure.load();
  if (failure > 0) return failure;
  struct timespec now;
  int32_t ret = vykKernelClockGettime(VYK_KERNEL_CLOCK_REALTIME, &now);
  if (ret != 0) return ret - VYK_KERNEL_ERROR_BASE;
  time->sec = static_cast<int64_t>(now.tv_sec) + gOffsetSeconds.load();
  time->nsec = static_cast<int32_t>(now.tv_nsec);
  *status = static_cast<uint8_t>(gStatus.load());
  return 0;
}

extern "C" void vykSimXomRtcSetOffset(int64_t seconds) { gOffsetSeconds.store(seconds); }
extern "C" int64_t vykSimXomRtcGetOffset() { return gOffsetSeconds.load(); }
extern "C" void vykSimXomRtcSetStatus(uint8_t status) { gStatus.store(status); }
extern "C" void vykSimXomRtcSetFailure(int32_t result) { gFailure.store(result > 0 ? result : 0); }

extern "C" void vykSimXomGetTimezone(int32_t* offsetMinutes, int32_t* dstMinutes) {
  uint64_t pair = gTimezone.load();
  if (offsetMinutes != nullptr) *offsetMinutes = static_cast<int32_t>(pair >> 32);
  if (dstMinutes != nullptr) *dstMinutes = static_cast<int32_t>(pair & 0xffffffffU);
}

extern "C" void vykSimXomSetTimezone(int32_t offsetMinutes, int32_t dstMinutes) {
  gTimezone.store(packPair(offsetMinutes, dstMinutes));
}
