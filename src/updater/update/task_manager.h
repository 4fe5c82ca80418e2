// The updater's list of update tasks: the manager the core owns, the queue
// (list, lock, the restore of the engine's stored system-update downloads
// at start-up) and the worker that retires cancelled tasks.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/thread.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "updater/update/download_task.h"
#include "updater/update/update_task.h"

namespace vyk::Updater::Update {

// Result of FindTask: how the queued description compares with the given one.
enum ComparisonResult : int32_t {
  COMPARISON_NONE = 0,
  COMPARISON_EQUAL = 1,
  COMPARISON_GREATER = 2,
  COMPARISON_LESS = 3,
};

// The disk holder name of the updater.
constexpr const char* kHddHolderName = "Updater";
constexpr const char* kEulaFileName = "eula.xml";

// Does nothing; 0.
int32_t setReootFlag(int32_t flag);

// tasks_ is guarded by mutex_, and cond_ is built over that same mutex.
class TaskQueue {
 public:
  TaskQueue();
  virtual ~TaskQueue();
  // Copying is deleted: the queue holds a lock and a condition bound to it.
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // The restore at start-up.
  int32_t Initialize(int32_t rebootFlag);
  int32_t Finalize();

  int32_t CreateTask(int32_t* id, Task* task);
  // TaskWorker::Run ends its thread when this returns null.
  Task* GetNextTask();
  int32_t DelTask(Task* task);
  // Called by TaskWorker::Stop right after it cancels the thread.
  void Shutdown();
  int32_t CancelTask(int32_t id);
  int32_t CancelTaskbyVykVuruTaskId(int32_t vuruTaskId);
  // Static so it can be handed over as a plain function pointer; arg is its only way back to an
  // object.
  static int32_t vuruCallbackFunction(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* param, void* arg);
  int32_t GetCurrentTaskId();
  int32_t GetNumOfTask();
  int32_t FindTask(const DownloadTask& task, int32_t* id, ComparisonResult* result);
  bool IsBusy();

  int32_t GetTaskInfo(int32_t id, TaskInfo* info);
  int32_t SetRequester(int32_t id, TaskRequester requester);
  int32_t GetDownloadTask(int32_t id, DownloadTask* out);
  int32_t SetDownloadTask(int32_t id, const DownloadTask& task);
  bool HasDownloadItem(const DownloadItem& item);
  int32_t GetDownloadItems(int32_t id, std::vector<DownloadItem>& out);
  int32_t StartTask(int32_t id);
  int32_t GetProgress(int32_t id, VykUpsrvUpdateProgressParams* out);
  int32_t GetProgress(int32_t id, TaskPhase phase, VykUpsrvUpdateProgressParams* out);
  int32_t GetPhase(int32_t id, TaskPhase* phase);
  int32_t GetErrorCode(int32_t id, int32_t* code);
  int32_t IsEulaRequired(int32_t id, bool* required);
  int32_t GetEula(int32_t id, std::string* eula);
  int32_t GetFeatureList(int32_t id, std::string* url);
  int32_t AcceptEula(int32_t id);
  int32_t DoUpdate(int32_t id);
  void Dump();

 private:
  int32_t restoreTask(const VykVuruQueryTaskResult* result);
  int32_t restoreDownloadTask(int32_t vuruTaskId, DownloadTask* task);
  int32_t restoreDownloadItem(int32_t vuruTaskId, uint32_t index, DownloadItem* item);
  int32_t unregisterTask(int32_t vuruTaskId);
  int32_t acquireHDD();
  int32_t releaseHDD();
  Task* findTask(int32_t id);
  Task* findTaskByVuruTaskId(int32_t vuruTaskId);
  void Lock() { mutex_.Lock(); }
  void Unlock() { mutex_.Unlock(); }
  void Wait() { cond_.Wait(0); }
  // Runs op on the task with this id under the lock; kErrorNotFound when none.
  template <class Op>
  int32_t withTask(int32_t id, Op op);

