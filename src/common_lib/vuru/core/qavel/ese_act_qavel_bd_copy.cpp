// The disc-copy action's life around its watch: the flags, the model
// rebuilt from the record, the model's and the game's events, the time
// estimate, and the withdrawal at the end.
#include "common_lib/vuru/core/qavel/ese_act_qavel_bd_copy.h"

#include <exception>

#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

using Lock = qib::thread::ScopedLock<qib::thread::Mutex>;

// The copier's pending requests no longer match what the game wants.
void dropCopierRequests() {
  // The copier may have no instance, and then there is nothing to drop; otherwise both its plain
  // and its prioritized requests are cancelled.
  if (EseBdCopy* front = EseBdCopy::GetInstance()) {
    front->CancelRequest();
    front->CancelPrioritizedRequest();
  }
}

}  // namespace

// ---- condition --------------------------------------------------------------

void EseActQavelBdCopy::Condition::set(bool& flag, bool value) {
  // Every change is made under the mutex and wakes all waiters, so each wait re-checks its own
  // flags.
  Lock hold(m_mutex);
  flag = value;
  m_cond.NotifyAll();
}

bool EseActQavelBdCopy::Condition::get(const bool& flag) {
  Lock hold(m_mutex);
  return flag;
}

bool EseActQavelBdCopy::Condition::IsResting() {
  Lock hold(m_mutex);
  // The four flags are read under one lock so that they agree with each other.
  return !m_cancelled && m_game_running && m_completed && m_disc_inserted;
}

void EseActQavelBdCopy::Condition::WaitForGameStop(uint32_t milliseconds) {
  Lock hold(m_mutex);
  // The check and the wait share the lock, so a change made between them still wakes this wait. It
  // is one timed wait, and the caller loops. The clamp keeps the signed timeout positive.
  if (!m_cancelled && m_game_running && m_completed && m_disc_inserted)
    m_cond.Wait(static_cast<int32_t>(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : milliseconds));
}

void EseActQavelBdCopy::Condition::Pause(uint32_t milliseconds) {
  Lock hold(m_mutex);
  // A zero pause returns at once; otherwise any flag change ends the wait early.
  if (milliseconds == 0) return;
  m_cond.Wait(static_cast<int32_t>(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : milliseconds));
}

// ---- time estimate ------------------------------------------------------------

EseActQavelBdCopy::EtaCalculator::EtaCalculator(EseQavel& model, const EseQavelChunkResolver& resolver,
                                                const EseQavelBitmap& bitmap)
    : m_model(model), m_resolver(resolver), m_bitmap(bitmap) {
  // The model holds this pointer only while the calculator lives, because the destructor clears
  // it.
  m_model.setEtaCalculator(this);
}

EseActQavelBdCopy::EtaCalculator::~EtaCalculator() { m_model.setEtaCalculator(nullptr); }

int32_t EseActQavelBdCopy::EtaCalculator::GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& done,
                                                            uint64_t& total) {
  const int32_t rc = EseQavelUT::ReflectProgress(chunks, m_resolver, m_bitmap, done, total);
  // Positive results of ReflectProgress count as success; negative ones are passed on.
  return rc > 0 ? 0 : rc;
}

