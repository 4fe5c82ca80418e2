// Mutexes and their attributes.  Kinds follow the co-processor: the default
// is error-checking, so relocking by the owner answers EDEADLK.
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/bsd_abi.h"
#include "platform/pthread_internal.h"

using vyk::pthread::mapped;

namespace vyk::pthread {

// The host errno is first translated to the co-processor's numbering, then turned into a kernel
// result code.
int32_t mapped(int hostError) { return vykKernelError(vyk::bsd::errnoFromHost(hostError)); }

struct timespec deadlineFrom(struct timespec now, uint32_t microseconds) {
  struct timespec t = now;
  // Example: now.tv_nsec 999500000 plus 1500000 microseconds adds 1 second and 500000000 ns,
  // giving 1499500000 ns; the carry below turns that into 2 seconds and 499500000 ns.
  t.tv_sec += microseconds / 1000000;
  t.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
  // One carry is enough: both parts are below one second, so their sum stays below two.
  if (t.tv_nsec >= 1000000000) {
    t.tv_nsec -= 1000000000;
    t.tv_sec += 1;
  }
  return t;
}

// The deadline is absolute, as the host's timed waits expect, and is taken on the same clock the
// wait compares against.
struct timespec deadline(clockid_t clock, uint32_t microseconds) {
  struct timespec now;
  ::clock_gettime(clock, &now);
  return deadlineFrom(now, microseconds);
}

pid_t selfId() {
  // A forked child keeps the forking thread's cached id, as it keeps the
  // locks that thread held.
  thread_local pid_t id = 0;
  // 0 marks a thread that has not asked yet. Kernel thread ids are never 0, so the first call
  // fills the cache and later calls reuse it.
  if (id == 0) id = ::gettid();
  return id;
}

void noteLocked(VykPthreadMutexObject* m) {
  // A recursive mutex locked twice by one thread reaches depth 2 here, so two unlocks are needed
  // before the owner is cleared.
  m->owner.store(selfId(), std::memory_order_relaxed);
  ++m->depth;
}

void noteUnlocking(VykPthreadMutexObject* m) {
  // Only the recorded owner changes the record; an unlock by any other thread leaves it unchanged,
  // whatever the host then answers.
  if (m->owner.load(std::memory_order_relaxed) != selfId()) return;
  // Depth 2 drops to 1 and keeps the owner; 1 drops to 0 and clears it. The clamp stops a count
  // that went out of step from going negative.
  if (--m->depth <= 0) {
    m->depth = 0;
    m->owner.store(0, std::memory_order_relaxed);
  }
}

}  // namespace vyk::pthread

using vyk::pthread::noteLocked;
using vyk::pthread::noteUnlocking;

namespace {

// Handles the host has no use for.
int32_t notSupported() { return VYK_KERNEL_ERROR_ENOTSUP; }

VykPthreadMutexObject* object(VykPthreadMutex* mutex) {
  return mutex != nullptr ? *mutex : nullptr;
}

int32_t lockResult(VykPthreadMutexObject* m, int err) {
  // Bookkeeping happens only after a successful lock, so an EDEADLK relock, a busy trylock or a
  // timeout leaves depth and owner as they were.
  if (__builtin_expect(err != 0, 0)) return mapped(err);
  noteLocked(m);
  return 0;
}

}  // namespace

int32_t vykPthreadMutexattrInit(VykPthreadMutexattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  if (int err = pthread_mutexattr_init(attr)) return mapped(err);
  // Attributes made here start out error-checking rather than with the host's default kind.
  return mapped(pthread_mutexattr_settype(attr, PTHREAD_MUTEX_ERRORCHECK));
}

int32_t vykPthreadMutexattrDestroy(VykPthreadMutexattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_destroy(attr));
}

int32_t vykPthreadMutexattrGettype(const VykPthreadMutexattr* attr, int32_t* type) {
  if (attr == nullptr || type == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int host = 0;
  if (int err = pthread_mutexattr_gettype(attr, &host)) return mapped(err);
  *type = vyk::bsd::mutexTypeFromHost(host);
  return 0;
}

int32_t vykPthreadMutexattrSettype(VykPthreadMutexattr* attr, int32_t type) {
  int host = vyk::bsd::mutexTypeToHost(type);
  if (attr == nullptr || host < 0) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_settype(attr, host));
}

int32_t vykPthreadMutexattrGetpshared(const VykPthreadMutexattr* attr, int32_t* pshared) {
  if (attr == nullptr || pshared == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_getpshared(attr, pshared));
}

int32_t vykPthreadMutexattrSetpshared(VykPthreadMutexattr* attr, int32_t pshared) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_setpshared(attr, pshared));
}

int32_t vykPthreadMutexattrGetprioceiling(const VykPthreadMutexattr* attr, int32_t* ceiling) {
  if (attr == nullptr || ceiling == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_getprioceiling(attr, ceiling));
}

int32_t vykPthreadMutexattrSetprioceiling(VykPthreadMutexattr* attr, int32_t ceiling) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_setprioceiling(attr, ceiling));
}

int32_t vykPthreadMutexattrGetprotocol(const VykPthreadMutexattr* attr, int32_t* protocol) {
  if (attr == nullptr || protocol == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_getprotocol(attr, protocol));
}

