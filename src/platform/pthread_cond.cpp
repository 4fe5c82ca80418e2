// Condition variables.  Timed waits measure their deadline on the clock the
// condition was made with (the wall clock unless its attributes say else).
#include <unistd.h>

#include <new>

#include "platform/bsd_abi.h"
#include "platform/pthread_internal.h"

using vyk::pthread::mapped;

namespace {

// A handle points to a heap object made by an Init function. Both a null handle pointer and a
// handle emptied by Destroy yield nullptr, which callers turn into EINVAL.
VykPthreadCondObject* object(VykPthreadCond* cond) { return cond != nullptr ? *cond : nullptr; }
VykPthreadMutexObject* object(VykPthreadMutex* mutex) {
  return mutex != nullptr ? *mutex : nullptr;
}

// The wait gives the mutex up and takes it back: carry the ownership across.
template <typename Wait>
int32_t waitOn(VykPthreadMutexObject* m, Wait wait) {
  // Owner and depth are saved before the wait because the host releases the mutex inside it, and
  // another thread that locks it meanwhile records itself through noteLocked.
  pid_t owner = m->owner.load(std::memory_order_relaxed);
  int32_t depth = m->depth;
  bool mine = owner == vyk::pthread::selfId();
  // Resetting depth to 0 lets a thread that locks the mutex during the wait count its holds from
  // zero rather than adding to this thread's. A caller that does not hold the mutex leaves the
  // record alone.
  if (mine) {
    m->depth = 0;
    m->owner.store(0, std::memory_order_relaxed);
  }
  int err = wait();
  // The host retakes the mutex before the wait returns, on timeout as well, so the saved owner and
  // depth are put back whatever err is.
  if (mine) {
    m->owner.store(owner, std::memory_order_relaxed);
    m->depth = depth;
  }
  return mapped(err);
}

}  // namespace

int32_t vykPthreadCondattrInit(VykPthreadCondattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_condattr_init(attr));
}

int32_t vykPthreadCondattrDestroy(VykPthreadCondattr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_condattr_destroy(attr));
}

int32_t vykPthreadCondattrGetclock(const VykPthreadCondattr* attr, int32_t* clockId) {
  if (attr == nullptr || clockId == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  clockid_t host;
  if (int err = pthread_condattr_getclock(attr, &host)) return mapped(err);
  *clockId = vyk::bsd::clockFromHost(host);
  return 0;
}

int32_t vykPthreadCondattrSetclock(VykPthreadCondattr* attr, int32_t clockId) {
  int host = vyk::bsd::clockToHost(clockId);
  if (attr == nullptr || host < 0) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_condattr_setclock(attr, host));
}

int32_t vykPthreadCondattrGetpshared(const VykPthreadCondattr* attr, int32_t* pshared) {
  if (attr == nullptr || pshared == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_condattr_getpshared(attr, pshared));
}

int32_t vykPthreadCondattrSetpshared(VykPthreadCondattr* attr, int32_t pshared) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_condattr_setpshared(attr, pshared));
}

int32_t vykPthreadCondInit(VykPthreadCond* cond, const VykPthreadCondattr* attr,
                           const char* name) {
  if (cond == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  auto* c = new (std::nothrow) VykPthreadCondObject();
  if (c == nullptr) return VYK_KERNEL_ERROR_ENOMEM;
  // Deadlines for this condition use the clock its attributes name. Without attributes, or if that
  // read fails, the wall clock is kept, which matches the host default.
  c->clock = CLOCK_REALTIME;
  if (attr != nullptr) pthread_condattr_getclock(attr, &c->clock);
  if (int err = pthread_cond_init(&c->cond, attr)) {
    delete c;
    return mapped(err);
  }
  // named only records whether a name was given; the name itself is not kept.
  c->named = name != nullptr ? 0 : -1;
  *cond = c;
  return 0;
}

int32_t vykPthreadCondDestroy(VykPthreadCond* cond) {
  VykPthreadCondObject* c = object(cond);
  if (c == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // If the host refuses, the object and the handle are both kept, so the condition stays usable.
  if (int err = pthread_cond_destroy(&c->cond)) return mapped(err);
  delete c;
  *cond = nullptr;
  return 0;
}

int32_t vykPthreadCondSignal(VykPthreadCond* cond) {
  VykPthreadCondObject* c = object(cond);
  if (c == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_cond_signal(&c->cond));
}

int32_t vykPthreadCondBroadcast(VykPthreadCond* cond) {
  VykPthreadCondObject* c = object(cond);
  if (c == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_cond_broadcast(&c->cond));
}

int32_t vykPthreadCondWait(VykPthreadCond* cond, VykPthreadMutex* mutex) {
  VykPthreadCondObject* c = object(cond);
  VykPthreadMutexObject* m = object(mutex);
  if (c == nullptr || m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return waitOn(m, [&] { return pthread_cond_wait(&c->cond, &m->mutex); });
}

int32_t vykPthreadCondTimedwait(VykPthreadCond* cond, VykPthreadMutex* mutex,
                                uint32_t microseconds) {
  VykPthreadCondObject* c = object(cond);
  VykPthreadMutexObject* m = object(mutex);
  if (c == nullptr || m == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // The relative timeout becomes an absolute time on c->clock before waiting; a timeout then
  // passes through mapped like any other host result.
  struct timespec until = vyk::pthread::deadline(c->clock, microseconds);
  return waitOn(m, [&] { return pthread_cond_timedwait(&c->cond, &m->mutex, &until); });
}
