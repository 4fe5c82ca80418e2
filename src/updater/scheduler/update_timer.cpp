// The daily timer: draws a moment of the early-morning window, polls the
// clock once a minute until it is due, checks, and draws again; or, with an
// interval in the registry, checks after each interval.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/vyk_kernel.h"
#include "platform/vyk_registry.h"
#include "updater/scheduler/update_scheduler.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Scheduler {

using vyk::updater::kErrorAlreadyExists;
using vyk::updater::kErrorCancelled;
using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNotExists;

namespace {
constexpr int32_t kPriority = 767;
constexpr uint32_t kStackSize = 0x8000;
constexpr const char* kName = "Vyk::Update::AutoUpdater";
constexpr int32_t kDailyInterval = 86400;
constexpr uint64_t kPollMicros = 60 * kUsecPerSec;
constexpr uint16_t kWindowStartHour = 4;
constexpr int32_t kWindowHours = 2;
constexpr uint32_t kEventNextCheck = 1;
}  // namespace

// ---------------------------------------------------------------------------
// The worker thread.

UpdateTimer::UpdateTimedWorker::UpdateTimedWorker() : qib::thread::Thread(kPriority, kStackSize, kName) {
  ready_ = vykPthreadMutexInit(&mutex_, nullptr, kName);
  const int32_t r = vykPthreadCondInit(&cond_, nullptr, kName);
  if (ready_ == 0) ready_ = r;
}

UpdateTimer::UpdateTimedWorker::~UpdateTimedWorker() {
  vykPthreadCondDestroy(&cond_);
  vykPthreadMutexDestroy(&mutex_);
}

SchedulerClock* UpdateTimer::UpdateTimedWorker::clock() const { return owner_->env_.clock; }

void UpdateTimer::UpdateTimedWorker::Cancel() {
  vykPthreadMutexLock(&mutex_);
  cancel_ = 1;
  vykPthreadCondSignal(&cond_);
  vykPthreadMutexUnlock(&mutex_);
}

// Called with the mutex held.  A failed clock read is retried at the next
// poll, so the mutex is given up and a cancel can get in.
int32_t UpdateTimer::UpdateTimedWorker::wait(const VykRtcTick* target) {
  if (target == nullptr) {
    const int32_t r = clock()->TimedWait(&cond_, &mutex_, uint64_t(interval_) * kUsecPerSec);
    if (r == VYK_KERNEL_ERROR_ETIMEDOUT) return 0;
    return r == 0 ? kErrorCancelled : r;
  }
  if (cancel_ != 0) return kErrorCancelled;
  for (;;) {
    VykRtcTick utc = 0, now = 0;
    int32_t r = clock()->GetCurrentTick(&utc);
    if (r == 0) r = vykRtcConvertUtcToLocalTime(&utc, &now);
    if (r == 0 && *target < now) return 0;
    if (r == 0) debugTimer(*target, utc);
    const int32_t w = clock()->TimedWait(&cond_, &mutex_, kPollMicros);
    if (w == 0) return kErrorCancelled;
    if (cancel_ != 0) return kErrorCancelled;
  }
}

void UpdateTimer::UpdateTimedWorker::debugTimer(VykRtcTick, VykRtcTick) {}

void UpdateTimer::UpdateTimedWorker::Run() {
  vykPthreadMutexLock(&mutex_);
  while (cancel_ == 0) {
    if (interval_ == kDailyInterval) {
      if (owner_->RenewNextUpdateCheckDateTime(nullptr) != 0) {
        // No time drawn: try again at the next poll rather than at once.
        const int32_t w = clock()->TimedWait(&cond_, &mutex_, kPollMicros);
        if (w == 0) cancel_ = 1;
        continue;
      }
      const VykRtcTick next = owner_->next_.load();
      const int32_t r = wait(&next);
      if (r == 0) {
        owner_->Check();
      } else if (r == kErrorCancelled) {
        cancel_ = 1;
      }
    } else {
      // The interval in 64-bit microseconds: a 32-bit count would wrap
      // above 4294 s and check almost at once.
      const int32_t r = wait(nullptr);
      if (r == 0) {
        owner_->Check();
      } else if (r == kErrorCancelled) {
        cancel_ = 1;
      }
    }
  }
  vykPthreadMutexUnlock(&mutex_);
}

// ---------------------------------------------------------------------------
// The timer.

UpdateTimer::UpdateTimer(const SchedulerEnv& env) : UpdateTrigger(env), generator_(5489u) {
  generator_.seed(static_cast<uint32_t>(std::time(nullptr)));
}

UpdateTimer::~UpdateTimer() {
  if (initialised_ != 0) Finalize();
}

int32_t UpdateTimer::Initialize() {
  if (initialised_ != 0) return kErrorAlreadyExists;
  int32_t r = Initiliaze();
  if (r != 0) return r;
  // Without its mutex and condition the thread could neither wait nor be stopped.
  if (worker_.ready_ != 0) return worker_.ready_;
  int32_t interval = kDailyInterval;
  vykRegMgrGetInt(vyk::regkey::kUpdateTimer, &interval);
  // An interval of 0 or below is no interval.
  if (interval <= 0) interval = kDailyInterval;
  worker_.interval_ = interval;
  worker_.owner_ = this;
  // Marked before the thread starts: its first renewal must find the timer
  // initialised, or it would wait for no time at all.
  initialised_ = 1;
  r = worker_.Start();
  if (r != 0) initialised_ = 0;
  return r;
}

