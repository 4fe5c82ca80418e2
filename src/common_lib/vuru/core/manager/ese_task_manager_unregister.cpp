// Removal of tasks: the chosen tasks leave their queues (each queue tells
// will-delete and deleted), then each is killed: its run is cancelled and
// awaited, its folder flagged with an empty "delete" file, and the object
// destroyed.  Records and data stay on the disk for good.
#include <cstdio>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_factory.h"
#include "common_lib/vuru/core/task/ese_task_queue.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {
namespace {

constexpr uint32_t kCancelRetryMs = 1000;

int32_t typeOf(const EseTask* task) {
  return static_cast<int32_t>(
      vyk::vuru::param::get(task->getParam(), vyk::vuru::param::kTypeShift, vyk::vuru::param::kTypeMask));
}

EseTaskPredicate byId(int32_t taskId) {
  return [taskId](EseTask* t) { return t->getTaskId() == taskId; };
}

EseTaskPredicate byTitle(int32_t type, const char* titleId) {
  return [type, titleId](EseTask* t) { return typeOf(t) == type && t->IsEqualTitleID(titleId); };
}

}  // namespace

// ---- Locked entries --------------------------------------------------------

int32_t EseTaskManager::unregister_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.unregisterTask(taskId); });
}

int32_t EseTaskManager::unregister_download_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.unregisterDownloadTask(taskId); });
}

int32_t EseTaskManager::unregister_upload_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.unregisterUploadTask(taskId); });
}

int32_t EseTaskManager::unregister_all_task(const VykVuruUnregisterParam* param) {
  return callLocked([&](EseTaskManager& m) { return m.unregisterAllTask(param); });
}

int32_t EseTaskManager::unregister_all_download_task() {
  return callLocked([](EseTaskManager& m) { return m.unregisterAllDownloadTask(nullptr); });
}

int32_t EseTaskManager::unregister_all_upload_task(int32_t userId) {
  return callLocked([&](EseTaskManager& m) { return m.unregisterAllUploadTask(userId); });
}

// ---- Bodies ----------------------------------------------------------------

int32_t EseTaskManager::unregisterTask(int32_t taskId) {
  EseTaskList removed;
  m_download_executor.RemoveIf(removed, byId(taskId));
  m_upload_executor.RemoveIf(removed, byId(taskId));
  killTasks(removed);
  return 0;
}

int32_t EseTaskManager::unregisterDownloadTask(int32_t taskId) {
  EseTaskList removed;
  m_download_executor.RemoveIf(removed, byId(taskId));
  killTasks(removed);
  return 0;
}

int32_t EseTaskManager::unregisterUploadTask(int32_t taskId) {
  EseTaskList removed;
  m_upload_executor.RemoveIf(removed, byId(taskId));
  killTasks(removed);
  return 0;
}

int32_t EseTaskManager::unregisterAllTask() {
  EseTaskList removed;
  m_download_executor.Remove(removed);
  m_upload_executor.Remove(removed);
  killTasks(removed);
  return 0;
}

int32_t EseTaskManager::unregisterAllTask(const VykVuruUnregisterParam* param) {
  if (param == nullptr) return unregisterAllTask();
  switch (param->type) {
    case VYK_VURU_UNREGISTER_TYPE_ALL: return unregisterAllTask();
    case VYK_VURU_UNREGISTER_TYPE_DOWNLOAD: return unregisterAllDownloadTask(param->titleId);
    case VYK_VURU_UNREGISTER_TYPE_UPLOAD: return unregisterAllUploadTask(param->userId);
    case VYK_VURU_UNREGISTER_TYPE_QAVEL: return unregisterAllQavelTask(param->titleId);
    default: return kEseErrInvalidArgument;
  }
}

int32_t EseTaskManager::unregisterAllDownloadTask(const char* titleId) {
  EseTaskList removed;
  if (titleId == nullptr)
    m_download_executor.Remove(removed);
  else
    m_download_executor.RemoveIf(removed, byTitle(VYK_VURU_TASK_TYPE_DOWNLOAD, titleId));
  killTasks(removed);
  return 0;
}

int32_t EseTaskManager::unregisterAllQavelTask(const char* titleId) {
  EseTaskList removed;
  if (titleId == nullptr)
    m_download_executor.Remove(removed);
  else
    m_download_executor.RemoveIf(removed, byTitle(VYK_VURU_TASK_TYPE_QAVEL, titleId));
  killTasks(removed);
  return 0;
}

int32_t EseTaskManager::unregisterAllUploadTask(int32_t userId) {
  EseTaskList removed;
  if (userId == -1) {
    m_upload_executor.Remove(removed);
  } else {
    // A user key that cannot be read does not match.
    m_upload_executor.RemoveIf(removed, [userId](EseTask* t) {
      int32_t user = 0;
      return EseParamExtraction::get(t->getTaskId(), ESE_PARAM_KEY_USER_ID, user) == 0 &&
             user == userId;
    });
  }
  killTasks(removed);
  return 0;
}

void EseTaskManager::killTasks(EseTaskList& tasks) {
  for (EseTask* task : tasks) killTask(task);
  tasks.clear();
}

void EseTaskManager::killTask(EseTask* task) {
  const int32_t taskId = task->getTaskId();
  std::printf("Task %08x : killing\n", static_cast<uint32_t>(taskId));
  // No worker fetches it again.
  EseTaskQueue::addFetchLock(task, 1);
  // A task whose cancellation was prohibited (the game of a
  // play-while-installing task is running) could otherwise only be freed
  // by the game-stopped notification, which needs the lock held here: the
  // removal the client asked for takes precedence.
  task->AllowCancel();
  while (task->Cancel() != 0) EseUT::sleep(kCancelRetryMs);
  m_dispatcher.WaitForNotRunning(*task);
  task->WaitForNotRunning(0);
  deleteTask(taskId);
  EseTask::Release(task);
  std::printf("Task %08x : killed\n", static_cast<uint32_t>(taskId));
}

int32_t EseTaskManager::deleteTask(int32_t taskId) { return EseTaskFactory::DeleteTaskFolder(taskId); }

}  // namespace ese