  uint32_t lastTaskId_ = 0;
  std::list<Task*> tasks_;
  // Declared before cond_ so it is constructed first and ready when cond_ is built with it;
  // swapping the two would give cond_ an unconstructed mutex.
  qib::thread::Mutex mutex_{"vyk::Updater::TaskQueue::Mutex"};
  qib::thread::Cond cond_{mutex_, "vyk::Updater::TaskQueue::Cond"};
  bool shutdown_ = false;
};

// A thread that runs the queue's tasks one at a time until the queue yields none or the thread is
// cancelled.
class TaskWorker : public qib::thread::Thread {
 public:
  // Priority and stack size passed to the base Thread constructor along with the thread's name.
  static constexpr int32_t kPriority = 767;
  static constexpr uint32_t kStackSize = 65536;

  explicit TaskWorker(TaskQueue* queue);
  ~TaskWorker() override = default;

  int32_t Stop();
  bool IsBusy();

 protected:
  void Run() override;

 private:
  // Not owned: TaskManager deletes the queue, and only after it has stopped and deleted this
  // worker.
  TaskQueue* queue_;
};

class TaskManager {
 public:
  // Shared by every TaskManager; s_idu_flag counts as IDU mode only when it is exactly 1.
  static int32_t s_reboot_flag;
  static int32_t s_idu_flag;
  static std::string s_workdir;

  TaskManager() = default;
  virtual ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  int32_t Initialize(const char* folder);
  int32_t Finalize();
  bool IsBusy();
  static bool IsIduMode() { return s_idu_flag == 1; }
  // Only the pointer is checked; *flag is never written.
  int32_t checkRebootFlag(int32_t* flag);
  int32_t checkIduFlag(int32_t* flag);
  int32_t GetCurrentTask(int32_t* id);
  int32_t CreateTask(int32_t* id);
  int32_t CreateAndStartTask(int32_t* id, const DownloadTask& task);
  int32_t createZubDownloadTask(int32_t* id, const DownloadTask& task);
  // Unlike createZubDownloadTask, this neither checks initialized_ nor uses id.
  int32_t createPatchDownloadTask(int32_t* id, const DownloadTask& task);
  int32_t GetTaskInfo(int32_t id, TaskInfo* info);
  int32_t SetRequester(int32_t id, TaskRequester requester);
  int32_t GetDownloadTask(int32_t id, DownloadTask* out);
  int32_t SetDownloadTask(int32_t id, const DownloadTask& task);
  bool HasDownloadItem(const DownloadItem& item);
  int32_t GetDownloadItems(int32_t id, std::vector<DownloadItem>& out);
  int32_t StartTask(int32_t id);
  int32_t GetProgress(int32_t id, VykUpsrvUpdateProgressParams* out);
  int32_t GetProgress(int32_t id, TaskPhase phase, VykUpsrvUpdateProgressParams* out);
  int32_t GetPhase(int32_t id, TaskPhase* phase);
  int32_t GetErrorCode(int32_t id, int32_t* code);
  int32_t IsEulaRequired(int32_t id, bool* required);
  int32_t GetEula(int32_t id, std::string* eula);
  int32_t GetFeatureList(int32_t id, std::string* url);
  int32_t AcceptEula(int32_t id);
  int32_t DoUpdate(int32_t id);
  int32_t DestroyTask(int32_t id);
  int32_t GetNumOfTasks();
  int32_t FindTask(const DownloadTask& task, int32_t* id, ComparisonResult* result);
  void Dump();

 private:
  // Frees a queue and a worker whose start failed (no thread runs).
  void discard();

  // Owned by the manager; non-null while initialized_ is false means a failed Initialize whose
  // leftovers discard frees.
  TaskQueue* queue_ = nullptr;
  TaskWorker* worker_ = nullptr;
  bool initialized_ = false;
};

}  // namespace vyk::Updater::Update
