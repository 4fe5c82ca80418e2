// The sign-in contexts' command lists: a user's commands run one after
// another on the user worker the user holds while the list is not empty;
// commands that belong to no user share one class-wide list on the system
// worker.  Also the cancel of a request's queued item, and the hand-over
// of a removed user's commands, which are cancelled and freed as they end.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// Commands of removed users still queued or running, guarded by the
// system list's mutex (see cancelCommands).
OzmMgrCommand* g_removedUsersCommands = nullptr;

void append(OzmMgrCommand** head, OzmMgrCommand* command) {
  command->m_next = nullptr;
  command->m_prev = nullptr;
  if (*head == nullptr) {
    *head = command;
    return;
  }
  OzmMgrCommand* last = *head;
  while (last->m_next != nullptr) last = last->m_next;
  last->m_next = command;
  command->m_prev = last;
}

// Unlinks the command when the list holds it; answers whether it did.
bool unlink(OzmMgrCommand** head, OzmMgrCommand* command) {
  OzmMgrCommand* c = *head;
  while (c != nullptr && c != command) c = c->m_next;
  if (c == nullptr) return false;
  if (c->m_prev != nullptr) c->m_prev->m_next = c->m_next;
  else *head = c->m_next;
  if (c->m_next != nullptr) c->m_next->m_prev = c->m_prev;
  c->m_next = nullptr;
  c->m_prev = nullptr;
  return true;
}

WorkerThreadPool* pool() { return WorkerThreadPool::GetInstance(); }

}  // namespace

bool isTableRequestId(int32_t requestId) {
  return requestId != 0 && requestId < OzmMgrWorkerThread::kInternalRequestIdBase;
}

CommandCompletion* newCommandCompletion(OzmMgrCommand* command, int32_t userId, int32_t type) {
  auto* done = static_cast<CommandCompletion*>(_vykOzmManagerDefaultMallocImpl(sizeof(CommandCompletion)));
  if (done == nullptr) return nullptr;
  done->command = command;
  done->userId = userId;
  done->type = type;
  return done;
}

// ---------------------------------------------------------------------------
// A user's list.

int32_t UserContext::addCommand(OzmMgrCommand* command, int32_t type) {
  CommandCompletion* done = newCommandCompletion(command, m_userId, type);
  if (done == nullptr) {
    delete command;
    return kManagerErrorOutOfMemory;
  }
  OzmManagerWorkItemBase* item = command->WorkItem();
  item->SetCallback(CommandFinished, done);
  if (!item->IsSetSsoToken()) {
    VykOzmAccessToken refreshToken{};
    if (getCachedRefreshToken(&refreshToken) == 0) item->SetRefreshToken(&refreshToken);
    ops::wipe(&refreshToken, sizeof refreshToken);
  }

  const int32_t requestId = command->RequestId();
  int32_t ret = 0;
  if (isTableRequestId(requestId)) {
    int32_t owner = -1;
    ret = _vykOzmManagerRequestGetLocalUserId(requestId, &owner);
    if (ret >= 0 && owner == -1) ret = _vykOzmManagerRequestSetLocalUserId(requestId, m_userId);
    else if (ret >= 0 && owner != m_userId) ret = kRequestErrorNoResult;
    if (ret < 0) {
      _vykOzmManagerDefaultFreeImpl(done);
      delete command;
      return ret;
    }
  }

  {
    ScopedLock held(*m_commandMutex);
    append(&m_commands, command);
  }
  if (m_workerThread == nullptr) {
    WorkerThreadPool* workers = pool();
    ret = workers != nullptr ? workers->AcquireObject(&m_workerThread, WorkerThreadPool::kPurposeUser, m_userId)
                             : kManagerErrorNotInitialized;
    if (ret < 0) m_workerThread = nullptr;
  }
  if (ret >= 0 && isTableRequestId(requestId))
    ret = _vykOzmManagerRequestSetHttpCtxId(requestId, m_workerThread->HttpCtxId(), m_workerThread->TemplateId());
  // Once queued the command may finish at any moment: not touched again.
  if (ret >= 0) ret = m_workerThread->Enqueue(command);
  if (ret < 0) {
    removeCommand(command);
    _vykOzmManagerDefaultFreeImpl(done);
  }
  return ret;
}

int32_t UserContext::removeCommand(OzmMgrCommand* command) {
  int32_t ret = 0;
  {
    ScopedLock held(*m_commandMutex);
    if (!unlink(&m_commands, command)) return kManagerErrorInvalidArgument;
    if (m_commands == nullptr && m_workerThread != nullptr) {
      WorkerThreadPool* workers = pool();
      const int32_t released = workers != nullptr ? workers->ReleaseObject(m_workerThread, m_userId) : 0;
      m_workerThread = nullptr;
      ret = released > 0 ? released : 0;
    }
  }
  delete command;
  return ret;
}

bool UserContext::holdsCommand(OzmMgrCommand* command) {
  if (m_commandMutex == nullptr) return false;
  ScopedLock held(*m_commandMutex);
  for (OzmMgrCommand* c = m_commands; c != nullptr; c = c->m_next)
    if (c == command) return true;
  return false;
}

