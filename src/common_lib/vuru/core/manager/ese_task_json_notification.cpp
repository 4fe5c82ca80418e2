// The JSON command that hands out pending notification events, each
// completed from what is still known of its task.
#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"
#include "json/json_result.h"

namespace ese {

namespace {

using json::Object;
using json::Value;

// Title and icon from the task's download or upload information.
template <class Info>
int32_t putTitleAndIcon(Object& item, const Info& info) {
  int32_t rc = json::putField(item, "title", info.title, sizeof info.title);
  return rc != 0 ? rc : json::putField(item, "icon_path", info.iconPath, sizeof info.iconPath);
}

// One item; a member that depends on a lookup is left out when the
// lookup fails (the task may be gone).
int32_t putItem(Object& item, const EseHistoryEvent& event) {
  const int32_t taskId = event.taskId;
  int32_t rc = 0;
  if (event.itemType == VYK_VURU_TASK_TYPE_DOWNLOAD) {
    rc = json::putText(item, "item_type", "DOWNLOAD");
    if (rc == 0) rc = json::putText(item, "setting_target", "DOWNLOAD");
    VykVuruDownloadTaskInfo info{};
    if (rc == 0 && EseTaskManager::get_download_info(taskId, &info) == 0) rc = putTitleAndIcon(item, info);
  } else if (event.itemType == VYK_VURU_TASK_TYPE_UPLOAD) {
    rc = json::putText(item, "item_type", "UPLOAD");
    if (rc == 0) rc = json::putText(item, "setting_target", "UPLOAD");
    VykVuruUploadTaskInfo info{};
    if (rc == 0 && EseTaskManager::get_upload_info(taskId, &info) == 0) rc = putTitleAndIcon(item, info);
  }
  if (rc != 0) return rc;

  esestring titleId;
  if (EseTaskManager::get_task_info_value_string(taskId, VYK_VURU_TASK_INFO_TITLE_ID, &titleId, 0) == 0 &&
      !titleId.empty())
    rc = json::putText(item, "title_id", titleId);
  VykVuruTaskProgress progress{};
  if (rc == 0 && EseTaskManager::get_progress(taskId, &progress) == 0)
    rc = json::putInt(item, "error_result", progress.error);
  VykVuruTaskParam param = 0;
  if (rc == 0 && EseTaskManager::get_task_param(taskId, &param) == 0)
    rc = json::putInt(item, "sub_type", (param >> 4) & 0xFu);
  if (rc != 0) return rc;

  rc = json::putInt(item, "event_type", event.eventType);
  if (rc == 0) rc = json::putInt(item, "task_id", taskId);
  if (rc == 0) rc = json::putInt(item, "user_id", event.userId);
  if (rc == 0) rc = json::putBool(item, "do_popup", (event.flags & 0x1u) != 0);
  if (rc == 0) rc = json::putBool(item, "read_flag", (event.flags & 0x2u) != 0);
  if (rc == 0) rc = json::putUInt(item, "utc_tick", event.utcTick);
  return rc;
}

int32_t putItems(Object& response, const eselist<EseHistoryEvent>& events) {
  Value data;
  Object* members = json::makeObject(data);
  if (members == nullptr) return vyk::Json::kErrorNoMemory;
  Value items;
  vyk::Json::Array* list = json::makeArray(items);
  if (list == nullptr) return vyk::Json::kErrorNoMemory;
  for (const EseHistoryEvent& event : events) {
    Object* item = json::appendObject(*list);
    if (item == nullptr) return vyk::Json::kErrorNoMemory;
    int32_t rc = putItem(*item, event);
    if (rc != 0) return rc;
  }
  int32_t rc = json::put(*members, "items", items);
  return rc != 0 ? rc : json::put(response, "data", data);
}

}  // namespace

ESE_JSON_HANDLER(getNotificationEvent) {
  // Negative takes every pending event, absent none.
  const uint32_t limit = static_cast<uint32_t>(EseJsonUT::ToInteger32(data["limit"]));
  eselist<EseHistoryEvent> events;
  int32_t rc = EseHistoryManager::get_event(events, limit);
  if (rc != 0) return rc;
  // The events have left the store: the command succeeds whatever the
  // lookups of gone tasks answered, so a client keeps what it was given.
  // Events that could not be written go back to the store.
  rc = putItems(response, events);
  if (rc != 0) EseHistoryManager::unget_event(events);
  return rc;
}

}  // namespace ese
