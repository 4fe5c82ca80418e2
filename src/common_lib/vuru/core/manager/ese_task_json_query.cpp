// JSON commands that read: progress, task lists, task information, the
// download queue, tasks by content id, list sequence numbers, single
// information values and the parameter word.
#include <memory>

#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"
#include "json/json_result.h"

namespace ese {

namespace {

using json::Object;
using json::Value;

// The largest page one query may ask for. A limit above it is rejected and a limit of 0 means this
// maximum, so the result buffer never holds more than 128 records.
constexpr uint32_t kQueryLimit = 128;

// Builds "data" with fill(members) and puts it into the response.
template <class Fill>
int32_t putData(Object& response, Fill fill) {
  Value data;
  Object* members = json::makeObject(data);
  if (members == nullptr) return vyk::Json::kErrorNoMemory;
  int32_t rc = fill(*members);
  if (rc != 0) return rc;
  return json::put(response, "data", data);
}

// Remaining times are unsigned: "no estimate" reads 4294967295.
int32_t putProgress(Object& o, const VykVuruTaskProgress& p) {
  const int64_t restSec = static_cast<int64_t>(static_cast<uint64_t>(p.itemRestSec));
  const int64_t restSecTotal = static_cast<int64_t>(static_cast<uint64_t>(p.totalRestSec));
  // The status word packs three fields: bits 0-1 are the state, bits 2-4 the run state and bits
  // 5-8 the subtype. For example, 0x6D (109) gives state 1, run state 3 and subtype 3.
  int32_t rc = json::putInt(o, "state", p.status & 0x3u);
  if (rc == 0) rc = json::putInt(o, "runstate", (p.status >> 2) & 0x7u);
  if (rc == 0) rc = json::putInt(o, "subtype", (p.status >> 5) & 0xFu);
  if (rc == 0) rc = json::putInt(o, "error_result", p.error);
  if (rc == 0) rc = json::putUInt(o, "length", p.itemLength);
  if (rc == 0) rc = json::putUInt(o, "transferred", p.itemTransferred);
  if (rc == 0) rc = json::putUInt(o, "length_total", p.totalLength);
  if (rc == 0) rc = json::putUInt(o, "transferred_total", p.totalTransferred);
  if (rc == 0) rc = json::putUInt(o, "num_total", p.itemCount);
  if (rc == 0) rc = json::putUInt(o, "num_index", p.itemNumber);
  if (rc == 0) rc = json::putInt(o, "rest_sec", restSec);
  if (rc == 0) rc = json::putInt(o, "rest_sec_total", restSecTotal);
  return rc;
}

// getProgress and getTaskProgressByContentId both use this, so both answer the same set of
// members.
int32_t progressData(Object& response, const VykVuruTaskProgress& p) {
  return putData(response, [&](Object& o) { return putProgress(o, p); });
}

using QueryBody = int32_t (EseTaskManager::*)(uint32_t, uint32_t, VykVuruQueryTaskResult*, uint32_t*,
                                              int32_t, int32_t, int32_t);

// Serves both the download and upload queries: body is the manager member that fills a page of
// task records from offset, limit, sub type, sort order and filter.
int32_t query(QueryBody body, EseTaskManager& manager, const Value& data, Object& response) {
  const uint32_t offset = EseJsonUT::ToUInteger32(data["offset"]);
  uint32_t limit = EseJsonUT::ToUInteger32(data["limit"]);
  const uint32_t subType = EseJsonUT::ToUInteger32(data["sub_type"]);
  const uint32_t sortOrder = EseJsonUT::ToUInteger32(data["sort_order"]);
  const uint32_t filter = EseJsonUT::ToUInteger32(data["filter"]);
  // The limit is checked before anything is allocated. For example, a limit of 200 fails with
  // invalid argument, and a limit of 0 becomes 128.
  if (limit > kQueryLimit) return kEseErrInvalidArgument;
  if (limit == 0) limit = kQueryLimit;

  struct HeapFree {
    void operator()(void* block) const { EseHeap::free(block); }
  };
  // The records come zeroed from the engine heap. HeapFree returns them on every path out of this
  // function, including the early returns while the answer is written.
  std::unique_ptr<VykVuruQueryTaskResult, HeapFree> results(
      static_cast<VykVuruQueryTaskResult*>(EseHeap::calloc(limit, sizeof(VykVuruQueryTaskResult))));
  if (results == nullptr) return kEseErrNoMemory;

  uint32_t count = 0;
  int32_t rc = (manager.*body)(offset, limit, results.get(), &count, static_cast<int32_t>(subType),
                               static_cast<int32_t>(sortOrder), static_cast<int32_t>(filter));
  if (rc != 0) return rc;
  int32_t written = putData(response, [&](Object& o) {
    Value tasks;
    vyk::Json::Array* entries = json::makeArray(tasks);
    if (entries == nullptr) return vyk::Json::kErrorNoMemory;
    // The count comes from the manager; bounding the walk by limit as well keeps it inside the
    // buffer even if the reported count were larger.
    for (uint32_t i = 0; i < count && i < limit; ++i) {
      Object* entry = json::appendObject(*entries);
      if (entry == nullptr) return vyk::Json::kErrorNoMemory;
      const VykVuruQueryTaskResult& r = results.get()[i];
      // The signed id is widened through int64_t, so a negative id is written as its 64-bit
      // unsigned pattern.
      int32_t w = json::putUInt(*entry, "task_id", static_cast<uint64_t>(static_cast<int64_t>(r.taskId)));
      if (w == 0) w = json::putUInt(*entry, "param", r.param);
      if (w != 0) return w;
    }
    return json::put(o, "tasks", tasks);
  });
  return written != 0 ? written : rc;
}

int32_t listUpdated(uint32_t current, const Value& data, Object& response) {
  // A client sends the sequence number it last saw, and "updated" is 1 when that differs from the
  // current one. For example, given 5 with a current value of 7, the answer is seqno 7 and updated
  // 1, and the client keeps 7 for its next call.
  const uint32_t given = EseJsonUT::ToUInteger32(data["seqno"]);
  return putData(response, [&](Object& o) {
    int32_t rc = json::putUInt(o, "seqno", current);
    return rc != 0 ? rc : json::putInt(o, "updated", given != current ? 1 : 0);
  });
}

int32_t taskIdOf(const Value& data) { return EseJsonUT::ToInteger32(data["task_id"]); }

}  // namespace

ESE_JSON_HANDLER(getProgress) {
  VykVuruTaskProgress progress{};
  int32_t rc = manager.getProgress(taskIdOf(data), &progress);
  if (rc != 0) return rc;
  return progressData(response, progress);
}

ESE_JSON_HANDLER(queryTask) { return query(&EseTaskManager::downloadQueryTask, manager, data, response); }

ESE_JSON_HANDLER(queryUploadTask) {
  return query(&EseTaskManager::uploadQueryTask, manager, data, response);
}

ESE_JSON_HANDLER(getTaskInfo) {
  VykVuruDownloadTaskInfo info{};
  int32_t rc = manager.getTaskInfo(taskIdOf(data), &info);
  if (rc != 0) return rc;
  return putData(response, [&](Object& o) {
    int32_t w = json::putField(o, "content_title", info.title, sizeof info.title);
    if (w == 0) w = json::putField(o, "icon_path", info.iconPath, sizeof info.iconPath);
    if (w == 0) w = json::putUInt(o, "notification_utc_tick", info.notificationTick);
    return w;
  });
}

ESE_JSON_HANDLER(getUploadTaskInfo) {
  VykVuruUploadTaskInfo info{};
  int32_t rc = manager.getTaskUploadInfo(taskIdOf(data), &info);
  if (rc != 0) return rc;
  return putData(response, [&](Object& o) {
    int32_t w = json::putField(o, "content_title", info.title, sizeof info.title);
    if (w == 0) w = json::putField(o, "icon_path", info.iconPath, sizeof info.iconPath);
    if (w == 0) w = json::putUInt(o, "notification_utc_tick", info.notificationTick);
    if (w == 0) w = json::putField(o, "uploaded_url", info.uploadedUrl, sizeof info.uploadedUrl);
    if (w == 0) w = json::putUInt(o, "service_type", static_cast<uint32_t>(info.serviceType));
    return w;
  });
}

ESE_JSON_HANDLER(isFullQueue) {
  // Answered in "is_full" only; the command itself succeeds.
  const bool full = manager.isFullBgdlQueue();
  return putData(response, [&](Object& o) { return json::putInt(o, "is_full", full ? 1 : 0); });
}

ESE_JSON_HANDLER(findTaskByContentId) {
  EseTask* task = nullptr;
  // The task pointer is read only after the search reports success; otherwise the command fails
  // with no such task and writes no data.
  if (!manager.findDownloadTaskByContentId(json::text(data, "content_id"),
                                           static_cast<int32_t>(EseJsonUT::ToUInteger32(data["sub_type"])),
                                           task))
    return kEseErrNoSuchTask;
  const int32_t taskId = task->getTaskId();
  return putData(response, [&](Object& o) { return json::putInt(o, "task_id", taskId); });
}

ESE_JSON_HANDLER(isDownloadTaskListUpdated) {
  return listUpdated(manager.getDownloadSeqnoUpdated(), data, response);
}

ESE_JSON_HANDLER(isUploadTaskListUpdated) {
  return listUpdated(manager.getUploadSeqnoUpdated(), data, response);
}

ESE_JSON_HANDLER(getTaskInfoValueInt) {
  int64_t value = 0;
  // The value id is read as unsigned and passed on as signed; the trailing 0 is passed to the
  // manager as it is.
  int32_t rc = manager.getTaskInfoValueInt(taskIdOf(data),
                                           static_cast<int32_t>(EseJsonUT::ToUInteger32(data["value_id"])),
                                           &value, 0);
  if (rc != 0) return rc;
  return putData(response, [&](Object& o) { return json::putInt(o, "value", value); });
}

ESE_JSON_HANDLER(getTaskInfoValueString) {
  esestring value;
  int32_t rc = manager.getTaskInfoValueString(
      taskIdOf(data), static_cast<int32_t>(EseJsonUT::ToUInteger32(data["value_id"])), &value, 0);
  if (rc != 0) return rc;
  return putData(response, [&](Object& o) { return json::putText(o, "value", value); });
}

ESE_JSON_HANDLER(getTaskParam) {
  VykVuruTaskParam param = 0;
  int32_t rc = manager.getTaskParam(taskIdOf(data), &param);
  if (rc != 0) return rc;
  return putData(response, [&](Object& o) { return json::putUInt(o, "param", param); });
}

ESE_JSON_HANDLER(getTaskProgressByContentId) {
  const char* contentId = json::text(data, "content_id");
  VykVuruTaskProgress progress{};
  int32_t rc = 0;
  // Only download and play-while-installing tasks can be looked up by content id. Any other type,
  // upload included, is rejected before any lookup.
  switch (EseJsonUT::ToUInteger32(data["task_type"])) {
    case VYK_VURU_TASK_TYPE_DOWNLOAD: rc = manager.getDownloadProgress(contentId, &progress); break;
    case VYK_VURU_TASK_TYPE_QAVEL: rc = manager.getQavelProgress(contentId, &progress); break;
    default: return kEseErrInvalidArgument;
  }
  if (rc != 0) return rc;
  return progressData(response, progress);
}

// These two commands answer not supported without reading any member.
ESE_JSON_HANDLER(queryTaskBySkuId) { return kEseErrNotSupported; }
ESE_JSON_HANDLER(isUploadFullQueue) { return kEseErrNotSupported; }

}  // namespace ese
