/*
 * Runs the updater's task list: TaskManager creates a TaskQueue and a TaskWorker thread in
 * Initialize, tears them down in Finalize, and otherwise forwards most calls to the queue once
 * initialised. The worker repeatedly takes the queue's next task, runs DoTask and hands the task
 * back to DelTask. System-update downloads go straight to the transfer engine through
 * ZubDownloadUtil, replacing an engine download already held only when the new one is newer;
 * patches go to PatchUtil. The static flags and working folder are shared by every manager.
 */
#include "updater/update/task_manager.h"

#include <new>

#include "updater/update/vuru_wrapper.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Update {

using vyk::updater::kErrorAlreadyInitialized;
using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNoMemory;
using vyk::updater::kErrorNotExists;

// Passed to the queue's Initialize; nothing in this file changes it.
int32_t TaskManager::s_reboot_flag = 0;
int32_t TaskManager::s_idu_flag = 0;
// Replaced by the folder given to Initialize, even when a later step of that Initialize fails.
std::string TaskManager::s_workdir = "/update/";

TaskWorker::TaskWorker(TaskQueue* queue)
    : qib::thread::Thread(kPriority, kStackSize, "vyk::Updater::TWorker::Thread"), queue_(queue) {}

void TaskWorker::Run() {
  // A null task from GetNextTask ends the thread; cancellation is checked only after a task
  // finishes, so a running DoTask is not cut short.
  do {
    Task* task = queue_->GetNextTask();
    if (task == nullptr) return;
    task->DoTask();
    queue_->DelTask(task);
  } while (!IsCanceled());
}

// Cancel and Shutdown are skipped without a queue, but Join always runs; the result is always 0.
int32_t TaskWorker::Stop() {
  if (queue_ != nullptr) {
    Cancel();
    queue_->Shutdown();
  }
  Join();
  return 0;
}

bool TaskWorker::IsBusy() { return queue_ != nullptr && queue_->IsBusy(); }

// Finalize stops a running worker; discard then frees what a failed Initialize left behind.
TaskManager::~TaskManager() {
  if (initialized_) Finalize();
  discard();
}

// A failure after allocation returns with queue_ or worker_ still allocated and initialized_
// false; the next Initialize or the destructor frees them through discard.
int32_t TaskManager::Initialize(const char* folder) {
  if (initialized_) return kErrorAlreadyInitialized;
  if (folder != nullptr) {
    try {
      s_workdir = folder;
    } catch (const std::bad_alloc&) {
      return kErrorNoMemory;
    }
  }
  // A failed earlier attempt left nothing running; drop what it built.
  discard();
  queue_ = new (std::nothrow) TaskQueue();
  if (queue_ == nullptr) return kErrorNoMemory;
  int32_t rc = queue_->Initialize(s_reboot_flag);
  if (rc != 0) return rc;
  worker_ = new (std::nothrow) TaskWorker(queue_);
  if (worker_ == nullptr) return kErrorNoMemory;
  rc = worker_->Start();
  if (rc != 0) return rc;
  initialized_ = true;
  return 0;
}

void TaskManager::discard() {
  delete worker_;
  worker_ = nullptr;
  delete queue_;
  queue_ = nullptr;
}

// The worker is stopped and deleted before the queue is finalised and deleted, so its thread can
// no longer reach the queue; the queue's Finalize result is returned.
int32_t TaskManager::Finalize() {
  if (!initialized_) return kErrorNotExists;
  if (worker_ != nullptr) {
    worker_->Stop();
    delete worker_;
    worker_ = nullptr;
  }
  int32_t rc = 0;
  if (queue_ != nullptr) {
    rc = queue_->Finalize();
    delete queue_;
    queue_ = nullptr;
  }
  initialized_ = false;
  return rc;
}

bool TaskManager::IsBusy() { return initialized_ && worker_ != nullptr && worker_->IsBusy(); }

// Both return 0 for any non-null pointer without writing through it.
int32_t TaskManager::checkRebootFlag(int32_t* flag) { return flag == nullptr ? kErrorInvalidParam : 0; }
int32_t TaskManager::checkIduFlag(int32_t* flag) { return flag == nullptr ? kErrorInvalidParam : 0; }

int32_t TaskManager::GetCurrentTask(int32_t* id) {
  if (!initialized_) return kErrorNotExists;
  if (id == nullptr) return kErrorInvalidParam;
  *id = queue_->GetCurrentTaskId();
  return 0;
}

int32_t TaskManager::CreateTask(int32_t* id) {
  if (!initialized_) return kErrorNotExists;
  if (id == nullptr) return kErrorInvalidParam;
  return queue_->CreateTask(id, nullptr);
}

// A description whose sub type maps to TASK_FILE_TYPE_NONE is refused with kErrorInvalidParam.
int32_t TaskManager::CreateAndStartTask(int32_t* id, const DownloadTask& task) {
  if (!initialized_) return kErrorNotExists;
  if (id == nullptr) return kErrorInvalidParam;
  switch (task.GetFileType()) {
    case TASK_FILE_TYPE_PATCH: return createPatchDownloadTask(id, task);
    case TASK_FILE_TYPE_SYSTEM: return createZubDownloadTask(id, task);
    default: return kErrorInvalidParam;
  }
}

