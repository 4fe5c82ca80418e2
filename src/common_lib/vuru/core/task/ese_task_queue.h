// Bounded queues of task objects, kept in task-id order.  A queue tells its
// listeners about insertions and removals, counts its changes and picks
// the waiting task a worker runs next.  It never creates or runs tasks;
// it releases only the finished tasks it evicts to make room, and never one
// a worker or the manager still holds through a fetch lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseTask;

using EseTaskList = eselist<EseTask*>;
using EseTaskPredicate = std::function<bool(EseTask*)>;

class IEseTaskQueueListener {
 public:
  virtual ~IEseTaskQueueListener() = default;
  virtual void insertedTask(const EseTask& task) = 0;
  virtual void willDeleteTask(const EseTask& task) = 0;
  virtual void deletedTask(const EseTask& task) = 0;
};

class EseTaskQueue {
 public:
  EseTaskQueue(uint32_t taskLimit, uint32_t activeLimit);
  virtual ~EseTaskQueue() = default;
  EseTaskQueue(const EseTaskQueue&) = delete;
  EseTaskQueue& operator=(const EseTaskQueue&) = delete;

  void addListener(IEseTaskQueueListener* listener);
  void removeListener(IEseTaskQueueListener* listener);
  // 0, or kEseErrQueueFull.
  virtual int32_t insertTask(EseTask* task);
  void deleteTask(EseTask* task);
  void deleteIfTaskExists(const EseTaskPredicate& predicate, EseTaskList& out);
  void deleteAllTask(EseTaskList& out);
  bool fetchTask(EseTask*& out);
  void fetchLock(EseTask* task);
  void fetchUnlock(EseTask* task);
  bool isExists(const EseTaskPredicate& predicate);
  int32_t getSeqnoUpdated() const { return m_seqno.load(); }

  // The list itself, for the executors' walks under their access lock.
  const EseTaskList& tasks() const { return m_tasks; }

  // The fetch-lock count has writers under the queue lock and under an
  // executor's pool lock, so every change is atomic.
  static void addFetchLock(EseTask* task, int32_t delta);
  static int32_t fetchLockCount(const EseTask* task);

 protected:
  // Inserts under the lock when fewer unfinished tasks than the limit are
  // listed.
  int32_t insertWithLimit(EseTask* task, int64_t limit);

  uint32_t m_task_limit;
  uint32_t m_active_limit;

 private:
  void notifyInserted(const EseTask& task);
  void notifyWillDelete(const EseTask& task);
  void notifyDeleted(const EseTask& task);
  void removeMatching(const EseTaskPredicate& predicate, EseTaskList& out);

  qib::thread::Mutex m_lock{"task_queue_mutex", 0};
  EseTaskList m_tasks;
  eselist<IEseTaskQueueListener*> m_listeners;
  std::atomic<int32_t> m_seqno{0};
};

// The download queue keeps room for system-update packages and flagged
// patches.
class EseDownloadTaskQueue : public EseTaskQueue {
 public:
  using EseTaskQueue::EseTaskQueue;
  int32_t insertTask(EseTask* task) override;
};

}  // namespace ese
