// The one event listener slot.  Raisers run on many threads while the
// module thread registers and withdraws: the slot sits behind a
// reader-writer lock, so raises overlap one another but a withdrawal waits
// for the raises in flight, and no listener is called after it returned.
#include <new>

#include "platform/vyk_pthread.h"
#include "updater/core/upsrv_service.h"
#include "updater/updater_result.h"

namespace vyk::Updater {

using vyk::updater::kErrorBusy;
using vyk::updater::kErrorInvalidParam;

UpsrvCore::CallbackSlot UpsrvCore::s_callbacks = {0, nullptr, nullptr};

namespace {

class SlotLock {
 public:
  SlotLock() { ok_ = vykPthreadRwlockInit(&lock_, nullptr, "UpsrvCore::Callbacks") == 0; }
  void read() {
    if (ok_) vykPthreadRwlockRdlock(&lock_);
  }
  void write() {
    if (ok_) vykPthreadRwlockWrlock(&lock_);
  }
  void unlock() {
    if (ok_) vykPthreadRwlockUnlock(&lock_);
  }

 private:
  VykPthreadRwlock lock_ = nullptr;
  bool ok_ = false;
};

SlotLock& slotLock() {
  static SlotLock lock;
  return lock;
}

}  // namespace

void UpsrvCore::clearCallbackSlot() {
  slotLock().write();
  s_callbacks = {0, nullptr, nullptr};
  slotLock().unlock();
}

int32_t UpsrvCore::UpdateCheckRegisterCallback(VykUpsrvUpdateCheckCallback function, void* arg, int32_t* id) {
  if (function == nullptr || id == nullptr) return kErrorInvalidParam;
  int32_t ret = 0;
  slotLock().write();
  if (s_callbacks.id != 0) {
    ret = kErrorBusy;
  } else {
    s_callbacks = {1, function, arg};
    *id = 1;
  }
  slotLock().unlock();
  return ret;
}

int32_t UpsrvCore::UpdateCheckUnregisterCallback(int32_t id) {
  if (id == 0) return kErrorInvalidParam;
  int32_t ret = kErrorInvalidParam;
  slotLock().write();
  if (s_callbacks.id != 0 && s_callbacks.id == id) {
    s_callbacks = {0, nullptr, nullptr};
    ret = 0;
  }
  slotLock().unlock();
  return ret;
}

int32_t UpsrvCore::UpdateCheckCallCallbackFunction(const VykUpsrvUpdateCheckCallbackEvent* event) {
  if (event == nullptr) return kErrorInvalidParam;
  slotLock().read();
  if (s_callbacks.id != 0 && s_callbacks.function != nullptr) s_callbacks.function(event, s_callbacks.arg);
  slotLock().unlock();
  return 0;
}

}  // namespace vyk::Updater