int32_t vykPthreadMutexattrSetprotocol(VykPthreadMutexattr* attr, int32_t protocol) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutexattr_setprotocol(attr, protocol));
}

int32_t vykPthreadMutexattrSetkind(VykPthreadMutexattr* attr, int32_t kind) {
  return vykPthreadMutexattrSettype(attr, kind);
}

int32_t vykPthreadMutexattrGetkind(const VykPthreadMutexattr* attr) {
  // When attr is null or the host read fails, the answer is -1, because Gettype then leaves kind
  // untouched.
  int32_t kind = -1;
  vykPthreadMutexattrGettype(attr, &kind);
  return kind;
}

int32_t vykPthreadMutexInit(VykPthreadMutex* mutex, const VykPthreadMutexattr* attr,
                            const char* name) {
  if (mutex == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  auto* m = new (std::nothrow) VykPthreadMutexObject();
  if (m == nullptr) return VYK_KERNEL_ERROR_ENOMEM;
  int err;
  if (attr != nullptr) {
    err = pthread_mutex_init(&m->mutex, attr);
  } else {
    // With no attributes given, temporary error-checking attributes produce the same default as
    // vykPthreadMutexattrInit.
    pthread_mutexattr_t def;
    pthread_mutexattr_init(&def);
    pthread_mutexattr_settype(&def, PTHREAD_MUTEX_ERRORCHECK);
    err = pthread_mutex_init(&m->mutex, &def);
    pthread_mutexattr_destroy(&def);
  }
  if (err != 0) {
    delete m;
    return mapped(err);
  }
  m->named = name != nullptr ? 0 : -1;
  *mutex = m;
  return 0;
}

int32_t vykPthreadMutexDestroy(VykPthreadMutex* mutex) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // A host refusal keeps both the object and the handle, so the mutex stays usable.
  if (int err = pthread_mutex_destroy(&m->mutex)) return mapped(err);
  delete m;
  *mutex = nullptr;
  return 0;
}

int32_t vykPthreadMutexLock(VykPthreadMutex* mutex) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return lockResult(m, pthread_mutex_lock(&m->mutex));
}

int32_t vykPthreadMutexTrylock(VykPthreadMutex* mutex) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return lockResult(m, pthread_mutex_trylock(&m->mutex));
}

int32_t vykPthreadMutexTimedlock(VykPthreadMutex* mutex, uint32_t microseconds) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // Mutex deadlines are always taken on the wall clock, the clock the host's timed lock measures
  // against.
  struct timespec until = vyk::pthread::deadline(CLOCK_REALTIME, microseconds);
  return lockResult(m, pthread_mutex_timedlock(&m->mutex, &until));
}

int32_t vykPthreadMutexUnlock(VykPthreadMutex* mutex) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // Owner and depth are saved so they can be restored if the host refuses the unlock.
  pid_t owner = m->owner.load(std::memory_order_relaxed);
  int32_t depth = m->depth;
  // The record is cleared before the host unlock. Once the mutex is released, another thread may
  // lock it and record itself, and clearing afterwards would erase that record.
  noteUnlocking(m);
  int err = pthread_mutex_unlock(&m->mutex);
  if (__builtin_expect(err == 0, 1)) return 0;
  // Only a failed unlock by the recorded owner restores the saved state; a recursive mutex held at
  // depth 3 goes back to depth 3.
  if (owner == vyk::pthread::selfId()) {
    m->depth = depth;  // still held
    m->owner.store(owner, std::memory_order_relaxed);
  }
  return mapped(err);
}

int32_t vykPthreadMutexIsowned(VykPthreadMutex* mutex) {
  VykPthreadMutexObject* m = object(mutex);
  // A null handle answers 0 rather than an error, so this call reports only yes or no.
  if (m == nullptr) return 0;
  return m->owner.load(std::memory_order_relaxed) == vyk::pthread::selfId() ? 1 : 0;
}

int32_t vykPthreadMutexGetprioceiling(VykPthreadMutex* mutex, int32_t* ceiling) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr || ceiling == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_mutex_getprioceiling(&m->mutex, ceiling));
}

int32_t vykPthreadMutexSetprioceiling(VykPthreadMutex* mutex, int32_t ceiling, int32_t* old) {
  VykPthreadMutexObject* m = object(mutex);
  if (m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int prev = 0;
  int err = pthread_mutex_setprioceiling(&m->mutex, ceiling, &prev);
  // *old is written only on success, and only when the caller gave somewhere to put it.
  if (err == 0 && old != nullptr) *old = prev;
  return mapped(err);
}

// The host has no spin or yield loop counts, so these four never touch the mutex and always answer
// ENOTSUP.
int32_t vykPthreadMutexGetspinloops(VykPthreadMutex*, int32_t*) { return notSupported(); }
int32_t vykPthreadMutexSetspinloops(VykPthreadMutex*, int32_t) { return notSupported(); }
int32_t vykPthreadMutexGetyieldloops(VykPthreadMutex*, int32_t*) { return notSupported(); }
int32_t vykPthreadMutexSetyieldloops(VykPthreadMutex*, int32_t) { return notSupported(); }
