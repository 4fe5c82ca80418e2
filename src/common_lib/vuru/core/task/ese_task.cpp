/*
 * Keeps one task's state both in memory and in its record. The type, sub type, state, run state,
 * flags and extra bits are packed into the atomic m_param, next to atomic result, priority and
 * progress counts, and Restore loads all of them from the record. State changes take m_state_lock,
 * write the record first, update memory only on success and broadcast after the lock is released.
 * One mutex shared by all tasks guards the cancel flags and another guards the listener sets;
 * cancel listeners are called without the cancel mutex held.
 */
#include "common_lib/vuru/core/task/ese_task.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rtc.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

namespace P = vyk::vuru::param;
using StateLock = qib::thread::ScopedLock<qib::thread::RMutex>;

qib::thread::RMutex EseTask::g_cancel_mutex("VykEseTask", 0);
qib::thread::Mutex EseTask::g_listeners_mutex("VykEseTask", 0);

namespace {

constexpr uint32_t kTraceCode = 0x1005;
// Highest item index whose keys still fit a key number.
constexpr uint32_t kItemIndexLimit =
    static_cast<uint32_t>((std::numeric_limits<int32_t>::max() - ESE_PARAM_KEY_PKG_SDK_VERSION) /
                          ESE_PARAM_KEY_PKG_STRIDE);

// An absent key gives the default; other failures pass through.
template <class T>
int32_t getOr(EseParamExtraction& reader, int32_t key, T& value, T fallback) {
  int32_t rc = reader.get(key, value);
  if (rc == kEseErrKeyAbsent) {
    value = fallback;
    return 0;
  }
  return rc;
}

}  // namespace

EseTask::EseTask(int32_t taskId, EseTaskEventBroadcaster& broadcaster)
    : m_task_id(taskId), m_broadcaster(broadcaster) {}

EseTask::~EseTask() = default;

void EseTask::Release(EseTask* task) { delete task; }

bool EseTask::CanPostpone() { return CanCancel(); }

// ---- accessors -------------------------------------------------------------

void EseTask::putParam(uint32_t shift, uint32_t mask, uint32_t value) {
  // Compare-and-swap loop: if another thread changed m_param between the load and the exchange,
  // old is refreshed and the field is put again, so no other field's change is lost.
  VykVuruTaskParam old = m_param.load();
  while (!m_param.compare_exchange_weak(old, P::put(old, shift, mask, value))) {
  }
}

int32_t EseTask::getSubType() const {
  return static_cast<int32_t>(P::get(m_param.load(), P::kSubTypeShift, P::kSubTypeMask));
}
int32_t EseTask::getState() const {
  return static_cast<int32_t>(P::get(m_param.load(), P::kStateShift, P::kStateMask));
}
int32_t EseTask::getRunStatus() const {
  return static_cast<int32_t>(P::get(m_param.load(), P::kRunStateShift, P::kRunStateMask));
}
int32_t EseTask::getErrorResult() const {
  // The error result shows only for a stopped task; in any other state it reads 0, even when
  // m_result holds a failure.
  return getState() == VYK_VURU_TASK_STATE_STOPPED ? m_result.load() : 0;
}
bool EseTask::isVisible() const { return (m_param.load() & P::kHidden) == 0; }
int32_t EseTask::getExtParam() const {
  return static_cast<int32_t>(P::get(m_param.load(), P::kExtParamShift, P::kExtParamMask));
}
void EseTask::setExtParam(int32_t value) {
  putParam(P::kExtParamShift, P::kExtParamMask, static_cast<uint32_t>(value));
}
int32_t EseTask::getUserId(int32_t* userId) const {
  // A null pointer is allowed; the call returns 0 either way.
  if (userId != nullptr) *userId = m_user_id.load();
  return 0;
}

// ---- restore ---------------------------------------------------------------

