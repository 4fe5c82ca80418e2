// Task lists, the content-id search, progress and information records.
#include <stdexcept>
#include <algorithm>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

namespace ese {
namespace {

namespace param = vyk::vuru::param;

bool uploadSubType(int32_t subType) {
  // These are the subtypes accepted by upload queries: 0 for all, then 1, 3, the savedata subtype
  // and 11. Any other value is rejected before the task list is copied.
  return subType == 0 || subType == 1 || subType == 3 || subType == VYK_VURU_TASK_SUB_TYPE_SAVEDATA ||
         subType == 11;
}

// The word as listed: the error bit only for a stopped task that failed.
VykVuruTaskParam listedParam(const EseTask* t) {
  // The stored error bit is cleared first. It is set again only for a stopped task with a negative
  // result, so a task that has failed but is not yet stopped is listed without it.
  VykVuruTaskParam word = t->getParam() & ~param::kError;
  if (t->getState() == VYK_VURU_TASK_STATE_STOPPED && t->getResult() < 0) word |= param::kError;
  return word;
}

}  // namespace

void EseTaskManager::page(EseTaskList& tasks, uint32_t offset, uint32_t limit,
                          VykVuruQueryTaskResult* results, uint32_t* count, int32_t subType,
                          int32_t sortOrder) {
  // Reversing acts on the caller's copy of the list, never on the executor's own tasks.
  if (sortOrder == VYK_VURU_TASK_SORT_ORDER_REVERSE) tasks.reverse();
  uint32_t skipped = 0;
  for (EseTask* t : tasks) {
    // *count is both the next output index and the number compared with limit, so limit caps the
    // rows written. For example, offset 2 and limit 3 over matching tasks A to F write C, D and E.
    if (*count >= limit) break;
    // A subType of 0 matches every task. Offset counts only tasks that pass this filter.
    if (subType != 0 && t->getSubType() != subType) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    results[*count] = {t->getTaskId(), listedParam(t)};
    ++*count;
  }
}

int32_t EseTaskManager::query_download_task(uint32_t offset, uint32_t limit,
                                            VykVuruQueryTaskResult* results, uint32_t* count,
                                            int32_t subType, int32_t sortOrder, int32_t filter) {
  return callLocked([&](EseTaskManager& m) {
    return m.downloadQueryTask(offset, limit, results, count, subType, sortOrder, filter);
  });
}

int32_t EseTaskManager::downloadQueryTask(uint32_t offset, uint32_t limit,
                                          VykVuruQueryTaskResult* results, uint32_t* count,
                                          int32_t subType, int32_t sortOrder, int32_t filter) {
  // results may be null only when limit is 0. *count is zeroed before any later check can fail.
  if (count == nullptr || (results == nullptr && limit != 0)) return kEseErrInvalidArgument;
  *count = 0;
  // Subtypes 0 to 12 are accepted, 0 meaning any subtype.
  if (subType < 0 || subType > 12) return kEseErrInvalidArgument;
  try {
    EseTaskList tasks;
    // The visible filter copies only visible tasks. Any other filter value copies every task.
    if (filter == VYK_VURU_TASK_FILTER_VISIBLE)
      m_download_executor.CopyIf(tasks, [](EseTask* t) { return t->isVisible(); });
    else
      m_download_executor.Copy(tasks);
    page(tasks, offset, limit, results, count, subType, sortOrder);
    return 0;
  } catch (const std::bad_alloc&) {
    *count = 0;
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    *count = 0;
    return kEseErrOutOfMemory;
  }
}

int32_t EseTaskManager::query_upload_task(uint32_t offset, uint32_t limit,
                                          VykVuruQueryTaskResult* results, uint32_t* count,
                                          int32_t subType, int32_t sortOrder, int32_t filter) {
  return callLocked([&](EseTaskManager& m) {
    return m.uploadQueryTask(offset, limit, results, count, subType, sortOrder, filter);
  });
}

int32_t EseTaskManager::uploadQueryTask(uint32_t offset, uint32_t limit,
                                        VykVuruQueryTaskResult* results, uint32_t* count,
                                        int32_t subType, int32_t sortOrder, int32_t filter) {
  if (count == nullptr || (results == nullptr && limit != 0)) return kEseErrInvalidArgument;
  *count = 0;
  if (!uploadSubType(subType)) return kEseErrInvalidArgument;
  // Only bit 0 of filter is read here, whereas the download query compares the whole filter with
  // the visible constant.
  bool visibleOnly = (filter & 1) != 0;
  try {
    EseTaskList tasks;
    m_upload_executor.CopyIf(tasks, [=](EseTask* t) {
      return (subType == 0 || t->getSubType() == subType) && (!visibleOnly || t->isVisible());
    });
    // Subtype filtering has already happened in CopyIf, so page receives 0 and filters nothing
    // further.
    page(tasks, offset, limit, results, count, 0, sortOrder);
    return 0;
  } catch (const std::bad_alloc&) {
    *count = 0;
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    *count = 0;
    return kEseErrOutOfMemory;
  }
}

int32_t EseTaskManager::query_download_task(const char* contentId, int32_t subType,
                                            int32_t* taskId) {
  return callLocked(
      [&](EseTaskManager& m) { return m.downloadQueryTask(contentId, subType, taskId); });
}

int32_t EseTaskManager::downloadQueryTask(const char* contentId, int32_t subType,
                                          int32_t* taskId) {
  if (taskId == nullptr) return kEseErrInvalidArgument;
  try {
    EseTaskContentId id;
    // The content id is parsed before the subtype is checked, so a bad content id's error is
    // reported first.
    int32_t rc = id.Assign(contentId);
    if (rc != 0) return rc;
    if (subType < 0 || subType > 12) return kEseErrInvalidArgument;
    EseTask* task = nullptr;
    // The first download task found whose subtype and content id both match is taken. If none
    // matches, the answer is kEseErrNoSuchTask.
    if (!findIn(m_download_executor, task, [&](EseTask* t) {
          return t->getType() == VYK_VURU_TASK_TYPE_DOWNLOAD && t->getSubType() == subType &&
                 t->IsEqualContentID(id);
        }))
      return kEseErrNoSuchTask;
    *taskId = task->getTaskId();
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseTaskManager::get_progress(int32_t taskId, VykVuruTaskProgress* progress) {
  return callLocked([&](EseTaskManager& m) { return m.getProgress(taskId, progress); });
}

int32_t EseTaskManager::get_upload_progress(int32_t taskId, VykVuruTaskProgress* progress) {
  // Upload progress takes the same path as download progress. The task's own getProgress decides
  // what is filled in.
  return get_progress(taskId, progress);
}

int32_t EseTaskManager::get_install_progress(int32_t taskId, VykVuruTaskProgress* progress) {
  return get_progress(taskId, progress);
}

int32_t EseTaskManager::getProgress(int32_t taskId, VykVuruTaskProgress* progress) {
  if (progress == nullptr) return kEseErrInvalidArgument;
  return onTask(taskId, [&](EseTask& t) { return t.getProgress(progress); });
}

int32_t EseTaskManager::get_progress_by_content_id(const char* contentId,
                                                   VykVuruTaskProgress* progress) {
  return callLocked([&](EseTaskManager& m) { return m.getDownloadProgress(contentId, progress); });
}

int32_t EseTaskManager::getDownloadProgress(const char* contentId, VykVuruTaskProgress* progress) {
  if (progress == nullptr) return kEseErrInvalidArgument;
  EseTask* task = nullptr;
  // The task is found by content id among the download tasks this finder searches, not by task id
  // through onTask.
  if (!findDownloadTaskGameAndGameAc(contentId, task)) return kEseErrNoSuchTask;
  return task->getProgress(progress);
}

int32_t EseTaskManager::get_download_info(int32_t taskId, VykVuruDownloadTaskInfo* info) {
  return callLocked([&](EseTaskManager& m) { return m.getTaskInfo(taskId, info); });
}

int32_t EseTaskManager::getTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info) {
  if (info == nullptr) return kEseErrInvalidArgument;
  // Any task found by id is asked, and its getTaskInfo decides whether it can fill in a download
  // record.
  return onTask(taskId, [&](EseTask& t) { return t.getTaskInfo(info); });
}

int32_t EseTaskManager::get_upload_info(int32_t taskId, VykVuruUploadTaskInfo* info) {
  return callLocked([&](EseTaskManager& m) { return m.getTaskUploadInfo(taskId, info); });
}

int32_t EseTaskManager::getTaskUploadInfo(int32_t taskId, VykVuruUploadTaskInfo* info) {
  if (info == nullptr) return kEseErrInvalidArgument;
  return onTask(taskId, [&](EseTask& t) { return t.getTaskUploadInfo(info); });
}

}  // namespace ese
