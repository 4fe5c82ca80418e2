// Creation and teardown of the core and its components, and the operations
// that only pass through to one of them.
#include "updater/core/upsrv_service.h"

#include <new>

#include "updater/checker/patch_check_cache.h"
#include "updater/checker/update_checker.h"
#include "updater/checker/update_task_dispatcher.h"
#include "updater/scheduler/update_scheduler.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"
#include "updater/upsrv_instance.h"

namespace vyk::Updater {

using vyk::updater::kErrorBusy;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNoMemory;
using vyk::updater::kErrorNotExists;
using vyk::updater::kErrorNotSupported;

namespace {
// Priority and stack size of the core's single job-queue thread; initJobQueue is the only user.
constexpr int32_t kJobPriority = 767;
constexpr uint32_t kJobStackSize = 0x8000;
}  // namespace

// GetInstance and ReleaseInstance touch these statics without taking any lock.
UpsrvCore* UpsrvCore::s_instance = nullptr;
// The scheduler is held apart from the core. GetInstance creates it even when the core allocation
// returned null, and ReleaseInstance ends it before deleting the core.
Scheduler::UpdateScheduler* UpsrvCore::s_update_scheduler = nullptr;

// If allocation fails, the null is stored and returned, and the next call tries again. That retry
// also rebuilds the scheduler, because initUpdateScheduler ends any previous one first.
UpsrvCore* UpsrvCore::GetInstance() {
  if (s_instance != nullptr) return s_instance;
  // With nothrow, a failed allocation yields null instead of throwing.
  s_instance = new (std::nothrow) UpsrvCore();
  // The triggers check through the entry points from the moment their
  // threads start: the entries answer with this core before that.
  vyk::updater::setEntryInstance(s_instance);
  // The scheduler comes with the core, also when the core could not be made.
  initUpdateScheduler();
  // May be null, so callers must test it before use.
  return s_instance;
}

void UpsrvCore::ReleaseInstance() {
  if (s_instance == nullptr) return;
  termUpdateScheduler();
  delete s_instance;
  // Cleared so that a later GetInstance builds a fresh core.
  s_instance = nullptr;
}

// Re-creation always ends the old scheduler first. The pointer stays set even when Initialize
// fails, and the caller gets that failure code.
int32_t UpsrvCore::initUpdateScheduler() {
  termUpdateScheduler();
  s_update_scheduler = new (std::nothrow) Scheduler::UpdateScheduler();
  if (s_update_scheduler == nullptr) return kErrorNoMemory;
  return s_update_scheduler->Initialize();
}

// Finalize runs before delete. The result is always 0, including when there was no scheduler.
int32_t UpsrvCore::termUpdateScheduler() {
  if (s_update_scheduler == nullptr) return 0;
  s_update_scheduler->Finalize();
  delete s_update_scheduler;
  s_update_scheduler = nullptr;
  return 0;
}

// A component that cannot be allocated stays null; every operation that
// needs one tests it and answers kErrorNotExists.
UpsrvCore::UpsrvCore() {
  serviceMutex_ = new (std::nothrow) qib::thread::RMutex("VykUpdateService");
  // Made before the dispatcher, which is initialized with it, so the dispatcher receives null if
  // this allocation failed.
  taskManager_ = new (std::nothrow) Update::TaskManager();
  if (taskManager_ != nullptr) taskManager_->Initialize(nullptr);
  dispatcher_ = new (std::nothrow) Checker::UpdateTaskDispatcher();
  if (dispatcher_ != nullptr) dispatcher_->Initialize(taskManager_);
  // The patch-check cache is built over dispatcher_, so it must come after the dispatcher is
  // created.
  initPatchCheckCache();
  initSysUpdateCheckCache();
  // The job queue is made last and is the first thing the destructor ends.
  initJobQueue();
  // The callback slot is static, so a newly built core starts with no listener left over from an
  // earlier one.
  clearCallbackSlot();
}

// Components are ended in the reverse of the order the constructor built them.
UpsrvCore::~UpsrvCore() {
  termJobQueue();
  termSysUpdateCheckCache();
  // Its threads may still hand outcomes to the dispatcher: ended first.
  termPatchCheckCache();
  // The dispatcher is deleted before the task manager it was initialized with.
  delete dispatcher_;
  // Finalize is the counterpart of the constructor's Initialize and must run before delete.
  if (taskManager_ != nullptr) taskManager_->Finalize();
  delete taskManager_;
  delete serviceMutex_;
}

int32_t UpsrvCore::initPatchCheckCache() {
  termPatchCheckCache();
  patchCheckCache_ = new (std::nothrow) Checker::PatchCheckCache(dispatcher_);
  // When Initialize fails, the cache object is kept and the failure code is returned.
  return patchCheckCache_ == nullptr ? kErrorNoMemory : patchCheckCache_->Initialize();
}

int32_t UpsrvCore::termPatchCheckCache() {
  delete patchCheckCache_;
  patchCheckCache_ = nullptr;
  return 0;
}

int32_t UpsrvCore::initSysUpdateCheckCache() {
  termSysUpdateCheckCache();
  listCache_ = new (std::nothrow) Checker::Cache();
  // The update-list cache needs no initialization step, so its only failure is allocation.
  return listCache_ == nullptr ? kErrorNoMemory : 0;
}

int32_t UpsrvCore::termSysUpdateCheckCache() {
  delete listCache_;
  listCache_ = nullptr;
  return 0;
}

int32_t UpsrvCore::initJobQueue() {
  termJobQueue();
  qib::job::JobQueue::Option option;
  option.priority = kJobPriority;
  option.stackSize = kJobStackSize;
  // With one worker thread, queued items never run at the same time as each other.
  option.numThreads = 1;
  jobQueue_ = new (std::nothrow) qib::job::JobQueue("VykUpsrvCoreJobQueue", &option);
  return jobQueue_ == nullptr ? kErrorNoMemory : 0;
}

int32_t UpsrvCore::termJobQueue() {
  if (jobQueue_ == nullptr) return 0;
  // Pending items are cancelled and the queue drained before deletion, so no item outlives the
  // queue.
  jobQueue_->CancelAllItems();
  jobQueue_->WaitEmpty();
  delete jobQueue_;
  jobQueue_ = nullptr;
  return 0;
}

int32_t UpsrvCore::Enqueue(const qib::common::SharedPtr<qib::job::JobItem>& item) {
  // Answers kErrorNotExists when the queue could not be allocated; otherwise passes on the queue's
  // own result.
  if (jobQueue_ == nullptr) return kErrorNotExists;
  return jobQueue_->Enqueue(item);
}

int32_t UpsrvCore::UpdateCheckGetUpdatelistURL(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return kErrorInvalidParam;
  // Returns the checker's connection-test path. A null buffer or zero size is refused before the
  // checker is called.
  return Checker::UpdateChecker::GetInternetConnectTestPath(buffer, size);
}

// The reboot flag is a TaskManager static. It is read only when this core has a task manager, and
// 0 is returned otherwise.
int32_t UpsrvCore::GetRebootFlag() { return taskManager_ != nullptr ? Update::TaskManager::s_reboot_flag : 0; }

// Normalized to 1 or 0. A missing task manager counts as not busy.
int32_t UpsrvCore::IsBusy() { return taskManager_ != nullptr && taskManager_->IsBusy() ? 1 : 0; }

int32_t UpsrvCore::UpdateAppdbForXom() {
  // A missing scheduler answers kErrorNotExists here but kErrorBusy in GetNextUpdateCheckDateTime.
  return s_update_scheduler != nullptr ? s_update_scheduler->UpdateAppdbForXom() : kErrorNotExists;
}

int32_t UpsrvCore::GetNextUpdateCheckDateTime(VykRtcDateTime* dateTime) {
  return s_update_scheduler != nullptr ? s_update_scheduler->GetNextUpdateCheckDateTime(dateTime) : kErrorBusy;
}

// These overloads do nothing and always answer kErrorNotSupported.
int32_t UpsrvCore::searchZub(VykUpsrvUpdateDownloadType) { return kErrorNotSupported; }
int32_t UpsrvCore::searchZub(VykUpsrvUpdateDownloadType, int32_t) { return kErrorNotSupported; }
int32_t UpsrvCore::getZubInfo() { return kErrorNotSupported; }
int32_t UpsrvCore::DoUpdate(const char*, int32_t*) { return kErrorNotSupported; }

}  // namespace vyk::Updater
