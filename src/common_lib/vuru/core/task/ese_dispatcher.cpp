/*
 * Invoke and WaitForNotRunning reset m_result, let the task call back into the handler for its own
 * kind, and then return what that handler stored. Download and qavel tasks both go to the download
 * executor, and upload tasks go to the upload executor.
 */
#include "common_lib/vuru/core/task/ese_dispatcher.h"

#include "common_lib/vuru/core/task/ese_executor_kinds.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_download.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/ese_task_upload.h"

namespace ese {

int32_t EseTaskDispatcher::Invoke(EseTask& task) {
  // The reset makes a task whose Accept calls no handler yield 0.
  m_result = 0;
  task.Accept(*this);
  return m_result;
}

int32_t EseTaskDispatcher::WaitForNotRunning(EseTask& task) {
  m_result = 0;
  // The cast selects the visitor overload of the task's WaitForNotRunning rather than this class's
  // own member.
  task.WaitForNotRunning(static_cast<IEseTaskVisitor&>(*this));
  return m_result;
}

void EseTaskDispatcher::Visit(EseTaskDownload* task) { m_result = m_downloads.AddTask(task); }
void EseTaskDispatcher::Visit(EseTaskUpload* task) { m_result = m_uploads.AddTask(task); }
void EseTaskDispatcher::Visit(EseTaskQavel* task) { m_result = m_downloads.AddTask(task); }

void EseTaskDispatcher::WaitForNotRunning(EseTaskDownload* task) {
  m_result = m_downloads.WaitForNotRunning(task->getTaskId());
}
void EseTaskDispatcher::WaitForNotRunning(EseTaskUpload* task) {
  m_result = m_uploads.WaitForNotRunning(task->getTaskId());
}
void EseTaskDispatcher::WaitForNotRunning(EseTaskQavel* task) {
  m_result = m_downloads.WaitForNotRunning(task->getTaskId());
}

}  // namespace ese
