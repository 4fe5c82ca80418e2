// The forwarding functions of the function interface: pointer checks,
// then the task manager's locked entry.  Results go to the caller only
// when the entry answers 0, through a record of the function's own, so a
// failing entry never leaves half a record behind.
#include <cstdio>
#include <cstring>
#include <exception>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/vyk_vuru.h"

using ese::EseTaskManager;
using ese::kEseErrInvalidArgument;

namespace {

// Most entries one list call gives.
constexpr uint32_t kQueryLimit = 128;

// Guards an output pointer for a manager getter. The entry fills a value-initialised local T, and
// *out receives it only when the entry returns 0. For example, if get_progress fails with a
// negative code, the caller's VykVuruTaskProgress stays exactly as it was.
template <class T, class Entry>
int32_t into(T* out, Entry entry) {
  if (out == nullptr) return kEseErrInvalidArgument;
  T own{};
  const int32_t rc = entry(&own);
  if (rc == 0) *out = own;
  return rc;
}

// Serves both the plain and the indexed string getters; a null buffer, a null length or a size of
// 0 is refused before the manager is asked.
int32_t valueString(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id, char* buffer,
                    uint32_t size, uint32_t* length) {
  if (buffer == nullptr || size == 0 || length == nullptr) return kEseErrInvalidArgument;
  try {
    ese::esestring text;
    // The value is fetched into a local esestring first; on any nonzero code, buffer and *length
    // are not touched.
    const int32_t rc = EseTaskManager::get_task_info_value_string(taskId, id, &text, index);
    if (rc != 0) return rc;
    // No terminating zero: the caller reads *length characters.
    const uint32_t n = text.size() < size ? static_cast<uint32_t>(text.size()) : size;
    std::memcpy(buffer, text.data(), n);
    *length = n;
    return 0;
  } catch (const std::exception&) {
    return ese::kEseErrOutOfMemory;
  }
}

}  // namespace

int32_t vykVuruGetActiveTaskCount(int32_t* count) {
  // These lambdas adapt the manager's one-pointer getters to the single-argument entry that into
  // expects.
  return into(count, [](int32_t* own) { return EseTaskManager::get_active_task_count(own); });
}

int32_t vykVuruGetTaskCountInStandbyMode(uint32_t* count) {
  return into(count, [](uint32_t* own) { return EseTaskManager::get_task_count_in_standby_mode(own); });
}

// The start, stop and removal forwarders check nothing; the task id and the manager's code pass
// through unchanged.
int32_t vykVuruStartTask(int32_t taskId) { return EseTaskManager::start_task(taskId); }
int32_t vykVuruStartTaskAll() { return EseTaskManager::start_all_task(); }
int32_t vykVuruStopTask(int32_t taskId) { return EseTaskManager::stop_task(taskId); }
int32_t vykVuruStopTaskAll() { return EseTaskManager::stop_all_task(); }
int32_t vykVuruDownloadStartTask(int32_t taskId) { return EseTaskManager::start_download_task(taskId); }
int32_t vykVuruDownloadStartTaskAll() { return EseTaskManager::start_all_download_task(); }
int32_t vykVuruDownloadStopTask(int32_t taskId) { return EseTaskManager::stop_download_task(taskId); }
int32_t vykVuruDownloadStopTaskAll() { return EseTaskManager::stop_all_download_task(); }

int32_t vykVuruUnregisterTask(int32_t taskId) { return EseTaskManager::unregister_task(taskId); }
int32_t vykVuruUnregisterTaskAll(const VykVuruUnregisterParam* param) {
  // A null record removes every task.
  return EseTaskManager::unregister_all_task(param);
}
int32_t vykVuruDownloadUnregisterTask(int32_t taskId) {
  return EseTaskManager::unregister_download_task(taskId);
}
int32_t vykVuruDownloadUnregisterTaskAll() { return EseTaskManager::unregister_all_download_task(); }

int32_t vykVuruGetTaskProgress(int32_t taskId, VykVuruTaskProgress* progress) {
  return into(progress, [&](VykVuruTaskProgress* own) { return EseTaskManager::get_progress(taskId, own); });
}

// Makes the same manager call as vykVuruGetTaskProgress, so the two give identical results.
int32_t vykVuruDownloadGetProgress(int32_t taskId, VykVuruTaskProgress* progress) {
  return into(progress, [&](VykVuruTaskProgress* own) { return EseTaskManager::get_progress(taskId, own); });
}

int32_t vykVuruGetTaskProgressByContentId(const char* contentId, VykVuruTaskProgress* progress) {
  // contentId is checked before into checks progress, so a null contentId returns
  // kEseErrInvalidArgument whatever progress is.
  if (contentId == nullptr) return kEseErrInvalidArgument;
  return into(progress, [&](VykVuruTaskProgress* own) {
    return EseTaskManager::get_progress_by_content_id(contentId, own);
  });
}

