/*
 * Runs queued work items in order on one worker thread. Each item sits in one of three intrusive
 * doubly linked lists chosen by its status: pending, running, or finished, which also holds
 * cancelled items. Every list move is made under the queue mutex. The worker takes the pending
 * head, runs it outside the lock and marks it finished. Then ProcFinishedItems unlinks each
 * matching item, calls its finish callback without the lock and deletes it, so the queue owns an
 * enqueued item.
 */
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

// --- items: list moves, all with the queue's mutex held ---------------------

void WorkItem::Cancel(int32_t code) {
  // Only a pending item changes; running or already finished items are left as they are, so a
  // running item still completes.
  if (m_status == WORK_ITEM_STATUS_PENDING) SetFinished(code);
}

void WorkItem::BindQueue(WorkQueue* queue, int32_t id) {
  VYK_OZM_ASSERT(m_queue == 0);
  m_queue = queue;
  m_id = id;
}

void WorkItem::SetPending() {
  VYK_OZM_ASSERT(m_queue != 0);
  VYK_OZM_ASSERT(m_status == WORK_ITEM_STATUS_INIT);
  m_status = WORK_ITEM_STATUS_PENDING;
  WorkQueue::List& list = m_queue->ListOf(m_status);
  m_prev = list.tail;
  m_next = nullptr;
  (list.tail != nullptr ? list.tail->m_next : list.head) = this;
  list.tail = this;
}

void WorkItem::SetRunning() {
  VYK_OZM_ASSERT(m_queue != 0);
  VYK_OZM_ASSERT(m_status == WORK_ITEM_STATUS_PENDING);
  RemoveFromQueue();
  m_status = WORK_ITEM_STATUS_RUNNING;
  WorkQueue::List& list = m_queue->ListOf(m_status);
  m_prev = list.tail;
  (list.tail != nullptr ? list.tail->m_next : list.head) = this;
  list.tail = this;
}

void WorkItem::SetFinished(int32_t result) {
  VYK_OZM_ASSERT(m_queue != 0);
  VYK_OZM_ASSERT(m_status == WORK_ITEM_STATUS_PENDING || m_status == WORK_ITEM_STATUS_RUNNING);
  RemoveFromQueue();
  // The state being left tells cancel from completion: pending becomes cancelled, running becomes
  // finished, and both land in the finished list.
  m_status = m_status == WORK_ITEM_STATUS_PENDING ? WORK_ITEM_STATUS_CANCELED
                                                  : WORK_ITEM_STATUS_FINISHED;
  m_result = result;
  WorkQueue::List& list = m_queue->ListOf(m_status);
  m_prev = list.tail;
  (list.tail != nullptr ? list.tail->m_next : list.head) = this;
  list.tail = this;
}

void WorkItem::RemoveFromQueue() {
  VYK_OZM_ASSERT(m_queue != 0);
  // An item never queued is in no list, so there is nothing to unlink.
  if (m_status == WORK_ITEM_STATUS_INIT) return;
  WorkQueue::List& list = m_queue->ListOf(m_status);
  (m_prev != nullptr ? m_prev->m_next : list.head) = m_next;
  (m_next != nullptr ? m_next->m_prev : list.tail) = m_prev;
  m_next = m_prev = nullptr;
}

// --- worker -------------------------------------------------------------------

int32_t WorkerThread::ThreadMain() {
  WorkQueue& q = *m_queue;
  for (;;) {
    WorkItem* item = nullptr;
    bool leave = false;
    {
      ScopedLock held(q.m_mutex);
      for (;;) {
        // The stop flag is checked before taking the next item, so items still pending when Stop
        // runs stay in the queue.
        if (q.m_stop.load()) {
          leave = true;
          break;
        }
        if (q.m_pending.head != nullptr) {
          item = q.m_pending.head;
          item->SetRunning();
          break;
        }
        // A failed wait ends the worker.
        if (q.m_cond.Wait(0) < 0) return 0;
      }
    }
    // Run is called without the mutex so Enqueue and Cancel can proceed meanwhile.
    if (item != nullptr) q.WorkItemFinished(item, item->Run());
    if (leave) return 0;
  }
}

// --- queue --------------------------------------------------------------------

WorkQueue::~WorkQueue() {
  Destroy();
  m_worker.Destroy();
}

WorkQueue::List& WorkQueue::ListOf(WorkItemStatus status) {
  switch (status) {
    case WORK_ITEM_STATUS_PENDING:
      return m_pending;
    case WORK_ITEM_STATUS_RUNNING:
      return m_running;
    default:
      return m_finished;
  }
}

int32_t WorkQueue::Init(const Thread::Param& param) {
  return Init(param.name, param.priority, param.stackSize, param.affinity);
}

