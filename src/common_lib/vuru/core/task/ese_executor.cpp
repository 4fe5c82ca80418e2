/*
 * Each worker thread loops: it takes the next task from the subclass's fetchTask under the pool
 * and access locks, records it in its own m_active slot, runs it outside those locks, and then
 * clears the slot. The control calls (stop, reserve, start all) look for victims among the active
 * slots and wake workers through m_wake. m_active_count counts the filled slots. Startup launches
 * the threads, while Shutdown joins them and empties m_workers, after which StopLowestTask and
 * ReserveWorker answer kEseErrNoSuchTask.
 */
#include "common_lib/vuru/core/task/ese_executor.h"

#include <new>

#include "common_lib/vuru/core/task/ese_result.h"
#include "platform/vyk_kernel.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {
namespace {

using PoolLock = qib::thread::ScopedLock<qib::thread::Mutex>;
using AccessLock = qib::thread::ScopedLock<qib::thread::RMutex>;

}  // namespace

void EseTaskPooledExecutor::Worker::Run() { m_pool.Run(*this); }

EseTaskPooledExecutor::EseTaskPooledExecutor(uint32_t workerCount, uint32_t reserveWaitMs)
    : m_worker_count(workerCount), m_reserve_wait_ms(reserveWaitMs) {
  // m_active gets one slot per worker, indexed by the worker's index, so Run can index it without
  // a lock.
  m_workers.resize(workerCount, nullptr);
  m_active.resize(workerCount);
  for (uint32_t i = 0; i < workerCount; ++i) m_workers[i] = new Worker(*this, i);
}

EseTaskPooledExecutor::~EseTaskPooledExecutor() {
  for (Worker* w : m_workers) delete w;
}

bool EseTaskPooledExecutor::stopping() const {
  // Workers also stop when the engine requests shutdown, even if m_stop was never set.
  return m_stop.load() || EseUT::isShutdownRequested();
}

int32_t EseTaskPooledExecutor::Startup() {
  m_stop.store(false);
  for (Worker* w : m_workers) {
    if (w == nullptr) {
      Shutdown();
      return kEseErrOutOfMemory;
    }
    // The framework answers a positive error number when the thread
    // cannot be created: that is a failure too.
    int32_t rc = w->Start();
    if (rc != 0) {
      Shutdown();
      // Negative codes are returned as they are. A positive framework code is offset onto the
      // kernel error base, so a code of 3 becomes VYK_KERNEL_ERROR_BASE + 3.
      return rc < 0 ? rc : VYK_KERNEL_ERROR_BASE + rc;
    }
    // Shutdown joins only the threads that have this flag set.
    w->started = true;
  }
  return 0;
}

void EseTaskPooledExecutor::Shutdown() {
  {
    PoolLock hold(m_pool_lock);
    // The flag is set and broadcast under the pool lock, so a worker between its stopping check
    // and its Wait cannot miss the wakeup.
    m_stop.store(true);
    m_wake.NotifyAll();
  }
  for (Worker* w : m_workers) {
    if (w == nullptr) continue;
    // Joining happens without the pool lock, because an exiting worker needs that lock to clear
    // its slot.
    if (w->started) w->Join();
    delete w;
  }
  PoolLock hold(m_pool_lock);
  m_workers.clear();
}

bool EseTaskPooledExecutor::IsStarted() const {
  PoolLock hold(m_pool_lock);
  if (m_stop.load() || m_workers.empty()) return false;
  for (const Worker* w : m_workers)
    if (w == nullptr || !w->started) return false;
  return true;
}

// Abort only sets the flag and wakes the workers; it does not join or delete them. IsStarted then
// answers false.
void EseTaskPooledExecutor::Abort() {
  PoolLock hold(m_pool_lock);
  m_stop.store(true);
  m_wake.NotifyAll();
}

int32_t EseTaskPooledExecutor::addTask(EseTaskQueue& queue, EseTask* task) {
  PoolLock hold(m_pool_lock);
  int32_t rc;
  {
    AccessLock access(m_access_lock);
    rc = queue.insertTask(task);
  }
  // Only a successful insert wakes a worker, and it wakes just one.
  if (rc == 0) m_wake.Notify();
  return rc;
}

bool EseTaskPooledExecutor::isExist(EseTaskQueue& queue,
                                    const EseTaskPredicate& predicate) const {
  AccessLock access(m_access_lock);
  return queue.isExists(predicate);
}

