/*
 * Keeps the updater's list of tasks, owning each Task until DelTask or the queue's destruction,
 * and links them to the transfer engine. Initialize holds the disk while it rebuilds tasks from
 * downloads the engine still stores, through restoreTask, restoreDownloadTask and
 * restoreDownloadItem, and registers vuruCallbackFunction so that engine-side deletions cancel the
 * matching task. A worker blocks in GetNextTask until a task is queued or Shutdown is called, and
 * the front of the list is the task being worked on. Every public method after that takes mutex_,
 * and most of them find a task by queue id through withTask and forward the call to it.
 */
#include <cstdio>
#include <new>

#include "common_lib/qib/local_file.h"
#include "platform/disk_holder.h"
#include "updater/update/task_manager.h"
#include "updater/update/vuru_wrapper.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Update {

using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorInvalidState;
using vyk::updater::kErrorNoMemory;
using vyk::updater::kErrorNotFound;
using vyk::updater::kErrorUnsupportedTask;
using vyk::updater::kErrorCannotCreate;
using Guard = qib::thread::ScopedLock<qib::thread::Mutex>;

namespace {

// Buffer size for one item string; readItemText cuts a longer text to this many bytes.
constexpr uint32_t kItemTextSize = 512;

// Unpacks the run-state field from the query result's packed param word by shift and mask;
// Initialize and restoreTask both decide on this value.
uint32_t runStateOf(const VykVuruQueryTaskResult& r) {
  return vyk::vuru::param::get(r.param, vyk::vuru::param::kRunStateShift, vyk::vuru::param::kRunStateMask);
}

// An item text as the engine gives it: `length` bytes, no terminator.
int32_t readItemText(int32_t vuruTaskId, uint32_t index, VykVuruTaskInfoValueId id, std::string* out) {
  char buffer[kItemTextSize];
  uint32_t length = 0;
  int32_t rc = VuruWrapper::GetTaskInfoValueStringIndex(vuruTaskId, index, id, buffer, sizeof buffer, &length);
  if (rc != 0) return rc;
  // The engine's reported length can exceed the buffer, so it is clamped to keep assign within the
  // 512 bytes actually filled.
  if (length > sizeof buffer) length = sizeof buffer;
  try {
    out->assign(buffer, length);
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

}  // namespace

int32_t setReootFlag(int32_t) { return 0; }

TaskQueue::TaskQueue() = default;

// Tasks still listed are reachable through nothing else once the queue is
// gone: they go with it.
TaskQueue::~TaskQueue() {
  for (Task* task : tasks_) delete task;
}

int32_t TaskQueue::acquireHDD() {
  // A negative result from the disk holder is passed on, and any non-negative value becomes 0.
  int32_t rc = vykDiskAcquire(kHddHolderName);
  return rc < 0 ? rc : 0;
}

int32_t TaskQueue::releaseHDD() {
  int32_t rc = vykDiskRelease(kHddHolderName);
  return rc < 0 ? rc : 0;
}

// The disk is held only for the restore, and every exit after acquiring it releases it. A nonzero
// rebootFlag makes tasks in the notified run state get an install-done event instead of being
// restored.
int32_t TaskQueue::Initialize(int32_t rebootFlag) {
  int32_t rc = acquireHDD();
  if (rc < 0) return rc;
  VuruWrapper::RegisterEventCallback(&TaskQueue::vuruCallbackFunction, this);
  uint32_t count = 0;
  VykVuruQueryTaskResult results[kQueryTaskMax];
  rc = VuruWrapper::QueryTask(0, kQueryTaskMax, VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE, VYK_VURU_TASK_SORT_ORDER_NORMAL,
                              VYK_VURU_TASK_FILTER_ALL, &count, results);
  if (rc != 0) {
    releaseHDD();
    return rc;
  }
  // Clamping keeps the loop inside results even if the engine reports more entries than were asked
  // for.
  if (count > kQueryTaskMax) count = kQueryTaskMax;
  // One stored download that cannot be restored (from a disc, say) must not
  // keep the manager down, and with it every later download: it is skipped.
  for (uint32_t i = 0; i < count; ++i) {
    const VykVuruQueryTaskResult& entry = results[i];
    const uint32_t runState = runStateOf(entry);
    // Example: with rebootFlag 1, an entry in the notified state is only reported as installed;
    // with rebootFlag 0 it goes on to the range check below.
    if (runState == VYK_VURU_TASK_RUN_STATE_NOTIFIED && rebootFlag != 0) {
      VuruWrapper::NotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_DONE, entry.taskId, 0);
      continue;
    }
    // Run states from DONE through UPLOAD_CLOSE are skipped: they are neither restored nor
    // unregistered.
    if (runState >= VYK_VURU_TASK_RUN_STATE_DONE && runState <= VYK_VURU_TASK_RUN_STATE_UPLOAD_CLOSE) continue;
    const int32_t restored = restoreTask(&entry);
    if (restored == 0) continue;
    std::printf("[Updater] stored download %d not restored (0x%08x)\n", entry.taskId,
                static_cast<unsigned>(restored));
    // A failed restore also unregisters the engine's task and removes the licence file.
    if (entry.taskId != -1) unregisterTask(entry.taskId);
  }
  releaseHDD();
  // Returns 0 once the query succeeded, whatever the results for each task.
  return 0;
}

int32_t TaskQueue::Finalize() { return VuruWrapper::UnregisterEventCallback(&TaskQueue::vuruCallbackFunction, this); }

int32_t TaskQueue::unregisterTask(int32_t vuruTaskId) {
  // -1 means there is no engine task; only the licence file is removed then, and the result is 0.
  int32_t rc = vuruTaskId == -1 ? 0 : VuruWrapper::UnregisterTask(vuruTaskId);
  // The licence text lives in the update folder, never beside the process.
  std::string path;
  try {
    path = TaskManager::s_workdir + kEulaFileName;
  } catch (const std::bad_alloc&) {
    // If building the path fails, the file stays in place, but the unregister result is still
    // returned.
    return rc;
  }
  // The removal result is ignored; only the engine's answer is returned.
  qib::LocalFile::RemoveFile(path.c_str());
  return rc;
}

int32_t TaskQueue::restoreTask(const VykVuruQueryTaskResult* result) {
  if (result == nullptr || result->taskId == -1) return kErrorInvalidParam;
  TaskPhase phase;
  // Raw run states 0 to 2 map to Downloading, 3 to GettingMetadata and 7 to WaitingForEula; any
  // other run state cannot be restored.
  switch (runStateOf(*result)) {
    case 0:
    case 1:
    case 2: phase = Downloading; break;
    case 3: phase = GettingMetadata; break;
    case 7: phase = WaitingForEula; break;
    default: return kErrorUnsupportedTask;
  }
  // The error bit overrides the mapped phase, and the task is then given error code 1 below.
  if (result->param & vyk::vuru::param::kError) phase = FatalError;
  DownloadTask description(VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE);
  int32_t rc = restoreDownloadTask(result->taskId, &description);
  if (rc != 0) return rc;
  // Only network sources are restored; any other source yields kErrorUnsupportedTask, and
  // Initialize then unregisters the task.
  if (description.GetSrcType() != TASK_SRC_TYPE_NETWORK) return kErrorUnsupportedTask;
  Task* task = new (std::nothrow) Task();
  if (task == nullptr) return kErrorCannotCreate;
  rc = task->SetDownloadTask(description);
  if (rc != 0) {
    delete task;
    return rc;
  }
  task->SetPhase(phase);
  if (phase == FatalError) task->SetErrorCode(1);
  task->SetRequester(REQUESTER_RESTORE);
  int32_t id = -1;
  // CreateTask deletes only tasks it made itself, so a failure here must delete the restored task.
  rc = CreateTask(&id, task);
  if (rc != 0) delete task;
  return rc;
}

int32_t TaskQueue::restoreDownloadTask(int32_t vuruTaskId, DownloadTask* task) {
  int64_t forced = 0, source = 0, items = 0;
  int32_t rc = VuruWrapper::GetTaskInfoValueInt(vuruTaskId, VYK_VURU_TASK_INFO_KIND_FLAG, &forced);
  if (rc != 0) return rc;
  rc = VuruWrapper::GetTaskInfoValueInt(vuruTaskId, VYK_VURU_TASK_INFO_SOURCE_TYPE, &source);
  if (rc != 0) return rc;
  VykVuruDownloadTaskInfo info;
  rc = VuruWrapper::GetTaskInfo(vuruTaskId, &info);
  if (rc != 0) return rc;
  info.title[sizeof info.title - 1] = '\0';
  info.iconPath[sizeof info.iconPath - 1] = '\0';
  rc = task->Set(info.title, info.iconPath);
  if (rc != 0) return rc;
  // The engine numbers sources one below TaskSrcType, so an engine source of 0 becomes TaskSrcType
  // value 1.
  task->SetSrcType(static_cast<TaskSrcType>(static_cast<int32_t>(source) + 1));
  task->SetForcedUpdate(forced > 0);
  task->SetVuruTaskId(vuruTaskId);
  rc = VuruWrapper::GetTaskInfoValueInt(vuruTaskId, VYK_VURU_TASK_INFO_ITEM_COUNT, &items);
  if (rc != 0) return rc;
  // A count of zero or less restores no items. One failing item aborts the whole restore, and the
  // caller then discards the task.
  for (int64_t i = 0; i < items; ++i) {
    DownloadItem item;
    rc = restoreDownloadItem(vuruTaskId, static_cast<uint32_t>(i), &item);
    if (rc != 0) return rc;
    rc = task->AddItem(item);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t TaskQueue::restoreDownloadItem(int32_t vuruTaskId, uint32_t index, DownloadItem* item) {
  std::string url, savePath;
  int32_t rc = readItemText(vuruTaskId, index, VYK_VURU_TASK_INFO_ITEM_URL, &url);
  if (rc != 0) return rc;
  rc = readItemText(vuruTaskId, index, VYK_VURU_TASK_INFO_ITEM_OUTPUT_PATH, &savePath);
  if (rc != 0) return rc;
  int64_t size = 0, sdkVersion = 0, version = 0;
  rc = VuruWrapper::GetTaskInfoValueIntIndex(vuruTaskId, index, VYK_VURU_TASK_INFO_ITEM_LENGTH, &size);
  if (rc != 0) return rc;
  rc = VuruWrapper::GetTaskInfoValueIntIndex(vuruTaskId, index, VYK_VURU_TASK_INFO_ITEM_SDK_VERSION, &sdkVersion);
  if (rc != 0) return rc;
  rc = VuruWrapper::GetTaskInfoValueIntIndex(vuruTaskId, index, VYK_VURU_TASK_INFO_ITEM_VERSION, &version);
  if (rc != 0) return rc;
  // Size becomes unsigned 64-bit, and both versions are cut to 32 bits.
  item->Set(url.c_str(), savePath.c_str(), static_cast<uint64_t>(size), static_cast<uint32_t>(sdkVersion),
            static_cast<uint32_t>(version));
  return 0;
}

// A null task makes the queue create a blank Task. A task passed in belongs to the queue only if
// this returns 0.
int32_t TaskQueue::CreateTask(int32_t* id, Task* task) {
  if (id == nullptr) return kErrorInvalidArgument;
  Guard lock(mutex_);
  const bool own = task == nullptr;
  if (own) {
    task = new (std::nothrow) Task();
    if (task == nullptr) return kErrorNoMemory;
  }
  try {
    tasks_.push_back(task);
  } catch (const std::bad_alloc&) {
    if (own) delete task;
    return kErrorNoMemory;
  }
  // Ids go up by one per created task and are never handed back on deletion.
  ++lastTaskId_;
  task->SetTaskId(static_cast<int32_t>(lastTaskId_));
  *id = task->GetTaskId();
  // Only the step from empty to one entry can find GetNextTask waiting, so that is the only time a
  // notify is sent.
  if (tasks_.size() == 1) cond_.Notify();
  return 0;
}

// Returns the front task without removing it, so repeated calls return the same task until it is
// passed to DelTask.
Task* TaskQueue::GetNextTask() {
  Guard lock(mutex_);
  while (tasks_.empty() && !shutdown_) Wait();
  // Shutdown wins over queued tasks: nullptr is returned even when the list is not empty.
  if (shutdown_) return nullptr;
  return tasks_.front();
}

int32_t TaskQueue::DelTask(Task* task) {
  Guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (*it == task) {
      tasks_.erase(it);
      // Deleting the Task runs its destructor, which unregisters the engine task unless the task
      // is waiting for reboot.
      delete task;
      return 0;
    }
  }
  return kErrorNotFound;
}

void TaskQueue::Shutdown() {
  {
    Guard lock(mutex_);
    // The flag is set and the waiter woken first; the front task is then cancelled under a second
    // lock, so a worker running it also stops.
    shutdown_ = true;
    cond_.Notify();
  }
  Guard lock(mutex_);
  if (!tasks_.empty()) tasks_.front()->Cancel();
}

int32_t TaskQueue::CancelTask(int32_t id) {
  Guard lock(mutex_);
  for (Task* task : tasks_) {
    // Tasks already cancelled are skipped, so cancelling the same id a second time returns
    // kErrorNotFound.
    if (task->GetTaskId() == id && !task->IsCancelled()) {
      task->Cancel();
      return 0;
    }
  }
  return kErrorNotFound;
}

int32_t TaskQueue::CancelTaskbyVykVuruTaskId(int32_t vuruTaskId) {
  Guard lock(mutex_);
  for (Task* task : tasks_) {
    // Matches by engine id whether or not the task is already cancelled, and only the first match
    // is cancelled.
    if (task->GetVuruTaskId() == vuruTaskId) {
      task->Cancel();
      return 0;
    }
  }
  return kErrorNotFound;
}

int32_t TaskQueue::vuruCallbackFunction(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* param, void* arg) {
  if (param == nullptr || arg == nullptr) return kErrorInvalidArgument;
  // Only deletion events matter; every other engine event is accepted with 0.
  if (msg != VYK_VURU_TASK_EVENT_DELETED) return 0;
  auto* queue = static_cast<TaskQueue*>(arg);
  Guard lock(queue->mutex_);
  for (Task* task : queue->tasks_) {
    if (task->GetVuruTaskId() == param->taskId) {
      task->Cancel();
      break;
    }
  }
  return 0;
}

int32_t TaskQueue::GetCurrentTaskId() {
  Guard lock(mutex_);
  for (Task* task : tasks_)
    if (!task->IsCancelled()) return task->GetTaskId();
  return -1;
}

int32_t TaskQueue::GetNumOfTask() {
  Guard lock(mutex_);
  int32_t n = 0;
  for (Task* task : tasks_)
    if (!task->IsCancelled()) ++n;
  return n;
}

// Looks only at the first task that is not cancelled and has the same sub-type. With no such task
// it still returns 0, with id -1 and COMPARISON_NONE. Example: a queued task equal to wanted gives
// its id and COMPARISON_EQUAL.
int32_t TaskQueue::FindTask(const DownloadTask& wanted, int32_t* id, ComparisonResult* result) {
  if (id == nullptr || result == nullptr) return kErrorInvalidParam;
  *id = -1;
  *result = COMPARISON_NONE;
  Guard lock(mutex_);
  for (Task* task : tasks_) {
    const DownloadTask* own = task->GetDownloadTask();
    if (task->IsCancelled() || own == nullptr || own->GetSubType() != wanted.GetSubType()) continue;
    *id = task->GetTaskId();
    if (*own < wanted) *result = COMPARISON_LESS;
    if (*own > wanted) *result = COMPARISON_GREATER;
    if (*own == wanted) *result = COMPARISON_EQUAL;
    break;
  }
  return 0;
}

bool TaskQueue::IsBusy() {
  Guard lock(mutex_);
  if (tasks_.empty()) return false;
  TaskPhase phase = tasks_.front()->GetPhase();
  // Only the front task is checked, and it counts as busy just while it gets metadata or writes
  // the image.
  return phase == GettingMetadata || phase == ImageWriting;
}

// The caller must hold mutex_; if ids repeat, the last match wins.
Task* TaskQueue::findTask(int32_t id) {
  Task* found = nullptr;
  for (Task* task : tasks_)
    if (task->GetTaskId() == id) found = task;
  return found;
}

Task* TaskQueue::findTaskByVuruTaskId(int32_t vuruTaskId) {
  Task* found = nullptr;
  for (Task* task : tasks_)
    if (task->GetVuruTaskId() == vuruTaskId) found = task;
  return found;
}

// Runs op on the task under mutex_, so the task cannot be deleted in the meantime. Returns
// kErrorNotFound for an unknown id, otherwise op's own result.
template <class Op>
int32_t TaskQueue::withTask(int32_t id, Op op) {
  Guard lock(mutex_);
  Task* task = findTask(id);
  if (task == nullptr) return kErrorNotFound;
  return op(*task);
}

int32_t TaskQueue::GetTaskInfo(int32_t id, TaskInfo* info) {
  if (info == nullptr) return kErrorInvalidParam;
  return withTask(id, [info](Task& t) {
    info->taskId = t.GetTaskId();
    info->phase = t.GetPhase();
    info->srcType = t.GetSrcType();
    info->fileType = t.GetFileType();
    info->sdkVersion = t.GetSdkVersion();
    info->requester = t.GetRequester();
    info->cancelled = t.IsCancelled();
    return 0;
  });
}

int32_t TaskQueue::SetRequester(int32_t id, TaskRequester requester) {
  return withTask(id, [requester](Task& t) {
    t.SetRequester(requester);
    return 0;
  });
}

int32_t TaskQueue::GetDownloadTask(int32_t id, DownloadTask* out) {
  if (out == nullptr) return kErrorInvalidParam;
  // The description is copied while the lock is held, so the caller gets a snapshot.
  return withTask(id, [out](Task& t) {
    const DownloadTask* own = t.GetDownloadTask();
    if (own == nullptr) return kErrorInvalidState;
    try {
      *out = *own;
    } catch (const std::bad_alloc&) {
      return kErrorNoMemory;
    }
    return 0;
  });
}

int32_t TaskQueue::SetDownloadTask(int32_t id, const DownloadTask& task) {
  return withTask(id, [&task](Task& t) { return t.SetDownloadTask(task); });
}

bool TaskQueue::HasDownloadItem(const DownloadItem& item) {
  Guard lock(mutex_);
  for (Task* task : tasks_)
    if (task->HasDownloadItem(item)) return true;
  return false;
}

int32_t TaskQueue::GetDownloadItems(int32_t id, std::vector<DownloadItem>& out) {
  return withTask(id, [&out](Task& t) { return t.GetDownloadItems(out); });
}

int32_t TaskQueue::StartTask(int32_t id) {
  return withTask(id, [](Task& t) { return t.Start(); });
}

int32_t TaskQueue::GetProgress(int32_t id, VykUpsrvUpdateProgressParams* out) {
  return withTask(id, [out](Task& t) { return t.GetProgress(out); });
}

int32_t TaskQueue::GetProgress(int32_t id, TaskPhase phase, VykUpsrvUpdateProgressParams* out) {
  return withTask(id, [phase, out](Task& t) { return t.GetProgress(phase, out); });
}

int32_t TaskQueue::GetPhase(int32_t id, TaskPhase* phase) {
  if (phase == nullptr) return kErrorInvalidArgument;
  return withTask(id, [phase](Task& t) {
    *phase = t.GetPhase();
    return 0;
  });
}

int32_t TaskQueue::GetErrorCode(int32_t id, int32_t* code) {
  if (code == nullptr) return kErrorInvalidArgument;
  return withTask(id, [code](Task& t) {
    *code = t.GetErrorCode();
    return 0;
  });
}

int32_t TaskQueue::IsEulaRequired(int32_t id, bool* required) {
  return withTask(id, [required](Task& t) { return t.IsEulaReuired(required); });
}

int32_t TaskQueue::GetEula(int32_t id, std::string* eula) {
  return withTask(id, [eula](Task& t) { return t.GetEula(eula); });
}

int32_t TaskQueue::GetFeatureList(int32_t id, std::string* url) {
  return withTask(id, [url](Task& t) { return t.GetFeatureList(url); });
}

int32_t TaskQueue::AcceptEula(int32_t id) {
  return withTask(id, [](Task& t) { return t.AcceptEula(); });
}

int32_t TaskQueue::DoUpdate(int32_t id) {
  return withTask(id, [](Task& t) { return t.DoUpdate(); });
}

void TaskQueue::Dump() {
  Guard lock(mutex_);
  for (Task* task : tasks_) task->Dump();
}

}  // namespace vyk::Updater::Update
