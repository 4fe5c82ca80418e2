// Job queues: units of work run on a queue's own worker threads and handed
// back to their owner through Done.  A queue does not dispatch by itself:
// some thread calls Check (or CheckAllQueues) repeatedly, and dispatch,
// cancellation of waiting items and completions all happen in those calls.
// One process-wide recursive lock guards every queue, item and worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common_lib/qib/semaphore.h"
#include "common_lib/qib/shared_ptr.h"
#include "common_lib/qib/thread.h"

namespace qib::job {

class JobQueue;
class JobThread;

class JobItem {
 public:
  struct Option {};
  enum State : int32_t { kStateNew = 0, kStateWaiting = 1, kStateRunning = 2, kStateDone = 3 };

  explicit JobItem(const char* name, const Option* option = nullptr);
  virtual ~JobItem() = default;
  JobItem(const JobItem&) = delete;
  JobItem& operator=(const JobItem&) = delete;

  // Sets the cancel flag; a waiting item is then completed without running,
  // a running one must poll IsCanceled.
  virtual void Cancel() { cancel_.store(true); }
  // The work, on a worker thread; the value becomes the item's result.
  virtual int32_t Run() = 0;
  // The completion, on the thread that drives the queue, with the lock held.
  virtual void Done(int32_t result) = 0;

  void DumpInfo() const;
  const std::string& GetName() const { return name_; }
  int32_t GetState() const { return state_.load(); }
  int32_t GetResult() const { return result_; }
  bool IsCanceled() const { return cancel_.load(); }

 private:
  friend class JobQueue;
  friend class JobThread;

  std::string name_;
  std::atomic<int32_t> state_{kStateNew};
  int32_t result_ = 0;
  std::atomic<bool> cancel_{false};
};

bool IsCanceled(const JobItem* item);

class JobThread : public qib::thread::Thread {
 public:
  JobThread(int32_t priority, uint32_t stackSize, const char* name,
            const qib::thread::Thread::Option* option);

  // Lock held by the caller.
  bool IsIdle() const { return !item_; }
  void SetItem(const qib::common::SharedPtr<JobItem>& item);
  void Wake() { sem_.Release(); }

 protected:
  void Run() override;

 private:
  qib::thread::Semaphore sem_{"VykQibJobThread", 0};
  qib::common::SharedPtr<JobItem> item_;
};

class JobQueue {
 public:
  struct Option {
    int32_t priority = 0;
    uint32_t stackSize = 16384;
    uint32_t numThreads = 1;
    const qib::thread::Thread::Option* threadOption = nullptr;
  };

  // A null option takes the defaults.  Workers that fail to start end the
  // creation of further ones; a queue without workers refuses every item.
  JobQueue(const char* name, const Option* option);
  // Waits until every item has been completed by a dispatch pass, then
  // stops and joins the workers.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // 0, kResultJobItemNotNew, or kResultJobQueueNoWorker.
  int32_t Enqueue(const qib::common::SharedPtr<JobItem>& item);
  uint32_t NumItems();
  void WaitEmpty();
  void CancelAllItems();
  void ChangePriority(int32_t priority);
  void Check();
  void DumpInfo();

  const std::string& GetName() const { return name_; }
  const Option& GetOption() const { return option_; }
  uint32_t NumWorkers() const { return static_cast<uint32_t>(workers_.size()); }

  // The default queue "VykQibJobDefault".
  static int32_t Init(const Option* option);
  static void Exit();
  static uint32_t NumQueues();
  static void CheckAllQueues();
  static void DumpInfoAllQueues();

 private:
  std::string name_;
  Option option_;
  std::vector<JobThread*> workers_;
  std::list<qib::common::SharedPtr<JobItem>> items_;
};

}  // namespace qib::job