int32_t EseTask::Restore(EseParamExtraction& reader) {
  // These are cleared first, so a restore that fails early leaves result, param and priority at 0.
  m_result.store(0);
  m_param.store(0);
  m_priority.store(0);

  int32_t type = 0;
  int32_t rc = reader.get(ESE_PARAM_KEY_TASK_TYPE, type);
  if (rc != 0) return rc;
  // The type must lie between download and qavel inclusive; any other value refuses the record.
  if (type < VYK_VURU_TASK_TYPE_DOWNLOAD || type > VYK_VURU_TASK_TYPE_QAVEL) {
    EseErrorTrace(kTraceCode, 134, "INTERNAL %x\n", ESE_PARAM_KEY_TASK_TYPE);
    return kEseErrRefused;
  }
  int32_t subType = 0, state = 0, hidden = 0, reserved = 0, result = 0;
  // These keys are required: if one is absent, the restore fails.
  if ((rc = reader.get(ESE_PARAM_KEY_SUB_TYPE, subType)) != 0) return rc;
  if ((rc = reader.get(ESE_PARAM_KEY_TASK_STATE, state)) != 0) return rc;
  if ((rc = reader.get(ESE_PARAM_KEY_HIDDEN, hidden)) != 0) return rc;
  if ((rc = reader.get(ESE_PARAM_KEY_RESERVED, reserved)) != 0) return rc;
  if ((rc = reader.get(ESE_PARAM_KEY_RESULT, result)) != 0) return rc;

  uint64_t priority = 0;
  // The remaining keys are optional: an absent one gives the fallback, but any other failure still
  // aborts.
  if ((rc = getOr<uint64_t>(reader, ESE_PARAM_KEY_PRIORITY, priority, 0)) != 0) return rc;
  int32_t runState = 0;
  // The run state is the most lenient: any failure, not only an absent key, reads as 0.
  if (reader.get(ESE_PARAM_KEY_RUN_STATE, runState) != 0) runState = 0;
  int32_t extraBits = 0;
  if ((rc = getOr<int32_t>(reader, ESE_PARAM_KEY_PARAM_EXTRA_BITS, extraBits, 0)) != 0) return rc;

  uint64_t totalLength = 0, totalTransferred = 0;
  if ((rc = getOr<uint64_t>(reader, ESE_PARAM_KEY_LENGTH_TOTAL, totalLength, 0)) != 0) return rc;
  if ((rc = getOr<uint64_t>(reader, ESE_PARAM_KEY_TRANSFERRED_TOTAL, totalTransferred, 0)) != 0)
    return rc;
  uint32_t count = 0;
  int32_t index = -1;
  if ((rc = getOr<uint32_t>(reader, ESE_PARAM_KEY_PACKAGE_COUNT, count, 0)) != 0) return rc;
  if ((rc = getOr<int32_t>(reader, ESE_PARAM_KEY_PACKAGE_INDEX, index, -1)) != 0) return rc;

  // Without both a count and an index, the task counts as a single item whose sizes are the
  // totals.
  uint64_t itemLength = totalLength, itemTransferred = totalTransferred;
  uint32_t itemIndex = 0, itemCount = 1;
  if (count >= 1 && index >= 0) {
    uint32_t at = static_cast<uint32_t>(index);
    // An index at or past the count is kept (the download action finishes
    // such a task); past the key range no item can have keys.
    if (at > kItemIndexLimit) return kEseErrKeyAbsent;
    if ((rc = getOr<uint64_t>(reader, EseParamPkgKey(ESE_PARAM_KEY_PKG_SIZE, at), itemLength, 0)) != 0)
      return rc;
    if ((rc = getOr<uint64_t>(reader, EseParamPkgKey(ESE_PARAM_KEY_PKG_TRANSFERRED, at),
                              itemTransferred, 0)) != 0)
      return rc;
    // Each earlier item must have a stored size; the values are only read, and a missing one fails
    // the restore.
    for (uint32_t j = 0; j < at; ++j) {
      uint64_t earlier = 0;
      if ((rc = reader.get(EseParamPkgKey(ESE_PARAM_KEY_PKG_SIZE, j), earlier)) != 0) return rc;
    }
    itemIndex = at;
    itemCount = count;
  }

  VykVuruTaskParam param = 0;
  param = P::put(param, P::kTypeShift, P::kTypeMask, static_cast<uint32_t>(type));
  param = P::put(param, P::kSubTypeShift, P::kSubTypeMask, static_cast<uint32_t>(subType));
  param = P::put(param, P::kStateShift, P::kStateMask, static_cast<uint32_t>(state));
  param = P::put(param, P::kRunStateShift, P::kRunStateMask, static_cast<uint32_t>(runState));
  param = P::put(param, P::kExtraBitsShift, P::kExtraBitsMask, static_cast<uint32_t>(extraBits));
  // The error flag follows the sign of the result; the hidden flag is set only by a stored 1.
  if (result < 0) param |= P::kError;
  if (hidden == 1) param |= P::kHidden;

  m_result.store(result);
  m_priority.store(priority);
  m_param.store(param);
  m_prog_state.store(static_cast<int32_t>(P::get(param, P::kStateShift, P::kStateMask)));
  m_prog_run_state.store(static_cast<int32_t>(P::get(param, P::kRunStateShift, P::kRunStateMask)));
  m_item_length.store(itemLength);
  m_item_transferred.store(itemTransferred);
  m_total_length.store(totalLength);
  m_total_transferred.store(totalTransferred);
  m_item_index.store(itemIndex);
  m_item_count.store(itemCount);
  // The remaining times restart as unknown.
  m_item_rest_sec.store(EseRestTime::kUnknown);
  m_total_rest_sec.store(EseRestTime::kUnknown);

  // The restore returns postrestore's result; every field above is already stored even if it
  // fails.
  rc = postrestore(reader, param);
  m_param.store(param);
  return rc;
}