// When FindTask leaves -1 in *id a new engine download is registered; otherwise the held download
// is cancelled and replaced only if IsNewer returns 1, else 0 is returned with *id naming the
// download kept.
int32_t TaskManager::createZubDownloadTask(int32_t* id, const DownloadTask& task) {
  if (!initialized_) return kErrorNotExists;
  if (id == nullptr) return kErrorInvalidParam;
  VykVuruDownloadZubParam param;
  // Fails with kErrorInvalidArgument unless the task is a system update; param's texts point into
  // task, which outlives this call.
  int32_t rc = task.Get(&param);
  if (rc != 0) return rc;
  rc = ZubDownloadUtil::FindTask(&param, id);
  if (rc != 0) return rc;
  if (*id != -1) {
    if (ZubDownloadUtil::IsNewer(param, *id) != 1) return 0;  // the download held stays
    rc = ZubDownloadUtil::CancelTask(*id);
    if (rc != 0) return rc;
  }
  return ZubDownloadUtil::Download(&param, id);
}

// The id is not written and no entry is added to this queue.
int32_t TaskManager::createPatchDownloadTask(int32_t*, const DownloadTask& task) {
  return PatchUtil::CreateTask(task);
}

// The do/while(0) wrapper makes each use a single statement that returns kErrorNotExists before
// Initialize has succeeded.
#define VYK_FORWARD(call)                  \
  do {                                     \
    if (!initialized_) return kErrorNotExists; \
    return queue_->call;                   \
  } while (0)

int32_t TaskManager::GetTaskInfo(int32_t id, TaskInfo* info) { VYK_FORWARD(GetTaskInfo(id, info)); }
int32_t TaskManager::SetRequester(int32_t id, TaskRequester requester) { VYK_FORWARD(SetRequester(id, requester)); }
int32_t TaskManager::GetDownloadTask(int32_t id, DownloadTask* out) { VYK_FORWARD(GetDownloadTask(id, out)); }
int32_t TaskManager::SetDownloadTask(int32_t id, const DownloadTask& task) { VYK_FORWARD(SetDownloadTask(id, task)); }
int32_t TaskManager::GetDownloadItems(int32_t id, std::vector<DownloadItem>& out) {
  VYK_FORWARD(GetDownloadItems(id, out));
}
int32_t TaskManager::StartTask(int32_t id) { VYK_FORWARD(StartTask(id)); }
int32_t TaskManager::GetProgress(int32_t id, VykUpsrvUpdateProgressParams* out) { VYK_FORWARD(GetProgress(id, out)); }
int32_t TaskManager::IsEulaRequired(int32_t id, bool* required) { VYK_FORWARD(IsEulaRequired(id, required)); }
int32_t TaskManager::GetEula(int32_t id, std::string* eula) { VYK_FORWARD(GetEula(id, eula)); }
int32_t TaskManager::GetFeatureList(int32_t id, std::string* url) { VYK_FORWARD(GetFeatureList(id, url)); }
int32_t TaskManager::AcceptEula(int32_t id) { VYK_FORWARD(AcceptEula(id)); }
int32_t TaskManager::DoUpdate(int32_t id) { VYK_FORWARD(DoUpdate(id)); }
// Destroying a task is the queue's CancelTask.
int32_t TaskManager::DestroyTask(int32_t id) { VYK_FORWARD(CancelTask(id)); }
int32_t TaskManager::GetNumOfTasks() { VYK_FORWARD(GetNumOfTask()); }
int32_t TaskManager::FindTask(const DownloadTask& task, int32_t* id, ComparisonResult* result) {
  VYK_FORWARD(FindTask(task, id, result));
}

#undef VYK_FORWARD

// Unlike the two-argument overload, a null out is refused here before reaching the queue.
int32_t TaskManager::GetProgress(int32_t id, TaskPhase phase, VykUpsrvUpdateProgressParams* out) {
  if (!initialized_) return kErrorNotExists;
  if (out == nullptr) return kErrorInvalidArgument;
  return queue_->GetProgress(id, phase, out);
}

// The null test comes first: a caller learns of its own mistake before the
// manager's state.
int32_t TaskManager::GetPhase(int32_t id, TaskPhase* phase) {
  if (phase == nullptr) return kErrorInvalidArgument;
  if (!initialized_) return kErrorNotExists;
  return queue_->GetPhase(id, phase);
}

int32_t TaskManager::GetErrorCode(int32_t id, int32_t* code) {
  if (code == nullptr) return kErrorInvalidArgument;
  if (!initialized_) return kErrorNotExists;
  return queue_->GetErrorCode(id, code);
}

// False before Initialize instead of an error code.
bool TaskManager::HasDownloadItem(const DownloadItem& item) { return initialized_ && queue_->HasDownloadItem(item); }

void TaskManager::Dump() {
  if (initialized_) queue_->Dump();
}

}  // namespace vyk::Updater::Update
