// The engine's job queue: background jobs (file pre-sizing, patch checks)
// run one after another, first in first out, on one thread of their own.
#pragma once

#include <cstdint>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/shared_ptr.h"
#include "common_lib/qib/thread.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_job.h"

namespace ese {

class IEseTaskRunnable {
 public:
  virtual ~IEseTaskRunnable() = default;
  virtual void Run() = 0;
};

class EseJobManager : public IEseTaskRunnable {
 public:
  using JobPtr = qib::common::SharedPtr<EseJob>;

  static constexpr size_t kQueueLimit = 10;
  static constexpr int32_t kThreadPriority = 700;
  static constexpr uint32_t kThreadStackSize = 0x4000;
  static constexpr const char* kThreadName = "VykVuruJobThread";

  // Creates the instance and starts its thread; 0, kEseErrAlreadyInitialized,
  // or the thread's start failure.
  static int32_t init();
  // Stops the thread after the running job and drops the queued jobs
  // without Cancel or Finished; always 0.
  static int32_t term();
  static EseJobManager* getInstance();
  // Finishes every queued job as cancelled and cancels the running one.
  static int32_t abort();
  // 0, kEseErrRefused with 10 jobs queued, kEseErrNotInitialized without
  // an instance.
  static int32_t Enqueue(const JobPtr& job);
  // A queued job is finished at once as cancelled, the running one only
  // cancelled; any other is ignored.  0, or kEseErrNotInitialized.
  static int32_t Cancel(const JobPtr& job);

  ~EseJobManager() override;

  // The job thread's loop.
  void Run() override;

 private:
  class Worker : public qib::thread::Thread {
   public:
    explicit Worker(EseJobManager& owner);

   protected:
    void Run() override;

   private:
    EseJobManager& m_owner;
  };

  EseJobManager();

  int32_t enqueue(const JobPtr& job);
  void cancel(const JobPtr& job);
  void abortAll();
  void stop();

  Worker* m_thread = nullptr;
  eselist<JobPtr> m_queue;
  qib::thread::Mutex m_lock{kThreadName};
  qib::thread::Cond m_wakeup{m_lock, kThreadName};
  JobPtr m_current;
  bool m_stop = false;
};

}  // namespace ese