void EseTask::recovery() {
  EseParamExtraction reader(m_task_id);
  // Failures are ignored; a failed Restore may leave memory partly reset.
  if (reader.open() == 0) Restore(reader);
}

// ---- state writers ---------------------------------------------------------

void EseTask::broadcastChanged() {
  VykVuruTaskParam param = m_param.load();
  m_broadcaster.Broadcast(VYK_VURU_TASK_EVENT_CHANGED, m_task_id, param);
}

void EseTask::applyState(int32_t state) {
  putParam(P::kStateShift, P::kStateMask, static_cast<uint32_t>(state));
  // The progress mirror keeps only the bits of the state field.
  m_prog_state.store(state & static_cast<int32_t>(P::kStateMask));
}

void EseTask::applyRunState(int32_t runState) {
  putParam(P::kRunStateShift, P::kRunStateMask, static_cast<uint32_t>(runState));
  m_prog_run_state.store(runState & static_cast<int32_t>(P::kRunStateMask));
}

int32_t EseTask::writeState(int32_t state, const int32_t* result) {
  EseParamTransaction writer(m_task_id);
  int32_t rc = writer.open();
  if (rc != 0) return rc;
  if ((rc = writer.set(ESE_PARAM_KEY_TASK_STATE, state)) != 0) return rc;
  if (result != nullptr && (rc = writer.set(ESE_PARAM_KEY_RESULT, *result)) != 0) return rc;
  // A notification tick is stamped only when the task stops or finishes outside a shutdown;
  // failing to get or store it does not fail the write.
  if ((state == VYK_VURU_TASK_STATE_STOPPED || state == VYK_VURU_TASK_STATE_FINISHED) &&
      !EseUT::isShutdownRequested()) {
    VykRtcTick tick = 0;
    if (EseRtc::getCurrentTick(&tick) == 0)
      writer.set(ESE_PARAM_KEY_NOTIFICATION_TICK, static_cast<uint64_t>(tick));
  }
  rc = writer.commit();
  // Positive commit results count as success.
  return rc > 0 ? 0 : rc;
}

int32_t EseTask::commitState(int32_t state, const int32_t* result) {
  // Record first, memory second: a failed write leaves memory and the flags as they were.
  int32_t rc = writeState(state, result);
  if (rc != 0) return rc;
  applyState(state);
  if (result != nullptr) {
    m_result.store(*result);
    if (*result < 0) {
      m_param.fetch_or(P::kError);
    } else {
      // The error flag follows the sign of the new result; a null result leaves both the result
      // and the flag untouched.
      m_param.fetch_and(~P::kError);
    }
  }
  return 0;
}

int32_t EseTask::setState(int32_t state) {
  {
    StateLock hold(m_state_lock);
    // Setting the current state again writes nothing and broadcasts nothing.
    if (getState() == state) return 0;
    int32_t rc = commitState(state, nullptr);
    if (rc != 0) return rc;
  }
  // The broadcast comes after the lock is released.
  broadcastChanged();
  return 0;
}

int32_t EseTask::setState2(int32_t state, int32_t result) {
  {
    StateLock hold(m_state_lock);
    // Unlike setState, this always writes, so a new result is stored even when the state is
    // unchanged.
    int32_t rc = commitState(state, &result);
    if (rc != 0) return rc;
  }
  broadcastChanged();
  return 0;
}

