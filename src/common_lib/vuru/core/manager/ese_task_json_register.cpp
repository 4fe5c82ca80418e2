// JSON commands that register tasks and control them: each fills the
// record or arguments of one unlocked body of the manager and answers
// that body's result.
#include <memory>

#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"

namespace ese {

namespace {

using json::present;
using json::text;

// Frees blocks taken with EseHeap::calloc, so a HeapPtr releases its records on every return path
// of a handler, early error returns included.
struct HeapFree {
  void operator()(void* block) const { EseHeap::free(block); }
};
template <class T>
using HeapPtr = std::unique_ptr<T, HeapFree>;

// `count` zeroed records from the engine heap; a count of 0 takes none.
template <class T>
bool heapRecords(size_t count, HeapPtr<T>& out) {
  // With a count of 0, out is left as it is and the call still succeeds, so an empty "items" array
  // registers with a null item pointer and an item count of 0.
  if (count == 0) return true;
  // calloc zeroes the records, so any member a handler does not fill reaches the manager as zero.
  out.reset(static_cast<T*>(EseHeap::calloc(count, sizeof(T))));
  return out != nullptr;
}

VykVuruDownloadParam downloadParam(const vyk::Json::Value& data) {
  // p starts zeroed. Unlike the Zub and upload registrations, no member is checked for presence
  // here before it is converted.
  VykVuruDownloadParam p{};
  p.userId = EseJsonUT::ToInteger32(data["user_id"]);
  p.entitlementType = EseJsonUT::ToInteger32(data["entitlement_type"]);
  p.id = text(data, "id");
  p.contentUrl = text(data, "content_url");
  p.contentName = text(data, "content_name");
  p.iconPath = text(data, "icon_path");
  p.skuId = text(data, "sku_id");
  p.option = EseJsonUT::ToInteger32(data["option"]);
  p.qavelScenarioId = text(data, "qavel_scenario_id");
  return p;
}

// The body's result, with "task_id" written whatever it answered.
template <class Param>
int32_t registered(int32_t (EseTaskManager::*body)(const Param&, int32_t&), EseTaskManager& manager,
                   const Param& param, vyk::Json::Object& response) {
  // taskId starts at -1, and "task_id" is written even when the body fails, so a failed
  // registration answers -1 unless the body set the id. The body's error takes precedence over a
  // write error.
  int32_t taskId = -1;
  int32_t rc = (manager.*body)(param, taskId);
  int32_t written = json::putTaskId(response, taskId);
  return rc != 0 ? rc : written;
}

int32_t registerDownload(int32_t (EseTaskManager::*body)(const VykVuruDownloadParam&, int32_t&),
                         EseTaskManager& manager, const vyk::Json::Value& data,
                         vyk::Json::Object& response) {
  return registered(body, manager, downloadParam(data), response);
}

int32_t byTaskId(int32_t (EseTaskManager::*body)(int32_t), EseTaskManager& manager,
                 const vyk::Json::Value& data) {
  // Every per-task control whose body takes only an id goes through here, reading "task_id" as a
  // signed 32-bit value.
  return (manager.*body)(EseJsonUT::ToInteger32(data["task_id"]));
}

}  // namespace

ESE_JSON_HANDLER(registerTaskGame) {
  return registerDownload(&EseTaskManager::registerDownloadPkg, manager, data, response);
}

ESE_JSON_HANDLER(registerTaskByStorage) {
  return registerDownload(&EseTaskManager::registerCopyPkgFromStorage, manager, data, response);
}

ESE_JSON_HANDLER(registerTaskGameAc) {
  return registerDownload(&EseTaskManager::registerDownloadGameAc, manager, data, response);
}

ESE_JSON_HANDLER(registerTaskZub) {
  HeapPtr<VykVuruDownloadZubParam> param;
  // The record is allocated before the members are checked, so a missing required member returns
  // early and HeapPtr frees the record.
  if (!heapRecords(1, param)) return kEseErrNoMemory;
  if (!present(data, "sub_type") || !present(data, "source_type") || !present(data, "total_size"))
    return kEseErrInvalidArgument;
  param->subType = EseJsonUT::ToUInteger32(data["sub_type"]);
  param->sourceType = EseJsonUT::ToUInteger32(data["source_type"]);
  param->totalSize = EseJsonUT::ToUInteger64(data["total_size"]);
  param->iconPath = text(data, "icon_path");
  param->title = text(data, "title");
  // option is read as signed and stored as unsigned, so -1 becomes 4294967295.
  param->option = static_cast<uint32_t>(EseJsonUT::ToInteger32(data["option"]));

  const vyk::Json::Array& elements = json::array(data, "items");
  HeapPtr<VykVuruDownloadZubItem> items;
  // There is one zeroed record per element, filled in array order. A null element ends the
  // registration, and both blocks are freed by their HeapPtr.
  if (!heapRecords(elements.size(), items)) return kEseErrNoMemory;
  VykVuruDownloadZubItem* item = items.get();
  for (const vyk::Json::Value& e : elements) {
    if (e.getType() == vyk::Json::ValueType::Null) return kEseErrInvalidArgument;
    item->url = text(e, "url");
    item->savePath = text(e, "save_path");
    item->size = EseJsonUT::ToUInteger64(e["size"]);
    item->version = EseJsonUT::ToUInteger32(e["version"]);
    item->sdkVersion = EseJsonUT::ToUInteger32(e["sdk_version"]);
    ++item;
  }
  // param points into the items block; both blocks are freed when the handler returns, after
  // registered has run.
  param->items = items.get();
  param->itemCount = static_cast<uint32_t>(elements.size());
  return registered(&EseTaskManager::registerZub, manager, *param, response);
}

ESE_JSON_HANDLER(registerTaskGamePatch) {
  // The interface has no members for a patch: the registration gets an
  // empty record and answers for it.
  VykVuruDownloadPatchParam param{};
  return registered(&EseTaskManager::registerDownloadGamePatch, manager, param, response);
}

ESE_JSON_HANDLER(registerUpload) {
  HeapPtr<VykVuruUploadParam> param;
  if (!heapRecords(1, param)) return kEseErrNoMemory;
  // Only sub type, service type and user id are required; total size and the text members may be
  // absent.
  if (!present(data, "sub_type") || !present(data, "service_type") || !present(data, "user_id"))
    return kEseErrInvalidArgument;
  param->subType = static_cast<int32_t>(EseJsonUT::ToUInteger32(data["sub_type"]));
  param->serviceType = static_cast<int32_t>(EseJsonUT::ToUInteger32(data["service_type"]));
  param->userId = EseJsonUT::ToInteger32(data["user_id"]);
  param->totalSize = EseJsonUT::ToUInteger64(data["total_size"]);
  param->iconPath = text(data, "icon_path");
  param->title = text(data, "title");
  param->metadataPath = text(data, "metadata_path");
  param->mimeType = text(data, "mime_type");
  param->option = static_cast<uint32_t>(EseJsonUT::ToInteger32(data["option"]));

  const vyk::Json::Array& elements = json::array(data, "items");
  HeapPtr<VykVuruUploadItem> items;
  if (!heapRecords(elements.size(), items)) return kEseErrNoMemory;
  VykVuruUploadItem* item = items.get();
  for (const vyk::Json::Value& e : elements) {
    if (e.getType() == vyk::Json::ValueType::Null) return kEseErrInvalidArgument;
    item->path = text(e, "path");
    item->size = EseJsonUT::ToUInteger64(e["size"]);
    ++item;
  }
  param->items = items.get();
  param->itemCount = static_cast<uint32_t>(elements.size());
  return registered(&EseTaskManager::registerUpload, manager, *param, response);
}

ESE_JSON_HANDLER(unregisterDownloadTask) {
  return byTaskId(&EseTaskManager::unregisterDownloadTask, manager, data);
}

ESE_JSON_HANDLER(unregisterDownloadTaskAll) {
  // No title: every download and play-while-installing task.
  return manager.unregisterAllDownloadTask(nullptr);
}

ESE_JSON_HANDLER(startDownloadTask) { return byTaskId(&EseTaskManager::startDownloadTask, manager, data); }
ESE_JSON_HANDLER(startTaskAll) { return manager.startAllDownloadTask(); }
ESE_JSON_HANDLER(stopDownloadTask) { return byTaskId(&EseTaskManager::stopDownloadTask, manager, data); }
ESE_JSON_HANDLER(stopTaskAll) { return manager.stopAllDownloadTask(); }

ESE_JSON_HANDLER(changeTaskPriority) {
  // The id is read the same way byTaskId reads it and handed straight to setHighestPriority.
  return manager.setHighestPriority(EseJsonUT::ToInteger32(data["task_id"]));
}

ESE_JSON_HANDLER(unregisterUploadTask) {
  return byTaskId(&EseTaskManager::unregisterUploadTask, manager, data);
}

ESE_JSON_HANDLER(unregisterUploadTaskAll) {
  // A play-while-installing code, as clients of this command expect.
  if (!present(data, "user_id")) return kVykQavelErrInvalidArgument;
  return manager.unregisterAllUploadTask(EseJsonUT::ToInteger32(data["user_id"]));
}

ESE_JSON_HANDLER(startUploadTask) { return byTaskId(&EseTaskManager::startUploadTask, manager, data); }
ESE_JSON_HANDLER(startUploadAll) { return manager.startAllUploadTask(); }
ESE_JSON_HANDLER(stopUploadTask) { return byTaskId(&EseTaskManager::stopUploadTask, manager, data); }
ESE_JSON_HANDLER(stopUploadAll) { return manager.stopAllUploadTask(); }

// Each of these commands answers not supported without reading data, so none of them registers or
// changes anything.
ESE_JSON_HANDLER(registerTaskMediaContent) { return kEseErrNotSupported; }
ESE_JSON_HANDLER(updateDlList) { return kEseErrNotSupported; }
ESE_JSON_HANDLER(registerEventCallback) { return kEseErrNotSupported; }
ESE_JSON_HANDLER(unregisterEventCallback) { return kEseErrNotSupported; }
ESE_JSON_HANDLER(registerUploadEventCallback) { return kEseErrNotSupported; }
ESE_JSON_HANDLER(unregisterUploadEventCallback) { return kEseErrNotSupported; }

}  // namespace ese
