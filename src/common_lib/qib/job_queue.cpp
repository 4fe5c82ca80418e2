/*
 * Runs job items on per-queue worker threads. Enqueue marks a new item as waiting, and a dispatch
 * pass in Check hands waiting items to idle workers. Each worker runs its item outside the lock
 * and marks it done, and a later pass removes done or canceled items and calls their Done. One
 * recursive process-wide mutex guards every queue's items and workers, the global queue list and
 * each worker's item slot, so Done callbacks and dispatch passes never overlap.
 */
#include "common_lib/qib/job_queue.h"

#include <cstdio>
#include <new>

#include "common_lib/qib/mutex.h"
#include "common_lib/qib/qib_result.h"

namespace qib::job {
namespace {

// queueList includes the default queue, which NumQueues subtracts.
struct Globals {
  std::list<JobQueue*> queueList;
  JobQueue* defaultQueue = nullptr;
  qib::thread::RMutex mutex{"VykQibJob", 0};
};

// Lives for the whole process, so workers never see it torn down.
Globals& globals() {
  static Globals* g = new Globals;
  return *g;
}

using Guard = qib::thread::ScopedLock<qib::thread::RMutex>;

// New items and unknown values print as '-'; done prints 'f'.
char statusLetter(int32_t state) {
  switch (state) {
    case JobItem::kStateWaiting: return 'w';
    case JobItem::kStateRunning: return 'r';
    case JobItem::kStateDone: return 'f';
    default: return '-';
  }
}

}  // namespace

JobItem::JobItem(const char* name, const Option*) : name_(name != nullptr ? name : "") {}

void JobItem::DumpInfo() const {
  std::printf("  item [%s] : status=%c\n", name_.c_str(), statusLetter(state_.load()));
}

bool IsCanceled(const JobItem* item) { return item != nullptr && item->IsCanceled(); }

JobThread::JobThread(int32_t priority, uint32_t stackSize, const char* name,
                     const qib::thread::Thread::Option* option)
    : Thread(priority, stackSize, name, option) {}

void JobThread::SetItem(const qib::common::SharedPtr<JobItem>& item) {
  Guard guard(globals().mutex);
  item_ = item;
  // One release per handed item wakes the worker waiting in Run.
  sem_.Release();
}

void JobThread::Run() {
  while (!IsCanceled()) {
    // A wake without an item, as from Wake at shutdown, loops back to the cancel check.
    sem_.Acquire();
    qib::common::SharedPtr<JobItem> item;
    {
      Guard guard(globals().mutex);
      // The item is copied out under the lock so Run executes without holding it, which lets other
      // queues dispatch meanwhile.
      item = item_;
    }
    if (item) {
      int32_t result = item->Run();
      Guard guard(globals().mutex);
      item->result_ = result;
      item->state_.store(JobItem::kStateDone);
      // Clearing the slot makes the worker idle for the next pass; Done is left to Check on the
      // driving thread.
      item_.reset();
      item.reset();
    }
  }
}

JobQueue::JobQueue(const char* name, const Option* option)
    : name_(name != nullptr ? name : ""), option_(option != nullptr ? *option : Option{}) {
  for (uint32_t i = 0; i < option_.numThreads; ++i) {
    auto* worker = new (std::nothrow)
        JobThread(option_.priority, option_.stackSize, name_.c_str(), option_.threadOption);
    if (worker == nullptr) break;
    if (worker->Start() != 0) {
      delete worker;
      break;
    }
    try {
      // A worker that cannot be stored is stopped and joined right away, since nothing else would
      // ever reach it.
      workers_.push_back(worker);
    } catch (const std::bad_alloc&) {
      worker->Cancel();
      worker->Wake();
      worker->Join();
      delete worker;
      break;
    }
  }
  Guard guard(globals().mutex);
  try {
    // An unlisted queue still accepts items, but CheckAllQueues never dispatches them, so its
    // owner must call Check.
    globals().queueList.push_back(this);
  } catch (const std::bad_alloc&) {
    std::printf("[VykQib] queue [%s] could not be listed\n", name_.c_str());
  }
}

JobQueue::~JobQueue() {
  // Returns only once dispatch passes, run by some other thread, have drained every item.
  WaitEmpty();
  // Unlisted and without workers before they stop, so a pass or an Enqueue
  // from another thread meanwhile finds nothing to hand out.
  std::vector<JobThread*> workers;
  {
    Guard guard(globals().mutex);
    workers.swap(workers_);
    globals().queueList.remove(this);
    if (globals().defaultQueue == this) globals().defaultQueue = nullptr;
  }
  for (JobThread* worker : workers) {
    worker->Cancel();
    worker->Wake();
    worker->Join();
    delete worker;
  }
}

int32_t JobQueue::Enqueue(const qib::common::SharedPtr<JobItem>& item) {
  if (!item) return kResultJobItemNotNew;
  Guard guard(globals().mutex);
  // Items already enqueued, running or done are refused, so an item runs at most once.
  if (item->state_.load() != JobItem::kStateNew) return kResultJobItemNotNew;
  if (workers_.empty()) return kResultJobQueueNoWorker;
  try {
    items_.push_back(item);
  } catch (const std::bad_alloc&) {
    // When the list cannot grow, the item stays new and can be offered again.
    return -1;
  }
  item->state_.store(JobItem::kStateWaiting);
  return 0;
}

uint32_t JobQueue::NumItems() {
  Guard guard(globals().mutex);
  return static_cast<uint32_t>(items_.size());
}

void JobQueue::WaitEmpty() {
  while (NumItems() != 0) qib::thread::Sleep(10);
}

void JobQueue::CancelAllItems() {
  Guard guard(globals().mutex);
  // Only sets flags: waiting items are completed unrun on the next pass, and running ones finish
  // on their own.
  for (auto& item : items_) item->Cancel();
}

void JobQueue::ChangePriority(int32_t priority) {
  Guard guard(globals().mutex);
  for (JobThread* worker : workers_) worker->ChangePriority(priority);
}

void JobQueue::Check() {
  Guard guard(globals().mutex);
  JobThread* idle = nullptr;
  // For example, with two idle workers and three waiting items, the first two are handed out and
  // the third ends the pass.
  for (auto it = items_.begin(); it != items_.end();) {
    // An idle worker is looked for before each item, even a finished one, so when all workers are
    // busy the pass stops at once and finished items wait for a later pass.
    if (idle == nullptr) {
      for (JobThread* worker : workers_) {
        if (worker->IsIdle()) {
          idle = worker;
          break;
        }
      }
      if (idle == nullptr) return;
    }
    // The pass holds its own use of the item while Done runs.
    qib::common::SharedPtr<JobItem> item = *it;
    int32_t state = item->state_.load();
    if (state == JobItem::kStateWaiting && !item->IsCanceled()) {
      item->state_.store(JobItem::kStateRunning);
      idle->SetItem(item);
      idle = nullptr;
      ++it;
    } else if (state == JobItem::kStateWaiting || state == JobItem::kStateDone) {
      // Erased before Done, so the callback sees the item already off the list. A canceled waiting
      // item reports result 0, since it never ran.
      it = items_.erase(it);
      item->state_.store(JobItem::kStateDone);
      item->Done(item->result_);
    } else {
      // Running items are left until their worker marks them done.
      ++it;
    }
  }
}

void JobQueue::DumpInfo() {
  Guard guard(globals().mutex);
  std::printf("queue [%s]:\n", name_.c_str());
  for (auto& item : items_) item->DumpInfo();
}

int32_t JobQueue::Init(const Option* option) {
  Guard guard(globals().mutex);
  if (globals().defaultQueue == nullptr)
    globals().defaultQueue = new (std::nothrow) JobQueue("VykQibJobDefault", option);
  return 0;
}

void JobQueue::Exit() {
  JobQueue* queue;
  {
    Guard guard(globals().mutex);
    queue = globals().defaultQueue;
    globals().defaultQueue = nullptr;
  }
  // Deleted outside the lock so other threads can keep running Check while its destructor waits.
  delete queue;
}

uint32_t JobQueue::NumQueues() {
  Guard guard(globals().mutex);
  auto n = static_cast<uint32_t>(globals().queueList.size());
  // For example, the default queue plus two others gives 2.
  return globals().defaultQueue != nullptr ? n - 1 : n;
}

void JobQueue::CheckAllQueues() {
  Guard guard(globals().mutex);
  for (JobQueue* queue : globals().queueList) queue->Check();
}

void JobQueue::DumpInfoAllQueues() {
  Guard guard(globals().mutex);
  std::printf("----\n");
  for (JobQueue* queue : globals().queueList) queue->DumpInfo();
  std::printf("----\n");
}

}  // namespace qib::job
