/*
 * Runs background jobs one at a time, oldest first, on one worker thread owned by a process-wide
 * instance. init creates the instance and starts its Worker, whose Run hands control to the
 * manager's loop; the static Enqueue, Cancel and abort reach the instance under the global lock,
 * then its m_lock, which guards m_queue, m_current and m_stop. The loop moves the front job into
 * m_current, runs it without the lock and passes its result to Finished. term detaches the
 * instance, stops and joins the thread, then deletes it.
 */
#include "common_lib/vuru/core/task/ese_job_queue.h"

#include <exception>
#include <new>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/vyk_pthread.h"

namespace ese {
namespace {

constexpr uint32_t kTraceFile = 0x1009;

// Guards the instance pointer against init and term racing each other;
// Enqueue and Cancel are used only between the two.
qib::thread::Mutex g_instanceLock("VykVuruJobManager");
EseJobManager* g_instance = nullptr;

}  // namespace

EseJobManager::Worker::Worker(EseJobManager& owner)
    : qib::thread::Thread(kThreadPriority, kThreadStackSize, kThreadName), m_owner(owner) {}

void EseJobManager::Worker::Run() {
  // The host keeps 15 characters of the name.
  vykPthreadSetName(vykPthreadSelf(), kThreadName);
  m_owner.Run();
}

EseJobManager::EseJobManager() = default;

EseJobManager::~EseJobManager() {
  // The queued jobs go without Cancel or Finished.
  m_current.reset();
  m_queue.clear();
}

// On any failure every object built so far is freed and no instance is published.
int32_t EseJobManager::init() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_instanceLock);
  if (g_instance != nullptr) return kEseErrAlreadyInitialized;
  auto* manager = new (std::nothrow) EseJobManager();
  if (manager == nullptr) return kEseErrNoMemory;
  manager->m_thread = new (std::nothrow) Worker(*manager);
  if (manager->m_thread == nullptr) {
    delete manager;
    return kEseErrNoMemory;
  }
  int32_t rc = manager->m_thread->Start();
  if (rc != 0) {
    delete manager->m_thread;
    delete manager;
    return rc;
  }
  g_instance = manager;
  return 0;
}

// Detaching the instance under the lock first makes later static calls find none; the stop itself
// waits for the running job.
int32_t EseJobManager::term() {
  EseJobManager* manager = nullptr;
  {
    qib::thread::ScopedLock<qib::thread::Mutex> hold(g_instanceLock);
    manager = g_instance;
    g_instance = nullptr;
  }
  if (manager == nullptr) return 0;
  // Outside the instance lock: the running job may still call Enqueue,
  // which now answers kEseErrNotInitialized instead of blocking the stop.
  manager->stop();
  delete manager;
  return 0;
}

EseJobManager* EseJobManager::getInstance() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_instanceLock);
  return g_instance;
}

int32_t EseJobManager::abort() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_instanceLock);
  if (g_instance != nullptr) g_instance->abortAll();
  return 0;
}

int32_t EseJobManager::Enqueue(const JobPtr& job) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_instanceLock);
  if (g_instance == nullptr) return kEseErrNotInitialized;
  return g_instance->enqueue(job);
}

int32_t EseJobManager::Cancel(const JobPtr& job) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_instanceLock);
  if (g_instance == nullptr) return kEseErrNotInitialized;
  g_instance->cancel(job);
  return 0;
}

int32_t EseJobManager::enqueue(const JobPtr& job) {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(m_lock);
  // The running job has left the queue, so ten jobs may wait besides it.
  if (m_queue.size() >= kQueueLimit) {
    EseErrorTrace(kTraceFile, 170, "\n");
    return kEseErrRefused;
  }
  // A null job is not queued but still wakes the thread and returns 0.
  if (job) {
    try {
      m_queue.push_back(job);
    } catch (const std::exception&) {
      return kEseErrOutOfMemory;
    }
  }
  m_wakeup.NotifyAll();
  return 0;
}

void EseJobManager::cancel(const JobPtr& job) {
  if (!job) return;
  qib::thread::ScopedLock<qib::thread::Mutex> hold(m_lock);
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if (it->get() != job.get()) continue;
    JobPtr queued = *it;
    m_queue.erase(it);
    // Cancel and Finished run here with both the global lock and m_lock held.
    queued->Cancel();
    queued->Finished(kEseErrCancelled);
    return;
  }
  // The running job only gets Cancel; its Finished comes from the loop with whatever its Run
  // returns.
  if (m_current.get() == job.get()) m_current->Cancel();
}

void EseJobManager::abortAll() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(m_lock);
  eselist<JobPtr> queued;
  // Swapping the queue out empties it in one step before any callback runs.
  queued.swap(m_queue);
  for (JobPtr& job : queued) {
    job->Cancel();
    job->Finished(kEseErrCancelled);
  }
  if (m_current && !m_current->IsCanceled()) m_current->Cancel();
  m_wakeup.NotifyAll();
}

void EseJobManager::stop() {
  if (m_thread == nullptr) return;
  m_thread->Cancel();
  m_lock.Lock();
  // Setting m_stop under m_lock means the loop either sees it before waiting or is already waiting
  // and is woken by this notify.
  m_stop = true;
  m_wakeup.NotifyAll();
  m_lock.Unlock();
  // Join returns only after the loop has left, which waits for a running job to end.
  m_thread->Join();
  delete m_thread;
  m_thread = nullptr;
}

void EseJobManager::Run() {
  for (;;) {
    m_lock.Lock();
    if (EseUT::isShutdownRequested() || m_stop) {
      m_lock.Unlock();
      return;
    }
    if (m_queue.empty()) {
      // Any notify ends the wait; the loop then rechecks the stop and the queue from the top.
      m_wakeup.Wait(0);
      m_lock.Unlock();
      continue;
    }
    // m_current is set before the lock is dropped so cancel can reach the job while it runs.
    m_current = m_queue.front();
    m_queue.pop_front();
    JobPtr job = m_current;
    m_lock.Unlock();

    // A job cancelled before this point is dropped without Run and Finished.
    if (!job->IsCanceled()) job->Finished(job->Run());

    m_lock.Lock();
    // Cleared under the lock, as cancel reads m_current under it; the loop's own reference goes
    // afterwards, outside it.
    m_current.reset();
    m_lock.Unlock();
    job.reset();
  }
}

}  // namespace ese
