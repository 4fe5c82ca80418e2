// The network action's life around its serving loop: listeners, start-up
// flags, the model rebuilt from the record, and the withdrawal at the end.
#include <new>

#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"

namespace ese {

// The handler gets the engine's address; the action then registers with the engine, as the task's
// qavel listener and as its game listener, and withdraw undoes all three.
EseActQavel::EseActQavel(EseTaskQavel* task)
    : EseAct(task), m_qavel_task(task), m_handler(&m_engine) {
  m_engine.addListener(this);
  m_qavel_task->AddTaskQavelListener(this);
  m_qavel_task->SetGameListener(this);
}

// Runs withdraw in case postProcess never did; the flag turns a second call into nothing.
EseActQavel::~EseActQavel() { withdraw(); }

// The task's model is cleared only while it still points at this action's engine, so an engine
// seated by another action stays in place.
void EseActQavel::withdrawModel() {
  // Waits for a forwarded call in progress; no lock of ours is held here.
  if (m_qavel_task->getQavel() == &m_engine) m_qavel_task->setQavel(nullptr);
}

void EseActQavel::withdraw() {
  // The exchange lets only the first of postProcess and the destructor do the withdrawal.
  if (m_withdrawn.exchange(true)) return;
  // The model is unseated before the listeners are removed, and removeListener then waits for
  // callbacks still running on other threads.
  withdrawModel();
  m_engine.removeListener(this);
  m_qavel_task->RemoveTaskQavelListener(this);
  m_qavel_task->ResetGameListener();
}

bool EseActQavel::IsCanceled() const {
  // Condition's queries are not const, hence the casts.
  return const_cast<Condition&>(m_condition).ShouldBreak();
}

int32_t EseActQavel::TrySuspend() const {
  // While the engine's speed is suspended, transfers are held and this answers kEseRebuildAction.
  return const_cast<Condition&>(m_condition).AreTransfersHeld() ? kEseRebuildAction : 0;
}

int32_t EseActQavel::preProcess() {
  int32_t rc = m_handler.Initialize();
  if (rc < 0) return rc;
  bool suspended = false;
  // The suspended flag is optional; without it the condition stays unsuspended.
  if (getValue(ESE_PARAM_KEY_QAVEL_SUSPENDED, suspended) == 0 && suspended) m_condition.Suspend();
  esestring titleId;
  // The title id is required, and a failed read ends start-up with that code.
  if ((rc = getValue(ESE_PARAM_KEY_TITLE_ID, titleId)) != 0) return rc;
  bool running = false;
  // A failed query counts as the game not running.
  if (EseAppUT::IsApplicationRunning(titleId.c_str(), &running) == 0 && running)
    m_condition.GameStarted();
  return 0;
}

int32_t EseActQavel::postProcess() {
  // Listeners are removed before the handler is finalized.
  withdraw();
  return m_handler.Finalize();
}

void EseActQavel::onCancelled() {
  m_condition.Cancel();
  m_handler.Cancel();
  // Aborts a read blocked on a silent server; the flag alone is only seen
  // between reads.
  EseCancel::Cancel();
}

// Order matters: first the mask, then the chunk status, which is sized by the chunk list and so
// needs it set already, then the to-do list, whose check needs the chunk count. A missing to-do
// list is built from the recorded scenario and stored back; a missing status becomes all
// NOT_DOWNLOADED, e.g. 4 chunks give 4 such bytes.
int32_t EseActQavel::restoreToDoList(const EseQavelChunkResolver& resolver) {
  try {
    uint64_t mask = 0;
    int32_t rc = getValue(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, mask);
    if (rc != 0) return rc;
    EseParamToDoList todo;
    if (getValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, todo) != 0) {
      esestring label;
      if ((rc = getValue(ESE_PARAM_KEY_QAVEL_SCENARIO_ID, label)) != 0) return rc;
      uint16_t scenario = 0;
      if ((rc = EseQavelUT::GetScenarioId(label.c_str(), resolver, scenario)) != 0) return rc;
      todo.clear();
      if ((rc = resolver.getScenario(todo, scenario)) != 0) return rc;
      if ((rc = setValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, todo)) != 0) return rc;
    }
    EseParamBytes status;
    if (getValue(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, status) != 0) {
      uint32_t count = m_engine.getChunkCount();
      if (count == 0) return kEseErrNoChunks;
      status.assign(count, ESE_QAVEL_LOCUS_NOT_DOWNLOADED);
      if ((rc = setValue(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, status)) != 0) return rc;
    }
    // Languages appended through the task join the recorded mask; on a change, setLanguageMask
    // calls onLanguageMaskChanged, which writes the merged mask back.
    mask |= m_qavel_task->getAppendedLanguageMask();
    if ((rc = m_engine.setLanguageMask(mask)) != 0) return rc;
    if ((rc = m_engine.assignChunkStatus(status)) != 0) return rc;
    // A changed to-do list reaches onToDoListChanged, which saves it to the record.
    return m_engine.setTodoList(todo);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

void EseActQavel::onToDoListChanged() {
  EseParamToDoList copy;
  {
    // The list is copied under the engine mutex and written after release; if the copy cannot be
    // allocated, the record keeps its old list.
    qib::thread::ScopedLock<qib::thread::RMutex> hold(EseQavel::g_mutex);
    try {
      copy = m_engine.getRealToDoList();
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (setValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, copy) == 0) m_condition.SetModified();
}

void EseActQavel::onInstallSpeedChanged(int32_t speed) {
  // Any other speed leaves transfers as they are.
  switch (speed) {
    case EseQavel::kSpeedSuspended: m_condition.HoldTransfers(); break;
    case EseQavel::kSpeedDefault:
    case EseQavel::kSpeedFull: m_condition.ReleaseTransfers(); break;
    default: break;
  }
}

void EseActQavel::onLanguageMaskChanged() {
  // setLanguageMask calls this while it holds the engine mutex, so the write runs under that
  // mutex.
  if (setValue(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, m_engine.getLanguageMask()) == 0)
    m_condition.SetModified();
}

}  // namespace ese
