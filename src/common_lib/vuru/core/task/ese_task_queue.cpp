/*
 * Keeps a bounded list of task pointers sorted by task id under one mutex. A task is admitted only
 * while fewer unfinished tasks than a limit are listed. When the list is at its size limit, the
 * first finished task that no fetch lock holds is evicted to make room. Listeners hear of
 * insertions and removals, and the sequence number grows with each notice. Workers pick a task
 * with fetchTask and pin it with fetchLock/fetchUnlock, which keeps it from being fetched again or
 * evicted.
 */
#include "common_lib/vuru/core/task/ese_task_queue.h"

#include <atomic>
#include <iterator>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {
namespace {

using Lock = qib::thread::ScopedLock<qib::thread::Mutex>;

// Bit of the task parameter word checked for game-patch tasks in the download queue; a patch with
// it set gets one more active slot than ordinary tasks.
constexpr uint32_t kKindFlagBit = 1u << 20;

}  // namespace

EseTaskQueue::EseTaskQueue(uint32_t taskLimit, uint32_t activeLimit)
    : m_task_limit(taskLimit), m_active_limit(activeLimit) {}

void EseTaskQueue::addListener(IEseTaskQueueListener* listener) {
  m_listeners.push_back(listener);
}

void EseTaskQueue::removeListener(IEseTaskQueueListener* listener) {
  m_listeners.remove(listener);
}

void EseTaskQueue::addFetchLock(EseTask* task, int32_t delta) {
  // Works on a plain int32_t field through atomic_ref; delta may be negative, and unlike
  // fetchUnlock no floor at zero is applied here.
  std::atomic_ref<int32_t>(task->m_fetch_lock_count).fetch_add(delta);
}

int32_t EseTaskQueue::fetchLockCount(const EseTask* task) {
  // const_cast is needed only because atomic_ref<int32_t> needs a non-const referent; the load
  // leaves the task unchanged.
  return std::atomic_ref<int32_t>(const_cast<EseTask*>(task)->m_fetch_lock_count).load();
}

int32_t EseTaskQueue::insertTask(EseTask* task) {
  return insertWithLimit(task, static_cast<int64_t>(m_active_limit));
}

int32_t EseDownloadTaskQueue::insertTask(EseTask* task) {
  // Sub type 5 may use the whole active limit, a flagged patch stops 3 short and any other task 4
  // short. With an active limit of 6, a system update is admitted while fewer than 6 unfinished
  // tasks are listed, a flagged patch under 3, others under 2. The limit is signed, so an active
  // limit of 3 gives ordinary tasks -1 and refuses them always.
  int64_t limit = static_cast<int32_t>(m_active_limit);
  if (task->getSubType() == 5) {
    // the whole active limit
  } else if (task->getSubType() == 8 && (task->getParam() & kKindFlagBit) != 0) {
    limit -= 3;
  } else {
    limit -= 4;
  }
  return insertWithLimit(task, limit);
}

