/*
 * Implements the engine's single task manager. Every operation's locked entry takes the recursive
 * global lock, and initialize publishes one instance that the entries and getInstance read.
 * Initialize prepares the storage folders, empties the trash, hooks the manager into its own
 * broadcaster and restores each stored task. Restoring picks a task from its record, rebuilds it
 * with the factory and hands it to the dispatcher. The queues report insertions and deletions back
 * to the manager, which rebroadcasts them as task events. Its broadcaster callback reports the
 * errors of tasks that stopped with one to the system logger.
 */
#include "common_lib/vuru/core/manager/ese_task_manager.h"

#include "common_lib/qib/dir.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_system_logger.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "common_lib/vuru/core/task/ese_task_work_directory.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {
namespace {

namespace param = vyk::vuru::param;

using GlobalLock = qib::thread::ScopedLock<qib::thread::RMutex>;

// The clean start and clear remove this whole tree. Each subfolder of kTaskRoot is named by a task
// id, and the trash is emptied at every start.
constexpr const char* kStorageRoot = "/user/vuru";
constexpr const char* kTaskRoot = "/user/vuru/task";
constexpr const char* kTrash = "/user/vuru/trash";
constexpr uint32_t kTaskTraceCode = 0x1005;
constexpr uint32_t kDirMode = 0777;

// One level: an existing directory counts as made.
int32_t makeLevel(const char* path) {
  // A name that already exists counts as made only if it really is a directory; a file of that
  // name still fails.
  int32_t rc = EseFileUT::createDir(path, kDirMode, false);
  if (rc == 0 || (rc == kFrameworkDirExists && EseFileUT::IsDirectoryExists(path))) return 0;
  return rc;
}

// "/user", "/user/vuru", "/user/vuru/task", one level after the other.
int32_t makeTaskRoot() {
  // Parents come first because each call makes one level. Any failure becomes kEseErrRefused, and
  // the underlying code is dropped.
  for (const char* level : {"/user", kStorageRoot, kTaskRoot})
    if (makeLevel(level) != 0) return kEseErrRefused;
  return 0;
}

bool hasDeleteFlag(int32_t taskId) {
  esestring path;
  // A path that cannot be built counts as no delete flag.
  if (EseTaskWorkDirectory::getDeleteFlagFilePath(taskId, path) != 0) return false;
  return qib::Dir::IsExist(path.c_str());
}

// Whether the stored task comes back at start-up, read from its open
// record.  A key the decision needs that cannot be read leaves it out.
bool shouldRestore(int32_t taskId, EseParamExtraction& reader) {
  // The checks run in a fixed order. The delete flag comes first, then auto-delete. An unreadable
  // auto-delete key does not exclude the task, but an unreadable type does.
  if (hasDeleteFlag(taskId)) return false;
  int32_t autoDelete = 0;
  if (reader.get(ESE_PARAM_KEY_AUTO_DELETE, autoDelete) == 0 && autoDelete == 1) return false;
  int32_t type = 0;
  if (reader.get(ESE_PARAM_KEY_TASK_TYPE, type) != 0) return false;
  switch (type) {
    case VYK_VURU_TASK_TYPE_UPLOAD:
      return true;
    case VYK_VURU_TASK_TYPE_QAVEL: {
      int32_t qavelType = 0;
      if (reader.get(ESE_PARAM_KEY_QAVEL_TYPE, qavelType) != 0) return false;
      // Only these three values come back; any other value, or an unreadable key, leaves the task
      // on disk.
      return qavelType == 1 || qavelType == 2 || qavelType == 4;
    }
    case VYK_VURU_TASK_TYPE_DOWNLOAD: {
      int32_t subType = 0;
      if (reader.get(ESE_PARAM_KEY_SUB_TYPE, subType) != 0) return false;
      if (subType != VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE) return true;
      // A system-update package from disc or USB comes back only when
      // finished or waiting for its install event.
      int32_t source = 0, state = 0, runState = 0;
      if (reader.get(ESE_PARAM_KEY_SOURCE_TYPE, source) != 0) return false;
      // Source 0 comes back whatever its state. For any other source, FINISHED comes back, and
      // STOPPED comes back only with run state NOTIFIED. A RUNNING task stays out, for example.
      if (source == 0) return true;
      if (reader.get(ESE_PARAM_KEY_TASK_STATE, state) != 0) return false;
      if (state == VYK_VURU_TASK_STATE_FINISHED) return true;
      if (state != VYK_VURU_TASK_STATE_STOPPED) return false;
      if (reader.get(ESE_PARAM_KEY_RUN_STATE, runState) != 0) return false;
      return runState == VYK_VURU_TASK_RUN_STATE_NOTIFIED;
    }
    default:
      // Any other type is traced and left out.
      EseErrorTrace(kTaskTraceCode, 134, "INTERNAL %x\n",
                    static_cast<uint32_t>(ESE_PARAM_KEY_TASK_TYPE));
      return false;
  }
}

}  // namespace

