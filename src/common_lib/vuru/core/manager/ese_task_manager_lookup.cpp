// Lookups by content id, title id and Qavel task id, the two task counts,
// the information values, the fetch hold, the registration prohibition and
// the small Qavel operations other parts of the engine use.
#include <stdexcept>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_download.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {
namespace {

namespace param = vyk::vuru::param;
using ProhibitLock = qib::thread::ScopedLock<qib::thread::RMutex>;

// Holds lookups over the manager's executors, built from small predicates that read a task's type
// bits from its param, its sub type and its state. Task ids, content ids and title ids are matched
// through findIn, or through findContent, which first parses the content id. The counts walk both
// executors through countIf. A single prohibited content id lives behind m_prohibit_lock, and
// prohibiting withdraws itself when a matching game download already exists. Qavel tasks are
// looked for only in the download executor, and startQavelTask restores a missing one and then
// polls until a worker has taken it.
uint32_t typeOf(const EseTask* t) {
  return param::get(t->getParam(), param::kTypeShift, param::kTypeMask);
}

// True only when the type bits say download and the sub type is one of those listed, so an empty
// list always gives false.
bool isDownloadOf(const EseTask* t, std::initializer_list<int32_t> subTypes) {
  if (typeOf(t) != VYK_VURU_TASK_TYPE_DOWNLOAD) return false;
  for (int32_t s : subTypes)
    if (t->getSubType() == s) return true;
  return false;
}

bool isQavel(const EseTask* t) { return typeOf(t) == VYK_VURU_TASK_TYPE_QAVEL; }

bool waitingOrRunning(const EseTask* t) {
  int32_t state = t->getState();
  return state == VYK_VURU_TASK_STATE_WAITING || state == VYK_VURU_TASK_STATE_RUNNING;
}

// Counts for standby: network transfers a user is waiting for.
bool countsInStandby(const EseTask* t) {
  // Example: a system update download counts only while waiting or running, with ext param 0 and
  // run status TRANSFER. A finished game download does not count, and types not listed here never
  // count.
  switch (typeOf(t)) {
    case VYK_VURU_TASK_TYPE_QAVEL:
      // The cast relies on every task whose type bits say Qavel being an EseTaskQavel.
      return static_cast<const EseTaskQavel*>(t)->getQavelType() == ESE_QAVEL_TYPE_NETWORK &&
             waitingOrRunning(t);
    case VYK_VURU_TASK_TYPE_UPLOAD:
      return waitingOrRunning(t);
    case VYK_VURU_TASK_TYPE_DOWNLOAD:
      switch (t->getSubType()) {
        case VYK_VURU_TASK_SUB_TYPE_GAME:
        case VYK_VURU_TASK_SUB_TYPE_GAME_AC:
        case VYK_VURU_TASK_SUB_TYPE_GAME_PATCH:
        case VYK_VURU_TASK_SUB_TYPE_PKG_AUTO:
          return waitingOrRunning(t);
        case VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE:
          return waitingOrRunning(t) && t->getExtParam() == 0 &&
                 t->getRunStatus() == VYK_VURU_TASK_RUN_STATE_TRANSFER;
        default:
          return false;
      }
    default:
      return false;
  }
}

// Whole-text equality: same length, same bytes.
bool sameText(const esestring& held, const char* text) {
  // A null text never matches, and the length check comes first so memcmp never reads past either
  // text. For example, a held "ABC" against "ABCD" fails on length.
  return text != nullptr && held.size() == std::strlen(text) &&
         std::memcmp(held.data(), text, held.size()) == 0;
}

}  // namespace

int32_t EseTaskManager::get_active_task_count(int32_t* count) {
  return callLocked([&](EseTaskManager& m) {
    m.getActiveTaskCount(count);
    return 0;
  });
}

// One tally visits both executors, so n is the sum over download and upload tasks. The casts to
// const pick the ForEach that takes a ConstFunction.
uint32_t EseTaskManager::countIf(bool (*predicate)(const EseTask* task)) const {
  uint32_t n = 0;
  auto tally = EseTaskPooledExecutor::ConstFunction([&n, predicate](const EseTask* t) {
    if (predicate(t)) ++n;
  });
  static_cast<const EseTaskPooledExecutor&>(m_download_executor).ForEach(tally);
  static_cast<const EseTaskPooledExecutor&>(m_upload_executor).ForEach(tally);
  return n;
}