int32_t vykVuruDownloadGetTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info) {
  return into(info, [&](VykVuruDownloadTaskInfo* own) { return EseTaskManager::get_download_info(taskId, own); });
}

int32_t vykVuruDownloadQueryTask(uint32_t offset, uint32_t limit, VykVuruTaskSubType subType,
                                 VykVuruTaskSortOrder sortOrder, VykVuruTaskFilter filter,
                                 uint32_t* count, VykVuruQueryTaskResult* results) {
  // A limit above 128 is refused, because the local array below holds only kQueryLimit entries.
  if (count == nullptr || results == nullptr || limit > kQueryLimit) return kEseErrInvalidArgument;
  // The manager writes into this zeroed stack array of 128 entries, never directly into the
  // caller's array.
  VykVuruQueryTaskResult own[kQueryLimit] = {};
  uint32_t n = 0;
  const int32_t rc =
      EseTaskManager::query_download_task(offset, limit, own, &n, subType, sortOrder, filter);
  if (rc != 0) return rc;
  // n is clamped to limit before the copy, so at most limit entries reach the caller. If the
  // manager reports 60 rows with limit 50, then 50 entries are copied and *count is 50.
  if (n > limit) n = limit;
  std::memcpy(results, own, n * sizeof own[0]);
  *count = n;
  return 0;
}

int32_t vykVuruDownloadFindTaskByContentId(const char* contentId, VykVuruTaskSubType subType,
                                           int32_t* taskId) {
  // The checks run in order: a null contentId returns invalid argument, then a non-patch sub type
  // returns kEseErrNotSupported even when taskId is null, because into checks taskId last.
  if (contentId == nullptr) return kEseErrInvalidArgument;
  // Only patches are looked for by content id here.
  if (subType != VYK_VURU_TASK_SUB_TYPE_GAME_PATCH) return ese::kEseErrNotSupported;
  return into(taskId, [&](int32_t* own) {
    // Uses the content-id overload of query_download_task, which writes the found id into into's
    // local.
    return EseTaskManager::query_download_task(contentId, VYK_VURU_TASK_SUB_TYPE_GAME_PATCH, own);
  });
}

int32_t vykVuruDownloadUpdateDLList() {
  std::printf("[VykVuru] vykVuruDownloadUpdateDLList are not implemented yet.\n");
  return ese::kEseErrNotSupported;
}

int32_t vykVuruGetTaskInfoValueInt(int32_t taskId, VykVuruTaskInfoValueId id, int64_t* value) {
  // The non-indexed form is index 0 of the indexed one, so both go through one manager call.
  return vykVuruGetTaskInfoValueIntIndex(taskId, 0, id, value);
}

int32_t vykVuruGetTaskInfoValueIntIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                        int64_t* value) {
  return into(value, [&](int64_t* own) {
    // The manager takes its arguments as task id, value id, output and then index, which is a
    // different order from this function's parameters.
    return EseTaskManager::get_task_info_value_int(taskId, id, own, index);
  });
}

int32_t vykVuruGetTaskInfoValueString(int32_t taskId, VykVuruTaskInfoValueId id, char* buffer,
                                      uint32_t size, uint32_t* length) {
  // The string getters differ only in the index they pass to valueString: 0 here, the caller's
  // index in the indexed form.
  return valueString(taskId, 0, id, buffer, size, length);
}

int32_t vykVuruGetTaskInfoValueStringIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                           char* buffer, uint32_t size, uint32_t* length) {
  return valueString(taskId, index, id, buffer, size, length);
}

int32_t vykVuruGetTaskUserId(int32_t taskId, int32_t* userId) {
  // The owner's user id reaches *userId only when the manager returns 0.
  return into(userId, [&](int32_t* own) { return EseTaskManager::get_user_id(taskId, own); });
}

// The lock and unlock requests are forwarded without checks and return the manager's code.
int32_t vykVuruRequestTaskLock(int32_t taskId) { return EseTaskManager::task_fetch_lock(taskId); }
int32_t vykVuruRequestTaskUnlock(int32_t taskId) { return EseTaskManager::task_fetch_unlock(taskId); }

int32_t vykVuruDownloadProhibitRegisterTask(const char* contentId) {
  // Only a null contentId is refused here; the manager receives the id as given.
  if (contentId == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::prohibit_register_task(contentId);
}

int32_t vykVuruDownloadPermitRegisterTask(const char* contentId) {
  if (contentId == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::permit_register_task(contentId);
}

int32_t vykVuruDownloadRecoveryQavelTask(const char* text) {
  // Only a null text is refused; the text is handed to remove_applied_patch unchanged.
  if (text == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::remove_applied_patch(text);
}
