#include "common_lib/vuru/core/task/ese_act.h"

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {

EseAct::EseAct(EseTask* task) : m_task(task) {}

EseAct::~EseAct() {
  if (m_task != nullptr) m_task->RemoveListener(this);
}

namespace {

// An allocation the engine heap refused (or a size beyond what its
// containers may hold) ends the step with the out-of-memory code instead
// of leaving the worker thread.
template <class Step>
int32_t guarded(Step step, bool& thrown) {
  thrown = false;
  try {
    return step();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  thrown = true;
  return kEseErrOutOfMemory;
}

}  // namespace

int32_t EseAct::execute() {
  bool thrown = false;
  int32_t rc = guarded([this] { return preProcess(); }, thrown);
  if (rc < 0) {
    postProcess();
    return rc;
  }
  rc = guarded([this] { return mainProcess(); }, thrown);
  // The attempt's own failure: it uses the retry budget.
  if (thrown) m_retry_blocked.store(false);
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