int32_t EseTaskManager::getActiveTaskCount(int32_t* count) {
  if (count == nullptr) return kEseErrInvalidArgument;
  *count = static_cast<int32_t>(
      countIf([](const EseTask* t) { return t->getState() == VYK_VURU_TASK_STATE_RUNNING; }));
  return 0;
}

int32_t EseTaskManager::get_task_count_in_standby_mode(uint32_t* count) {
  return callLocked([&](EseTaskManager& m) {
    m.getTaskCountInStandbyMode(count);
    return 0;
  });
}

int32_t EseTaskManager::getTaskCountInStandbyMode(uint32_t* count) {
  if (count == nullptr) return kEseErrInvalidArgument;
  *count = countIf(&countsInStandby);
  return 0;
}

int32_t EseTaskManager::get_user_id(int32_t taskId, int32_t* userId) {
  return callLocked([&](EseTaskManager& m) { return m.getUserId(taskId, userId); });
}

int32_t EseTaskManager::getUserId(int32_t taskId, int32_t* userId) {
  if (userId == nullptr) return kEseErrInvalidArgument;
  return onTask(taskId, [&](EseTask& t) { return t.getUserId(userId); });
}

int32_t EseTaskManager::get_task_info_value_int(int32_t taskId, int32_t valueId, int64_t* value,
                                                uint32_t index) {
  return callLocked(
      [&](EseTaskManager& m) { return m.getTaskInfoValueInt(taskId, valueId, value, index); });
}

int32_t EseTaskManager::getTaskInfoValueInt(int32_t taskId, int32_t valueId, int64_t* value,
                                            uint32_t index) {
  if (value == nullptr) return kEseErrInvalidArgument;
  switch (valueId) {
    // This value id answers with the free space of the storage area and never looks up taskId.
    case VYK_VURU_TASK_INFO_UNSUPPORTED: {
      // The free space of the storage area, whatever the task.
      uint64_t freeBytes = 0;
      int32_t rc = EseFileUT::getAvailableFreeSpace(&freeBytes);
      if (rc != 0) return rc;
      *value = static_cast<int64_t>(freeBytes);
      return 0;
    }
    case VYK_VURU_TASK_INFO_ITEM_COUNT:
    case VYK_VURU_TASK_INFO_TOTAL_LENGTH:
    case VYK_VURU_TASK_INFO_KIND_FLAG:
    case VYK_VURU_TASK_INFO_SOURCE_TYPE:
    case VYK_VURU_TASK_INFO_ITEM_LENGTH:
    case VYK_VURU_TASK_INFO_ITEM_VERSION:
    case VYK_VURU_TASK_INFO_ITEM_SDK_VERSION:
    case VYK_VURU_TASK_INFO_NOTIFICATION_TICK: {
      return onTask(taskId, [&](EseTask& t) {
        // The index is checked only after the task is found, so an unknown task reports onTask's
        // error first; an index equal to kInfoItemLimit is already rejected.
        if (index >= static_cast<uint32_t>(EseTask::kInfoItemLimit)) return kEseErrInvalidArgument;
        return t.getTaskInfoValueInt(valueId, value, static_cast<int32_t>(index));
      });
    }
    default:
      // Any other value id is rejected without a task lookup.
      return kEseErrInvalidArgument;
  }
}

int32_t EseTaskManager::get_task_info_value_string(int32_t taskId, int32_t valueId,
                                                   esestring* value, uint32_t index) {
  return callLocked(
      [&](EseTaskManager& m) { return m.getTaskInfoValueString(taskId, valueId, value, index); });
}

int32_t EseTaskManager::getTaskInfoValueString(int32_t taskId, int32_t valueId, esestring* value,
                                               uint32_t index) {
  if (value == nullptr) return kEseErrInvalidArgument;
  // No value id filter is applied here, so the task decides which string ids it answers.
  return onTask(taskId, [&](EseTask& t) {
    if (index >= static_cast<uint32_t>(EseTask::kInfoItemLimit)) return kEseErrInvalidArgument;
    return t.getTaskInfoValueString(valueId, value, static_cast<int32_t>(index));
  });
}

