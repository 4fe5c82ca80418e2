/*
 * Implements the play-while-installing task. It picks the action from the stored kind and, on
 * restore, reads the kind, ids and user from the task record. It passes the manager's engine
 * commands to the engine object that the running action installs. Forwarded calls hold
 * m_qavel_lock for their whole run, so setQavel waits for them. The listener sets and game
 * listeners of every such task share the one static g_listeners_mutex, which is held while events
 * are delivered.
 */
#include "common_lib/vuru/core/task/ese_task_qavel.h"

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_bd_copy.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_download.h"

namespace ese {

namespace P = vyk::vuru::param;

namespace {
constexpr uint32_t kTraceCode = 0x1019;
}

qib::thread::Mutex EseTaskQavel::g_listeners_mutex("VykEseTaskQavel", 0);

EseTaskQavel::EseTaskQavel(int32_t taskId, EseTaskEventBroadcaster& broadcaster)
    : EseTask(taskId, broadcaster) {}

EseTaskQavel::~EseTaskQavel() = default;

bool EseTaskQavel::CanPostpone() {
  // A BD copy task is never postponable, whatever the base class says; the other kinds defer to
  // EseTask::CanPostpone.
  return EseTask::CanPostpone() && m_qavel_type.load() != ESE_QAVEL_TYPE_BD_COPY;
}

bool EseTaskQavel::IsEqualContentID(const EseTaskContentId& contentId) const {
  return m_content_id.IsEqual(contentId);
}

bool EseTaskQavel::IsEqualTitleID(const char* titleId) const {
  return EseTaskTitleIdEquals(m_title_id, titleId);
}

// Both network kinds share EseActQavel. NONE or an unknown kind gives null, and so does a failed
// allocation, because nothrow new is used.
EseAct* EseTaskQavel::createNewActor() {
  switch (m_qavel_type.load()) {
    case ESE_QAVEL_TYPE_BD_COPY: return new (std::nothrow) EseActQavelBdCopy(this);
    case ESE_QAVEL_TYPE_NETWORK:
    case ESE_QAVEL_TYPE_NETWORK_NO_TRANSFER: return new (std::nothrow) EseActQavel(this);
    case ESE_QAVEL_TYPE_EMU: return new (std::nothrow) EseActQavelEmu(this);
    default: return nullptr;
  }
}

// A missing content id, title id or kind fails the restore with the reader's code. The user id is
// optional: when it is absent, the task keeps its current one.
int32_t EseTaskQavel::postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) {
  try {
    int32_t rc = EseTaskRestoreIds(reader, m_content_id, m_title_id, kTraceCode, 299);
    if (rc != 0) return rc;
    int32_t type = 0;
    if ((rc = reader.get(ESE_PARAM_KEY_QAVEL_TYPE, type)) != 0) return rc;
    m_qavel_type.store(type);
    // A BD copy task comes back with the state and run-state fields of param set to 0, whatever
    // was stored.
    if (type == ESE_QAVEL_TYPE_BD_COPY) {
      param = P::put(param, P::kStateShift, P::kStateMask, 0);
      param = P::put(param, P::kRunStateShift, P::kRunStateMask, 0);
    }
    int32_t userId = 0;
    if (reader.get(ESE_PARAM_KEY_USER_ID, userId) == 0) setUserId(userId);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

// ---- engine reference ------------------------------------------------------

void EseTaskQavel::setQavel(EseQavel* qavel) {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(m_qavel_lock);
  m_qavel = qavel;
}

bool EseTaskQavel::hasQavel() const {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(m_qavel_lock);
  return m_qavel != nullptr;
}

EseQavel* EseTaskQavel::getQavel() const {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(m_qavel_lock);
  return m_qavel;
}

// Every engine command below goes through here and returns the engine's own code unchanged, except
// the snapshot calls.
template <class F>
int32_t EseTaskQavel::forward(F call) {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(m_qavel_lock);
  if (m_qavel == nullptr) return kVykQavelErrNoEngine;
  return call(*m_qavel);
}

int32_t EseTaskQavel::getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus) {
  return forward([&](EseQavel& q) { return q.getLocus(chunks, locus); });
}
int32_t EseTaskQavel::setTodoList(const EseQavelToDoList& list) {
  return forward([&](EseQavel& q) { return q.setTodoList(list); });
}
int32_t EseTaskQavel::getTodoList(EseQavelToDoList& list, uint32_t maxCount) {
  return forward([&](EseQavel& q) { return q.getTodoList(list, maxCount); });
}
int32_t EseTaskQavel::prefetch(const EseQavelChunkIds& chunks, int8_t minLocus) {
  return forward([&](EseQavel& q) { return q.prefetch(chunks, minLocus); });
}
int32_t EseTaskQavel::getEta(const EseQavelChunkIds& chunks, int64_t& eta) {
  return forward([&](EseQavel& q) { return q.getEta(chunks, eta); });
}
int32_t EseTaskQavel::GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred,
                                        uint64_t& total) {
  return forward([&](EseQavel& q) { return q.GetTransferStatus(chunks, transferred, total); });
}
int32_t EseTaskQavel::setLanguageMask(uint64_t mask) {
  return forward([&](EseQavel& q) { return q.setLanguageMask(mask); });
}
int32_t EseTaskQavel::getLanguageMask(uint64_t& mask) {
  return forward([&](EseQavel& q) { return q.getLanguageMask(mask); });
}
int32_t EseTaskQavel::setInstallSpeed(int32_t speed) {
  return forward([&](EseQavel& q) { return q.setInstallSpeed(speed); });
}
int32_t EseTaskQavel::getInstallSpeed(int32_t& speed) {
  return forward([&](EseQavel& q) { return q.getInstallSpeed(speed); });
}
int32_t EseTaskQavel::requestNextChunk() {
  return forward([&](EseQavel& q) { return q.requestNextChunk(); });
}
int32_t EseTaskQavel::RequestNextChunks(uint32_t count, uint32_t& queued) {
  return forward([&](EseQavel& q) { return q.RequestNextChunks(count, queued); });
}
int32_t EseTaskQavel::snapshot(const char* path) {
  return forward([&](EseQavel& q) {
    // A positive engine result counts as success and is reported as 0; zero and negative codes
    // pass through.
    int32_t rc = q.snapshot(path);
    return rc > 0 ? 0 : rc;
  });
}
int32_t EseTaskQavel::snapshotByFilename(const char* path) {
  return forward([&](EseQavel& q) {
    int32_t rc = q.snapshotByFilename(path);
    return rc > 0 ? 0 : rc;
  });
}

