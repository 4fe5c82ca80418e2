// Read-write locks and barriers.
#include <new>

#include "platform/pthread_internal.h"

using vyk::pthread::mapped;

namespace {

// A handle holds a pointer to its object. A null handle, or one already set to null by its
// destroy, yields null here, and callers turn that into EINVAL.
VykPthreadRwlockObject* object(VykPthreadRwlock* lock) { return lock != nullptr ? *lock : nullptr; }
VykPthreadBarrierObject* object(VykPthreadBarrier* b) { return b != nullptr ? *b : nullptr; }

// Every operation on an existing lock goes through this path: it resolves the handle, runs op on
// the host lock and maps the host error code. op can be a host function or a lambda that carries
// extra arguments.
template <typename Op>
int32_t onLock(VykPthreadRwlock* lock, Op op) {
  VykPthreadRwlockObject* l = object(lock);
  if (l == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(op(&l->lock));
}

}  // namespace

int32_t vykPthreadRwlockattrInit(VykPthreadRwlockattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_rwlockattr_init(attr));
}

int32_t vykPthreadRwlockattrDestroy(VykPthreadRwlockattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_rwlockattr_destroy(attr));
}

int32_t vykPthreadRwlockattrGetpshared(const VykPthreadRwlockattr* attr, int32_t* pshared) {
  if (attr == nullptr || pshared == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_rwlockattr_getpshared(attr, pshared));
}

int32_t vykPthreadRwlockattrSetpshared(VykPthreadRwlockattr* attr, int32_t pshared) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_rwlockattr_setpshared(attr, pshared));
}

int32_t vykPthreadRwlockInit(VykPthreadRwlock* lock, const VykPthreadRwlockattr* attr,
                             const char* name) {
  if (lock == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // The object is allocated without throwing, so an allocation failure comes back as ENOMEM
  // instead of an exception.
  auto* l = new (std::nothrow) VykPthreadRwlockObject();
  if (l == nullptr) return VYK_KERNEL_ERROR_ENOMEM;
  // On a host init failure the object is freed and the caller's handle is left as it was.
  if (int err = pthread_rwlock_init(&l->lock, attr)) {
    delete l;
    return mapped(err);
  }
  // Only whether a name was passed is kept, as 0 with a name and -1 without; the name text itself
  // is not stored.
  l->named = name != nullptr ? 0 : -1;
  *lock = l;
  return 0;
}

int32_t vykPthreadRwlockDestroy(VykPthreadRwlock* lock) {
  VykPthreadRwlockObject* l = object(lock);
  if (l == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // When the host refuses, for instance on a lock still held, the object and the handle stay
  // intact so the call can be repeated.
  if (int err = pthread_rwlock_destroy(&l->lock)) return mapped(err);
  delete l;
  *lock = nullptr;
  return 0;
}

int32_t vykPthreadRwlockRdlock(VykPthreadRwlock* lock) {
  return onLock(lock, pthread_rwlock_rdlock);
}

int32_t vykPthreadRwlockWrlock(VykPthreadRwlock* lock) {
  return onLock(lock, pthread_rwlock_wrlock);
}

int32_t vykPthreadRwlockTryrdlock(VykPthreadRwlock* lock) {
  return onLock(lock, pthread_rwlock_tryrdlock);
}

int32_t vykPthreadRwlockTrywrlock(VykPthreadRwlock* lock) {
  return onLock(lock, pthread_rwlock_trywrlock);
}

int32_t vykPthreadRwlockTimedrdlock(VykPthreadRwlock* lock, uint32_t microseconds) {
  // The host timed calls take an absolute CLOCK_REALTIME time, so the relative wait in
  // microseconds becomes a deadline first. A null handle still answers EINVAL.
  struct timespec until = vyk::pthread::deadline(CLOCK_REALTIME, microseconds);
  return onLock(lock, [&](pthread_rwlock_t* l) { return pthread_rwlock_timedrdlock(l, &until); });
}

int32_t vykPthreadRwlockTimedwrlock(VykPthreadRwlock* lock, uint32_t microseconds) {
  struct timespec until = vyk::pthread::deadline(CLOCK_REALTIME, microseconds);
  return onLock(lock, [&](pthread_rwlock_t* l) { return pthread_rwlock_timedwrlock(l, &until); });
}

int32_t vykPthreadRwlockUnlock(VykPthreadRwlock* lock) {
  return onLock(lock, pthread_rwlock_unlock);
}

int32_t vykPthreadBarrierattrInit(VykPthreadBarrierattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_barrierattr_init(attr));
}

int32_t vykPthreadBarrierattrDestroy(VykPthreadBarrierattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_barrierattr_destroy(attr));
}

int32_t vykPthreadBarrierattrGetpshared(const VykPthreadBarrierattr* attr, int32_t* pshared) {
  if (attr == nullptr || pshared == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_barrierattr_getpshared(attr, pshared));
}

int32_t vykPthreadBarrierattrSetpshared(VykPthreadBarrierattr* attr, int32_t pshared) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_barrierattr_setpshared(attr, pshared));
}

int32_t vykPthreadBarrierInit(VykPthreadBarrier* barrier, const VykPthreadBarrierattr* attr,
                              uint32_t count, const char* name) {
  if (barrier == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  auto* b = new (std::nothrow) VykPthreadBarrierObject();
  if (b == nullptr) return VYK_KERNEL_ERROR_ENOMEM;
  // A count the host refuses, such as zero, fails here; the object is freed and the error mapped
  // like any other host error.
  if (int err = pthread_barrier_init(&b->barrier, attr, count)) {
    delete b;
    return mapped(err);
  }
  // As with the rwlock, only whether a name was passed is recorded.
  b->named = name != nullptr ? 0 : -1;
  *barrier = b;
  return 0;
}

int32_t vykPthreadBarrierDestroy(VykPthreadBarrier* barrier) {
  VykPthreadBarrierObject* b = object(barrier);
  if (b == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  if (int err = pthread_barrier_destroy(&b->barrier)) return mapped(err);
  delete b;
  *barrier = nullptr;
  return 0;
}

int32_t vykPthreadBarrierWait(VykPthreadBarrier* barrier) {
  VykPthreadBarrierObject* b = object(barrier);
  if (b == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int ret = pthread_barrier_wait(&b->barrier);
  // Exactly one waiter per cycle gets the host serial value, which is translated to
  // VYK_PTHREAD_BARRIER_SERIAL_THREAD. The others get 0, and any other value is a host error.
  if (ret == 0 || ret == PTHREAD_BARRIER_SERIAL_THREAD) return ret == 0 ? 0 : VYK_PTHREAD_BARRIER_SERIAL_THREAD;
  return mapped(ret);
}