void EseTaskPooledExecutor::Run(Worker& worker) {
  // This lock and condition are local to the worker's loop and are handed to each task's Run.
  qib::thread::Mutex runLock("run_mutex", 0);
  qib::thread::Cond runCond(runLock, "run_cond", 0);
  ActiveTask& entry = m_active[worker.GetWorkerIndex()];
  while (!stopping()) {
    EseTask* task = nullptr;
    m_pool_lock.Lock();
    for (;;) {
      // Stopping is checked again after every wakeup.
      if (stopping()) break;
      m_access_lock.Lock();
      bool found = fetchTask(task);
      if (found) {
        // The fetch lock, the slot and the count are all set before the access lock is released.
        // ClearCancel drops any cancel left over from an earlier run.
        EseTaskQueue::addFetchLock(task, 1);
        ++m_active_count;
        entry.task = task;
        entry.requeue = false;
        task->ClearCancel();
        m_access_lock.Unlock();
        break;
      }
      m_access_lock.Unlock();
      task = nullptr;
      // Waiting releases the pool lock until addTask, StopLowestTask, ReserveWorker, StartAll,
      // Shutdown or Abort signals.
      m_wake.Wait(0);
    }
    m_pool_lock.Unlock();
    // The task is null here only when the loop exited because the pool is stopping.
    if (task == nullptr) break;

    // The task is marked running only now, outside the pool's locks, so a
    // stop may come between: BeginRun and the stop settle it under the
    // task's state lock.  A stop that came first has stopped the task and
    // it does not run; one that comes after finds it running and cancels
    // the run.  A pool told to stop meanwhile starts no run either; the
    // task stays waiting.
    bool ran = task->BeginRun([this] { return !stopping(); });
    if (ran) task->Run(runLock, runCond);

    bool requeue;
    {
      PoolLock hold(m_pool_lock);
      // requeue is read under the pool lock because StopLowestTask sets it under that lock.
      requeue = entry.requeue;
    }
    // A task that did not run was not pushed back: it keeps its state.
    if (ran && requeue) task->Start();
    PoolLock hold(m_pool_lock);
    // The slot is cleared and the count lowered under the pool lock. The fetch lock is lowered
    // only while it is still positive.
    entry = ActiveTask{};
    --m_active_count;
    if (EseTaskQueue::fetchLockCount(task) > 0) EseTaskQueue::addFetchLock(task, -1);
  }
}

bool EseTaskPooledExecutor::isActiveLocked(int32_t taskId) const {
  for (const ActiveTask& a : m_active)
    if (a.task != nullptr && a.task->getTaskId() == taskId) return true;
  return false;
}

bool EseTaskPooledExecutor::IsActive(int32_t taskId) {
  PoolLock hold(m_pool_lock);
  return isActiveLocked(taskId);
}

int32_t EseTaskPooledExecutor::WaitForNotRunning(int32_t taskId) {
  while (IsActive(taskId)) EseUT::sleep(kPollMs);
  return 0;
}

// The victim is chosen among active tasks that can be postponed: the highest type value first,
// then the lowest priority, then the highest id. For example, with two tasks of the same type at
// priorities 5 and 3, the one at 3 is chosen. If Cancel fails, the selection is repeated, at most
// m_active_count times.
int32_t EseTaskPooledExecutor::StopLowestPriorityTask(EseTask*& out) {
  int32_t attempts = m_active_count;
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    EseTask* pick = nullptr;
    for (const ActiveTask& a : m_active) {
      EseTask* t = a.task;
      if (t == nullptr || !t->CanPostpone()) continue;
      if (pick == nullptr) {
        pick = t;
      } else if (t->getType() != pick->getType()) {
        if (t->getType() > pick->getType()) pick = t;
      } else if (t->getPriority() != pick->getPriority()) {
        if (t->getPriority() < pick->getPriority()) pick = t;
      } else if (t->getTaskId() > pick->getTaskId()) {
        pick = t;
      }
    }
    if (pick == nullptr) return kEseErrNoSuchTask;
    if (pick->Cancel() == 0) {
      out = pick;
      return 0;
    }
  }
  return kEseErrNoSuchTask;
}

