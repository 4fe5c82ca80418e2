/*
 * Registers _callback with the update-service core and turns its events of types 1 to 3 into
 * 128-byte records. Each record goes to the single listener under the adapter mutex, or, while no
 * listener is registered, into a ten-slot ring that drops its oldest record when full. Registering
 * a listener replays the ring oldest-first, and _callback also drains the ring before delivering a
 * new record, so the listener sees events in order. Init also hands the online-service manager its
 * update-check table, and Term withdraws it before unregistering from the core. Whichever call
 * comes first creates the mutex.
 */
#include "shell/xom_core/updater_adapter.h"


#include <cstddef>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/update_check.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_rtc.h"
#include "updater/updater_result.h"
#include "updater/upsrv_core.h"

namespace {

// The size field written into every record.
constexpr int32_t kRecordSize = 128;
constexpr size_t kQueueCapacity = 10;

struct Listener {
  int32_t id;  // 0 free, 1 in use
  VykUpdaterXomCallback function;
  void* arg;
};

VykPthreadMutex gMutex = nullptr;
bool gMutexReady = false;
int32_t gCoreId = 0;
int32_t gListenerCount = 0;
Listener gListener = {};
// Kept records, oldest at gQueueHead.
VykUpdaterXomCallbackEvent gQueue[kQueueCapacity];
// gQueueCount runs from 0 to kQueueCapacity; record i sits at (gQueueHead + i) % kQueueCapacity.
size_t gQueueHead = 0;
size_t gQueueCount = 0;

// A failure leaves gMutexReady false, so the next call tries to create the mutex again.
int32_t ensureMutex() {
  if (gMutexReady) return 0;
  const int32_t rc = vykPthreadMutexInit(&gMutex, nullptr, "VykUpdaterXomMutex");
  if (rc == 0) gMutexReady = true;
  return rc;
}

// Needs the mutex held and a listener set. Example: head 3 and count 2 deliver slots 3 and 4; head
// then returns to 0.
void replayQueue() {
  for (; gQueueCount > 0; --gQueueCount) {
    gListener.function(gQueue[gQueueHead], gListener.arg);
    gQueueHead = (gQueueHead + 1) % kQueueCapacity;
  }
  gQueueHead = 0;
}

// Example: a full ring with head 4 moves head to 5 and count to 9, and the new record goes to (5 +
// 9) % 10 = 4, the slot just freed.
void keep(const VykUpdaterXomCallbackEvent& record) {
  if (gQueueCount == kQueueCapacity) {  // full: the oldest record goes
    gQueueHead = (gQueueHead + 1) % kQueueCapacity;
    --gQueueCount;
  }
  gQueue[(gQueueHead + gQueueCount) % kQueueCapacity] = record;
  ++gQueueCount;
}

// Unknown types are dropped before any locking; the zeroed record gives the zero bytes the header
// promises.
void _callback(const VykUpsrvUpdateCheckCallbackEvent* event, void*) {
  if (event == nullptr) return;
  VykUpdaterXomCallbackEvent record;
  std::memset(&record, 0, sizeof record);
  record.type = event->type;
  record.size = kRecordSize;
  record.errorCode = event->code;
  switch (event->type) {
    case 1: {
      char text[64] = {};
      VykRtcTick tick = event->nextCheckTick;
      vykRtcFormatRFC2822LocalTime(text, &tick);
      // At most 31 bytes are copied, and the last byte stays zero from the memset, so the date is
      // always terminated.
      std::memcpy(record.datetime, text, sizeof record.datetime - 1);
      break;
    }
    case 2:
      record.result = static_cast<int32_t>(event->available);
      break;
    case 3:
      record.result = event->gameResult.kind;
      std::memcpy(record.titleId, event->gameParam.titleId, sizeof record.titleId);
      std::memcpy(record.appVersion, event->gameParam.appVersion, sizeof record.appVersion);
      break;
    default:
      return;
  }
  // If the mutex cannot be created, the event is lost.
  if (ensureMutex() != 0) return;
  vykPthreadMutexLock(&gMutex);
  // Queued records go first so the new one arrives after them.
  if (gListener.id != 0 && gListener.function != nullptr) {
    replayQueue();
    gListener.function(record, gListener.arg);
  } else {
    keep(record);
  }
  vykPthreadMutexUnlock(&gMutex);
}

// The online-service manager's check before it asks for tokens.
int32_t managerCheckSystem(UpsrvUpdateChecker* handler, int32_t level, int32_t mode, const char* titleId,
                           int32_t* answer) {
  VykUpsrvUpdateCheckParam param{};
  param.level = level;
  param.mode = mode;
  // At most 12 characters are copied; the zero-initialised param leaves the rest zero.
  if (titleId != nullptr) std::strncpy(param.titleId, titleId, 12);
  VykUpsrvUpdateCheckResult result{};
  const int32_t rc = vykUpsrvUpdateCheckDoCheckSystemInt(handler, &param, &result);
  *answer = result.state;
  return rc;
}

const VykOzmManagerUpdateCheck kManagerCheck = {vykUpsrvUpdateCheckCreateHandlerInt,
                                                vykUpsrvUpdateCheckDestroyHandlerInt, managerCheckSystem};

// Without the table the manager answers what the entries answer before the
// core exists.
static_assert(vyk::ozm::kUpdateCheckNotRunning == vyk::updater::kErrorNotExists);

}  // namespace

// A mutex failure answers kErrorBusy; the core initialisation's own result is not checked, and the
// answer is the core registration's.
int32_t vykUpdaterXomInit() {
  if (ensureMutex() != 0) return vyk::updater::kErrorBusy;
  vykUpsrvInitializeInt(nullptr);
  vykOzmManagerSetUpdateCheck(&kManagerCheck);
  return vykUpsrvUpdateCheckRegisterCallbackInt(_callback, nullptr, &gCoreId);
}

int32_t vykUpdaterXomTerm() {
  vykOzmManagerSetUpdateCheck(nullptr);
  vykUpsrvUpdateCheckUnregisterCallbackInt(gCoreId);
  if (!gMutexReady) return 0;
  gMutexReady = false;
  return vykPthreadMutexDestroy(&gMutex);
}

// The id is always 1, and a second registration answers kErrorBusy. Replay runs under the mutex,
// so an event that arrives meanwhile waits and lands after the queued records.
int32_t vykUpdaterXomRegisterCallback(VykUpdaterXomCallback callback, void* arg, int32_t* id) {
  if (ensureMutex() != 0) return vyk::updater::kErrorBusy;
  vykPthreadMutexLock(&gMutex);
  int32_t result = 0;
  if (callback == nullptr || id == nullptr) {
    result = vyk::updater::kErrorInvalidArgument;
  } else if (gListener.id != 0) {
    result = vyk::updater::kErrorBusy;
  } else {
    gListener = {1, callback, arg};
    gListenerCount = 1;
    *id = 1;
    replayQueue();
  }
  vykPthreadMutexUnlock(&gMutex);
  return result;
}

// Only id 1, while a listener is registered, is accepted.
int32_t vykUpdaterXomUnregisterCallback(int32_t id) {
  if (ensureMutex() != 0) return vyk::updater::kErrorInvalidArgument;
  vykPthreadMutexLock(&gMutex);
  int32_t result = vyk::updater::kErrorInvalidArgument;
  if (gListener.id != 0 && id == gListener.id) {
    gListener = {};
    --gListenerCount;
    result = 0;
  }
  vykPthreadMutexUnlock(&gMutex);
  return result;
}