// Without an engine, the mask is stored for later, replacing (not ORing into) any mask stored
// before, and the call still returns kVykQavelErrNoEngine. With an engine, the mask is ORed into
// the engine's current mask: for example, 0x3 current and 0x4 added gives 0x7. The read and the
// write share one lock hold, so no other call through this task can come between them.
int32_t EseTaskQavel::addLanguageMask(uint64_t mask) {
  qib::thread::ScopedLock<qib::thread::RMutex> hold(m_qavel_lock);
  if (m_qavel == nullptr) {
    m_appended_language_mask.store(mask);
    return kVykQavelErrNoEngine;
  }
  uint64_t old = 0;
  int32_t rc = m_qavel->getLanguageMask(old);
  if (rc != 0) return rc;
  return m_qavel->setLanguageMask(old | mask);
}

// ---- listeners and game events ---------------------------------------------

void EseTaskQavel::AddTaskQavelListener(IEseTaskQavelListener* listener) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  try {
    m_qavel_listeners.insert(listener);
  } catch (const std::bad_alloc&) {
    // The heap is exhausted; the action then hears no suspend or resume.
  } catch (const std::length_error&) {
  }
}

void EseTaskQavel::RemoveTaskQavelListener(IEseTaskQavelListener* listener) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  m_qavel_listeners.erase(listener);
}

void EseTaskQavel::notifyListeners(void (IEseTaskQavelListener::*event)()) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  // Runs with g_listeners_mutex held. That mutex is shared by every qavel task, so a slow listener
  // delays listener changes and events on all of them.
  for (IEseTaskQavelListener* listener : m_qavel_listeners) (listener->*event)();
}

// These only notify the following actions; they change no state of the task itself.
void EseTaskQavel::Suspend() { notifyListeners(&IEseTaskQavelListener::TaskQavelSuspended); }
void EseTaskQavel::Resume() { notifyListeners(&IEseTaskQavelListener::TaskQavelResumed); }
void EseTaskQavel::Reset() { notifyListeners(&IEseTaskQavelListener::TaskQavelReset); }

void EseTaskQavel::SetGameListener(IEseGameListener* listener) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  m_game_listener = listener;
}

void EseTaskQavel::ResetGameListener() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  m_game_listener = nullptr;
}

void EseTaskQavel::relayGameEvent(const esestring& titleId,
                                  void (IEseGameListener::*event)(const esestring&)) {
  // Only events for this task's own title pass. The lengths must also match, besides
  // EseTaskTitleIdEquals, so an id that passes that test but has another length is dropped. This
  // check runs before the lock is taken.
  if (!EseTaskTitleIdEquals(m_title_id, titleId.c_str()) || titleId.size() != m_title_id.size())
    return;
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_listeners_mutex);
  if (m_game_listener != nullptr) (m_game_listener->*event)(titleId);
}

void EseTaskQavel::GameDiscInserted(const esestring& t) {
  relayGameEvent(t, &IEseGameListener::GameDiscInserted);
}
void EseTaskQavel::GameDiscEjected(const esestring& t) {
  relayGameEvent(t, &IEseGameListener::GameDiscEjected);
}
void EseTaskQavel::GameWillStart(const esestring& t) { relayGameEvent(t, &IEseGameListener::GameWillStart); }
void EseTaskQavel::GameStopped(const esestring& t) { relayGameEvent(t, &IEseGameListener::GameStopped); }
void EseTaskQavel::GameSuspended(const esestring& t) { relayGameEvent(t, &IEseGameListener::GameSuspended); }
void EseTaskQavel::GameWillResume(const esestring& t) {
  relayGameEvent(t, &IEseGameListener::GameWillResume);
}

}  // namespace ese