// A removed user's commands go to the class-wide hand-over list and their
// items are cancelled: a queued one finishes here with 0x80559b02, a
// running one has its server step aborted and finishes on its worker.
// Either way the completion finds the command there and frees it.
void UserContext::cancelCommands() {
  if (m_commandMutex == nullptr) return;
  OzmMgrCommand* first = nullptr;
  OzmMgrWorkerThread* worker = nullptr;
  {
    ScopedLock held(*m_commandMutex);
    first = m_commands;
    m_commands = nullptr;
    worker = m_workerThread;
    m_workerThread = nullptr;
  }
  if (worker != nullptr && pool() != nullptr) pool()->ReleaseObject(worker, m_userId);
  for (OzmMgrCommand* c = first; c != nullptr;) {
    OzmMgrCommand* next = c->m_next;
    const int32_t requestId = c->RequestId();
    Mutex* listMutex = systemCommandList().mutex;
    if (listMutex != nullptr) {
      ScopedLock held(*listMutex);
      append(&g_removedUsersCommands, c);
    }
    if (worker != nullptr) worker->Cancel(requestId, kRequestErrorAborted);
    c = next;
  }
}

bool takeRemovedUsersCommand(OzmMgrCommand* command) {
  Mutex* listMutex = systemCommandList().mutex;
  if (listMutex == nullptr) return false;
  bool taken = false;
  {
    ScopedLock held(*listMutex);
    taken = unlink(&g_removedUsersCommands, command);
  }
  if (taken) delete command;
  return taken;
}

// ---------------------------------------------------------------------------
// The system list.

bool UserContext::SystemIsInit() { return systemCommandList().initialised != 0; }

int32_t UserContext::addSystemCommand(OzmMgrCommand* command, int32_t type) {
  CommandCompletion* done = newCommandCompletion(command, 0, type);
  if (done == nullptr) {
    delete command;
    return kManagerErrorOutOfMemory;
  }
  OzmManagerWorkItemBase* item = command->WorkItem();
  item->SetCallback(SystemCommandFinished, done);
  const int32_t requestId = command->RequestId();

  SystemCommandList& list = systemCommandList();
  int32_t ret = 0;
  OzmMgrWorkerThread* worker = nullptr;
  {
    ScopedLock held(*list.mutex);
    append(&list.head.m_next, command);
    if (list.worker == nullptr) {
      WorkerThreadPool* workers = pool();
      ret = workers != nullptr ? workers->AcquireObject(&list.worker, WorkerThreadPool::kPurposeSystem, -1)
                               : kManagerErrorNotInitialized;
      if (ret < 0) list.worker = nullptr;
    }
    worker = list.worker;
  }
  if (ret >= 0 && isTableRequestId(requestId))
    ret = _vykOzmManagerRequestSetHttpCtxId(requestId, worker->HttpCtxId(), worker->TemplateId());
  if (ret >= 0) ret = worker->Enqueue(command);
  if (ret < 0) {
    RemoveSystemCommand(command);
    _vykOzmManagerDefaultFreeImpl(done);
  }
  return ret;
}

int32_t UserContext::RemoveSystemCommand(OzmMgrCommand* command) {
  SystemCommandList& list = systemCommandList();
  int32_t ret = 0;
  {
    ScopedLock held(*list.mutex);
    if (!unlink(&list.head.m_next, command)) return kManagerErrorInvalidArgument;
    if (list.head.m_next == nullptr && list.worker != nullptr) {
      WorkerThreadPool* workers = pool();
      const int32_t released = workers != nullptr ? workers->ReleaseObject(list.worker, -1) : 0;
      list.worker = nullptr;
      ret = released > 0 ? released : 0;
    }
  }
  delete command;
  return ret;
}

// ---------------------------------------------------------------------------
// Requests.

namespace {

// The cancel of a request's item on the user's worker, or, without one,
// on the system worker; the queue's answer, 0x80559e08 when no item has
// the id.
int32_t cancelItem(OzmMgrWorkerThread* userWorker, int32_t requestId) {
  OzmMgrWorkerThread* worker = userWorker;
  SystemCommandList& list = systemCommandList();
  if (worker == nullptr && list.mutex != nullptr) {
    ScopedLock held(*list.mutex);
    worker = list.worker;
  }
  return worker != nullptr ? worker->Cancel(requestId, kRequestErrorAborted) : kObjectErrorNoSuchItem;
}

}  // namespace

int32_t UserContext::DeleteRequest(OzmMgrWorkerThread* worker, int32_t requestId) {
  const int32_t cancelled = cancelItem(worker, requestId);
  // The request goes from the table in any case; a reference its item
  // still holds keeps the record until the item has finished.
  const int32_t deleted = vykOzmManagerCoreDeleteRequest(requestId);
  return cancelled >= 0 ? cancelled : deleted;
}

int32_t UserContext::AbortRequest(OzmMgrWorkerThread* worker, int32_t requestId) {
  const int32_t cancelled = cancelItem(worker, requestId);
  return cancelled >= 0 ? cancelled : vykOzmManagerCoreAbortRequest(requestId);
}

int32_t UserContext::StoreLoginRequestInfo(int32_t requestId) {
  checkCache();
  if (m_state <= SIGNED_OUT_INVALID_SSO) return 0;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  VykOzmSsoToken sso{};
  int32_t expired = 0;
  int32_t ret = getCachedSsoToken(&sso, &expired);
  if (ret >= 0 && expired != 0) ret = kSigninErrorNoCachedToken;
  if (ret >= 0) ret = _vykOzmManagerRequestSetSsoToken(requestId, &sso);
  ops::wipe(&sso, sizeof sso);
  return ret;
}

}  // namespace VykOzmManager