int32_t EseTaskQueue::insertWithLimit(EseTask* task, int64_t limit) {
  EseTask* evicted = nullptr;
  try {
    Lock hold(m_lock);
    // Finished tasks stay listed but do not count toward the limit; a limit of zero or below
    // refuses every insert.
    int64_t unfinished = 0;
    for (EseTask* t : m_tasks)
      if (t->getState() != VYK_VURU_TASK_STATE_FINISHED) ++unfinished;
    if (unfinished >= limit) return kEseErrQueueFull;
    // Allocate the node first so a full heap changes nothing.
    EseTaskList node;
    node.push_back(task);
    // Eviction happens only at the size limit; the victim is the lowest-id task that is finished
    // and has no fetch lock.
    if (m_tasks.size() >= m_task_limit) {
      // A finished task whose worker still holds it (its action is still
      // being torn down) is no victim: it is released below.
      auto victim = m_tasks.begin();
      while (victim != m_tasks.end() &&
             ((*victim)->getState() != VYK_VURU_TASK_STATE_FINISHED || fetchLockCount(*victim) > 0))
        ++victim;
      // Every listed task is unfinished or fetch-locked; refusing here leaves the list untouched.
      if (victim == m_tasks.end()) return kEseErrQueueFull;
      // Its record keeps it from being restored; nobody hears of it.
      (*victim)->SetAutoDelete(true);
      evicted = *victim;
      m_tasks.erase(victim);
    }
    // Lower bound by task id.
    auto first = m_tasks.begin();
    auto count = static_cast<std::ptrdiff_t>(m_tasks.size());
    // Binary search over list iterators: each std::next walks, but comparisons stay logarithmic.
    // With ids 2, 5, 9 and a new id 5, first ends on the existing 5, so an equal id goes in front
    // of it.
    while (count > 0) {
      std::ptrdiff_t step = count / 2;
      auto mid = std::next(first, step);
      if ((*mid)->getTaskId() < task->getTaskId()) {
        first = std::next(mid);
        count -= step + 1;
      } else {
        count = step;
      }
    }
    // splice moves the node prepared above into place rather than allocating one here.
    m_tasks.splice(first, node);
    // Listeners run while the queue lock is still held.
    notifyInserted(*task);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  // Nothing refers to an evicted task any more: release it here, outside
  // the queue lock, instead of leaking it in the engine heap.
  if (evicted != nullptr) {
    EseTask::Release(evicted);
  }
  return 0;
}

void EseTaskQueue::notifyInserted(const EseTask& task) {
  for (IEseTaskQueueListener* l : m_listeners) l->insertedTask(task);
  // Bumped after the listeners have run, so a caller comparing getSeqnoUpdated values sees that
  // the list changed.
  ++m_seqno;
}

void EseTaskQueue::notifyWillDelete(const EseTask& task) {
  for (IEseTaskQueueListener* l : m_listeners) l->willDeleteTask(task);
}

void EseTaskQueue::notifyDeleted(const EseTask& task) {
  for (IEseTaskQueueListener* l : m_listeners) l->deletedTask(task);
  ++m_seqno;
}

// Both notices run outside the queue lock. The task is not released here. Listeners are told and
// the sequence number grows even when the task was not listed.
void EseTaskQueue::deleteTask(EseTask* task) {
  notifyWillDelete(*task);
  {
    Lock hold(m_lock);
    m_tasks.remove(task);
  }
  notifyDeleted(*task);
}

// Matches are collected first so the list is not changed while it is walked; a null predicate
// matches every task. Will-delete notices run under the lock and deleted notices after it. Removed
// pointers are appended to out, and the queue does not release them.
void EseTaskQueue::removeMatching(const EseTaskPredicate& predicate, EseTaskList& out) {
  EseTaskList removed;
  {
    Lock hold(m_lock);
    for (EseTask* t : m_tasks)
      if (!predicate || predicate(t)) removed.push_back(t);
    for (EseTask* t : removed) notifyWillDelete(*t);
    for (EseTask* t : removed) m_tasks.remove(t);
  }
  for (EseTask* t : removed) notifyDeleted(*t);
  out.splice(out.end(), removed);
}

void EseTaskQueue::deleteIfTaskExists(const EseTaskPredicate& predicate, EseTaskList& out) {
  // A null predicate here does nothing, whereas deleteAllTask passes null to mean every task.
  if (!predicate) return;
  removeMatching(predicate, out);
}

void EseTaskQueue::deleteAllTask(EseTaskList& out) { removeMatching(nullptr, out); }

// Among waiting tasks with no fetch lock, picks the highest priority and the lowest id on ties.
// With id 1 at priority 1 and ids 4 and 7 at priority 2, id 4 wins. The chosen task is neither
// locked nor removed.
bool EseTaskQueue::fetchTask(EseTask*& out) {
  Lock hold(m_lock);
  out = nullptr;
  for (EseTask* t : m_tasks) {
    if (t->getState() != VYK_VURU_TASK_STATE_WAITING || fetchLockCount(t) > 0) continue;
    if (out == nullptr || t->getPriority() > out->getPriority() ||
        (t->getPriority() == out->getPriority() && t->getTaskId() < out->getTaskId()))
      out = t;
  }
  return out != nullptr;
}

void EseTaskQueue::fetchLock(EseTask* task) {
  Lock hold(m_lock);
  // Taken under the queue lock so that fetchTask and eviction, which check the count under it, see
  // a settled value.
  addFetchLock(task, 1);
}

void EseTaskQueue::fetchUnlock(EseTask* task) {
  Lock hold(m_lock);
  std::atomic_ref<int32_t> count(task->m_fetch_lock_count);
  int32_t now = count.load();
  // Decrements only while the count is at least 1, so an extra unlock leaves zero; a failed
  // exchange reloads now and retries.
  while (now >= 1 && !count.compare_exchange_weak(now, now - 1)) {
  }
}

// The predicate must be non-null; calling an empty std::function throws std::bad_function_call.
bool EseTaskQueue::isExists(const EseTaskPredicate& predicate) {
  Lock hold(m_lock);
  for (EseTask* t : m_tasks)
    if (predicate(t)) return true;
  return false;
}

}  // namespace ese
