// Starting and stopping tasks: one by id (with the top priority), or all
// of an executor.
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {
namespace {

// Each snake_case entry point passes a lambda to callLocked, and the matching camelCase method
// does the work on the download and upload executors. Starting one task finds it by id, gives it
// the highest priority, starts it unless it is already running, then has that executor push back
// its lowest task. The single-task start and stop first try the download executor and ask the
// upload executor only when the download side reports kEseErrNoSuchTask. The "all" operations run
// on both executors and report the first negative code.
int32_t firstNegative(int32_t first, int32_t second) {
  if (first < 0) return first;
  return second < 0 ? second : 0;
}

}  // namespace

// Returns kEseErrNoSuchTask when this executor has no task with the id, and any nonzero code from
// storeHighestPriority or Start as it stands.
int32_t EseTaskManager::startIn(EseTaskPooledExecutor& executor, int32_t taskId) {
  EseTask* task = nullptr;
  if (!findIn(executor, task, [taskId](EseTask* t) { return t->getTaskId() == taskId; }))
    return kEseErrNoSuchTask;
  int32_t rc = storeHighestPriority(*task);
  if (rc != 0) return rc;
  // The priority is stored before this check, so a task that is already running still moves to the
  // top, but it is neither started again nor made room for.
  if (task->getState() == VYK_VURU_TASK_STATE_RUNNING) return 0;
  if ((rc = task->Start()) != 0) return rc;
  // Make room; finding nothing to push back leaves the started task
  // waiting, which is no failure of the start.
  executor.StopLowestTask();
  return 0;
}

int32_t EseTaskManager::start_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.startTask(taskId); });
}

int32_t EseTaskManager::downloadThenUpload(int32_t (EseTaskManager::*download)(int32_t),
                                           int32_t (EseTaskManager::*upload)(int32_t),
                                           int32_t taskId) {
  // Example: the download side returns kEseErrNoSuchTask, so the upload side is tried and its
  // result is used; any other download result, success included, ends the search.
  int32_t rc = (this->*download)(taskId);
  // The upload executor is asked only when the download executor has no
  // such task: a download's own failure is its answer.
  if (rc == kEseErrNoSuchTask) rc = (this->*upload)(taskId);
  // Positive codes from either side are reported as 0, so callers see only 0 or a negative code.
  return rc < 0 ? rc : 0;
}

int32_t EseTaskManager::startTask(int32_t taskId) {
  return downloadThenUpload(&EseTaskManager::startDownloadTask, &EseTaskManager::startUploadTask,
                            taskId);
}

int32_t EseTaskManager::start_download_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.startDownloadTask(taskId); });
}

int32_t EseTaskManager::startDownloadTask(int32_t taskId) {
  return startIn(m_download_executor, taskId);
}

int32_t EseTaskManager::start_upload_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.startUploadTask(taskId); });
}

int32_t EseTaskManager::startUploadTask(int32_t taskId) {
  return startIn(m_upload_executor, taskId);
}

int32_t EseTaskManager::start_all_task() {
  return callLocked([](EseTaskManager& m) { return m.startAllTask(); });
}

int32_t EseTaskManager::startAllTask() {
  int32_t downloads = startAllDownloadTask();
  // The upload executor is started even after a download failure. Traced through firstNegative:
  // (-3, -5) gives -3, (2, -5) gives -5, and (0, 4) gives 0.
  return firstNegative(downloads, startAllUploadTask());
}

int32_t EseTaskManager::start_all_download_task() {
  return callLocked([](EseTaskManager& m) { return m.startAllDownloadTask(); });
}

int32_t EseTaskManager::startAllDownloadTask() { return m_download_executor.StartAll(); }

int32_t EseTaskManager::start_all_upload_task() {
  return callLocked([](EseTaskManager& m) { return m.startAllUploadTask(); });
}

int32_t EseTaskManager::startAllUploadTask() { return m_upload_executor.StartAll(); }

int32_t EseTaskManager::stop_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.stopTask(taskId); });
}

int32_t EseTaskManager::stopTask(int32_t taskId) {
  return downloadThenUpload(&EseTaskManager::stopDownloadTask, &EseTaskManager::stopUploadTask,
                            taskId);
}

int32_t EseTaskManager::stop_download_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.stopDownloadTask(taskId); });
}

int32_t EseTaskManager::stopDownloadTask(int32_t taskId) {
  // A stop only forwards the id to the executor and leaves priorities as they are.
  return m_download_executor.Stop(taskId);
}

int32_t EseTaskManager::stop_upload_task(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.stopUploadTask(taskId); });
}

int32_t EseTaskManager::stopUploadTask(int32_t taskId) { return m_upload_executor.Stop(taskId); }

int32_t EseTaskManager::stop_all_task() {
  return callLocked([](EseTaskManager& m) { return m.stopAllTask(); });
}

int32_t EseTaskManager::stopAllTask() {
  // As with starting all, both executors are always stopped, and the download side's negative code
  // wins over the upload side's.
  int32_t downloads = stopAllDownloadTask();
  return firstNegative(downloads, stopAllUploadTask());
}

int32_t EseTaskManager::stop_all_download_task() {
  return callLocked([](EseTaskManager& m) { return m.stopAllDownloadTask(); });
}

int32_t EseTaskManager::stopAllDownloadTask() { return m_download_executor.StopAll(false); }

int32_t EseTaskManager::stop_all_upload_task() {
  return callLocked([](EseTaskManager& m) { return m.stopAllUploadTask(); });
}

int32_t EseTaskManager::stopAllUploadTask() { return m_upload_executor.StopAll(false); }

int32_t EseTaskManager::register_listener(VykVuruTaskEventCallback callback, void* arg) {
  return callLocked([&](EseTaskManager& m) { return m.registListener(callback, arg); });
}

int32_t EseTaskManager::registListener(VykVuruTaskEventCallback callback, void* arg) {
  // The callback and its arg go to the broadcaster as a pair, and the same pair must be given to
  // unregister it.
  return m_broadcaster.AddListener(callback, arg);
}

int32_t EseTaskManager::unregister_listener(VykVuruTaskEventCallback callback, void* arg) {
  return callLocked([&](EseTaskManager& m) { return m.unregistListener(callback, arg); });
}

int32_t EseTaskManager::unregistListener(VykVuruTaskEventCallback callback, void* arg) {
  return m_broadcaster.RemoveListener(callback, arg);
}

}  // namespace ese
