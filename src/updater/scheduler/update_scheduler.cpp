// The scheduler: owns the timer and the network trigger.
#include "updater/scheduler/update_scheduler.h"

#include <new>

#include "updater/updater_result.h"

namespace vyk::Updater::Scheduler {

using vyk::updater::kErrorAlreadyExists;
using vyk::updater::kErrorCannotCreate;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNotExists;
using vyk::updater::kErrorNotSupported;

UpdateScheduler::UpdateScheduler(const SchedulerEnv& env) : env_(env) {}

UpdateScheduler::~UpdateScheduler() {
  if (initialised_ != 0) Finalize();
}

// r carries the first failure, which skips every later step; 366 is therefore reached only with a
// non-null network trigger.
int32_t UpdateScheduler::Initialize() {
  if (initialised_ != 0) return kErrorAlreadyExists;
  int32_t r = 0;
  timer_ = new (std::nothrow) UpdateTimer(env_);
  if (timer_ == nullptr) r = kErrorCannotCreate;
  if (r == 0) r = timer_->Initialize();
  if (r == 0) {
    netTrigger_ = new (std::nothrow) UpdateNetTrigger(env_);
    if (netTrigger_ == nullptr) r = kErrorCannotCreate;
  }
  if (r == 0) r = netTrigger_->Initialize();
  if (r == 0) {
    initialised_ = 1;
    return 0;
  }
  // Teardown runs in reverse order of creation. Finalize on a trigger whose Initialize failed only
  // answers kErrorNotExists, so calling it here is harmless.
  if (netTrigger_ != nullptr) {
    netTrigger_->Finalize();
    delete netTrigger_;
    netTrigger_ = nullptr;
  }
  if (timer_ != nullptr) {
    timer_->Finalize();
    delete timer_;
    timer_ = nullptr;
  }
  return r;
}

// The network trigger stops before the timer. Each Finalize cancels that trigger's running check
// and joins its thread before the delete.
int32_t UpdateScheduler::Finalize() {
  if (initialised_ == 0) return kErrorNotExists;
  if (netTrigger_ != nullptr) netTrigger_->Finalize();
  delete netTrigger_;
  netTrigger_ = nullptr;
  if (timer_ != nullptr) timer_->Finalize();
  delete timer_;
  timer_ = nullptr;
  initialised_ = 0;
  return 0;
}

// Once initialised, this always answers kErrorNotSupported.
int32_t UpdateScheduler::UpdateAppdbForXom() { return initialised_ != 0 ? kErrorNotSupported : kErrorNotExists; }

// The timer's tick is local time. Until the worker thread's first renewal it is 0, and 0 is what
// gets converted.
int32_t UpdateScheduler::GetNextUpdateCheckDateTime(VykRtcDateTime* out) {
  if (initialised_ == 0 || timer_ == nullptr) return kErrorNotExists;
  if (timer_->initialised_ == 0) return kErrorNotExists;
  if (out == nullptr) return kErrorInvalidParam;
  VykRtcTick next = 0;
  const int32_t r = timer_->GetNextUpdateCheckDateTime(&next);
  if (r != 0) return r;
  return vykRtcSetTick(out, &next);
}

}  // namespace vyk::Updater::Scheduler
