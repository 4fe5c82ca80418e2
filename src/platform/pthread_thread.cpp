// Threads, keys and once-control.  A created thread gets its name cut to
// what the host kernel keeps; operations the host lacks answer "not
// supported".
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/bsd_abi.h"
#include "platform/pthread_internal.h"

using vyk::pthread::mapped;

namespace {

void applyName(pthread_t thread, const char* name) {
  char cut[VYK_PTHREAD_NAME_MAX + 1] = {};
  std::strncpy(cut, name, VYK_PTHREAD_NAME_MAX);
  pthread_setname_np(thread, cut);  // naming is best effort
}

// What a thread needs before its entry runs.  It lives on its creator's
// stack until the thread says it has started.
struct Start {
  VykPthreadEntry entry = nullptr;
  void* arg = nullptr;
  const char* name = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
};

// A cancel unwinds a thread's frames without their exits, so the address
// checker still holds parts of them as guarded; the thread's own end reuses
// that stack and would be reported.
void releaseUnwoundFrames() {
#if defined(__SANITIZE_ADDRESS__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  auto* here = static_cast<char*>(__builtin_frame_address(0));
  if (low != nullptr && here > low) ASAN_UNPOISON_MEMORY_REGION(low, here - static_cast<char*>(low));
#endif
}

// A thread names itself before its entry runs, and its creator returns once
// it has: named by its creator after the start, it could run, and be read,
// under the process's name first.
void* startThread(void* p) {
  auto* start = static_cast<Start*>(p);
  if (start->name != nullptr) applyName(pthread_self(), start->name);
  VykPthreadEntry entry = start->entry;
  void* arg = start->arg;
  {
    std::lock_guard<std::mutex> hold(start->lock);
    start->started = true;
    start->changed.notify_one();
  }
  // Only a cancel's unwind (or an exit's) runs this cleanup: an exception
  // finds no handler here and terminates at its throw, its frames intact.
  struct Unwound {
    bool returned = false;
    ~Unwound() {
      if (!returned) releaseUnwoundFrames();
    }
  } unwound;
  void* result = entry(arg);
  unwound.returned = true;
  return result;
}

}  // namespace