int32_t EseTaskPooledExecutor::StopLowestTask() {
  PoolLock hold(m_pool_lock);
  if (m_workers.empty()) return kEseErrNoSuchTask;
  // A task is cancelled only when every worker is busy; otherwise a waiting worker is just woken.
  if (m_active_count == static_cast<int32_t>(m_worker_count)) {
    EseTask* victim = nullptr;
    int32_t rc = StopLowestPriorityTask(victim);
    if (rc != 0) return rc;
    for (ActiveTask& a : m_active)
      if (a.task == victim) a.requeue = true;
  }
  m_wake.Notify();
  return 0;
}

int32_t EseTaskPooledExecutor::ReserveWorker() {
  EseTask* victim = nullptr;
  {
    PoolLock hold(m_pool_lock);
    if (m_workers.empty()) return kEseErrNoSuchTask;
    if (m_active_count == static_cast<int32_t>(m_worker_count)) {
      int32_t rc = StopLowestPriorityTask(victim);
      if (rc != 0) return rc;
    }
  }
  // Here the victim is restarted by this call, not by its worker, because no requeue flag is set.
  if (victim != nullptr) {
    // Wait for the victim's worker to clear its entry, without the pool
    // lock so the other workers go on; a run ended by a shutdown request
    // may leave the state at running, so the entry is what counts.
    int32_t victimId = victim->getTaskId();
    uint32_t waited = 0;
    for (;;) {
      if (!IsActive(victimId)) break;
      if (EseUT::isShutdownRequested()) return kEseErrCancelled;
      // waited grows by kPollMs on each poll, so 30000 ms at 100 ms is at most 300 polls. On
      // timeout the victim stays cancelled and is not restarted.
      if (waited >= m_reserve_wait_ms) return kEseErrNotAllowed;
      EseUT::sleep(kPollMs);
      waited += kPollMs;
    }
    victim->Start();
  }
  PoolLock hold(m_pool_lock);
  m_wake.Notify();
  return 0;
}

int32_t EseTaskPooledExecutor::StartAll() {
  PoolLock hold(m_pool_lock);
  {
    AccessLock access(m_access_lock);
    // Every queued task is started under both locks, and then all workers are woken.
    forEach(Function([](EseTask* t) { t->Start(); }));
  }
  m_wake.NotifyAll();
  return 0;
}

int32_t EseTaskPooledExecutor::Stop(int32_t taskId) {
  PoolLock hold(m_pool_lock);
  EseTask* task = nullptr;
  if (!findIf(task, [taskId](EseTask* t) { return t->getTaskId() == taskId; }))
    return kEseErrNoSuchTask;
  // Returns the task's own Stop result; the false argument does not keep it waiting.
  return task->Stop(false);
}

int32_t EseTaskPooledExecutor::StopAll(bool keepWaiting) {
  PoolLock hold(m_pool_lock);
  AccessLock access(m_access_lock);
  // keepWaiting is passed on to each task's Stop.
  forEach(Function([keepWaiting](EseTask* t) { t->Stop(keepWaiting); }));
  return 0;
}

int32_t EseTaskPooledExecutor::GetActiveTaskCount() const {
  PoolLock hold(m_pool_lock);
  return m_active_count;
}

// The public wrappers take the access lock around the subclass's hook.
void EseTaskPooledExecutor::ForEach(Function function) {
  AccessLock access(m_access_lock);
  forEach(function);
}

void EseTaskPooledExecutor::ForEach(ConstFunction function) const {
  AccessLock access(m_access_lock);
  forEach(function);
}

bool EseTaskPooledExecutor::FindIf(EseTask*& out, EseTaskPredicate predicate) const {
  AccessLock access(m_access_lock);
  return findIf(out, predicate);
}

void EseTaskPooledExecutor::Copy(EseTaskList& out) const {
  AccessLock access(m_access_lock);
  copy(out);
}

void EseTaskPooledExecutor::CopyIf(EseTaskList& out, EseTaskPredicate predicate) const {
  AccessLock access(m_access_lock);
  copyIf(out, predicate);
}

void EseTaskPooledExecutor::Remove(EseTaskList& out) {
  AccessLock access(m_access_lock);
  remove(out);
}

void EseTaskPooledExecutor::RemoveIf(EseTaskList& out, EseTaskPredicate predicate) {
  AccessLock access(m_access_lock);
  removeIf(out, predicate);
}

}  // namespace ese
