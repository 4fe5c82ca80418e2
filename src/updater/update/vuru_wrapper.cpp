/*
 * Decides whether a new game-patch or system-software description replaces the download the
 * transfer engine holds, and routes all engine access through VuruWrapper. Lookups and task-info
 * reads go straight to the engine. Registering a task instead asks the kernel to boot the main
 * processor, and unregistering, progress and events return 0 with no effect. Each CreateTask reads
 * the description, rejects an empty one and looks up the held task. It keeps that task unless the
 * new version is strictly greater; otherwise it cancels the held task and registers the new one,
 * which it also does when nothing is held.
 */
#include "updater/update/vuru_wrapper.h"

#include <cstring>

#include "platform/vyk_kernel.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Update {

using vyk::updater::kErrorInvalidParam;

namespace {

// Engine result that both CreateTask methods read as "nothing held" rather than as a failure.
constexpr int32_t kEngineNoSuchTask = static_cast<int32_t>(0x80990019u);
// First argument of every boot request this file makes through vykKernelShutdown.
constexpr int32_t kBootMainSoc = 1;

// Lists up to kQueryTaskMax system-update tasks from offset 0 in normal order; callers read only
// results[0].
int32_t querySystemUpdates(uint32_t* count, VykVuruQueryTaskResult (&results)[kQueryTaskMax]) {
  return VuruWrapper::QueryTask(0, kQueryTaskMax, VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE,
                                VYK_VURU_TASK_SORT_ORDER_NORMAL, VYK_VURU_TASK_FILTER_ALL, count, results);
}

// The first item's system software version held by the transfer task.
int32_t heldSdkVersion(int32_t id, int64_t* value) {
  // Index 0 selects the first item; the 64-bit value is later narrowed to uint32_t, which keeps
  // only its low 32 bits.
  return VuruWrapper::GetTaskInfoValueIntIndex(id, 0, VYK_VURU_TASK_INFO_ITEM_SDK_VERSION, value);
}

// Yields 0 for a description without items, and 0 is never greater than a held version, so such a
// description never replaces anything.
uint32_t firstSdkVersion(const VykVuruDownloadZubParam& param) {
  return param.items != nullptr && param.itemCount > 0 ? param.items[0].sdkVersion : 0;
}

// The patch record carries its sub type in its first word.
VykVuruTaskSubType patchSubType(const VykVuruDownloadPatchParam& param) {
  return static_cast<VykVuruTaskSubType>(param.reserved0[0]);
}

}  // namespace

// The one object behind the static Initialize and Finalize.
VuruWrapper VuruWrapper::s_instance;

int32_t VuruWrapper::RegisterEventCallback(VykVuruTaskEventCallback, void*) { return 0; }
int32_t VuruWrapper::UnregisterEventCallback(VykVuruTaskEventCallback, void*) { return 0; }

// The main processor fetches the download: ask for its boot.
int32_t VuruWrapper::RegisterTask(const VykVuruDownloadZubParam*, int32_t*) {
  return vykKernelShutdown(kBootMainSoc, kUpdateWakeCause);
}

int32_t VuruWrapper::RegisterTask(const VykVuruDownloadPatchParam*, int32_t*) {
  return vykKernelShutdown(kBootMainSoc, kUpdateWakeCause);
}

// Returns 0 unconditionally, so cancelTask and CancelTask always succeed and CreateTask's
// cancel-error returns never fire.
int32_t VuruWrapper::UnregisterTask(int32_t) { return 0; }
int32_t VuruWrapper::GetProgress(int32_t, VykVuruTaskProgress*) { return 0; }
int32_t VuruWrapper::NotifyEvent(VykVuruNotifyEvent, int32_t, int32_t) { return 0; }

int32_t VuruWrapper::QueryTask(uint32_t offset, uint32_t count, VykVuruTaskSubType subType,
                               VykVuruTaskSortOrder sortOrder, VykVuruTaskFilter filter, uint32_t* countOut,
                               VykVuruQueryTaskResult* results) {
  return vykVuruDownloadQueryTask(offset, count, subType, sortOrder, filter, countOut, results);
}

int32_t VuruWrapper::FindTaskByContentId(const char* contentId, VykVuruTaskSubType subType, int32_t* taskId) {
  return vykVuruDownloadFindTaskByContentId(contentId, subType, taskId);
}

int32_t VuruWrapper::GetTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info) {
  return vykVuruDownloadGetTaskInfo(taskId, info);
}

int32_t VuruWrapper::GetTaskInfoValueInt(int32_t taskId, VykVuruTaskInfoValueId id, int64_t* value) {
  return vykVuruGetTaskInfoValueInt(taskId, id, value);
}

int32_t VuruWrapper::GetTaskInfoValueString(int32_t taskId, VykVuruTaskInfoValueId id, char* buffer,
                                            uint32_t size, uint32_t* length) {
  return vykVuruGetTaskInfoValueString(taskId, id, buffer, size, length);
}

int32_t VuruWrapper::GetTaskInfoValueIntIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                              int64_t* value) {
  return vykVuruGetTaskInfoValueIntIndex(taskId, index, id, value);
}

int32_t VuruWrapper::GetTaskInfoValueStringIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                                 char* buffer, uint32_t size, uint32_t* length) {
  return vykVuruGetTaskInfoValueStringIndex(taskId, index, id, buffer, size, length);
}

