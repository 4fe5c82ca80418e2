// What the scheduler reaches outside itself: the clock and its timed waits,
// the draw of the daily check time, the update service's entry points and
// connection control.  The scheduler the core creates takes the platform's
// clock, a generator per timer and the real entry points; a caller may hand
// in others through the same record.
#pragma once

#include <cstdint>

#include "net/vyk_net_ctl.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_rtc.h"
#include "updater/upsrv_records.h"

namespace vyk::Updater::Scheduler {

class SchedulerClock {
 public:
  virtual ~SchedulerClock() = default;
  // The current UTC tick.
  virtual int32_t GetCurrentTick(VykRtcTick* utc) = 0;
  // The current local date and time.
  virtual int32_t GetCurrentClockLocalTime(VykRtcDateTime* local) = 0;
  // Waits on the condition, the mutex held (and held again on return):
  // 0 when signalled, VYK_KERNEL_ERROR_ETIMEDOUT when the time ran out,
  // another negative code on error.  Any 64-bit duration is waited in full.
  virtual int32_t TimedWait(VykPthreadCond* cond, VykPthreadMutex* mutex, uint64_t microseconds) = 0;
};

// Source of the 32-bit draws that place the daily check in its window.
class DrawSource {
 public:
  virtual ~DrawSource() = default;
  virtual uint32_t Next() = 0;
};

// The update service's entry points a trigger checks through.
struct UpsrvCalls {
  int32_t (*createHandler)(UpsrvUpdateChecker** out);
  int32_t (*destroyHandler)(UpsrvUpdateChecker* handle);
  int32_t (*doCheckSystem)(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckParam* param,
                           VykUpsrvUpdateCheckResult* result);
  int32_t (*doCheckGame)(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckGameUpdateParam* param,
                         VykUpsrvUpdateCheckGameUpdateResult* result);
  int32_t (*cancel)(UpsrvUpdateChecker* handle);
  int32_t (*raise)(const VykUpsrvUpdateCheckCallbackEvent* event);
};

// Connection control as the network watcher uses it.
struct NetCtlCalls {
  int32_t (*registerCallback)(VykNetCtlCallback callback, void* arg, int32_t* id);
  int32_t (*unregisterCallback)(int32_t id);
  int32_t (*getState)(int32_t* state);
};

// Null members stand for the production collaborators.
struct SchedulerEnv {
  SchedulerClock* clock = nullptr;
  DrawSource* draw = nullptr;  // null: each timer draws from its own generator
  const UpsrvCalls* upsrv = nullptr;
  const NetCtlCalls* netCtl = nullptr;
};

// The record with every null member but the draw replaced by production's.
SchedulerEnv resolveEnv(const SchedulerEnv& env);

}  // namespace vyk::Updater::Scheduler
