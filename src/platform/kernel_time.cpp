// Time wrappers.  Co-processor clock ids are translated; the uptime clocks
// count from the simulated co-processor's start.  Setting the time of day
// never reaches the host: the new wall clock is kept as an offset of this
// process that the realtime readings add, and the time-zone pair is the
// simulated kernel's.
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/coproc_clock.h"
#include "platform/coproc_sim.h"
#include "platform/kernel_internal.h"

using vyk::kernel::lastError;

namespace {

constexpr int64_t kNsPerSec = 1000000000;

// Wall-clock offset set through vykKernelSettimeofday, in nanoseconds.
std::atomic<int64_t> gRealtimeOffsetNs{0};

void addOffset(struct timespec* ts) {
  int64_t off = gRealtimeOffsetNs.load(std::memory_order_relaxed);
  if (off == 0) return;
  int64_t ns = static_cast<int64_t>(ts->tv_sec) * kNsPerSec + ts->tv_nsec + off;
  int64_t sec = ns / kNsPerSec;
  int64_t rem = ns % kNsPerSec;
  if (rem < 0) {
    rem += kNsPerSec;
    --sec;
  }
  ts->tv_sec = static_cast<time_t>(sec);
  ts->tv_nsec = static_cast<long>(rem);
}

int32_t hostRealtime(struct timespec* ts) {
  if (::clock_gettime(CLOCK_REALTIME, ts) < 0) return lastError();
  addOffset(ts);
  return 0;
}

}  // namespace

uint32_t vykKernelSleep(uint32_t seconds) { return ::sleep(seconds); }

int32_t vykKernelUsleep(uint32_t microseconds) {
  struct timespec req = {static_cast<time_t>(microseconds / 1000000),
                         static_cast<long>(microseconds % 1000000) * 1000};
  // Interrupted sleeps end early, as the kernel's usleep does.
  return ::nanosleep(&req, nullptr) < 0 ? lastError() : 0;
}

int32_t vykKernelNanosleep(const struct timespec* request, struct timespec* remainder) {
  if (request == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  return ::nanosleep(request, remainder) < 0 ? lastError() : 0;
}

int32_t vykKernelClockGetres(int32_t clockId, struct timespec* ts) {
  int host = vyk::bsd::clockToHost(clockId);
  if (host == -1) return VYK_KERNEL_ERROR_EINVAL;
  return ::clock_getres(host, ts) < 0 ? lastError() : 0;
}

int32_t vykKernelClockGettime(int32_t clockId, struct timespec* ts) {
  if (ts == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  if (vyk::bsd::isUptimeClock(clockId))
    return vyk::coproc::uptime(ts) < 0 ? lastError() : 0;
  int host = vyk::bsd::clockToHost(clockId);
  if (host == -1) return VYK_KERNEL_ERROR_EINVAL;
  if (::clock_gettime(host, ts) < 0) return lastError();
  if (vyk::bsd::isRealtimeClock(clockId)) addOffset(ts);
  return 0;
}

int32_t vykKernelGettimeofday(struct timeval* tv) {
  if (tv == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  struct timespec ts;
  int32_t ret = hostRealtime(&ts);
  if (ret != 0) return ret;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

int32_t vykKernelLocaltime(int64_t seconds, struct tm* out) {
  if (out == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  const time_t t = static_cast<time_t>(seconds);
  return ::localtime_r(&t, out) != nullptr ? 0 : lastError();
}

int32_t vykKernelGettimezone(struct timezone* tz) {
  if (tz == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  int32_t minutes = 0, dst = 0;
  vykSimXomGetTimezone(&minutes, &dst);
  tz->tz_minuteswest = minutes;
  tz->tz_dsttime = dst;
  return 0;
}

int32_t vykKernelSettimeofday(const struct timeval* tv, const struct timezone* tz) {
  if (tv != nullptr) {
    // Beyond about year 2255 the offset would not fit in 64-bit nanoseconds.
    if (tv->tv_usec < 0 || tv->tv_usec >= 1000000 || tv->tv_sec < 0 ||
        tv->tv_sec > 9000000000LL)
      return VYK_KERNEL_ERROR_EINVAL;
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) < 0) return lastError();
    int64_t want = static_cast<int64_t>(tv->tv_sec) * kNsPerSec + tv->tv_usec * 1000;
    int64_t have = static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
    gRealtimeOffsetNs.store(want - have, std::memory_order_relaxed);
  }
  if (tz != nullptr) vykSimXomSetTimezone(tz->tz_minuteswest, tz->tz_dsttime);
  if (tv != nullptr || tz != nullptr) vyk::kernel::clockNoticePost();
  return 0;
}
