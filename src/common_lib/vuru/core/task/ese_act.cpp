#include "common_lib/vuru/core/task/ese_act.h"

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {

EseAct::EseAct(EseTask* task) : m_task(task) {}

EseAct::~EseAct() {
  if (m_task != nullptr) m_task->RemoveListener(this);
}

int32_t EseAct::execute() {
  int32_t rc = preProcess();
  if (rc < 0) {
    postProcess();
    return rc;
  }
  rc = mainProcess();
  postProcess();
  if (rc < 0) return m_cancel.IsCanceled() ? kEseErrCancelled : rc;
  m_retry_blocked.store(false);
  return 0;
}

int32_t EseAct::setRunState(int32_t runState) {
  int32_t rc = m_task->setRunStatus(runState, nullptr, false, true);
  if (rc != 0) m_retry_blocked.store(false);
  return rc;
}

void EseAct::transferStarted(const EseTaskProgressEx& progress) { m_task->transferStarted(progress); }
void EseAct::transferProgressed(const EseTaskProgressEx& progress) {
  m_task->transferProgressed(progress);
}
void EseAct::transferEnded(const EseTaskProgressEx& progress) { m_task->transferEnded(progress); }

void EseAct::cancel() {
  m_cancel_seen.store(true);
  m_cancel.Cancel();
  onCancelled();
}

void EseAct::TaskCancelled(EseTask*) {
  if (m_cancel_seen.exchange(true)) return;
  m_cancel.Cancel();
  onCancelled();
}

}  // namespace ese
