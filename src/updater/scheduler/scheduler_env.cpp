// The production collaborators of the scheduler.
#include <ctime>

#include "platform/vyk_kernel.h"
#include "updater/scheduler/scheduler_env.h"
#include "updater/upsrv_core.h"

namespace vyk::Updater::Scheduler {

namespace {

// The platform's wait takes a 32-bit microsecond count; longer waits are
// cut into pieces against the monotonic clock.
constexpr uint64_t kLongestPiece = 3600ULL * 1000000ULL;

// Microseconds on the monotonic clock, or 0 when the clock cannot be read.
uint64_t monotonicMicros() {
  struct timespec ts {};
  if (vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000000ULL + uint64_t(ts.tv_nsec) / 1000ULL;
}

class PlatformClock : public SchedulerClock {
 public:
  int32_t GetCurrentTick(VykRtcTick* utc) override { return vykRtcGetCurrentTick(utc); }
  int32_t GetCurrentClockLocalTime(VykRtcDateTime* local) override { return vykRtcGetCurrentClockLocalTime(local); }
  // A signal or error ends the wait at once, because any result other than a timeout is returned.
  // For example, 9000 s is waited as 3600 s, then 3600 s, then the 1800 s still left, each
  // remainder measured against the monotonic start.
  int32_t TimedWait(VykPthreadCond* cond, VykPthreadMutex* mutex, uint64_t microseconds) override {
    const uint64_t start = monotonicMicros();
    uint64_t left = microseconds;
    for (;;) {
      const uint64_t piece = left < kLongestPiece ? left : kLongestPiece;
      const int32_t r = vykPthreadCondTimedwait(cond, mutex, static_cast<uint32_t>(piece));
      if (r != VYK_KERNEL_ERROR_ETIMEDOUT) return r;
      const uint64_t now = monotonicMicros();
      const uint64_t spent = now > start ? now - start : 0;
      // piece == left means the piece that just timed out was the last one, so the wait ends even
      // when the measured time falls slightly short.
      if (spent >= microseconds || piece == left) return VYK_KERNEL_ERROR_ETIMEDOUT;
      left = microseconds - spent;
    }
  }
};

// These entries are positional and follow the order of UpsrvCalls' members.
const UpsrvCalls kServiceCalls = {
    vykUpsrvUpdateCheckCreateHandlerInt, vykUpsrvUpdateCheckDestroyHandlerInt, vykUpsrvUpdateCheckDoCheckSystemInt,
    vykUpsrvUpdateCheckDoCheckGameInt,   vykUpsrvUpdateCheckCancelInt,         _vykUpsrvUpdateCheckUnregisterCallbackInt,
};

const NetCtlCalls kNetCtlCalls = {vykNetCtlRegisterCallbackJaq, vykNetCtlUnregisterCallbackJaq, vykNetCtlGetStateJaq};

}  // namespace

// The draw member stays null, so each timer keeps its own generator. The static clock is one
// instance shared by every scheduler.
SchedulerEnv resolveEnv(const SchedulerEnv& env) {
  static PlatformClock platformClock;
  SchedulerEnv out = env;
  if (out.clock == nullptr) out.clock = &platformClock;
  if (out.upsrv == nullptr) out.upsrv = &kServiceCalls;
  if (out.netCtl == nullptr) out.netCtl = &kNetCtlCalls;
  return out;
}

}  // namespace vyk::Updater::Scheduler