int32_t EseTask::setRunStatus(int32_t runState, int32_t* place, bool, bool broadcast) {
  int32_t current = 0;
  // A run state that cannot be read from the record, including an absent one, stops the change
  // before memory is touched.
  int32_t rc = EseParamExtraction::get(m_task_id, ESE_PARAM_KEY_RUN_STATE, current);
  if (rc != 0) return rc;
  // Memory takes the new run state before the record is written.
  applyRunState(runState);
  if (place != nullptr) *place = runState;
  // A system update that reaches the notified run state has its notification tick stamped; a
  // failure there is ignored.
  if (getSubType() == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE &&
      runState == VYK_VURU_TASK_RUN_STATE_NOTIFIED) {
    VykRtcTick tick = 0;
    if (EseRtc::getCurrentTick(&tick) == 0)
      EseParamTransaction::set(m_task_id, ESE_PARAM_KEY_NOTIFICATION_TICK, static_cast<uint64_t>(tick));
  }
  rc = EseParamTransaction::set(m_task_id, ESE_PARAM_KEY_RUN_STATE, runState);
  if (rc > 0) rc = 0;
  // Listeners hear of the change whatever the record write returned; the third argument is
  // ignored.
  if (broadcast) broadcastChanged();
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  for (IEseTaskListener* listener : m_listeners) listener->TaskRunStateChanged(this);
  return rc;
}

int32_t EseTask::setStateAndRunStatus(int32_t state, int32_t runState, int32_t result) {
  // The run state goes first, without its own broadcast; the state change that follows broadcasts,
  // unless it finds nothing to change.
  int32_t rc = setRunStatus(runState, nullptr, false, false);
  if (rc != 0) return rc;
  // A zero result goes through setState, which skips an unchanged state; any other result is
  // stored through setState2.
  return result != 0 ? setState2(state, result) : setState(state);
}

int32_t EseTask::setResult(int32_t result) {
  int32_t rc = EseParamTransaction::set(m_task_id, ESE_PARAM_KEY_RESULT, result);
  // Only a negative result is a failure; memory changes after the record has taken the value.
  if (rc < 0) return rc;
  m_result.store(result);
  if (result < 0) {
    m_param.fetch_or(P::kError);
  } else {
    m_param.fetch_and(~P::kError);
  }
  return 0;
}

int32_t EseTask::setSubType(int32_t subType) {
  putParam(P::kSubTypeShift, P::kSubTypeMask, static_cast<uint32_t>(subType));
  int32_t rc = EseParamTransaction::set(m_task_id, ESE_PARAM_KEY_SUB_TYPE, subType);
  return rc > 0 ? 0 : rc;
}

int32_t EseTask::SetIgnored(bool ignored) {
  // The flag is stored as a 4-byte 1 or 0 through the one-shot writer.
  int32_t rc = EseParamTransaction::set(m_task_id, ESE_PARAM_KEY_IGNORED, ignored);
  return rc > 0 ? 0 : rc;
}

int32_t EseTask::SetAutoDelete(bool autoDelete) {
  int32_t rc = EseParamTransaction::set(m_task_id, ESE_PARAM_KEY_AUTO_DELETE, autoDelete);
  return rc > 0 ? 0 : rc;
}

int32_t EseTask::notifyEvent(int32_t event, int32_t flag) {
  if (event == VYK_VURU_NOTIFY_EVENT_INSTALL_READY) {
    // Install ready is accepted only while installing: a nonzero flag is the failure and stops the
    // task, while 0 moves it to notified with a broadcast.
    if (getRunStatus() != VYK_VURU_TASK_RUN_STATE_INSTALL) return kEseErrNotAllowed;
    if (flag != 0) {
      // The value is the failure: kept as the task's error so it is told.
      setState2(VYK_VURU_TASK_STATE_STOPPED, flag);
    } else {
      setRunStatus(VYK_VURU_TASK_RUN_STATE_NOTIFIED, nullptr, false, true);
    }
    return 0;
  }
  if (event == VYK_VURU_NOTIFY_EVENT_INSTALL_DONE) {
    // Install done is accepted only once notified: with flag 0 the run state becomes done and, if
    // that was stored, the state becomes finished.
    if (getRunStatus() != VYK_VURU_TASK_RUN_STATE_NOTIFIED) return kEseErrNotAllowed;
    if (flag != 0) {
      // The value is the failure: kept as the task's error so it is told.
      setState2(VYK_VURU_TASK_STATE_STOPPED, flag);
    } else if (setRunStatus(VYK_VURU_TASK_RUN_STATE_DONE, nullptr, false, false) == 0) {
      setState(VYK_VURU_TASK_STATE_FINISHED);
    }
    return 0;
  }
  // Other events are accepted and ignored; every accepted event returns 0 whether or not its state
  // writes succeeded.
  return 0;
}