// Written only under s_global_lock, by initialize and shutdown; atomic so that getInstance can
// read it without the lock.
std::atomic<EseTaskManager*> EseTaskManager::m_instance{nullptr};
// Recursive, so a body running under a locked entry can call another locked entry on the same
// thread.
qib::thread::RMutex EseTaskManager::s_global_lock("VykBgdlRMutexUpdate", 0);

// The initializers use earlier members: the factory uses the broadcaster, the executors use the
// queues, and the dispatcher uses the executors. The members' declaration order must keep these
// dependencies first.
EseTaskManager::EseTaskManager()
    : m_factory(m_broadcaster),
      m_download_queue(kDownloadTaskLimit, kDownloadActiveLimit),
      m_qavel_queue(kQavelTaskLimit, kQavelActiveLimit),
      m_upload_queue(kUploadTaskLimit, kUploadActiveLimit),
      m_download_executor(m_download_queue, m_qavel_queue),
      m_upload_executor(m_upload_queue),
      m_dispatcher(m_download_executor, m_upload_executor) {
  m_download_queue.addListener(this);
  m_qavel_queue.addListener(this);
  m_upload_queue.addListener(this);
}

EseTaskManager::~EseTaskManager() {
  // The sequence is fixed. Events stop reaching this half-destroyed manager, the executors shut
  // down, and the queues drop their listener. Only then are the tasks released, when no worker can
  // touch them.
  m_broadcaster.RemoveListener(&EseTaskManager::TaskEventCallback, this);
  m_download_executor.Shutdown();
  m_upload_executor.Shutdown();
  m_download_queue.removeListener(this);
  m_qavel_queue.removeListener(this);
  m_upload_queue.removeListener(this);
  // The queues hold their tasks until the end: no worker runs any more.
  auto release = [](EseTask* t) { EseTask::Release(t); };
  m_download_executor.ForEach(EseTaskPooledExecutor::Function(release));
  m_upload_executor.ForEach(EseTaskPooledExecutor::Function(release));
}

