// One transfer task: the in-memory mirror of its record with the packed
// parameter word, the progress image, the cancel flags, the listeners of
// its running action and the execute loop its worker runs.  Every state
// change goes to the record first, then to memory, then to the listeners.
// The record and memory steps of a change, and what Start, Stop and
// BeginRun decide from the state they read, happen under the task's state
// lock, so none of them acts on a state another is changing; the
// listeners are told after the lock is let go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"

namespace ese {

class EseAct;
class EseParamExtraction;
class EseTaskContentId;
class EseTaskEventBroadcaster;

// Waits on a running task's worker until the task no longer runs.
struct Synchronizer {
  qib::thread::Mutex* lock = nullptr;
  qib::thread::Cond* cond = nullptr;
};

class EseTask : public EseHeapObj, public IEseGameListener {
 public:
  static constexpr uint32_t kMeterInterval = 512000;
  static constexpr int32_t kInfoItemLimit = 32;

  EseTask(int32_t taskId, EseTaskEventBroadcaster& broadcaster);
  ~EseTask() override;
  EseTask(const EseTask&) = delete;
  EseTask& operator=(const EseTask&) = delete;

  static void Release(EseTask* task);

  void GameDiscInserted(const esestring&) override {}
  void GameDiscEjected(const esestring&) override {}
  void GameWillStart(const esestring&) override {}
  void GameStopped(const esestring&) override {}
  void GameSuspended(const esestring&) override {}
  void GameWillResume(const esestring&) override {}

  virtual int32_t getType() const = 0;
  virtual bool CanPostpone();
  virtual void Accept(IEseTaskVisitor& visitor) = 0;
  virtual void WaitForNotRunning(IEseTaskVisitor& visitor) = 0;
  virtual int32_t Restore(EseParamExtraction& reader);
  virtual bool IsEqualContentID(const EseTaskContentId&) const { return false; }
  virtual bool IsEqualTitleID(const char*) const { return false; }
  virtual EseAct* createNewActor() = 0;
  virtual int32_t postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) = 0;

  void recovery();

  // Memory only.
  int32_t getTaskId() const { return m_task_id; }
  VykVuruTaskParam getParam() const { return m_param.load(); }
  void setParam(VykVuruTaskParam param) { m_param.store(param); }
  int32_t getSubType() const;
  int32_t getState() const;
  int32_t getRunStatus() const;
  int32_t getResult() const { return m_result.load(); }
  int32_t getErrorResult() const;
  bool isVisible() const;
  int32_t getExtParam() const;
  void setExtParam(int32_t value);
  uint64_t getPriority() const { return m_priority.load(); }
  void setPriority(uint64_t priority) { m_priority.store(priority); }
  int32_t getUserId(int32_t* userId) const;
  void setUserId(int32_t userId) { m_user_id.store(userId); }

  // Record first; 0 or the record store's error.
  int32_t setState(int32_t state);
  int32_t setState2(int32_t state, int32_t result);
  int32_t setRunStatus(int32_t runState, int32_t* place, bool flag, bool broadcast);
  int32_t setStateAndRunStatus(int32_t state, int32_t runState, int32_t result);
  int32_t setResult(int32_t result);
  int32_t setSubType(int32_t subType);
  int32_t SetIgnored(bool ignored);
  int32_t SetAutoDelete(bool autoDelete);
  int32_t notifyEvent(int32_t event, int32_t flag);

  int32_t Start();
  int32_t Stop(bool keepWaiting);
  // For the worker that has taken the task from its queue: true, with the
  // task now running, when it still waits and mayRun (asked under the
  // state lock) agrees; false, with nothing changed, when a stop came
  // first (or the task is otherwise no longer waiting) or mayRun refuses.
  // A stop after it finds the task running and cancels the run.
  bool BeginRun(const std::function<bool()>& mayRun);
  int32_t Cancel();
  bool CanCancel() const;
  void ProhibitCancel();
  void AllowCancel();
  void ClearCancel();
  bool isCanceled() const;

