// Hands a task to the executor of its kind and waits until no worker runs
// it, by double dispatch over the task's kind.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_task_listener.h"

namespace ese {

class EseTask;
class EseTaskDownloadExecutor;
class EseTaskUploadExecutor;

class EseTaskDispatcher : private IEseTaskVisitor {
 public:
  EseTaskDispatcher(EseTaskDownloadExecutor& downloads, EseTaskUploadExecutor& uploads)
      : m_downloads(downloads), m_uploads(uploads) {}

  // The executor's AddTask result.
  int32_t Invoke(EseTask& task);
  // 0 once no worker runs the task.
  int32_t WaitForNotRunning(EseTask& task);

 private:
  void Visit(EseTaskDownload* task) override;
  void Visit(EseTaskUpload* task) override;
  void Visit(EseTaskQavel* task) override;
  void WaitForNotRunning(EseTaskDownload* task) override;
  void WaitForNotRunning(EseTaskUpload* task) override;
  void WaitForNotRunning(EseTaskQavel* task) override;

  EseTaskDownloadExecutor& m_downloads;
  EseTaskUploadExecutor& m_uploads;
  // The visit's answer; the task manager's global lock keeps calls apart.
  int32_t m_result = 0;
};

}  // namespace ese