int32_t EseTaskManager::initialize(bool clean) {
  // The notification history registers through the manager's entries.
  EseHistoryManager::setListenerRegistration(&EseTaskManager::register_listener,
                                             &EseTaskManager::unregister_listener);
  GlobalLock hold(s_global_lock);
  if (m_instance.load() != nullptr) return kEseErrAlreadyInitialized;
  EseTaskManager* manager = nullptr;
  try {
    manager = new EseTaskManager();
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  // The manager is published before Initialize runs. A failing Initialize therefore leaves it in
  // place: initialize then answers kEseErrAlreadyInitialized until shutdown removes it.
  m_instance.store(manager);
  try {
    return manager->Initialize(clean);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseTaskManager::Initialize(bool clean) {
  if (clean) {
    // A failed removal returns its own code before any folder is made.
    int32_t rc = qib::Dir::RemoveRecursive(kStorageRoot);
    if (rc != 0) return rc;
  }
  int32_t rc = makeTaskRoot();
  if (rc != 0) return rc;
  // Emptied at every start; a missing trash is nothing to report.
  if (qib::Dir::IsExist(kTrash)) EseFileUT::removeDir(kTrash);
  rc = makeLevel(kTrash);
  if (rc != 0) return rc;
  // This is added here rather than in the constructor, and removed again in the destructor.
  m_broadcaster.AddListener(&EseTaskManager::TaskEventCallback, this);
  // The counter restarts at 0 and is then raised to the highest restored priority.
  m_highest_priority.store(0);
  return restoreStoredTasks();
}

int32_t EseTaskManager::restoreStoredTasks() {
  qib::Dir listing;
  // A task root that cannot be opened means no task comes back, and the start still succeeds.
  if (listing.Open(kTaskRoot) != 0) return 0;
  qib::DirEnt entry;
  while (listing.Read(&entry) == 0) {
    // Plain files, empty names and dot entries are skipped.
    if (entry.type != qib::DirEnt::kDirectory || entry.name.empty() || entry.name[0] == '.')
      continue;
    int32_t taskId = 0;
    // Folders whose names do not convert to a task id are skipped.
    if (EseTaskValueCnv::ConvertStringToTaskId(entry.name.c_str(), &taskId) != 0) continue;
    try {
      {
        EseParamExtraction reader(taskId);
        if (reader.open() != 0 || !shouldRestore(taskId, reader)) continue;
      }
      EseTask* task = nullptr;
      if (restoreTask(m_factory, taskId, task) != 0) continue;
      // Keeps new priorities above every restored one. For example, restored 5 and 9 leave the
      // counter at 9, and the next request gets 10.
      raiseHighestPriority(task->getPriority());
      // A task the dispatcher refuses is released; its folder stays on disk.
      if (m_dispatcher.Invoke(*task) != 0) EseTask::Release(task);
    } catch (const std::bad_alloc&) {
      // This task is left on the disk; the others still come back.
    } catch (const std::length_error&) {
    }
  }
  listing.Close();
  // The answer is 0 however many tasks failed to come back.
  return 0;
}

// A RUNNING task becomes WAITING. So does a stopped task with no negative error result whose run
// state is TRANSFER, UPLOAD or UPLOAD_CLOSE, or INSTALL for a game or game patch. Any other state
// is kept. If setState fails, the task is released and `out` is left as it was.
int32_t restoreTask(EseTaskFactory& factory, int32_t taskId, EseTask*& out) {
  EseTask* task = nullptr;
  int32_t rc = factory.RestoreTask(taskId, task, true);
  if (rc != 0) return rc;
  bool toWaiting = false;
  switch (task->getState()) {
    case VYK_VURU_TASK_STATE_RUNNING:
      toWaiting = true;
      break;
    case VYK_VURU_TASK_STATE_STOPPED: {
      if (task->getErrorResult() < 0) break;
      int32_t runState = task->getRunStatus();
      int32_t subType = task->getSubType();
      toWaiting = runState == VYK_VURU_TASK_RUN_STATE_TRANSFER ||
                  runState == VYK_VURU_TASK_RUN_STATE_UPLOAD ||
                  runState == VYK_VURU_TASK_RUN_STATE_UPLOAD_CLOSE ||
                  (runState == VYK_VURU_TASK_RUN_STATE_INSTALL &&
                   (subType == VYK_VURU_TASK_SUB_TYPE_GAME ||
                    subType == VYK_VURU_TASK_SUB_TYPE_GAME_PATCH));
      break;
    }
    default:
      break;
  }
  if (toWaiting) {
    rc = task->setState(VYK_VURU_TASK_STATE_WAITING);
    if (rc != 0) {
      EseTask::Release(task);
      return rc;
    }
  }
  out = task;
  return 0;
}

bool EseTaskManager::is_initialized() {
  GlobalLock hold(s_global_lock);
  return m_instance.load() != nullptr;
}

int32_t EseTaskManager::startup() {
  return callLocked([](EseTaskManager& m) { return m.Startup(); });
}

int32_t EseTaskManager::Startup() {
  // The upload worker starts only if the download workers did. Positive results become 0.
  int32_t rc = m_download_executor.Startup();
  if (rc == 0) rc = m_upload_executor.Startup();
  return rc < 0 ? rc : 0;
}

void EseTaskManager::shutdown() {
  GlobalLock hold(s_global_lock);
  // Shutdown, unpublishing and delete all run under the lock, so no locked entry can reach a
  // deleted manager.
  EseTaskManager* manager = m_instance.load();
  if (manager == nullptr) return;
  manager->Shutdown();
  m_instance.store(nullptr);
  delete manager;
}

int32_t EseTaskManager::Shutdown() {
  // A play-while-installing action sees the end request between blocks,
  // not inside a block read, which a server sending a byte at a time holds
  // for ever: cancelled, its read is aborted and the join below waits on
  // no server.  Its serving loop stops the task at the end anyway.
  // A download's network step under way is aborted here, and one that
  // begins later at once; its copy also stops by itself at its next block.
  // It ends as a stop does, its offset stored, so that the next start
  // takes it up again.
  EseShutdownAbort::AbortAll();
  m_download_executor.ForEach(EseTaskPooledExecutor::Function([](EseTask* t) {
    // Only play-while-installing tasks are stopped here. Other downloads end through the abort
    // above.
    if (t->getType() == VYK_VURU_TASK_TYPE_QAVEL) t->Stop(true);
  }));
  m_download_executor.Shutdown();
  m_upload_executor.Shutdown();
  return 0;
}

void EseTaskManager::abort_all_task() {
  callLocked([](EseTaskManager& m) { return m.AbortAllTask(); });
}

int32_t EseTaskManager::AbortAllTask() {
  // The disc copy is aborted before the executors, and the executors before every task is stopped.
  if (EseBdCopy* bdCopy = EseBdCopy::GetInstance()) bdCopy->Abort();
  m_download_executor.Abort();
  m_upload_executor.Abort();
  m_download_executor.StopAll(true);
  m_upload_executor.StopAll(true);
  return 0;
}

bool EseTaskManager::clear() {
  GlobalLock hold(s_global_lock);
  if (m_instance.load() != nullptr) return false;
  // The removal's result is ignored: true means only that no manager existed.
  qib::Dir::RemoveRecursive(kStorageRoot);
  return true;
}

bool EseTaskManager::findIn(const EseTaskPooledExecutor& executor, EseTask*& out,
                            const EseTaskPredicate& match) {
  // An allocation failure during the search counts as not found.
  try {
    return executor.FindIf(out, match);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool EseTaskManager::findTask(int32_t taskId, EseTask*& out) {
  auto byId = [taskId](EseTask* t) { return t->getTaskId() == taskId; };
  // The upload executor is searched only when the download executor has no task with the id.
  return findIn(m_download_executor, out, byId) || findIn(m_upload_executor, out, byId);
}

// fetch_add returns the old value. With the counter at 9, this returns 10 and leaves 10, and
// concurrent callers each get a different number.
uint64_t EseTaskManager::nextHighestPriority() { return m_highest_priority.fetch_add(1) + 1; }

// This only ever raises the counter. A failed compare reloads `seen`, and the loop ends once
// priority is no longer above it. For example, a priority of 7 against a seen value of 9 changes
// nothing.
void EseTaskManager::raiseHighestPriority(uint64_t priority) {
  uint64_t seen = m_highest_priority.load();
  while (priority > seen && !m_highest_priority.compare_exchange_weak(seen, priority)) {
  }
}

int32_t EseTaskManager::storeHighestPriority(EseTask& task) {
  // The number is taken before the record write. A failed write leaves the task's priority
  // unchanged, but the number is used up, so priorities can skip values.
  uint64_t priority = nextHighestPriority();
  int32_t rc = EseParamTransaction::set(task.getTaskId(), ESE_PARAM_KEY_PRIORITY, priority);
  if (rc != 0) return rc;
  task.setPriority(priority);
  return 0;
}

int32_t EseTaskManager::setHighestPriority(EseTask& task) { return storeHighestPriority(task); }

int32_t EseTaskManager::setHighestPriority(int32_t taskId) {
  EseTask* task = nullptr;
  if (!findTask(taskId, task)) return kEseErrNoSuchTask;
  return storeHighestPriority(*task);
}

void EseTaskManager::notifyListener(VykVuruTaskEventMsg event, int32_t taskId) {
  EseTask* task = nullptr;
  // An unknown id broadcasts nothing.
  if (findTask(taskId, task)) m_broadcaster.Broadcast(event, taskId, task->getParam());
}

void EseTaskManager::notifyListener(VykVuruTaskEventMsg event, int32_t taskId,
                                    VykVuruTaskParam param) {
  m_broadcaster.Broadcast(event, taskId, param);
}

uint32_t EseTaskManager::getDownloadSeqnoUpdated() const {
  // The queue's counter is cut to 32 bits.
  return static_cast<uint32_t>(m_download_queue.getSeqnoUpdated());
}

uint32_t EseTaskManager::getUploadSeqnoUpdated() const {
  return static_cast<uint32_t>(m_upload_queue.getSeqnoUpdated());
}

// Each queue notification becomes the matching task event, carrying the task's parameter word.
void EseTaskManager::insertedTask(const EseTask& task) {
  m_broadcaster.Broadcast(VYK_VURU_TASK_EVENT_ADDED, task.getTaskId(), task.getParam());
}

void EseTaskManager::willDeleteTask(const EseTask& task) {
  m_broadcaster.Broadcast(VYK_VURU_TASK_EVENT_WILL_DELETE, task.getTaskId(), task.getParam());
}

void EseTaskManager::deletedTask(const EseTask& task) {
  m_broadcaster.Broadcast(VYK_VURU_TASK_EVENT_DELETED, task.getTaskId(), task.getParam());
}

int32_t EseTaskManager::TaskEventCallback(VykVuruTaskEventMsg event,
                                          const VykVuruTaskEventParam* param, void* arg) {
  // arg is the manager passed to AddListener. A null arg or param is ignored with 0.
  if (arg == nullptr || param == nullptr) return 0;
  return static_cast<EseTaskManager*>(arg)->onTaskEvent(event, *param);
}

int32_t EseTaskManager::onTaskEvent(VykVuruTaskEventMsg, const VykVuruTaskEventParam& p) {
  uint32_t word = p.param;
  // The condition is a zero state field together with the error bit; any other word, or task id
  // -1, reports nothing.
  bool stoppedWithError = param::get(word, param::kStateShift, param::kStateMask) == 0 &&
                          (word & param::kError) != 0;
  if (p.taskId == -1 || !stoppedWithError) return 0;
  // The error comes from the task's record, not through findTask: this
  // runs under the broadcaster's lock, and a queue insertion holds an
  // executor's lock while it waits for that one.
  int32_t error = 0;
  int32_t rc = EseParamExtraction::get(p.taskId, ESE_PARAM_KEY_RESULT, error);
  // A result that cannot be read is returned as the callback's answer, and nothing is reported.
  if (rc != 0) return rc;
  int32_t subType = static_cast<int32_t>(param::get(word, param::kSubTypeShift, param::kSubTypeMask));
  switch (param::get(word, param::kTypeShift, param::kTypeMask)) {
    case VYK_VURU_TASK_TYPE_UPLOAD:
      EseSystemLogger::ReportUploadError(
          error, subType,
          static_cast<int32_t>(param::get(word, param::kExtParamShift, param::kExtParamMask)));
      break;
    case VYK_VURU_TASK_TYPE_DOWNLOAD:
      // A download in its install run state reports an install error, any other download a
      // download error. Types other than upload and download report nothing.
      if (param::get(word, param::kRunStateShift, param::kRunStateMask) ==
          VYK_VURU_TASK_RUN_STATE_INSTALL)
        EseSystemLogger::ReportInstallError(error, subType);
      else
        EseSystemLogger::ReportDownloadError(error, subType);
      break;
    default:
      break;
  }
  return rc;
}

}  // namespace ese
