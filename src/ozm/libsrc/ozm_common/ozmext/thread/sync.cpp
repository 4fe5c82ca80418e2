/*
 * Maps the ozm mutex, condition-variable and thread calls onto the vykPthread layer. Each create
 * sets up an attribute object, applies only the requested options, and destroys the attributes on
 * every path after they were initialised. Lightweight mutexes are plain mutexes here, and
 * condition variables time against the monotonic clock. Negative values are errors passed through.
 * Several wrappers fold non-negative results to 0, and the timed wait turns a kernel timeout into
 * kErrorTimeout.
 */
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace {

// The co-processor's id of the monotonic clock.
constexpr int32_t kMonotonicClock = 4;

}  // namespace

int32_t vykOzmMutexInit(VykOzmMutex* mutex, const char* name, uint32_t flags) {
  VykPthreadMutexattr attr;
  int32_t ret = vykPthreadMutexattrInit(&attr);
  if (ret < 0) return ret;
  // Without kVykOzmMutexRecursive the attribute keeps its default type and ret keeps the
  // attribute-init result.
  if (flags & kVykOzmMutexRecursive) ret = vykPthreadMutexattrSettype(&attr, VYK_PTHREAD_MUTEX_RECURSIVE);
  if (ret >= 0) ret = vykPthreadMutexInit(mutex, &attr, name);
  vykPthreadMutexattrDestroy(&attr);
  return ret;
}

int32_t vykOzmMutexDestroy(VykOzmMutex* mutex) { return vykPthreadMutexDestroy(mutex); }
int32_t vykOzmMutexLock(VykOzmMutex* mutex) { return vykPthreadMutexLock(mutex); }
int32_t vykOzmMutexTryLock(VykOzmMutex* mutex) { return vykPthreadMutexTrylock(mutex); }
int32_t vykOzmMutexUnlock(VykOzmMutex* mutex) { return vykPthreadMutexUnlock(mutex); }

int32_t vykOzmLwMutexInit(VykOzmLwMutex* mutex, const char* name, uint32_t flags) {
  return vykOzmMutexInit(mutex, name, flags);
}
int32_t vykOzmLwMutexDestroy(VykOzmLwMutex* mutex) { return vykOzmMutexDestroy(mutex); }
int32_t vykOzmLwMutexLock(VykOzmLwMutex* mutex) { return vykOzmMutexLock(mutex); }
int32_t vykOzmLwMutexTryLock(VykOzmLwMutex* mutex) { return vykOzmMutexTryLock(mutex); }
int32_t vykOzmLwMutexUnlock(VykOzmLwMutex* mutex) { return vykOzmMutexUnlock(mutex); }

int32_t vykOzmCondInit(VykOzmCond* cond, const char* name, uint32_t) {
  VykPthreadCondattr attr;
  int32_t ret = vykPthreadCondattrInit(&attr);
  if (ret < 0) return ret;
  ret = vykPthreadCondattrSetclock(&attr, kMonotonicClock);
  if (ret >= 0) ret = vykPthreadCondInit(cond, &attr, name);
  vykPthreadCondattrDestroy(&attr);
  return ret;
}

int32_t vykOzmCondDestroy(VykOzmCond* cond) { return vykPthreadCondDestroy(cond); }
int32_t vykOzmCondWait(VykOzmCond* cond, VykOzmMutex* mutex) {
  return vykPthreadCondWait(cond, mutex);
}

int32_t vykOzmCondTimedwait(VykOzmCond* cond, VykOzmMutex* mutex, uint32_t microseconds) {
  // Zero microseconds means an untimed wait, not a poll.
  int32_t ret = microseconds == 0 ? vykPthreadCondWait(cond, mutex)
                                  : vykPthreadCondTimedwait(cond, mutex, microseconds);
  if (ret == VYK_KERNEL_ERROR_ETIMEDOUT) return vyk::ozm::kErrorTimeout;
  // Positive returns are folded to 0.
  return ret < 0 ? ret : 0;
}

int32_t vykOzmCondSignal(VykOzmCond* cond) { return vykPthreadCondSignal(cond); }
int32_t vykOzmCondSignalAll(VykOzmCond* cond) { return vykPthreadCondBroadcast(cond); }

// The unnamed uint32_t argument is ignored.
int32_t vykOzmCreateThread(VykOzmThread* thread, VykOzmThreadEntry entry, void* arg,
                           int32_t priority, uint32_t stackSize, uint32_t, uint64_t affinity,
                           const char* name) {
  VykPthreadAttr attr;
  int32_t ret = vykPthreadAttrInit(&attr);
  if (ret < 0) return ret;
  ret = vykPthreadAttrSetstacksize(&attr, stackSize);
  // A priority or affinity of 0 leaves the attribute's default instead of setting it.
  if (ret >= 0 && priority != 0) {
    struct sched_param param {};
    param.sched_priority = priority;
    ret = vykPthreadAttrSetschedparam(&attr, &param);
  }
  if (ret >= 0 && affinity != 0) ret = vykPthreadAttrSetaffinity(&attr, static_cast<int64_t>(affinity));
  if (ret >= 0) ret = vykPthreadCreate(thread, &attr, entry, arg, name);
  vykPthreadAttrDestroy(&attr);
  return ret < 0 ? ret : 0;
}

int32_t vykOzmJoinThread(VykOzmThread thread, void** result) {
  int32_t ret = vykPthreadJoin(thread, result);
  return ret < 0 ? ret : 0;
}

int32_t vykOzmThreadGetId(VykOzmThread* out) {
  // A null out is rejected with kErrorInvalidValue rather than written.
  if (out == nullptr) return vyk::ozm::kErrorInvalidValue;
  *out = vykPthreadSelf();
  return 0;
}
