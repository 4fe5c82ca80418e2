#include "common_lib/vuru/core/task/ese_history_manager.h"

#include <atomic>
#include <exception>
#include <new>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rtc.h"

namespace ese {
namespace {

namespace param = vyk::vuru::param;

// Guards the instance pointer and the pending events.
qib::thread::RMutex g_lock("VykVuruHistoryManager");
// Written and read only under g_lock, so init, term and the event queue agree on a single
// instance.
EseHistoryManager* g_instance = nullptr;

// Default for both listener entries, so registering before the task manager installs its entries
// returns kEseErrNotInitialized instead of calling through null.
int32_t notInitialized(VykVuruTaskEventCallback, void*) { return kEseErrNotInitialized; }

// Atomic so init and term can load the entries without g_lock while setListenerRegistration
// replaces them.
std::atomic<EseHistoryManager::ListenerEntry> g_register{&notInitialized};
std::atomic<EseHistoryManager::ListenerEntry> g_unregister{&notInitialized};

// Each field is cut out of the packed task parameter word by its shift and mask.
uint32_t typeOf(VykVuruTaskParam w) { return param::get(w, param::kTypeShift, param::kTypeMask); }
uint32_t subTypeOf(VykVuruTaskParam w) {
  return param::get(w, param::kSubTypeShift, param::kSubTypeMask);
}
uint32_t stateOf(VykVuruTaskParam w) { return param::get(w, param::kStateShift, param::kStateMask); }
uint32_t runStateOf(VykVuruTaskParam w) {
  return param::get(w, param::kRunStateShift, param::kRunStateMask);
}
bool hasError(VykVuruTaskParam w) { return (w & param::kError) != 0; }
bool isHidden(VykVuruTaskParam w) { return (w & param::kHidden) != 0; }

bool isDownload(VykVuruTaskParam w) { return typeOf(w) == VYK_VURU_TASK_TYPE_DOWNLOAD; }
bool isUpload(VykVuruTaskParam w) { return typeOf(w) == VYK_VURU_TASK_TYPE_UPLOAD; }

bool subTypeIn(VykVuruTaskParam w, std::initializer_list<uint32_t> subTypes) {
  uint32_t sub = subTypeOf(w);
  for (uint32_t s : subTypes)
    if (s == sub) return true;
  return false;
}

// A stopped task with the error bit.
bool failedAt(VykVuruTaskParam w, uint32_t runState) {
  return hasError(w) && stateOf(w) == VYK_VURU_TASK_STATE_STOPPED && runStateOf(w) == runState;
}

// Read from the task's record, not through the manager: the callback runs
// under the broadcaster's lock, and the manager's lookups take an
// executor's access lock that an insertion holds while it broadcasts.
int32_t readUserId(int32_t taskId, int32_t* userId) {
  // A task with no stored user id is recorded with -1; any other read failure makes the caller
  // drop the event.
  int32_t value = -1;
  int32_t rc = EseParamExtraction::get(taskId, ESE_PARAM_KEY_USER_ID, value);
  if (rc == kEseErrKeyAbsent) value = -1;
  else if (rc != 0) return rc;
  *userId = value;
  return 0;
}

// One notification rule: the event message it applies to, the test on the task's parameters, and
// whether the notification asks for a popup.
struct Rule {
  VykVuruNotificationEventType type;
  VykVuruTaskEventMsg event;
  bool (*predicate)(const VykVuruTaskEventParam& param);
  bool popup;
};

// GetNotificationEventType takes the first row whose message and predicate both match. Only the
// two ADDED rows set popup, so only a task added to a queue is flagged for a popup.
constexpr Rule kRules[] = {
    {VYK_VURU_NOTIFICATION_EVENT_INSTALLED, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isInstalled, false},
    {VYK_VURU_NOTIFICATION_EVENT_ERROR_DOWNLOAD, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isErrorDownload, false},
    {VYK_VURU_NOTIFICATION_EVENT_ERROR_INSTALL, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isErrorInstall, false},
    {VYK_VURU_NOTIFICATION_EVENT_READY_FOR_INSTALL, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isReadyForInstall, false},
    {VYK_VURU_NOTIFICATION_EVENT_READY_FOR_UPDATE, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isReadyForUpdate, false},
    {VYK_VURU_NOTIFICATION_EVENT_ERROR_UPDATE_FAILED, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isErrorUpdateFailed, false},
    {VYK_VURU_NOTIFICATION_EVENT_ERROR_UPLOAD, VYK_VURU_TASK_EVENT_CHANGED,
     &EseHistoryManager::isErrorUpload, false},
    {VYK_VURU_NOTIFICATION_EVENT_ADDED_TO_DOWNLOAD, VYK_VURU_TASK_EVENT_ADDED,
     &EseHistoryManager::isAddedToDownload, true},
    {VYK_VURU_NOTIFICATION_EVENT_ADDED_TO_UPLOAD, VYK_VURU_TASK_EVENT_ADDED,
     &EseHistoryManager::isAddedToUpload, true},
};

}  // namespace

bool EseHistoryManager::isInstalled(const VykVuruTaskEventParam& p) {
  // Only sub-types 6 and 7 that are FINISHED with run state DONE count as installed; the error bit
  // is not tested here.
  return isDownload(p.param) && subTypeIn(p.param, {6, 7}) &&
         stateOf(p.param) == VYK_VURU_TASK_STATE_FINISHED &&
         runStateOf(p.param) == VYK_VURU_TASK_RUN_STATE_DONE;
}

bool EseHistoryManager::isErrorDownload(const VykVuruTaskEventParam& p) {
  return isDownload(p.param) && subTypeIn(p.param, {5, 6, 7, 8, 12}) &&
         failedAt(p.param, VYK_VURU_TASK_RUN_STATE_TRANSFER);
}

bool EseHistoryManager::isErrorInstall(const VykVuruTaskEventParam& p) {
  return isDownload(p.param) && subTypeIn(p.param, {6, 7, 12}) &&
         failedAt(p.param, VYK_VURU_TASK_RUN_STATE_INSTALL);
}

bool EseHistoryManager::isReadyForInstall(const VykVuruTaskEventParam& p) {
  // Sub-type 8 stopped at INSTALL without the error bit is ready to install; the same state with
  // the error bit is reported instead by isErrorUpdateFailed.
  return isDownload(p.param) && subTypeOf(p.param) == 8 && !hasError(p.param) &&
         stateOf(p.param) == VYK_VURU_TASK_STATE_STOPPED &&
         runStateOf(p.param) == VYK_VURU_TASK_RUN_STATE_INSTALL;
}

bool EseHistoryManager::isReadyForUpdate(const VykVuruTaskEventParam& p) {
  if (!isDownload(p.param) || subTypeOf(p.param) != 5 || hasError(p.param) ||
      stateOf(p.param) != VYK_VURU_TASK_STATE_STOPPED ||
      runStateOf(p.param) != VYK_VURU_TASK_RUN_STATE_NOTIFIED)
    return false;
  // A missing key or a failed read leaves flag false, so no READY_FOR_UPDATE record is made.
  bool flag = false;
  return EseParamExtraction::get(p.taskId, ESE_PARAM_KEY_KIND_FLAG_20, flag) == 0 && flag;
}

bool EseHistoryManager::isErrorUpdateFailed(const VykVuruTaskEventParam& p) {
  if (!isDownload(p.param)) return false;
  uint32_t sub = subTypeOf(p.param);
  // For sub-type 8 only a failure at INSTALL counts; for sub-type 5 a failure at INSTALL or at
  // NOTIFIED counts.
  if (sub == 8) return failedAt(p.param, VYK_VURU_TASK_RUN_STATE_INSTALL);
  if (sub == 5)
    return failedAt(p.param, VYK_VURU_TASK_RUN_STATE_INSTALL) ||
           failedAt(p.param, VYK_VURU_TASK_RUN_STATE_NOTIFIED);
  return false;
}

bool EseHistoryManager::isErrorUpload(const VykVuruTaskEventParam& p) {
  // A failure in either upload run state counts, but only for sub-types 1, 3, 10 and 11.
  return isUpload(p.param) && subTypeIn(p.param, {1, 3, 10, 11}) &&
         (failedAt(p.param, VYK_VURU_TASK_RUN_STATE_UPLOAD) ||
          failedAt(p.param, VYK_VURU_TASK_RUN_STATE_UPLOAD_CLOSE));
}

bool EseHistoryManager::isAddedToDownload(const VykVuruTaskEventParam& p) {
  return isDownload(p.param);
}

bool EseHistoryManager::isAddedToUpload(const VykVuruTaskEventParam& p) {
  // Only sub-types 1 and 3 are announced when added, although failures of 10 and 11 are reported
  // by isErrorUpload.
  return isUpload(p.param) && subTypeIn(p.param, {1, 3});
}

bool EseHistoryManager::GetNotificationEventType(VykVuruTaskEventMsg event,
                                                 const VykVuruTaskEventParam& param,
                                                 VykVuruNotificationEventType* type, bool* popup) {
  // type and popup may be null, which lets a caller only ask whether a notification applies.
  for (const Rule& rule : kRules) {
    if (rule.event != event || !rule.predicate(param)) continue;
    if (type != nullptr) *type = rule.type;
    if (popup != nullptr) *popup = rule.popup;
    return true;
  }
  return false;
}

EseHistoryManager::EseHistoryManager() : m_download(kDownloadFolder), m_upload(kUploadFolder) {}

void EseHistoryManager::setListenerRegistration(ListenerEntry registerEntry,
                                                ListenerEntry unregisterEntry) {
  // A null entry restores the default that returns kEseErrNotInitialized.
  g_register.store(registerEntry != nullptr ? registerEntry : &notInitialized);
  g_unregister.store(unregisterEntry != nullptr ? unregisterEntry : &notInitialized);
}

int32_t EseHistoryManager::init() {
  {
    // This early check only avoids a needless construction. The decisive check is repeated after
    // registration, because another init can slip in while the lock is released.
    qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
    if (g_instance != nullptr) return kEseErrAlreadyInitialized;
  }
  EseHistoryManager* manager = nullptr;
  try {
    // EseHeapObj's operator new throws std::bad_alloc when the engine heap is exhausted; it is
    // caught here as std::exception.
    manager = new EseHistoryManager();
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  // Registering takes the task manager's global lock, which is held
  // around get_event while it waits for ours: the registration runs
  // without our lock, so the order is always global lock, then ours.
  // Without the registration the history only stays quiet.
  g_register.load()(&EseHistoryManager::TaskEventCallback, manager);
  bool published = false;
  {
    qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
    if (g_instance == nullptr) {
      g_instance = manager;
      published = true;
    }
  }
  if (published) return 0;
  // Another init won meanwhile: take this one back.
  g_unregister.load()(&EseHistoryManager::TaskEventCallback, manager);
  delete manager;
  return kEseErrAlreadyInitialized;
}

int32_t EseHistoryManager::term() {
  EseHistoryManager* manager = nullptr;
  {
    qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
    // The instance is cleared under the lock first, so get_event, unget_event and getInstance stop
    // seeing it before the object goes away.
    manager = g_instance;
    g_instance = nullptr;
  }
  // term without an instance, or a second term, simply returns 0.
  if (manager == nullptr) return 0;
  // Unregistering takes the task manager's global lock, which is held
  // around get_event: our lock is released first so the order is always
  // global lock, then ours.  Once removed, no callback can still be running
  // with the instance: removal waits for the broadcaster's lock.
  g_unregister.load()(&EseHistoryManager::TaskEventCallback, manager);
  delete manager;
  return 0;
}

bool EseHistoryManager::is_initialized() {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
  return g_instance != nullptr;
}

EseHistoryManager* EseHistoryManager::getInstance() {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
  return g_instance;
}

int32_t EseHistoryManager::get_event(eselist<EseHistoryEvent>& out, uint32_t count) {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
  if (g_instance == nullptr) return kEseErrNotInitialized;
  auto& events = g_instance->m_events;
  // splice moves the list nodes without copying events. For example, with 5 pending and count 3,
  // the 3 oldest go to the end of `out` and 2 stay; a count of 0 moves nothing.
  for (; count > 0 && !events.empty(); --count) out.splice(out.end(), events, events.begin());
  return 0;
}

void EseHistoryManager::unget_event(eselist<EseHistoryEvent>& events) {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
  if (g_instance == nullptr) return;
  // Splicing at the front keeps the returned order: taking [a, b] from [a, b, c] and giving them
  // back restores [a, b, c], and `events` is left empty.
  g_instance->m_events.splice(g_instance->m_events.begin(), events);
}

int32_t EseHistoryManager::addHistoryEvent(const EseHistoryEvent& event) {
  // m_events is shared with get_event and unget_event, so appending takes the same g_lock.
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_lock);
  try {
    // eseallocator throws std::bad_alloc when the engine heap cannot hold the copy; the queue is
    // left unchanged.
    m_events.push_back(event);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseHistoryManager::TaskEventCallback(VykVuruTaskEventMsg event,
                                             const VykVuruTaskEventParam* param, void* arg) {
  // A call without parameters or without an instance is ignored and still answers 0.
  if (param == nullptr || arg == nullptr) return 0;
  static_cast<EseHistoryManager*>(arg)->OnTaskEvent(event, *param);
  return 0;
}

void EseHistoryManager::OnTaskEvent(VykVuruTaskEventMsg event, const VykVuruTaskEventParam& param) {
  // Only additions and changes can produce a notification; every other message is dropped before
  // any predicate runs.
  if (event != VYK_VURU_TASK_EVENT_ADDED && event != VYK_VURU_TASK_EVENT_CHANGED) return;
  bool download = isDownload(param.param);
  // Hidden tasks and tasks of any other type never reach the history.
  if ((!download && !isUpload(param.param)) || isHidden(param.param)) return;

  VykVuruNotificationEventType type{};
  bool popup = false;
  if (!GetNotificationEventType(event, param, &type, &popup)) return;

  VykRtcTick tick = 0;
  // Without a current tick, the record is not written at all.
  if (EseRtc::getCurrentTick(&tick) != 0) return;
  int32_t userId = -1;
  if (readUserId(param.taskId, &userId) != 0) return;

  EseHistoryParamBase::History record;
  record.taskId = param.taskId;
  record.userId = userId;
  record.eventType = static_cast<uint32_t>(type);
  record.tick = tick;
  // Bit 0 is always set, and bit 1 marks a popup. For example, ADDED_TO_DOWNLOAD gives 3 and
  // INSTALLED gives 1.
  record.flags = 1u + (popup ? 2u : 0u);
  (download ? m_download : m_upload).add(record);
}

}  // namespace ese
