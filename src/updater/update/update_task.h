// One update task: the updater's record of one system-software download,
// its phase out of ten, a progress record per phase, who asked for it and
// whether it was cancelled, and the phase machine a caller may run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "updater/update/download_task.h"

// Progress of one phase, as the update service hands it out.
struct VykUpsrvUpdateProgressParams {
  float progress;            // 0.0 to 1.0
  uint32_t remainingSec;     // of the whole download
  uint64_t transferredSize;  // all items
  uint64_t totalSize;        // all items
};
static_assert(sizeof(VykUpsrvUpdateProgressParams) == 24);

namespace vyk::Updater::Update {

enum TaskPhase : int32_t {
  Created = 0,
  Started = 1,
  Downloading = 2,
  GettingMetadata = 3,
  ImageWriting = 4,
  WaitingForEula = 5,
  WaitingForUpdate = 6,
  ChangingUpdateMode = 7,
  WaitingForReboot = 8,
  FatalError = 9,
  TaskPhaseEnd = 10,  // end of the handler table, no phase
};
constexpr int32_t kNumOfPhases = 10;

// Who asked for a task.
enum TaskRequester : int32_t {
  REQUESTER_QUEUE = 0,      // made by the queue's CreateTask
  REQUESTER_UPDATE = 1,     // the core's own update path
  REQUESTER_DO_UPDATE = 3,  // the core's DoUpdate on the current task
  REQUESTER_OTHER = 4,      // tested by the core; nothing sets it
  REQUESTER_RESTORE = 5,    // the restore at start-up
};

struct TaskInfo {
  int32_t taskId;
  TaskPhase phase;
  TaskSrcType srcType;
  TaskFileType fileType;
  uint32_t sdkVersion;  // of the first item, 0 without items
  TaskRequester requester;
  bool cancelled;
};

// A named stopwatch that measures nothing.
class StopWatch {
 public:
  StopWatch() = default;
  explicit StopWatch(const char* name) : name_(name != nullptr ? name : "") {}
  virtual ~StopWatch() = default;
  void Start() {}
  void Stop() {}
  void Print() {}

 private:
  std::string name_;
};

// Feature-list address: scheme and host are settings; "%s" in the host
// stands for the region string.
constexpr const char* kFeatureHostSetting = "VYK_UPDATE_FEATURE_HOST";
constexpr const char* kFeatureSchemeSetting = "VYK_UPDATE_FEATURE_SCHEME";
constexpr size_t kFeatureListUrlSize = 1025;

class Task {
 public:
  Task() : Task(-1) {}
  explicit Task(int32_t taskId);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  int32_t GetTaskId() const { return taskId_; }
  void SetTaskId(int32_t id) { taskId_ = id; }
  // The description's transfer task id; -1 without a description.
  int32_t GetVuruTaskId() const;
  // Replaces the description by a copy; kErrorNoMemory keeps the old one.
  int32_t SetDownloadTask(const DownloadTask& task);
  const DownloadTask* GetDownloadTask() const { return download_; }
  bool HasDownloadItem(const DownloadItem& item) const;
  int32_t GetDownloadItems(std::vector<DownloadItem>& out) const;
  TaskSrcType GetSrcType() const;
  void SetSrcType(TaskSrcType type);
  TaskFileType GetFileType() const;
  void SetFileType(TaskFileType type);
  uint32_t GetSdkVersion() const;

  TaskRequester GetRequester() const { return requester_; }
  void SetRequester(TaskRequester requester) { requester_ = requester; }
  int32_t GetErrorCode() const { return errorCode_; }
  void SetErrorCode(int32_t code) { errorCode_ = code; }
  TaskPhase GetPhase();
  TaskPhase GetPreviousPhase();
  bool IsCancelled();
  // Sets the phase directly, as the restore at start-up does.
  void SetPhase(TaskPhase phase);

  int32_t Start();
  int32_t DoUpdate();
  int32_t Cancel();
  // Blocks until the task is cancelled; kErrorCancelled.
  int32_t DoTask();
  // Caller holds the phase lock (see Lock/Unlock).
  int32_t changePhase(TaskPhase phase);
  // Runs the handler of the phase.
  int32_t process(int32_t phase);

  int32_t GetProgress(VykUpsrvUpdateProgressParams* out);
  int32_t GetProgress(int32_t phase, VykUpsrvUpdateProgressParams* out);

  int32_t IsEulaReuired(bool* required);
  int32_t GetEula(std::string* eula);
  int32_t AcceptEula();
  int32_t GetFeatureList(std::string* url);
  void Dump() const {}

  // The phase lock, for a caller that changes the phase itself.
  void Lock() { phaseMutex_.Lock(); }
  void Unlock() { phaseMutex_.Unlock(); }

  // The download part of the progress: from the engine's progress record
  // of the transfer task into out (kErrorInvalidArgument, kErrorInvalidState
  // without a description, or the record's negative error result).
  int32_t getDownloadProgress(VykUpsrvUpdateProgressParams* out);
  static int32_t applyTransferProgress(const VykVuruTaskProgress& transfer, VykUpsrvUpdateProgressParams* out);
  int32_t getImageWriteProgress(VykUpsrvUpdateProgressParams* out);

 private:
  using Handler = int32_t (Task::*)();
  struct HandlerRow {
    int32_t phase;
    Handler handler;
  };
  static const HandlerRow s_handlers[kNumOfPhases + 1];

  int32_t processTaskPhaseCreated();
  int32_t processTaskPhaseStarted();
  int32_t processTaskPhaseDownloading();
  int32_t processTaskPhaseNothing();
  int32_t processTaskPhaseWaitingForReboot();
  int32_t processTaskPhaseFatalError();
  int32_t waitWhile(TaskPhase phase);

  int32_t cleanVuruTaskQueue();
  std::string eulaPath() const;
  int32_t readEula(const char*, void*) { return 0; }
  int32_t deleteEula(const char*) { return 0; }
  int32_t setupUpdater(const char*) { return 0; }
  int32_t dropToUpdateMode() { return 0; }
  int32_t getRegion(std::string*) { return 0; }
  int32_t getSystemLanguage(std::string*) { return 0; }
  void print(int, const VykVuruTaskProgress&) {}
  // Leaves `from` (progress 1.0, remaining 0) for `to`; phase lock held.
  void movePhase(TaskPhase to);

  int32_t taskId_;
  TaskPhase phase_ = Created;
  TaskPhase previousPhase_ = Created;
  VykUpsrvUpdateProgressParams progress_[kNumOfPhases] = {};
  TaskRequester requester_ = REQUESTER_QUEUE;
  int32_t errorCode_ = 0;
  bool cancelled_ = false;
  qib::thread::Mutex phaseMutex_{"vyk::UpdateTask::Phase::Mutex"};
  qib::thread::Cond phaseCond_{phaseMutex_, "vyk::UpdateTask::Phase::Cond"};
  DownloadTask* download_ = nullptr;
  std::string featureListUrl_;
};

}  // namespace vyk::Updater::Update