int32_t UpdateTimer::Finalize() {
  if (initialised_ == 0) return kErrorNotExists;
  cancelCheck();
  worker_.Cancel();
  worker_.Join();
  initialised_ = 0;
  return 0;
}

int32_t UpdateTimer::GetNextUpdateCheckDateTime(VykRtcTick* out) {
  if (initialised_ == 0) return kErrorNotExists;
  if (out == nullptr) return kErrorInvalidArgument;
  *out = next_.load();
  return 0;
}

int32_t UpdateTimer::delayDateTime(VykRtcDateTime* dateTime) {
  if (dateTime == nullptr) return kErrorInvalidParam;
  VykRtcTick tick = 0, later = 0;
  int32_t r = vykRtcGetTick(dateTime, &tick);
  if (r == 0) r = vykRtcTickAddDays(&later, &tick, 1);
  if (r == 0) r = vykRtcSetTick(dateTime, &later);
  return r;
}

int32_t UpdateTimer::dateTimeRange(const VykRtcDateTime* now, VykRtcTick lastCheck, VykRtcDateTime* start,
                                   VykRtcDateTime* end) {
  if (now == nullptr || start == nullptr || end == nullptr) return kErrorInvalidParam;
  VykRtcDateTime windowStart = *now;
  windowStart.hour = kWindowStartHour;
  windowStart.minute = 0;
  windowStart.second = 0;
  windowStart.microsecond = 0;
  VykRtcTick startTick = 0, endTick = 0, nowTick = 0;
  int32_t r = vykRtcGetTick(&windowStart, &startTick);
  if (r == 0) r = vykRtcTickAddHours(&endTick, &startTick, kWindowHours);
  if (r == 0) r = vykRtcGetTick(now, &nowTick);
  if (r != 0) return r;
  *start = windowStart;
  r = vykRtcSetTick(end, &endTick);
  if (r != 0) return r;
  if (nowTick < startTick) return 0;
  if (nowTick < endTick && (lastCheck < startTick || lastCheck > endTick)) {
    *start = *now;  // inside a window not yet checked: from now on
    return 0;
  }
  r = delayDateTime(start);
  if (r == 0) r = delayDateTime(end);
  return r;
}

uint32_t UpdateTimer::draw() { return env_.draw != nullptr ? env_.draw->Next() : generator_(); }

int32_t UpdateTimer::getRandomDateTime(const VykRtcDateTime* start, const VykRtcDateTime* end, VykRtcTick* out) {
  if (start == nullptr || end == nullptr || out == nullptr) return kErrorInvalidParam;
  VykRtcTick from = 0, to = 0;
  int32_t r = vykRtcGetTick(start, &from);
  if (r == 0) r = vykRtcGetTick(end, &to);
  if (r != 0) return r;
  const double share = double(draw()) * (1.0 / 4294967296.0) + 0.0;
  *out = static_cast<VykRtcTick>(double(from) + (double(to) - double(from)) * share);
  // A tick this large is not exact in a double: keep the draw inside [from, to).
  if (*out >= to && to > from) *out = to - 1;
  if (*out < from) *out = from;
  return 0;
}

int32_t UpdateTimer::RenewNextUpdateCheckDateTime(VykRtcDateTime* out) {
  if (initialised_ == 0) return kErrorNotExists;
  VykRtcDateTime now{}, start{}, end{};
  int32_t r = env_.clock->GetCurrentClockLocalTime(&now);
  if (r != 0) return r;
  r = dateTimeRange(&now, lastCheck_, &start, &end);
  if (r != 0) return r;
  VykRtcTick next = 0;
  r = getRandomDateTime(&start, &end, &next);
  if (r != 0) return r;
  next_.store(next);
  VykUpsrvUpdateCheckCallbackEvent event{};
  event.type = kEventNextCheck;
  VykRtcTick utc = 0;
  vykRtcConvertLocalTimeToUtc(&next, &utc);
  event.nextCheckTick = utc;
  env_.upsrv->raise(&event);
  if (out == nullptr) return 0;
  if (initialised_ == 0) return kErrorNotExists;
  return vykRtcSetTick(out, &next);
}

int32_t UpdateTimer::Check() {
  aquireHdd();
  int32_t r = kErrorNotExists;
  if (initialised_ != 0) {
    if (!Update::TaskManager::IsIduMode()) checkSystemSoftwareUpdate(kTriggerTimer);
    r = kErrorCancelled;
    if (!isCancelled()) {
      checkGamePatchForRecentlyPlayedGame(kTriggerTimer);
      if (!isCancelled()) {
        VykRtcTick utc = 0, local = 0;
        r = env_.clock->GetCurrentTick(&utc);
        if (r == 0) r = vykRtcConvertUtcToLocalTime(&utc, &local);
        if (r == 0) lastCheck_ = local;
      }
    }
  }
  releaseHdd();
  return r;
}

}  // namespace vyk::Updater::Scheduler