int32_t EseActQavelBdCopy::EtaCalculator::GetTransferStatusInToDoList(const EseQavelChunkIds& chunks,
                                                                      uint64_t& done, uint64_t& total) {
  try {
    // The to-do list is copied out of the model first; a failed allocation becomes out-of-memory.
    EseQavelToDoList todo;
    int32_t rc = m_model.GetToDoList(todo);
    if (rc < 0) return rc;
    rc = EseQavelUT::ReflectProgress(chunks, todo, m_resolver, m_bitmap, done, total);
    return rc > 0 ? 0 : rc;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseActQavelBdCopy::EtaCalculator::CalculateEta(const EseQavelChunkIds& chunks, int64_t& seconds) {
  uint64_t done = 0, total = 0;
  const int32_t rc = GetTransferStatusInToDoList(chunks, done, total);
  if (rc != 0) return rc;
  // Integer division plus one second. For example, 100,000,000 total and 60,552,670 done leave
  // 39,447,330 bytes; divided by 19,692,330 that gives 2, so the estimate is 3. When done reaches
  // total, the estimate is 0.
  seconds = done < total ? static_cast<int64_t>((total - done) / kBytesPerSecond + 1) : 0;
  return 0;
}

// ---- life ---------------------------------------------------------------------

EseActQavelBdCopy::EseActQavelBdCopy(EseTaskQavel* task)
    : EseAct(task), m_qavel_task(task), m_handler(&m_engine) {
  // Game events heard before preProcess already reach the condition.
  m_qavel_task->SetGameListener(this);
}

EseActQavelBdCopy::~EseActQavelBdCopy() {
  // Covers a run whose postProcess never came. The calculator goes only after the model has left
  // the task, so a forwarded estimate cannot reach it once destroyed.
  withdraw();
  m_eta.reset();
}

void EseActQavelBdCopy::withdraw() {
  // The exchange lets only the first of postProcess and the destructor withdraw.
  if (m_withdrawn.exchange(true)) return;
  // Waits for a forwarded call in progress; no lock of ours is held here.
  if (m_qavel_task->getQavel() == &m_engine) m_qavel_task->setQavel(nullptr);
  m_engine.removeListener(this);
  m_qavel_task->ResetGameListener();
}

// The order is fixed: chunk table, then language mask, to-do list and chunk status. The model is
// published to the task only after it is fully built.
int32_t EseActQavelBdCopy::preProcess() {
  try {
    esestring titleId;
    int32_t rc = getValue(ESE_PARAM_KEY_TITLE_ID, titleId);
    if (rc != 0) return rc;
    if ((rc = m_handler.Initialize()) < 0) return rc;
    if ((rc = getValue(ESE_PARAM_KEY_QAVEL_LOCUS_0, m_bd_status)) != 0) return rc;

    esestring source;
    if ((rc = getValue(ESE_PARAM_KEY_PKG_SOURCE, source)) != 0) return rc;
    EseFileReader reader(&m_cancel);
    if ((rc = reader.open(source.c_str())) != 0) return rc;
    EsePkgInformation info;
    if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
    // Chunk ranges come from the package's first chunk table.
    if ((rc = m_resolver.Load(reader, info.firstChunkTable.offset, info.firstChunkTable.size)) != 0) return rc;
    if ((rc = m_engine.setChunkList(m_resolver.getChunkList())) != 0) return rc;

    uint64_t mask = 0;
    if ((rc = getValue(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, mask)) != 0) return rc;
    if ((rc = m_engine.setLanguageMask(mask)) != 0) return rc;
    EseParamToDoList todo;
    if ((rc = getValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, todo)) != 0) return rc;
    if ((rc = m_engine.setTodoList(todo)) != 0) return rc;

    EseParamBytes status;
    rc = getValue(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, status);
    // Without a stored status the disc copy's own is the start.
    if (rc == kEseErrKeyAbsent) rc = EseQavelUT::MergeChunkStatus(m_bd_status, EseParamBytes(), status);
    if (rc != 0) return rc;
    if ((rc = m_engine.assignChunkStatus(status)) != 0) return rc;

    bool running = false;
    // A game already running gets no start event, so it is set here. A failed query counts as not
    // running.
    if (EseAppUT::IsApplicationRunning(titleId.c_str(), &running) == 0 && running) m_condition.GameStarted();
    m_engine.addListener(this);
    // Published last, so the task never forwards calls to a half-built model.
    m_qavel_task->setQavel(&m_engine);
    return 0;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseActQavelBdCopy::postProcess() {
  // The model leaves the task before the handler is finalized.
  withdraw();
  return m_handler.Finalize();
}

void EseActQavelBdCopy::onCancelled() {
  // Ends the watch's waits and the handler's own pausing.
  m_condition.Cancel();
  m_handler.Cancel();
}

// ---- the model's events -----------------------------------------------------------

void EseActQavelBdCopy::onChunkStatusChanged(const EseQavelLocusList& status) {
  setValue(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, status);
}

void EseActQavelBdCopy::onToDoListChanged() {
  EseParamToDoList copy;
  {
    // The copy is taken under the model's shared recursive lock; the record write and the copier
    // cancel happen after the lock is released.
    qib::thread::ScopedLock<qib::thread::RMutex> hold(EseQavel::g_mutex);
    try {
      copy = m_engine.getRealToDoList();
    } catch (const std::exception&) {
      // On allocation failure the event is dropped: the record and the copier requests stay as
      // they were.
      return;
    }
  }
  setValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, copy);
  dropCopierRequests();
}

void EseActQavelBdCopy::onLanguageMaskChanged() {
  setValue(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, m_engine.getLanguageMask());
  dropCopierRequests();
}

void EseActQavelBdCopy::onInstallSpeedChanged(int32_t speed) {
  switch (speed) {
    case EseQavel::kSpeedDefault:
    // Both the default and the full speed let the copy go on.
    case EseQavel::kSpeedFull: m_handler.Resume(); break;
    case EseQavel::kSpeedSuspended:
      m_handler.Suspend();
      // Stopping the install also drops what the copier still had queued.
      dropCopierRequests();
      break;
    default: break;
  }
}

}  // namespace ese