EseTaskQueue& EseTaskManager::queueOf(const EseTask& task) {
  // Upload and Qavel tasks each have their own queue, and every other type, download included,
  // uses the download queue. This uses getType(), not the param bits.
  switch (task.getType()) {
    case VYK_VURU_TASK_TYPE_UPLOAD: return m_upload_queue;
    case VYK_VURU_TASK_TYPE_QAVEL: return m_qavel_queue;
    default: return m_download_queue;
  }
}

int32_t EseTaskManager::task_fetch_lock(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.taskFetchLock(taskId); });
}

int32_t EseTaskManager::taskFetchLock(int32_t taskId) {
  // Holding and releasing the fetch both go to the queue of the task's own type, so a lock and its
  // unlock land on the same queue.
  return onTask(taskId, [this](EseTask& t) {
    queueOf(t).fetchLock(&t);
    return 0;
  });
}

int32_t EseTaskManager::task_fetch_unlock(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.taskFetchUnlock(taskId); });
}

int32_t EseTaskManager::taskFetchUnlock(int32_t taskId) {
  return onTask(taskId, [this](EseTask& t) {
    queueOf(t).fetchUnlock(&t);
    return 0;
  });
}

int32_t EseTaskManager::prohibit_register_task(const char* contentId) {
  return callLocked([&](EseTaskManager& m) { return m.prohibitRegisterTask(contentId); });
}