int32_t WorkQueue::Init(const char* name, int32_t priority, uint32_t stackSize, uint64_t affinity) {
  if (m_mutex.IsInit()) return kObjectErrorAlreadyInitialized;
  int32_t ret = m_mutex.Init(name, 0);
  if (ret != 0) return ret;
  ret = m_cond.Init(name, &m_mutex);
  if (ret == 0) ret = m_worker.Init(name, priority, stackSize, affinity);
  if (ret != 0) {
    m_cond.Destroy();
    m_mutex.Destroy();
  }
  return ret;
}

int32_t WorkQueue::Start() {
  if (!IsInit() || !m_mutex.IsInit()) return kObjectErrorNotInitialized;
  if (m_worker.IsRunning()) return kObjectErrorAlreadyRunning;
  m_stop = false;
  return m_worker.Start();
}

int32_t WorkQueue::Stop() {
  if (!IsInit() || !m_mutex.IsInit()) return kObjectErrorNotInitialized;
  if (!m_worker.IsRunning()) return kObjectErrorNotRunning;
  {
    ScopedLock held(m_mutex);
    // Setting the flag under the mutex means the worker either sees it before waiting or is
    // already waiting and receives the signal.
    m_stop = true;
  }
  m_cond.Signal();
  return m_worker.Join(nullptr);
}

WorkItem* WorkQueue::GetItemById(int32_t id) {
  // A linear walk of all three lists, so an id stays taken until its item has been processed and
  // deleted.
  for (List* list : {&m_pending, &m_running, &m_finished})
    for (WorkItem* item = list->head; item != nullptr; item = item->m_next)
      if (item->m_id == id) return item;
  return nullptr;
}

int32_t WorkQueue::Enqueue(int32_t id, WorkItem* item) {
  if (item == nullptr) return kObjectErrorInvalidArgument;
  // Checked before locking so an uninitialised mutex is never locked.
  if (!m_mutex.IsInit()) return kObjectErrorNotRunning;
  {
    ScopedLock held(m_mutex);
    if (!IsRunning()) return kObjectErrorNotRunning;
    if (GetItemById(id) != nullptr) return kObjectErrorDuplicateId;
    item->BindQueue(this, id);
    item->SetPending();
  }
  m_cond.Signal();
  return 0;
}

int32_t WorkQueue::Cancel(int32_t id, int32_t code) {
  if (!m_mutex.IsInit()) return kObjectErrorNoSuchItem;
  {
    ScopedLock held(m_mutex);
    WorkItem* item = GetItemById(id);
    if (item == nullptr) return kObjectErrorNoSuchItem;
    // A running item is not stopped here, since Cancel acts only on pending ones, yet 0 is still
    // returned.
    if (item->m_status != WORK_ITEM_STATUS_FINISHED) item->Cancel(code);
  }
  // Processes every cancelled item in the finished list, not only this one.
  ProcFinishedItems(WORK_ITEM_STATUS_CANCELED);
  return 0;
}

void WorkQueue::CancelAllLocked(int32_t code) {
  for (List* list : {&m_pending, &m_running}) {
    for (WorkItem* item = list->head; item != nullptr;) {
      // The next pointer is saved first because Cancel unlinks the item.
      WorkItem* next = item->m_next;
      item->Cancel(code);
      item = next;
    }
  }
}

int32_t WorkQueue::CancelAll(int32_t code) {
  if (!m_mutex.IsInit()) return 0;
  {
    ScopedLock held(m_mutex);
    CancelAllLocked(code);
  }
  ProcFinishedItems(WORK_ITEM_STATUS_CANCELED);
  return 0;
}

void WorkQueue::ProcFinishedItems(WorkItemStatus status) {
  // The finished list is shared with the worker and with cancelling
  // threads: find and unlink under the mutex, finish and delete outside it
  // (Finish may queue new items).
  for (;;) {
    WorkItem* item = nullptr;
    {
      ScopedLock held(m_mutex);
      // Only items of the given status are taken, so the worker processes finished items and
      // cancelling threads process cancelled ones.
      for (item = m_finished.head; item != nullptr && item->m_status != status;) item = item->m_next;
      if (item != nullptr) item->RemoveFromQueue();
    }
    if (item == nullptr) return;
    item->FinishCallback();
    delete item;
  }
}

void WorkQueue::WorkItemFinished(WorkItem* item, int32_t result) {
  {
    ScopedLock held(m_mutex);
    item->SetFinished(result);
  }
  ProcFinishedItems(WORK_ITEM_STATUS_FINISHED);
}

int32_t WorkQueue::Destroy() {
  // Pending items are cancelled and processed before the worker is stopped; then the condition and
  // mutex are destroyed and the lists emptied.
  CancelAll(kObjectErrorGeneric);
  if (m_worker.IsRunning()) Stop();
  m_cond.Destroy();
  m_mutex.Destroy();
  ctor();
  return 0;
}

void WorkQueue::ctor() { m_pending = m_running = m_finished = List{}; }

void WorkQueue::dtor() {
  CancelAll(kObjectErrorGeneric);
  if (m_worker.IsRunning()) Stop();
}

}  // namespace vyk::ozm
