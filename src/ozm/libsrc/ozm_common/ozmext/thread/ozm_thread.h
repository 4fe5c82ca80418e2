// Locks, conditions and threads of the online-service libraries: plain
// functions over the platform's threads that answer this library's codes,
// the Mutex, Cond and Thread classes whose Init and Destroy are apart from
// construction, and the queues and timers built on them: byte rings,
// bounded blocking record queues with abort, work queues that run items
// one at a time on a named worker, and one-shot callouts.
#pragma once

#include <atomic>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "platform/vyk_pthread.h"

typedef VykPthreadMutex VykOzmMutex;
typedef VykPthreadMutex VykOzmLwMutex;
typedef VykPthreadCond VykOzmCond;
typedef VykPthread VykOzmThread;
typedef void* (*VykOzmThreadEntry)(void*);

// Flags bit 0: recursive.  Other mutexes report misuse (an unlock of a
// mutex not held fails).
constexpr uint32_t kVykOzmMutexRecursive = 1;

int32_t vykOzmMutexInit(VykOzmMutex* mutex, const char* name, uint32_t flags);
int32_t vykOzmMutexDestroy(VykOzmMutex* mutex);
int32_t vykOzmMutexLock(VykOzmMutex* mutex);
int32_t vykOzmMutexTryLock(VykOzmMutex* mutex);
int32_t vykOzmMutexUnlock(VykOzmMutex* mutex);

int32_t vykOzmLwMutexInit(VykOzmLwMutex* mutex, const char* name, uint32_t flags);
int32_t vykOzmLwMutexDestroy(VykOzmLwMutex* mutex);
int32_t vykOzmLwMutexLock(VykOzmLwMutex* mutex);
int32_t vykOzmLwMutexTryLock(VykOzmLwMutex* mutex);
int32_t vykOzmLwMutexUnlock(VykOzmLwMutex* mutex);

// Conditions time out on the monotonic clock, so a wall-clock change never
// stretches or cuts a wait.
int32_t vykOzmCondInit(VykOzmCond* cond, const char* name, uint32_t flags);
int32_t vykOzmCondDestroy(VykOzmCond* cond);
int32_t vykOzmCondWait(VykOzmCond* cond, VykOzmMutex* mutex);
// 0 microseconds waits without limit; a time-out answers 0x8055800b.
int32_t vykOzmCondTimedwait(VykOzmCond* cond, VykOzmMutex* mutex, uint32_t microseconds);
int32_t vykOzmCondSignal(VykOzmCond* cond);
int32_t vykOzmCondSignalAll(VykOzmCond* cond);

// Priority and affinity are set only when not 0; the stack size always.
int32_t vykOzmCreateThread(VykOzmThread* thread, VykOzmThreadEntry entry, void* arg,
                           int32_t priority, uint32_t stackSize, uint32_t reserved,
                           uint64_t affinity, const char* name);
int32_t vykOzmJoinThread(VykOzmThread thread, void** result);
int32_t vykOzmThreadGetId(VykOzmThread* out);

namespace vyk::ozm {

class Mutex : public Object {
 public:
  Mutex() = default;
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  int32_t Init(const char* name, uint32_t flags);
  int32_t Destroy();
  bool IsInit() const { return m_created; }
  // A failing lock or unlock is a broken invariant: the process stops.
  int32_t Lock();
  int32_t Unlock();
  VykOzmMutex* Native() { return &m_mutex; }

  void ctor();
  void dtor();

 private:
  VykOzmMutex m_mutex = nullptr;
  bool m_created = false;
};

// Holds a Mutex for a scope.
class ScopedLock {
 public:
  explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~ScopedLock() { m_mutex.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex& m_mutex;
};

class Cond : public Object {
 public:
  Cond() = default;
  ~Cond() override;
  Cond(const Cond&) = delete;
  Cond& operator=(const Cond&) = delete;

  int32_t Init(const char* name, Mutex* mutex);
  int32_t Destroy();
  bool IsInit() const { return m_mutex != nullptr; }
  // Called with the mutex held; 0 microseconds waits without limit.
  int32_t Wait(uint32_t microseconds);
  int32_t Signal();
  int32_t SignalAll();

  void ctor();
  void dtor();