int32_t EseTaskManager::prohibitRegisterTask(const char* contentId) {
  if (contentId == nullptr) return kEseErrInvalidArgument;
  // assign may throw bad_alloc or length_error, and both are reported as kEseErrOutOfMemory.
  try {
    {
      // The inner scope releases m_prohibit_lock before the lookup and before permitRegisterTask,
      // which takes the lock again.
      ProhibitLock hold(m_prohibit_lock);
      // There is one slot, so a new prohibition replaces the previous content id.
      m_prohibited_content_id.assign(contentId);
    }
    EseTask* game = nullptr;
    // When a game download with this id already exists, the prohibition just set is withdrawn and
    // kEseErrDuplicate is returned.
    if (findDownloadTaskByContentId(contentId, VYK_VURU_TASK_SUB_TYPE_GAME, game)) {
      permitRegisterTask(contentId);
      return kEseErrDuplicate;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseTaskManager::permit_register_task(const char* contentId) {
  return callLocked([&](EseTaskManager& m) {
    m.permitRegisterTask(contentId);
    return 0;
  });
}

int32_t EseTaskManager::permitRegisterTask(const char* contentId) {
  ProhibitLock hold(m_prohibit_lock);
  // The slot is cleared only for an exact match, so permitting a different id leaves the current
  // prohibition in place.
  if (sameText(m_prohibited_content_id, contentId)) m_prohibited_content_id.clear();
  return 0;
}

bool EseTaskManager::isProhibitedRegisterTask(const char* contentId) {
  ProhibitLock hold(m_prohibit_lock);
  return sameText(m_prohibited_content_id, contentId);
}

int32_t EseTaskManager::remove_applied_patch(const char* text) {
  return callLocked([&](EseTaskManager& m) { return m.removeAppliedPatch(text); });
}

int32_t EseTaskManager::removeAppliedPatch(const char*) { return 0; }

int32_t EseTaskManager::getParam(int32_t taskId, VykVuruTaskParam* out) {
  if (out == nullptr) return kEseErrInvalidArgument;
  return onTask(taskId, [out](EseTask& t) {
    *out = t.getParam();
    return 0;
  });
}

// A null content id, a failed parse or an allocation failure each return false with out untouched,
// so they look the same as not found. The match predicate is tested before the content id
// comparison.
bool EseTaskManager::findContent(const char* contentId, EseTask*& out,
                                 const EseTaskPredicate& match) {
  try {
    EseTaskContentId id;
    if (contentId == nullptr || id.Assign(contentId) != 0) return false;
    return findIn(m_download_executor, out,
                  [&](EseTask* t) { return match(t) && t->IsEqualContentID(id); });
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool EseTaskManager::findDownloadTask(const char* contentId, EseTask*& out) {
  return findContent(contentId, out,
                     [](EseTask* t) { return typeOf(t) == VYK_VURU_TASK_TYPE_DOWNLOAD; });
}

bool EseTaskManager::findDownloadTaskByContentId(const char* contentId, int32_t subType,
                                                 EseTask*& out) {
  switch (subType) {
    case VYK_VURU_TASK_SUB_TYPE_GAME_PATCH:
      // Each sub type maps to its own list of accepted sub types. Game and game AC both accept 12,
      // so one task can be found under either.
      return findContent(contentId, out, [](EseTask* t) { return isDownloadOf(t, {8}); });
    case VYK_VURU_TASK_SUB_TYPE_GAME_AC:
      return findContent(contentId, out, [](EseTask* t) { return isDownloadOf(t, {7, 12}); });
    case VYK_VURU_TASK_SUB_TYPE_GAME:
      return findContent(contentId, out, [](EseTask* t) { return isDownloadOf(t, {6, 12}); });
    // Any other sub type finds nothing, without a search.
    default:
      return false;
  }
}

bool EseTaskManager::findDownloadTaskGameAndGameAc(const char* contentId, EseTask*& out) {
  return findContent(contentId, out, [](EseTask* t) { return isDownloadOf(t, {6, 12, 7}); });
}

bool EseTaskManager::findDownloadTaskActiveGameAndGameAc(const char* contentId, EseTask*& out) {
  return findContent(contentId, out, [](EseTask* t) {
    // Active means any state other than FINISHED, which includes stopped or waiting tasks.
    return isDownloadOf(t, {6, 12, 7}) && t->getState() != VYK_VURU_TASK_STATE_FINISHED;
  });
}

bool EseTaskManager::findQavelTask(int32_t taskId, EseTaskQavel*& out) {
  EseTask* task = nullptr;
  // Only the download executor is searched, and the task must match the id and also be of type
  // Qavel.
  if (!findIn(m_download_executor, task,
              [taskId](EseTask* t) { return t->getTaskId() == taskId && isQavel(t); }))
    return false;
  out = static_cast<EseTaskQavel*>(task);
  return true;
}

bool EseTaskManager::findQavelTask(const char* contentId, EseTaskQavel*& out) {
  EseTask* task = nullptr;
  if (!findContent(contentId, task, [](EseTask* t) { return isQavel(t); })) return false;
  out = static_cast<EseTaskQavel*>(task);
  return true;
}

int32_t EseTaskManager::findDebuggerQavelTaskId(const char* titleId, int32_t* taskId) {
  if (titleId == nullptr || taskId == nullptr) return kEseErrInvalidArgument;
  EseTask* task = nullptr;
  // Unlike findQavelTaskId, this also requires Qavel type EMU.
  if (!findIn(m_download_executor, task, [titleId](EseTask* t) {
        return isQavel(t) && t->IsEqualTitleID(titleId) &&
               static_cast<EseTaskQavel*>(t)->getQavelType() == ESE_QAVEL_TYPE_EMU;
      }))
    return kEseErrNoSuchTask;
  *taskId = task->getTaskId();
  return 0;
}

int32_t EseTaskManager::findQavelTaskId(const char* titleId, int32_t* taskId) {
  if (titleId == nullptr || taskId == nullptr) return kEseErrInvalidArgument;
  EseTask* task = nullptr;
  if (!findIn(m_download_executor, task,
              [titleId](EseTask* t) { return isQavel(t) && t->IsEqualTitleID(titleId); }))
    return kEseErrNoSuchTask;
  *taskId = task->getTaskId();
  return 0;
}

int32_t EseTaskManager::allowCancelQavelTask(const char* titleId) {
  if (titleId == nullptr) return kEseErrInvalidArgument;
  EseTask* task = nullptr;
  if (!findIn(m_download_executor, task,
              [titleId](EseTask* t) { return isQavel(t) && t->IsEqualTitleID(titleId); }))
    return kEseErrNoSuchTask;
  task->AllowCancel();
  return 0;
}

int32_t EseTaskManager::startQavelTask(int32_t taskId, bool prohibitCancel) {
  EseTask* task = nullptr;
  // When the task is not found, it is restored through the factory and handed to the dispatcher.
  // If dispatch fails, the restored task is released and the error is returned.
  if (!findIn(m_download_executor, task, [taskId](EseTask* t) { return t->getTaskId() == taskId; })) {
    int32_t rc = restoreTask(m_factory, taskId, task);
    if (rc != 0) return rc;
    rc = m_dispatcher.Invoke(*task);
    if (rc != 0) {
      EseTask::Release(task);
      return rc;
    }
  }
  // Cancel is prohibited before the priority and state checks, so this also applies to a task that
  // is already running.
  if (prohibitCancel) task->ProhibitCancel();
  int32_t rc = storeHighestPriority(*task);
  if (rc != 0) return rc;
  // An already running task returns 0 without reserving a worker or waiting.
  if (task->getState() == VYK_VURU_TASK_STATE_RUNNING) return 0;
  if ((rc = task->Start()) != 0) return rc;
  // Without running workers nobody would ever run the task: it waits at
  // the top of its queue and the caller goes on.
  if (!m_download_executor.IsStarted()) return 0;
  // A worker is reserved only when the executor is started, and any error here is returned before
  // polling.
  if ((rc = m_download_executor.ReserveWorker()) != 0) return rc;
  // Until a worker has taken the task (a short run may already be over).
  for (uint32_t waited = 0; task->getState() == VYK_VURU_TASK_STATE_WAITING; waited += kPollMs) {
    if (EseUT::isShutdownRequested()) return kEseErrCancelled;
    if (waited >= kStartQavelWaitMs || !m_download_executor.IsStarted()) return kEseErrNotAllowed;
    EseUT::sleep(kPollMs);
  }
  return 0;
}

int32_t EseTaskManager::createQavelTask(int32_t taskId) {
  EseTask* task = nullptr;
  // A new Qavel task is created for the given id and dispatched. If dispatch fails, a message is
  // printed and the task is released.
  int32_t rc = m_factory.CreateNewTaskQavel(taskId, task);
  if (rc != 0) return rc;
  rc = m_dispatcher.Invoke(*task);
  if (rc != 0) {
    std::printf("Could not add new Qavel task.\n");
    EseTask::Release(task);
    return rc;
  }
  return 0;
}

int32_t EseTaskManager::stopBdCopy(const char* titleId) {
  EseBdCopy* front = EseBdCopy::GetInstance();
  if (front == nullptr) return kEseErrNotInitialized;
  // Each step returns its negative code at once, in this order: stop, close, find the Qavel task
  // by title, stop it. A failure at an earlier step leaves the Qavel task running, and a null
  // titleId is reported only after the copy has been stopped and closed.
  int32_t rc = front->Stop();
  if (rc < 0) return rc;
  if ((rc = front->Close()) < 0) return rc;
  int32_t qavelTaskId = 0;
  if ((rc = findQavelTaskId(titleId, &qavelTaskId)) < 0) return rc;
  rc = m_download_executor.Stop(qavelTaskId);
  // A positive result from stopping the Qavel task is reported as 0.
  return rc < 0 ? rc : 0;
}

void EseTaskManager::prioritizeDownloadGameAc(const esestring& contentId) {
  // The highest priority is read once through load() and passed by value.
  m_download_executor.PrioritizeDownloadGameAc(contentId, m_highest_priority.load());
}

void EseTaskManager::updateQavelLanguageMask(const int32_t& taskId) {
  EseTaskQavel* task = nullptr;
  // When no Qavel task has this id, nothing happens and no error is reported.
  if (findQavelTask(taskId, task)) task->addLanguageMask(EseQavelUT::getSystemLanguageBit());
}

int32_t EseTaskManager::getQavelProgress(const char* contentId, VykVuruTaskProgress* progress) {
  if (progress == nullptr) return kEseErrInvalidArgument;
  EseTaskQavel* task = nullptr;
  // Without a matching Qavel task, kEseErrNoSuchTask is returned. Otherwise the task's own
  // progress result is returned.
  if (!findQavelTask(contentId, task)) return kEseErrNoSuchTask;
  return task->getProgress(progress);
}

}  // namespace ese
