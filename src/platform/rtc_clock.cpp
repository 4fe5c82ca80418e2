// Clocks: the system real-time clock, local time from the kernel's
// time-zone pair, and the co-processor clock corrected by the network-time
// offset kept in the registry.
#include <sys/time.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/coproc_clock.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"

namespace {

// The network-time offset, once read successfully.  Written once (possibly
// by two racing readers, with the same value), read from any thread.
std::atomic<bool> gOffsetCached{false};
std::atomic<int64_t> gOffset{0};

// Minutes the kernel's pair puts local time ahead of UTC.
int32_t localOffsetMinutes(int32_t* minutes) {
  // Sums the kernel's pair, so 540 and 60 give 600; on failure *minutes is left as it was.
  int32_t offset = 0, dst = 0;
  int32_t r = sys_time_get_timezone(&offset, &dst);
  if (r != 0) return r;
  *minutes = offset + dst;
  return 0;
}

}  // namespace

extern "C" int32_t vykRtcGetCurrentTick(VykRtcTick* tick) {
  if (tick == nullptr) return kVykRtcErrInvalidPointer;
  struct timespec ts;
  int32_t r = vykKernelClockGettime(VYK_KERNEL_CLOCK_REALTIME, &ts);
  if (r != 0) return r;
  *tick = uint64_t(ts.tv_sec) * 1000000ULL + uint64_t(ts.tv_nsec) / 1000 + kVykRtcTick1970;
  return 0;
}

extern "C" int32_t vykRtcSetCurrentTick(const VykRtcTick* tick) {
  if (tick == nullptr) return kVykRtcErrInvalidPointer;
  // A tick before 1970 has no timeval counted from the epoch.
  if (*tick < kVykRtcTick1970) return kVykRtcErrOutOfRange;
  struct timeval tv;
  tv.tv_sec = time_t((*tick - kVykRtcTick1970) / 1000000ULL);
  tv.tv_usec = suseconds_t((*tick - kVykRtcTick1970) % 1000000ULL);
  return vykKernelSettimeofday(&tv, nullptr);
}

extern "C" int32_t vykRtcGetCurrentClock(VykRtcDateTime* clock, int32_t offsetMinutes) {
  if (clock == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcTick tick;
  int32_t r = vykRtcGetCurrentTick(&tick);
  if (r != 0) return r;
  // A negative offset wraps in the unsigned sum, so -300 minutes takes five hours off the tick.
  tick += uint64_t(int64_t(offsetMinutes) * 60000000LL);
  return vykRtcSetTick(clock, &tick);
}

extern "C" int32_t vykRtcGetCurrentClockLocalTime(VykRtcDateTime* clock) {
  if (clock == nullptr) return kVykRtcErrInvalidPointer;
  int32_t minutes = 0;
  int32_t r = localOffsetMinutes(&minutes);
  if (r != 0) return r;
  // Local time is UTC moved by the pair's sum, so daylight saving is already included.
  return vykRtcGetCurrentClock(clock, minutes);
}

extern "C" int32_t vykRtcConvertUtcToLocalTime(const VykRtcTick* utc, VykRtcTick* local) {
  if (utc == nullptr || local == nullptr) return kVykRtcErrInvalidPointer;
  int32_t minutes = 0;
  int32_t r = localOffsetMinutes(&minutes);
  if (r != 0) return r;
  *local = *utc + uint64_t(int64_t(minutes) * 60000000LL);
  return 0;
}

extern "C" int32_t vykRtcConvertLocalTimeToUtc(const VykRtcTick* local, VykRtcTick* utc) {
  if (local == nullptr || utc == nullptr) return kVykRtcErrInvalidPointer;
  int32_t minutes = 0;
  int32_t r = localOffsetMinutes(&minutes);
  if (r != 0) return r;
  *utc = *local - uint64_t(int64_t(minutes) * 60000000LL);
  return 0;
}

extern "C" int32_t vykRtcGetRegDateNetworkOffset(int64_t* offsetSeconds) {
  if (offsetSeconds == nullptr) return kVykRtcErrInvalidPointer;
  // Only a successful read is cached; a failure returns ENXIO with 0, and the next call tries the
  // registry again.
  if (gOffsetCached.load(std::memory_order_acquire)) {
    *offsetSeconds = gOffset.load(std::memory_order_relaxed);
    return 0;
  }
  int64_t value = 0;
  // The registry value is read as exactly eight bytes.
  if (vykRegMgrGetBin(vyk::regkey::kNetworkTimeOffset, &value, sizeof value) != 0) {
    *offsetSeconds = 0;
    return VYK_KERNEL_ERROR_ENXIO;
  }
  // The value is stored before the flag, and the flag with release, so a reader that sees the flag
  // through its acquire load also sees the value.
  gOffset.store(value, std::memory_order_relaxed);
  gOffsetCached.store(true, std::memory_order_release);
  *offsetSeconds = value;
  return 0;
}

extern "C" int32_t vykRtcGetCurrentNetworkTick(VykRtcTick* tick) {
  static const char* const kFunc = "vykRtcGetCurrentNetworkTick";
  if (tick == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  VykSimXomRtcTime now = {0, 0};
  uint8_t status = 0;
  int32_t ret = vykSimXomRtcGetTime(&now, &status);
  // The call must succeed and its status must carry the valid bit.
  if (ret != 0 || (status & kVykSimXomRtcStatusValid) == 0) {
    std::printf("[RTC] ERR: %s xom_rtc_get_time() ret:0x%x, nvs_rtc_status:0x%x\n", kFunc,
                unsigned(ret), unsigned(status));
    // A clock that holds no valid time is a failure, not a tick of 0.
    return ret != 0 ? vykKernelError(ret) : VYK_KERNEL_ERROR_ENOENT;
  }
  int64_t offset = 0;
  int32_t r = vykRtcGetRegDateNetworkOffset(&offset);
  if (r != 0) {
    std::printf("[RTC] ERR: %s vykRtcGetRegDateNetworkOffset() Fail :%d\n", kFunc, r);
    return VYK_KERNEL_ERROR_ENXIO;
  }
  // An offset equal to kVykRtcNetworkOffsetInvalid is refused with EIO instead of being added.
  if (offset == kVykRtcNetworkOffsetInvalid) {
    std::printf("[RTC] ERR: %s registry network time offset is invalid (offset=0x%llx)\n", kFunc,
                static_cast<unsigned long long>(offset));
    return VYK_KERNEL_ERROR_EIO;
  }
  *tick = uint64_t(now.sec + offset) * 1000000ULL + uint64_t(now.nsec) / 1000 + kVykRtcTick1970;
  return 0;
}