 private:
  VykOzmCond m_cond = nullptr;
  VykOzmMutex* m_mutex = nullptr;  // the created mark as well
};

class Thread : public Object {
 public:
  enum State : uint32_t { STATE_NONE = 0, STATE_INIT = 1, STATE_RUNNING = 2, STATE_JOINED = 3 };

  struct Param {
    const char* name;
    uint32_t stackSize;
    int32_t priority;
    uint32_t reserved;
    uint64_t affinity;
  };

  static constexpr size_t kNameSize = 32;

  Thread() = default;
  // Joins a running thread; a subclass whose ThreadMain may still run must
  // call Destroy in its own destructor.
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  int32_t Init(const Param& param);
  int32_t Init(const char* name, int32_t priority, uint32_t stackSize, uint64_t affinity);
  int32_t Start();
  int32_t Join(int32_t* result);
  int32_t Destroy();
  bool IsRunning() const { return m_state == STATE_RUNNING; }
  bool IsInit() const { return m_state != STATE_NONE; }
  int32_t GetResult() const { return m_result; }
  const char* Name() const { return m_name; }

  void ctor();
  void dtor();

 protected:
  virtual int32_t ThreadMain() = 0;

 private:
  static void* Entry(void* self);

  VykOzmThread m_thread{};
  int32_t m_priority = 0;
  uint32_t m_stackSize = 0;
  char m_name[kNameSize] = {};
  uint64_t m_affinity = 0;
  // Read by other threads (a work queue asks whether its worker runs).
  std::atomic<uint32_t> m_state{STATE_NONE};
  int32_t m_result = 0;
};

}  // namespace vyk::ozm

// ---------------------------------------------------------------------------
// Monotonic clock in microseconds; 0 or the clock's code (out untouched).
int32_t vykOzmGetSystemClockUsec(uint64_t* out);

// ---------------------------------------------------------------------------
// Callouts: plain layer.  A record is owned by the caller and queued on at
// most one context at a time.

typedef void (*VykOzmCalloutFunc)(void* arg);

struct VykOzmCalloutTimer {
  VykOzmCalloutTimer* next;
  VykOzmCalloutFunc func;
  uint64_t expiry;  // monotonic microseconds
  void* arg;
};

struct VykOzmCalloutContext {
  VykOzmThread thread;
  VykOzmMutex mutex;  // recursive
  VykOzmCond cond;
  std::atomic<int32_t> initialized;  // positive when initialised
  int32_t terminate;
  VykOzmCalloutTimer* head;  // earliest first
};

int32_t vykOzmCalloutInitCtx(VykOzmCalloutContext* context, const char* name, uint32_t stackSize,
                             int32_t priority, uint64_t affinity);
int32_t vykOzmCalloutTermCtx(VykOzmCalloutContext* context);
int32_t vykOzmCalloutStartOnCtx(VykOzmCalloutContext* context, VykOzmCalloutTimer* record,
                                uint32_t microseconds, VykOzmCalloutFunc func, void* arg);
int32_t vykOzmCalloutStopOnCtx(VykOzmCalloutContext* context, VykOzmCalloutTimer* record,
                               int32_t* removed);

// The common context "VykOzmCallout".
int32_t vykOzmCalloutInit(uint32_t stackSize, int32_t priority);
int32_t vykOzmCalloutTerm();
int32_t vykOzmCalloutStart(VykOzmCalloutTimer* record, uint32_t microseconds,
                           VykOzmCalloutFunc func, void* arg);
int32_t vykOzmCalloutStop(VykOzmCalloutTimer* record, int32_t* removed);

namespace vyk::ozm {

// ---------------------------------------------------------------------------
// A byte ring over a caller's buffer.  No lock: the owner serialises calls.
class RingBuf : public Object {
 public:
  RingBuf() = default;
  ~RingBuf() override = default;
  RingBuf(const RingBuf&) = delete;
  RingBuf& operator=(const RingBuf&) = delete;

  int32_t Init(void* buf, uint32_t bufsize);
  int32_t Destroy();
  void Clear();

  bool IsEmpty() const { return m_size.load(std::memory_order_relaxed) == 0; }
  bool IsFull() const { return GetDataSize() == m_bufSize; }
  uint32_t GetDataSize() const { return m_size.load(std::memory_order_relaxed); }
  uint32_t GetFreeSize() const { return m_bufSize - GetDataSize(); }

