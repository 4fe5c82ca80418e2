// Locks, conditions and threads of the online-service libraries: plain
// functions over the platform's threads that answer this library's codes,
// and the Mutex, Cond and Thread classes whose Init and Destroy are apart
// from construction.
#pragma once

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
  uint32_t m_state = STATE_NONE;
  int32_t m_result = 0;
};

}  // namespace vyk::ozm
