// A fixed pool of worker threads running tasks from the queues of its
// subclass.  Lock order: pool lock, access lock, a queue's lock, then what
// the queue listeners take; a task's state lock (ese_task.h) comes after
// the access lock, and a worker takes it without the pool's locks to mark
// a task it has taken running.  No task-event callback may take the pool
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/thread.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_task_queue.h"

namespace ese {

class EseTask;

class EseTaskPooledExecutor {
 public:
  using Function = std::function<void(EseTask*)>;
  using ConstFunction = std::function<void(const EseTask*)>;

  // ReserveWorker waits at most reserveWaitMs (by default this long) for
  // its victim's run to end, then answers kEseErrNotAllowed (the victim
  // stays cancelled); an engine shutdown request ends the wait with
  // kEseErrCancelled.
  static constexpr uint32_t kReserveWaitMs = 30000;
  static constexpr uint32_t kPollMs = 100;

  class Worker : public qib::thread::Thread {
   public:
    Worker(EseTaskPooledExecutor& pool, uint32_t index)
        : Thread(700, 32768, "VykVuruWorkerThread"), m_pool(pool), m_index(index) {}
    uint32_t GetWorkerIndex() const { return m_index; }
    bool started = false;

   protected:
    void Run() override;

   private:
    EseTaskPooledExecutor& m_pool;
    uint32_t m_index;
  };

  struct ActiveTask {
    EseTask* task = nullptr;
    bool requeue = false;
  };

  explicit EseTaskPooledExecutor(uint32_t workerCount, uint32_t reserveWaitMs = kReserveWaitMs);
  virtual ~EseTaskPooledExecutor();
  EseTaskPooledExecutor(const EseTaskPooledExecutor&) = delete;
  EseTaskPooledExecutor& operator=(const EseTaskPooledExecutor&) = delete;

  // 0, or the first worker's failure to start (negative) after shutting
  // the pool down.
  int32_t Startup();
  // True between a successful Startup and the next Shutdown or Abort.
  bool IsStarted() const;
  void Shutdown();
  void Abort();
  bool isExist(EseTaskQueue& queue, const EseTaskPredicate& predicate) const;
  void Run(Worker& worker);
  bool IsActive(int32_t taskId);
  int32_t WaitForNotRunning(int32_t taskId);
  int32_t StopLowestTask();
  int32_t ReserveWorker();
  int32_t StartAll();
  int32_t Stop(int32_t taskId);
  int32_t StopAll(bool keepWaiting);
  int32_t GetActiveTaskCount() const;

  void ForEach(Function function);
  void ForEach(ConstFunction function) const;
  bool FindIf(EseTask*& out, EseTaskPredicate predicate) const;
  void Copy(EseTaskList& out) const;
  void CopyIf(EseTaskList& out, EseTaskPredicate predicate) const;
  void Remove(EseTaskList& out);
  void RemoveIf(EseTaskList& out, EseTaskPredicate predicate);

 protected:
  int32_t addTask(EseTaskQueue& queue, EseTask* task);

  virtual bool fetchTask(EseTask*& out) = 0;
  virtual void forEach(const Function& function) = 0;
  virtual void forEach(const ConstFunction& function) const = 0;
  virtual bool findIf(EseTask*& out, const EseTaskPredicate& predicate) const = 0;
  virtual void copy(EseTaskList& out) const = 0;
  virtual void copyIf(EseTaskList& out, const EseTaskPredicate& predicate) const = 0;
  virtual void remove(EseTaskList& out) = 0;
  virtual void removeIf(EseTaskList& out, const EseTaskPredicate& predicate) = 0;

  mutable qib::thread::RMutex m_access_lock{"VykEseTaskPooledExecutor", 0};

 private:
  // Called with the pool lock held.
  int32_t StopLowestPriorityTask(EseTask*& out);
  bool isActiveLocked(int32_t taskId) const;
  bool stopping() const;

  mutable qib::thread::Mutex m_pool_lock{"VykEseTaskPooledExecutor", 0};
  qib::thread::Cond m_wake{m_pool_lock, "VykEseTaskPooledExecutor", 0};
  std::atomic<bool> m_stop{true};
  esevector<Worker*> m_workers;
  uint32_t m_worker_count;
  esevector<ActiveTask> m_active;
  int32_t m_active_count = 0;
  const uint32_t m_reserve_wait_ms;
};

}  // namespace ese
