// Objects behind the thread layer's one-word handles, and the deadline
// arithmetic of its timed waits.  Used by the pthread_*.cpp sources only.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/vyk_pthread.h"

struct VykPthreadMutexObject {
  pthread_mutex_t mutex;
  int32_t named;                // 0 with a name, -1 without (never read back)
  std::atomic<pid_t> owner{0};  // kernel thread id of the holder, for Isowned
  int32_t depth = 0;            // recursive holds by the owner
};

struct VykPthreadCondObject {
  pthread_cond_t cond;
  clockid_t clock;  // the clock its deadlines are measured on
  int32_t named;
};

struct VykPthreadRwlockObject {
  pthread_rwlock_t lock;
  int32_t named;
};

struct VykPthreadBarrierObject {
  pthread_barrier_t barrier;
  int32_t named;
};

namespace vyk::pthread {

// Result code of an error number the thread library answered.
int32_t mapped(int hostError);

// now + microseconds, the nanoseconds kept below one second.
struct timespec deadlineFrom(struct timespec now, uint32_t microseconds);
// The absolute deadline `microseconds` from now on the given clock.
struct timespec deadline(clockid_t clock, uint32_t microseconds);

// Kernel thread id of the caller, asked of the kernel once per thread so
// that owner checks cost no system call per lock.
pid_t selfId();

// Ownership bookkeeping around every successful lock and before unlock.
void noteLocked(VykPthreadMutexObject* m);
void noteUnlocking(VykPthreadMutexObject* m);

}  // namespace vyk::pthread

namespace vyk::pthread {
int hostPriority(int hostPolicy, int priority);
bool cpuSet(int64_t mask, cpu_set_t* set);
int64_t cpuMask(const cpu_set_t* set);
}  // namespace vyk::pthread
