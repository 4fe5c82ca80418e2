// Turns task events into notification records: listens to the task-event
// broadcast and appends a record to the download or upload history for the
// events a user is to be told about.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_history_store.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"

enum VykVuruNotificationEventType : int32_t {
  VYK_VURU_NOTIFICATION_EVENT_INSTALLED = 3,
  VYK_VURU_NOTIFICATION_EVENT_ERROR_DOWNLOAD = 4,
  VYK_VURU_NOTIFICATION_EVENT_ERROR_INSTALL = 5,
  VYK_VURU_NOTIFICATION_EVENT_READY_FOR_INSTALL = 7,
  VYK_VURU_NOTIFICATION_EVENT_READY_FOR_UPDATE = 9,
  VYK_VURU_NOTIFICATION_EVENT_ERROR_UPDATE_FAILED = 10,
  VYK_VURU_NOTIFICATION_EVENT_ADDED_TO_DOWNLOAD = 11,
  VYK_VURU_NOTIFICATION_EVENT_ERROR_UPLOAD = 14,
  VYK_VURU_NOTIFICATION_EVENT_ADDED_TO_UPLOAD = 15,
};

namespace ese {

// One pending notification event, as the command interface reports it.
struct EseHistoryEvent {
  int32_t itemType = 0;  // task type: 1 download, 2 upload
  int32_t taskId = 0;
  int32_t userId = -1;
  int32_t eventType = 0;
  int32_t subType = 0;
  int32_t errorResult = 0;
  esestring titleId;
  esestring title;
  esestring iconPath;
  int32_t settingTarget = 0;
  uint32_t flags = 0;  // bit 0 popup, bit 1 read
  uint64_t utcTick = 0;
};

class EseHistoryManager : public EseHeapObj {
 public:
  static constexpr const char* kDownloadFolder = "/user/vuru/history/download";
  static constexpr const char* kUploadFolder = "/user/vuru/history/upload";

  // The task manager's listener registration: (callback, argument) -> result.
  using ListenerEntry = int32_t (*)(VykVuruTaskEventCallback callback, void* arg);

  // Creates the instance and registers the callback; 0, or
  // kEseErrAlreadyInitialized.
  static int32_t init();
  // Unregisters the callback and destroys the instance; 0.
  static int32_t term();
  static bool is_initialized();
  static EseHistoryManager* getInstance();
  // Moves up to `count` pending events, oldest first, to the end of `out`;
  // 0 or kEseErrNotInitialized.
  static int32_t get_event(eselist<EseHistoryEvent>& out, uint32_t count);
  // Puts events taken by get_event back before the pending ones, in their
  // order, for a taker that could not hand them on; without an instance
  // they are dropped.
  static void unget_event(eselist<EseHistoryEvent>& events);
  static int32_t TaskEventCallback(VykVuruTaskEventMsg event, const VykVuruTaskEventParam* param,
                                   void* arg);

  // The task manager installs its register and unregister entries here;
  // until it does, registration answers kEseErrNotInitialized.  Null
  // restores that.
  static void setListenerRegistration(ListenerEntry registerEntry, ListenerEntry unregisterEntry);

  // The notification of an event, or false when none applies.
  static bool GetNotificationEventType(VykVuruTaskEventMsg event, const VykVuruTaskEventParam& param,
                                       VykVuruNotificationEventType* type, bool* popup);

  static bool isInstalled(const VykVuruTaskEventParam& param);
  static bool isErrorDownload(const VykVuruTaskEventParam& param);
  static bool isErrorInstall(const VykVuruTaskEventParam& param);
  static bool isReadyForInstall(const VykVuruTaskEventParam& param);
  static bool isReadyForUpdate(const VykVuruTaskEventParam& param);
  static bool isErrorUpdateFailed(const VykVuruTaskEventParam& param);
  static bool isErrorUpload(const VykVuruTaskEventParam& param);
  static bool isAddedToDownload(const VykVuruTaskEventParam& param);
  static bool isAddedToUpload(const VykVuruTaskEventParam& param);

  void OnTaskEvent(VykVuruTaskEventMsg event, const VykVuruTaskEventParam& param);
  int32_t addHistoryEvent(const EseHistoryEvent& event);

 private:
  EseHistoryManager();

  eselist<EseHistoryEvent> m_events;
  EseHistory m_download;
  EseHistory m_upload;
};

}  // namespace ese