  // Zero-copy use: the largest contiguous free or stored block, then how
  // much of it was used (never more than checked out).
  uint8_t* CheckoutForWrite(uint32_t* blockSize);
  void CheckinForWrite(uint32_t n);
  const uint8_t* CheckoutForRead(uint32_t* blockSize);
  void CheckinForRead(uint32_t n);

  // 0x80559e0a without room, 0x80559e0b without enough stored bytes;
  // nothing changes then.  A null destination discards.
  int32_t Write(const void* src, uint32_t n);
  int32_t Read(void* dst, uint32_t n);
  int32_t Peek(uint32_t offset, void* buf, uint32_t size) const;

  void ctor();
  void dtor() {}

 protected:
  void SetSize(uint32_t size) { m_size.store(size, std::memory_order_relaxed); }

  uint8_t* m_buf = nullptr;
  uint8_t* m_rp = nullptr;
  uint8_t* m_wp = nullptr;
  // Read without the owner's lock by EventQueue::IsEmpty.
  std::atomic<uint32_t> m_size{0};
  uint32_t m_bufSize = 0;
};

// The same ring over a buffer of its own, which it can enlarge.
class RingBufMemory : public RingBuf {
 public:
  explicit RingBufMemory(const VykOzmAllocator* allocator) : m_allocator(allocator) {}
  ~RingBufMemory() override;

  int32_t Init(uint32_t size);
  int32_t Destroy();
  bool IsInit() const { return m_buf != nullptr; }
  // 0x80559e09 when refused (the ring unchanged).
  int32_t Expand(uint32_t extra);

  void ctor() {}
  void dtor();

 private:
  const VykOzmAllocator* m_allocator;
};

// ---------------------------------------------------------------------------
// A bounded blocking queue of fixed-size records.
class EventQueue : public Object {
 public:
  enum : uint16_t { kAbortEnqueue = 1, kAbortDequeue = 2 };

  explicit EventQueue(const VykOzmAllocator* allocator) : m_ringbuf(allocator) {}
  ~EventQueue() override;

  int32_t Init(const char* name, uint32_t recordSize, uint32_t recordCount);
  int32_t Destroy();
  bool IsInit() const { return m_initialized; }
  // A hint read without the mutex.
  bool IsEmpty() const { return m_ringbuf.IsEmpty(); }

  // 0 microseconds waits without limit; 0x8055800b on time-out, 0x80559e14
  // once aborted, 0x80559e11 for a size other than the record's.
  int32_t Enqueue(const void* record, uint32_t size, uint32_t microseconds);
  int32_t Dequeue(void* buffer, uint32_t size, uint32_t microseconds);
  // 0x80559e16 when empty; ignores the abort bits.
  int32_t TryDequeue(void* buffer, uint32_t size);
  int32_t Abort(uint16_t bits);
  int32_t ClearAbort(uint16_t bits);

  void ctor() { m_initialized = false; }
  void dtor() {}

 private:
  RingBufMemory m_ringbuf;
  Mutex m_mutex;
  Cond m_notEmpty;
  Cond m_notFull;
  uint32_t m_recordSize = 0;
  uint32_t m_recordCount = 0;
  bool m_initialized = false;
  uint16_t m_abort = 0;
};

// ---------------------------------------------------------------------------
// Work queues.

enum WorkItemStatus : int32_t {
  WORK_ITEM_STATUS_INIT = 1,
  WORK_ITEM_STATUS_PENDING = 3,
  WORK_ITEM_STATUS_RUNNING = 4,
  WORK_ITEM_STATUS_CANCELED = 5,
  WORK_ITEM_STATUS_FINISHED = 6,
};

class WorkQueue;

// A unit of work.  It ends with exactly one Finish, after Run or after a
// cancel while pending, and the queue then deletes it: items are made with
// Object's allocating new.
class WorkItem : public Object {
 public:
  explicit WorkItem(const char* name) : m_name(name) {}
  ~WorkItem() override = default;

  // Finishes a pending item with `code`; other states are left alone.
  // Called with the queue's mutex held: an override must not block on work
  // that needs the queue.
  virtual void Cancel(int32_t code);
  virtual int32_t Run() = 0;
  virtual void Finish(int32_t result) = 0;