int32_t vykPthreadCreate(VykPthread* thread, const VykPthreadAttr* attr, VykPthreadEntry entry,
                         void* arg, const char* name) {
  if (thread == nullptr || entry == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  Start start;
  start.entry = entry;
  start.arg = arg;
  start.name = name;
  // The wait below is a cancellation point: a cancel acting there would
  // lose the handle and leave the thread to a start block already gone.
  // A pending cancel acts once the caller has the handle.
  int cancelState = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  pthread_t t;
  int err = pthread_create(&t, attr, startThread, &start);
  if (err == 0) {
    std::unique_lock<std::mutex> hold(start.lock);
    start.changed.wait(hold, [&] { return start.started; });
    *thread = t;
  }
  pthread_setcancelstate(cancelState, nullptr);
  return mapped(err);
}

int32_t vykPthreadDetach(VykPthread thread) { return mapped(pthread_detach(thread)); }

int32_t vykPthreadEqual(VykPthread a, VykPthread b) { return pthread_equal(a, b); }

int32_t vykPthreadJoin(VykPthread thread, void** result) {
  return mapped(pthread_join(thread, result));
}

int32_t vykPthreadTimedjoin(VykPthread thread, void** result, const struct timespec* deadline) {
  if (deadline == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_timedjoin_np(thread, result, deadline));
}

int32_t vykPthreadCancel(VykPthread thread) { return mapped(pthread_cancel(thread)); }

// ENABLE 0 and DISABLE 1 agree on both systems.
int32_t vykPthreadSetcancelstate(int32_t state, int32_t* oldState) {
  int old = 0;
  int err = pthread_setcancelstate(state, &old);
  if (err == 0 && oldState != nullptr) *oldState = old;
  return mapped(err);
}

int32_t vykPthreadSetcanceltype(int32_t type, int32_t* oldType) {
  int host = vyk::bsd::cancelTypeToHost(type);
  if (host < 0) return VYK_KERNEL_ERROR_EINVAL;
  int old = 0;
  int err = pthread_setcanceltype(host, &old);
  if (err == 0 && oldType != nullptr) *oldType = vyk::bsd::cancelTypeFromHost(old);
  return mapped(err);
}

int32_t vykPthreadGetschedparam(VykPthread thread, int32_t* policy, struct sched_param* param) {
  if (policy == nullptr || param == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int host = 0;
  if (int err = pthread_getschedparam(thread, &host, param)) return mapped(err);
  *policy = vyk::bsd::schedPolicyFromHost(host);
  return 0;
}

int32_t vykPthreadSetschedparam(VykPthread thread, int32_t policy, const struct sched_param* param) {
  int host = vyk::bsd::schedPolicyToHost(policy);
  if (host < 0 || param == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  struct sched_param p = *param;
  if (vyk::pthread::hostPriority(host, p.sched_priority) < 0) p.sched_priority = sched_get_priority_min(host);
  return mapped(pthread_setschedparam(thread, host, &p));
}

int32_t vykPthreadSetprio(VykPthread thread, int32_t priority) {
  int policy = 0;
  struct sched_param p;
  if (int err = pthread_getschedparam(thread, &policy, &p)) return mapped(err);
  if (vyk::pthread::hostPriority(policy, priority) < 0) return 0;
  p.sched_priority = priority;
  return mapped(pthread_setschedparam(thread, policy, &p));
}

int32_t vykPthreadGetprio(VykPthread thread, int32_t* priority) {
  int policy = 0;
  struct sched_param p;
  if (priority == nullptr || pthread_getschedparam(thread, &policy, &p) != 0)
    return VYK_KERNEL_ERROR_ESRCH;
  *priority = p.sched_priority;
  return 0;
}

int32_t vykPthreadGetcpuclockid(VykPthread thread, clockid_t* clock) {
  if (clock == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_getcpuclockid(thread, clock));
}

int32_t vykPthreadSetconcurrency(int32_t level) { return mapped(pthread_setconcurrency(level)); }
int32_t vykPthreadGetconcurrency(void) { return pthread_getconcurrency(); }

int32_t vykPthreadSuspend(VykPthread) { return VYK_KERNEL_ERROR_ENOTSUP; }
int32_t vykPthreadResume(VykPthread) { return VYK_KERNEL_ERROR_ENOTSUP; }
int32_t vykPthreadSuspendAll(void) { return VYK_KERNEL_ERROR_ENOTSUP; }
int32_t vykPthreadResumeAll(void) { return VYK_KERNEL_ERROR_ENOTSUP; }
int32_t vykPthreadSingle(void) { return VYK_KERNEL_ERROR_ENOTSUP; }
int32_t vykPthreadMulti(void) { return VYK_KERNEL_ERROR_ENOTSUP; }

int32_t vykPthreadAtfork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
  return mapped(pthread_atfork(prepare, parent, child));
}

int32_t vykPthreadOnce(VykPthreadOnce* once, void (*routine)(void)) {
  if (once == nullptr || routine == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_once(once, routine));
}

int32_t vykPthreadGetaffinity(VykPthread thread, int64_t* mask) {
  if (mask == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  cpu_set_t set;
  if (int err = pthread_getaffinity_np(thread, sizeof set, &set)) return mapped(err);
  *mask = vyk::pthread::cpuMask(&set);
  return 0;
}

int32_t vykPthreadSetaffinity(VykPthread thread, int64_t mask) {
  cpu_set_t set;
  if (!vyk::pthread::cpuSet(mask, &set)) return 0;  // no such CPU here: run anywhere
  return mapped(pthread_setaffinity_np(thread, sizeof set, &set));
}

VykPthread vykPthreadSelf(void) { return pthread_self(); }
int32_t vykPthreadGetthreadid(void) { return static_cast<int32_t>(::gettid()); }
int32_t vykPthreadMain(void) { return ::gettid() == ::getpid() ? 1 : 0; }
void vykPthreadExit(void* value) { pthread_exit(value); }
void vykPthreadTestcancel(void) { pthread_testcancel(); }
void vykPthreadYield(void) { sched_yield(); }

void vykPthreadSetName(VykPthread thread, const char* name) {
  if (name != nullptr) applyName(thread, name);
}

int32_t vykPthreadKeyCreate(VykPthreadKey* key, void (*destructor)(void*)) {
  if (key == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_key_create(key, destructor));
}

int32_t vykPthreadKeyDelete(VykPthreadKey key) { return mapped(pthread_key_delete(key)); }

int32_t vykPthreadSetspecific(VykPthreadKey key, const void* value) {
  return mapped(pthread_setspecific(key, value));
}

void* vykPthreadGetspecific(VykPthreadKey key) { return pthread_getspecific(key); }