// ---- control ---------------------------------------------------------------

int32_t EseTask::Start() {
  {
    StateLock hold(m_state_lock);
    int32_t state = getState();
    // A running or finished task is left as it is.
    if (state == VYK_VURU_TASK_STATE_RUNNING || state == VYK_VURU_TASK_STATE_FINISHED) return 0;
    {
      EseParamExtraction reader(m_task_id);
      int32_t rc = reader.open();
      if (rc != 0) return rc;
      // The record is read again, so memory starts from what is stored.
      if ((rc = Restore(reader)) != 0) return rc;
    }
    // A task that the record shows as finished is not restarted.
    if (getState() == VYK_VURU_TASK_STATE_FINISHED) return 0;
    const int32_t noError = 0;
    int32_t rc = commitState(VYK_VURU_TASK_STATE_WAITING, &noError);
    if (rc != 0) return rc;
    // A cancel from an earlier run must not reach the new one.
    ClearCancel();
  }
  broadcastChanged();
  return 0;
}

int32_t EseTask::Stop(bool keepWaiting) {
  bool running = false;
  {
    StateLock hold(m_state_lock);
    int32_t state = getState();
    running = state == VYK_VURU_TASK_STATE_RUNNING;
    if (!running) {
      // Any state other than running or waiting is left alone, and so is a waiting task when
      // keepWaiting is set.
      if (state != VYK_VURU_TASK_STATE_WAITING || keepWaiting) return 0;
      // No worker runs it, and none will: BeginRun reads the state under
      // this lock.
      const int32_t noError = 0;
      int32_t rc = commitState(VYK_VURU_TASK_STATE_STOPPED, &noError);
      if (rc != 0) return rc;
    }
  }
  // Its worker marked it running under the lock: the run is on (or just
  // ending), and the cancel reaches it.  The cancel calls the action's
  // listeners, so it comes after the lock, as the event does.
  if (running) return Cancel();
  broadcastChanged();
  return 0;
}

bool EseTask::BeginRun(const std::function<bool()>& mayRun) {
  {
    StateLock hold(m_state_lock);
    // mayRun is called under the lock and only for a waiting task, so its check and the switch to
    // running happen together.
    if (getState() != VYK_VURU_TASK_STATE_WAITING || !mayRun()) return false;
    // A record that cannot take the state does not keep the run back (a
    // restore makes waiting of a stored running anyway); memory says
    // running all the same, so that a stop cancels the run.
    static_cast<void>(writeState(VYK_VURU_TASK_STATE_RUNNING, nullptr));
    applyState(VYK_VURU_TASK_STATE_RUNNING);
  }
  broadcastChanged();
  return true;
}

int32_t EseTask::Cancel() {
  // Locked by hand so that the listeners below are called after the cancel mutex is released.
  g_cancel_mutex.Lock();
  // A shutdown overrides a prohibited cancel.
  if (!m_cancel_allowed && !EseUT::isShutdownRequested()) {
    g_cancel_mutex.Unlock();
    return kEseErrNotAllowed;
  }
  // Only the first cancel after ClearCancel tells the listeners; later ones return 0 without
  // telling them.
  bool first = !m_cancelled;
  m_cancelled = true;
  g_cancel_mutex.Unlock();
  if (first) {
    qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
    for (IEseTaskListener* listener : m_listeners) listener->TaskCancelled(this);
  }
  return 0;
}

bool EseTask::CanCancel() const {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_cancel_mutex);
  return m_cancel_allowed || EseUT::isShutdownRequested();
}

void EseTask::ProhibitCancel() {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_cancel_mutex);
  m_cancel_allowed = false;
}

void EseTask::AllowCancel() {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_cancel_mutex);
  m_cancel_allowed = true;
}

void EseTask::ClearCancel() {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_cancel_mutex);
  m_cancelled = false;
}

bool EseTask::isCanceled() const {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(g_cancel_mutex);
  return m_cancelled;
}

void EseTask::AddListener(IEseTaskListener* listener) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  try {
    m_listeners.insert(listener);
  } catch (const std::bad_alloc&) {
    // The action then simply hears no cancel; the heap is exhausted anyway.
  } catch (const std::length_error&) {
  }
}

void EseTask::RemoveListener(IEseTaskListener* listener) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  m_listeners.erase(listener);
}

}  // namespace ese