  void FinishCallback() { Finish(m_result); }
  int32_t Id() const { return m_id; }
  const char* Name() const { return m_name; }
  WorkItemStatus Status() const { return m_status; }

 private:
  friend class WorkQueue;
  friend class WorkerThread;

  void BindQueue(WorkQueue* queue, int32_t id);
  void SetPending();
  void SetRunning();
  void SetFinished(int32_t result);
  void RemoveFromQueue();

  int32_t m_id = -1;
  const char* m_name;
  WorkItemStatus m_status = WORK_ITEM_STATUS_INIT;
  WorkItem* m_next = nullptr;
  WorkItem* m_prev = nullptr;
  WorkQueue* m_queue = nullptr;
  int32_t m_result = 0;
};

class WorkerThread : public Thread {
 public:
  explicit WorkerThread(WorkQueue* queue) : m_queue(queue) {}
  ~WorkerThread() override { Destroy(); }

 protected:
  int32_t ThreadMain() override;

 private:
  WorkQueue* m_queue;
  uint32_t m_reserved = 0;
};

class WorkQueue : public Object {
 public:
  WorkQueue() : m_worker(this) {}
  ~WorkQueue() override;
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  int32_t Init(const char* name, int32_t priority, uint32_t stackSize, uint64_t affinity);
  int32_t Init(const Thread::Param& param);
  bool IsInit() const { return m_worker.IsInit(); }
  int32_t Start();
  // Pending items stay pending.
  int32_t Stop();
  bool IsRunning() const { return m_worker.IsRunning() && !m_stop.load(); }

  // The item becomes the queue's only on success.
  int32_t Enqueue(int32_t id, WorkItem* item);
  int32_t Cancel(int32_t id, int32_t code);
  int32_t CancelAll(int32_t code);
  int32_t Destroy();

  void ctor();
  void dtor();

 private:
  friend class WorkItem;
  friend class WorkerThread;

  struct List {
    WorkItem* head = nullptr;
    WorkItem* tail = nullptr;
  };

  List& ListOf(WorkItemStatus status);
  WorkItem* GetItemById(int32_t id);
  // Unlinks the first finished item of that status under the mutex, then
  // finishes and deletes it without the mutex, until none is left.
  void ProcFinishedItems(WorkItemStatus status);
  void WorkItemFinished(WorkItem* item, int32_t result);
  void CancelAllLocked(int32_t code);

  std::atomic<bool> m_stop{false};
  Mutex m_mutex;
  Cond m_cond;
  List m_pending;
  List m_running;
  List m_finished;
  WorkerThread m_worker;
};

// ---------------------------------------------------------------------------
// Callout classes.

class CalloutContext : public Object {
 public:
  using Param = Thread::Param;

  CalloutContext() = default;
  ~CalloutContext() override;

  int32_t Init(const Param& param);
  int32_t Init(const char* name, int32_t priority, uint32_t stackSize, uint64_t affinity);
  int32_t Destroy();
  bool IsInit() const { return m_initialized; }
  VykOzmCalloutContext* Context() { return &m_context; }

 private:
  VykOzmCalloutContext m_context{};
  bool m_initialized = false;
};

class Callout : public Object {
 public:
  class Handler {
   public:
    virtual void onCallout() = 0;

   protected:
    ~Handler() = default;
  };

  explicit Callout(CalloutContext* context) : m_context(context) {}
  ~Callout() override { Stop(); }

  // Re-arms a started callout; 0x80559e11 for a null handler, 0x80559e06
  // from the callout's own handler (which cannot re-arm it).
  int32_t Start(uint32_t microseconds, Handler* handler);
  // On return the handler is not running and will not run, except when
  // called from the handler itself, which returns at once.
  void Stop();
  bool IsStarted() const { return m_handler != nullptr; }
  bool IsTimedout() const {
    int32_t state = m_state.load();
    return state == kRunning || state > 0;
  }

 private:
  enum : int32_t { kIdle = 0, kArmed = -1, kRunning = -2, kFinished = 1 };
  static void CalloutFunc(void* arg);

  CalloutContext* m_context;
  std::atomic<int32_t> m_state{kIdle};
  VykOzmCalloutTimer m_timer{};
  Handler* m_handler = nullptr;
};

}  // namespace vyk::ozm