int32_t PatchUtil::CreateTask(const DownloadTask& task) {
  VykVuruDownloadPatchParam param;
  int32_t rc = task.Get(&param);
  if (rc != 0) return rc;
  // The counts come from the DownloadTask accessors, not from param.
  if (task.GetNumOfItems() == 0 || task.GetTotalSize() == 0) return kErrorInvalidParam;
  int32_t id = -1;
  // The held patch is keyed by content id together with the sub type stored in reserved0[0].
  rc = VuruWrapper::FindTaskByContentId(param.contentId, patchSubType(param), &id);
  // Any other nonzero result aborts; kEngineNoSuchTask skips the comparison and goes straight to
  // download.
  if (rc != kEngineNoSuchTask) {
    if (rc != 0) return rc;
    // Equal or older: return success and leave the held task in place.
    if (isNewerPatch(param, id) != 1) return 0;
    rc = cancelTask(id);
    if (rc != 0) return rc;
  }
  // RegisterTask leaves id at -1, so only the boot request's result reaches the caller.
  return download(&param, &id);
}

int32_t PatchUtil::findTask(const VykVuruDownloadPatchParam* param, int32_t* id) {
  // *id is set to -1 first, so it stays -1 unless the engine writes a task id.
  if (param == nullptr || id == nullptr) return kErrorInvalidParam;
  *id = -1;
  return VuruWrapper::FindTaskByContentId(param->contentId, patchSubType(*param), id);
}

int32_t PatchUtil::isNewerPatch(const VykVuruDownloadPatchParam& param, int32_t id) {
  // Zero-filled, so a short text read is already terminated.
  char held[kPatchVersionSize] = {};
  uint32_t length = 0;
  // If the held version cannot be read, the result is 1, which makes CreateTask replace the held
  // task.
  if (VuruWrapper::GetTaskInfoValueString(id, VYK_VURU_TASK_INFO_PATCH_TEXT, held, sizeof held, &length) != 0)
    return 1;
  // A text that fills the buffer has no NUL: not a version we can read.
  if (strnlen(held, sizeof held) == sizeof held) return 1;
  const uint32_t heldVersion = DownloadTask::convertPatchVersionStrToUint32(held);
  // A length of kPatchVersionSize means no NUL within the field, which is also treated as newer.
  if (strnlen(param.patchVersion, kPatchVersionSize) > kPatchVersionSize - 1) return 1;
  // Strictly greater: for equal strings both conversions match and the result is 0.
  return DownloadTask::convertPatchVersionStrToUint32(param.patchVersion) > heldVersion ? 1 : 0;
}

int32_t PatchUtil::convertAppVersion(const char* version, uint32_t size, uint32_t* out) {
  if (out == nullptr) return kErrorInvalidParam;
  // Checked before the null test, so size 0 with a null version still succeeds and writes 0.
  if (size == 0) {  // no byte to look at: nothing to convert
    *out = 0;
    return 0;
  }
  if (version == nullptr) return kErrorInvalidParam;
  size_t length = strnlen(version, size);
  // For example, "01.02" with size 6 gives length 5 and is converted; with size 5 strnlen returns
  // 5 and the text is rejected.
  if (length == size) return kErrorInvalidParam;
  *out = patchVersionNumber(version, length);
  return 0;
}

int32_t ZubDownloadUtil::CreateTask(const DownloadTask& task) {
  VykVuruDownloadZubParam param;
  int32_t rc = task.Get(&param);
  if (rc != 0) return rc;
  if (param.itemCount == 0 || param.totalSize == 0) return kErrorInvalidParam;
  // Get already gives "NO TITLE" for an empty title.
  param.iconPath = DownloadTask::s_empty_str;
  uint32_t count = 0;
  VykVuruQueryTaskResult results[kQueryTaskMax];
  rc = querySystemUpdates(&count, results);
  // When the query returns kEngineNoSuchTask, count is not read and the code goes straight to
  // Download.
  if (rc != 0 && rc != kEngineNoSuchTask) return rc;
  if (rc == 0 && count > 0) {
    const int32_t held = results[0].taskId;
    int64_t version = 0;
    // For example, first item 5 against held 5 keeps the held task, while 6 cancels it. If the
    // held version cannot be read, the code also cancels.
    if (heldSdkVersion(held, &version) == 0 &&
        !(firstSdkVersion(param) > static_cast<uint32_t>(version)))
      return 0;  // the download held is as new: it stays
    rc = CancelTask(held);
    if (rc != 0) return rc;
  }
  int32_t id = -1;
  return Download(&param, &id);
}

// Unlike CreateTask, kEngineNoSuchTask is passed back here as an error. With zero tasks the result
// is 0 and *id is -1.
int32_t ZubDownloadUtil::FindTask(const VykVuruDownloadZubParam* param, int32_t* id) {
  if (param == nullptr || id == nullptr) return kErrorInvalidParam;
  *id = -1;
  uint32_t count = 0;
  VykVuruQueryTaskResult results[kQueryTaskMax];
  int32_t rc = querySystemUpdates(&count, results);
  if (rc != 0) return rc;
  if (count > 0) *id = results[0].taskId;
  return 0;
}

int32_t ZubDownloadUtil::IsNewer(const VykVuruDownloadZubParam& param, int32_t id) {
  int64_t version = 0;
  // An unreadable held version counts as older, which matches CreateTask.
  if (heldSdkVersion(id, &version) != 0) return 1;
  return firstSdkVersion(param) > static_cast<uint32_t>(version) ? 1 : 0;
}

int32_t ZubDownloadUtil::getSdkVersion(int32_t id, uint32_t* out) {
  if (out == nullptr) return kErrorInvalidParam;
  int64_t version = 0;
  int32_t rc = heldSdkVersion(id, &version);
  *out = rc == 0 ? static_cast<uint32_t>(version) : 0;
  return rc;
}

}  // namespace vyk::Updater::Update