  // Runs the execute loop on the calling worker, holding its run lock.
  void Run(qib::thread::Mutex& runLock, qib::thread::Cond& runCond);
  void WaitForNotRunning(int32_t unused);
  // The synchronizer: waits while the task runs on a worker; does nothing
  // otherwise.
  void Synchronize(int32_t timeoutMs);

  void AddListener(IEseTaskListener* listener);
  void RemoveListener(IEseTaskListener* listener);

  int32_t getProgress(VykVuruTaskProgress* out) const;
  int32_t getTaskInfo(VykVuruDownloadTaskInfo* out) const;
  int32_t getTaskUploadInfo(VykVuruUploadTaskInfo* out) const;
  int32_t getTaskInfoValueInt(int32_t id, int64_t* out, int32_t index) const;
  int32_t getTaskInfoValueString(int32_t id, esestring* out, int32_t index) const;

  void transferStarted(const EseTaskProgressEx& progress);
  void transferProgressed(const EseTaskProgressEx& progress);
  void transferEnded(const EseTaskProgressEx& progress);
  void transferStopped();
  bool isProgressFinish() const;

  // Kept by the queue and the executor under their locks.
  int32_t m_fetch_lock_count = 0;

  // Where the execute loop gets its actions.  The installed factory is the
  // kinds' own (createNewActor); a host of the engine may install another
  // before any worker starts.  Null puts the kinds' own back.
  using ActorFactory = EseAct* (*)(EseTask& task, void* arg);
  static void setActorFactory(ActorFactory factory, void* arg);
  static EseAct* kindActor(EseTask& task, void* arg);

  static qib::thread::RMutex g_cancel_mutex;
  static qib::thread::Mutex g_listeners_mutex;

 protected:
  // Sets bits of the parameter word.
  void putParam(uint32_t shift, uint32_t mask, uint32_t value);

  int32_t m_task_id;
  EseTaskEventBroadcaster& m_broadcaster;

 private:
  int32_t execute();
  EseAct* buildActor();
  void destroyActor(EseAct* act);
  void broadcastChanged();
  // State into the word and the progress status after a commit.
  void applyState(int32_t state);
  void applyRunState(int32_t runState);
  int32_t writeState(int32_t state, const int32_t* result);
  // The record, then memory (with the result when one is given); the
  // caller holds the state lock and tells the listeners after it.
  int32_t commitState(int32_t state, const int32_t* result);
  void logLine(const char* what, uint64_t now, int32_t retries, int32_t error) const;

  std::atomic<int32_t> m_user_id{-1};
  std::atomic<int32_t> m_result{0};
  std::atomic<VykVuruTaskParam> m_param{0};
  std::atomic<uint64_t> m_priority{0};

  // Progress image.
  std::atomic<int32_t> m_prog_state{0};
  std::atomic<int32_t> m_prog_run_state{0};
  std::atomic<uint64_t> m_item_length{0};
  std::atomic<uint64_t> m_item_transferred{0};
  std::atomic<uint64_t> m_total_length{0};
  std::atomic<uint64_t> m_total_transferred{0};
  std::atomic<uint32_t> m_item_index{0};
  std::atomic<uint32_t> m_item_count{0};
  std::atomic<uint32_t> m_item_rest_sec{0};
  std::atomic<uint32_t> m_total_rest_sec{0};
  EseRestTime m_item_meter;
  EseRestTime m_total_meter;

  // Guarded by g_cancel_mutex.
  bool m_cancelled = false;
  bool m_cancel_allowed = true;
  // Guarded by g_listeners_mutex.
  eseset<IEseTaskListener*> m_listeners;

  // Recursive; taken after the executor's locks, before the record's; no
  // listener is called while it is held.
  mutable qib::thread::RMutex m_state_lock{"VykEseTaskState", 0};

  qib::thread::Mutex m_sync_lock{"VykEseTaskSync", 0};
  Synchronizer m_sync;
};

}  // namespace ese
