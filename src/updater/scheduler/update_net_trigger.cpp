// The network trigger: a full check when its watcher starts on a connected
// console, then a system check whenever the connection obtains an address.
#include "updater/scheduler/update_scheduler.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Scheduler {

using vyk::updater::kErrorAlreadyExists;
using vyk::updater::kErrorBusy;
using vyk::updater::kErrorCancelled;
using vyk::updater::kErrorNotExists;

namespace {
constexpr int32_t kPriority = 767;
constexpr uint32_t kStackSize = 0x8000;
constexpr const char* kName = "Vyk::Update::NetTrigger";
}  // namespace

UpdateNetTrigger::NetWatcher::NetWatcher()
    : qib::thread::Thread(kPriority, kStackSize, kName), mutex_(kName), cond_(mutex_, kName) {}

UpdateNetTrigger::NetWatcher::~NetWatcher() = default;

void UpdateNetTrigger::NetWatcher::Cancel() {
  mutex_.Lock();
  qib::thread::Thread::Cancel();
  cond_.Notify();
  mutex_.Unlock();
}

int32_t UpdateNetTrigger::NetWatcher::RequestCheck(UpdateCheckTriggerType type) {
  mutex_.Lock();
  if (pending_ == 0) {
    requested_ = type;
    cond_.Notify();
  }
  ++pending_;
  mutex_.Unlock();
  return 0;
}

// The second integer is the new state; only "address obtained" asks for a check.
void UpdateNetTrigger::NetWatcher::onConnectionEvent(int32_t, int32_t newState, int32_t, int32_t, int32_t,
                                                      void* arg) {
  if (newState != VYK_NET_CTL_STATE_IPOBTAINED || arg == nullptr) return;
  static_cast<NetWatcher*>(arg)->RequestCheck(kTriggerNetEvent);
}

int32_t UpdateNetTrigger::NetWatcher::initialize() {
  int32_t id = -1;
  const int32_t r = owner_->env_.netCtl->registerCallback(&NetWatcher::onConnectionEvent, this, &id);
  if (r != 0) return r;
  registered_ = true;
  callbackId_ = id;
  int32_t state = 0;
  if (owner_->env_.netCtl->getState(&state) == 0 && state == VYK_NET_CTL_STATE_IPOBTAINED) {
    check(kTriggerNetFirst);
  }
  return 0;
}

void UpdateNetTrigger::NetWatcher::Run() {
  initialize();
  mutex_.Lock();
  while (!IsCanceled()) {
    if (pending_ == 0) {
      cond_.Wait(0);
      continue;
    }
    // Taken and cleared before the check, so that events arriving while it
    // runs ask for the next one instead of being answered by this one.
    const UpdateCheckTriggerType type = requested_;
    pending_ = 0;
    mutex_.Unlock();
    check(type);
    mutex_.Lock();
  }
  mutex_.Unlock();
  // The network library must not reach a watcher that has ended.
  if (registered_) {
    owner_->env_.netCtl->unregisterCallback(callbackId_);
    registered_ = false;
  }
}

int32_t UpdateNetTrigger::NetWatcher::check(UpdateCheckTriggerType type) {
  if (owner_ == nullptr) return kErrorBusy;
  if (IsCanceled()) return kErrorCancelled;
  UpdateTrigger::aquireHdd();
  int32_t r;
  if (firstCheck_ != 0) {
    firstCheck_ = 0;
    owner_->checkSystemSoftwareUpdate(kTriggerNetFirst);
    r = owner_->isCancelled() ? kErrorCancelled : owner_->checkGamePatchForRecentlyPlayedGame(kTriggerNetFirst);
  } else {
    r = owner_->Check(type);
  }
  UpdateTrigger::releaseHdd();
  return r;
}

UpdateNetTrigger::UpdateNetTrigger(const SchedulerEnv& env) : UpdateTrigger(env) {}

UpdateNetTrigger::~UpdateNetTrigger() {
  if (initialised_ != 0) Finalize();
}

int32_t UpdateNetTrigger::Initialize() {
  if (initialised_ != 0) return kErrorAlreadyExists;
  const int32_t r = Initiliaze();
  if (r < 0) return r;
  // Without its mutex and condition the thread could neither wait nor be stopped.
  if (!watcher_.cond_.IsReady()) return vyk::updater::kErrorNoMemory;
  watcher_.owner_ = this;
  const int32_t started = watcher_.Start();
  if (started >= 0) initialised_ = 1;
  return started;
}

int32_t UpdateNetTrigger::Finalize() {
  if (initialised_ == 0) return kErrorNotExists;
  cancelCheck();
  watcher_.Cancel();
  watcher_.Join();
  initialised_ = 0;
  return 0;
}

int32_t UpdateNetTrigger::Check(UpdateCheckTriggerType type) {
  const int32_t r = checkSystemSoftwareUpdate(type);
  if (isCancelled()) return kErrorCancelled;
  if (type == kTriggerSystemOnly || type == kTriggerNetEvent) return 0;
  if (type == kTriggerTimer || type == kTriggerNetFirst) return checkGamePatchForRecentlyPlayedGame(type);
  return r;
}

}  // namespace vyk::Updater::Scheduler
