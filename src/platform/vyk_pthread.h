// Thread primitives layer: POSIX threads with the kernel layer's result
// convention (0, or 0x80020000 + the co-processor errno; see vyk_kernel.h).
//
// Numbers passed in follow the co-processor: mutex kinds (1 error-checking,
// 2 recursive, 3 normal; the default is error-checking), scheduling
// policies (1 FIFO, 2 OTHER, 3 RR), inherit-sched, scope and cancel type.
// Timed waits take microseconds from the call and answer
// VYK_KERNEL_ERROR_ETIMEDOUT (0x8002003C) when the time runs out.
//
// On this host: thread names are cut to 15 characters (the kernel's limit),
// never refused; priorities the host refuses under its time-sharing policy
// are ignored; stack sizes below a safe floor are raised to it; operations
// the host lacks (suspend/resume, create-suspended, spin and yield loop
// counts, single/multi switches) answer VYK_KERNEL_ERROR_ENOTSUP.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/vyk_kernel.h"

// Handles.  Mutexes, conditions, read-write locks and barriers are one-word
// handles to objects the init functions create and the destroy functions free.
typedef pthread_t VykPthread;
// Attribute and key types are the host's own pthread types held by value, not one-word handles, so
// the caller owns their storage and pairs each init with a destroy.
typedef pthread_attr_t VykPthreadAttr;
typedef pthread_key_t VykPthreadKey;
typedef pthread_once_t VykPthreadOnce;
typedef pthread_mutexattr_t VykPthreadMutexattr;
typedef pthread_condattr_t VykPthreadCondattr;
typedef pthread_rwlockattr_t VykPthreadRwlockattr;
typedef pthread_barrierattr_t VykPthreadBarrierattr;
// Init writes the new handle through the pointer it is given, which is why every mutex, condition,
// read-write lock and barrier function takes a pointer to the handle rather than the handle
// itself.
typedef struct VykPthreadMutexObject* VykPthreadMutex;
typedef struct VykPthreadCondObject* VykPthreadCond;
typedef struct VykPthreadRwlockObject* VykPthreadRwlock;
typedef struct VykPthreadBarrierObject* VykPthreadBarrier;
// The value the entry returns is what a later join receives through its result pointer.
typedef void* (*VykPthreadEntry)(void*);

// A VykPthreadOnce must start from this value before it is passed to vykPthreadOnce.
#define VYK_PTHREAD_ONCE_INIT PTHREAD_ONCE_INIT

// Co-processor numbering.
constexpr int32_t VYK_PTHREAD_CREATE_JOINABLE = 0;
// These constants follow the co-processor's numbering, not the host's PTHREAD_* values, so a host
// constant passed in would be read in this numbering.
constexpr int32_t VYK_PTHREAD_CREATE_DETACHED = 1;
constexpr int32_t VYK_PTHREAD_MUTEX_ERRORCHECK = 1;
constexpr int32_t VYK_PTHREAD_MUTEX_RECURSIVE = 2;
constexpr int32_t VYK_PTHREAD_MUTEX_NORMAL = 3;
constexpr int32_t VYK_PTHREAD_MUTEX_ADAPTIVE_NP = 4;
// With error-checking as the default, a mutex built from a null or fresh attribute answers an
// error code, rather than deadlocking, when its owner locks it again.
constexpr int32_t VYK_PTHREAD_MUTEX_DEFAULT = VYK_PTHREAD_MUTEX_ERRORCHECK;
constexpr int32_t VYK_PTHREAD_PRIO_NONE = 0;
constexpr int32_t VYK_PTHREAD_PRIO_INHERIT = 1;
constexpr int32_t VYK_PTHREAD_PRIO_PROTECT = 2;
constexpr int32_t VYK_PTHREAD_PROCESS_PRIVATE = 0;
constexpr int32_t VYK_PTHREAD_PROCESS_SHARED = 1;
constexpr int32_t VYK_PTHREAD_EXPLICIT_SCHED = 0;
// Inherit is 4, not 1, so test these values for equality with the names rather than treating them
// as a boolean.
constexpr int32_t VYK_PTHREAD_INHERIT_SCHED = 4;
constexpr int32_t VYK_PTHREAD_SCOPE_PROCESS = 0;
constexpr int32_t VYK_PTHREAD_SCOPE_SYSTEM = 2;
constexpr int32_t VYK_PTHREAD_CANCEL_ENABLE = 0;
constexpr int32_t VYK_PTHREAD_CANCEL_DISABLE = 1;
constexpr int32_t VYK_PTHREAD_CANCEL_DEFERRED = 0;
// Cancel state and cancel type are separate numberings that both use 0, so the value only has
// meaning next to the setter it is passed to.
constexpr int32_t VYK_PTHREAD_CANCEL_ASYNCHRONOUS = 2;
constexpr int32_t VYK_SCHED_FIFO = 1;
constexpr int32_t VYK_SCHED_OTHER = 2;
constexpr int32_t VYK_SCHED_RR = 3;
// Compare exactly with -1: kernel-layer error codes such as 0x8002003C are also negative as
// int32_t, so a "result < 0" test cannot tell the serial waiter from a failure.
constexpr int32_t VYK_PTHREAD_BARRIER_SERIAL_THREAD = -1;

// Thread names applied to the host thread keep at most this many characters.
constexpr size_t VYK_PTHREAD_NAME_MAX = 15;

// ---------------------------------------------------------------------------
// Thread attributes.
int32_t vykPthreadAttrInit(VykPthreadAttr* attr);
int32_t vykPthreadAttrDestroy(VykPthreadAttr* attr);
int32_t vykPthreadAttrGetstack(const VykPthreadAttr* attr, void** addr, size_t* size);
int32_t vykPthreadAttrSetstack(VykPthreadAttr* attr, void* addr, size_t size);
int32_t vykPthreadAttrGetstacksize(const VykPthreadAttr* attr, size_t* size);
// Because small sizes are raised, the size passed here is a minimum, not an exact stack size.
int32_t vykPthreadAttrSetstacksize(VykPthreadAttr* attr, size_t size);
int32_t vykPthreadAttrGetguardsize(const VykPthreadAttr* attr, size_t* size);
int32_t vykPthreadAttrSetguardsize(VykPthreadAttr* attr, size_t size);
int32_t vykPthreadAttrGetstackaddr(const VykPthreadAttr* attr, void** addr);
int32_t vykPthreadAttrSetstackaddr(VykPthreadAttr* attr, void* addr);
// The state uses VYK_PTHREAD_CREATE_JOINABLE (0) and VYK_PTHREAD_CREATE_DETACHED (1).
int32_t vykPthreadAttrGetdetachstate(const VykPthreadAttr* attr, int32_t* state);
int32_t vykPthreadAttrSetdetachstate(VykPthreadAttr* attr, int32_t state);
int32_t vykPthreadAttrGetinheritsched(const VykPthreadAttr* attr, int32_t* inherit);
int32_t vykPthreadAttrSetinheritsched(VykPthreadAttr* attr, int32_t inherit);
int32_t vykPthreadAttrGetschedparam(const VykPthreadAttr* attr, struct sched_param* param);
int32_t vykPthreadAttrSetschedparam(VykPthreadAttr* attr, const struct sched_param* param);
int32_t vykPthreadAttrGetschedpolicy(const VykPthreadAttr* attr, int32_t* policy);
int32_t vykPthreadAttrSetschedpolicy(VykPthreadAttr* attr, int32_t policy);
int32_t vykPthreadAttrGetscope(const VykPthreadAttr* attr, int32_t* scope);
int32_t vykPthreadAttrSetscope(VykPthreadAttr* attr, int32_t scope);
// Attributes of a running thread (the caller initialises attr first).
int32_t vykPthreadAttrGet(VykPthread thread, VykPthreadAttr* attr);
// It takes no flag; it can only ask for create-suspended, never clear it.
int32_t vykPthreadAttrSetcreatesuspend(VykPthreadAttr* attr);
int32_t vykPthreadAttrGetaffinity(const VykPthreadAttr* attr, int64_t* mask);
int32_t vykPthreadAttrSetaffinity(VykPthreadAttr* attr, int64_t mask);

// ---------------------------------------------------------------------------
// Threads.
int32_t vykPthreadCreate(VykPthread* thread, const VykPthreadAttr* attr, VykPthreadEntry entry,
                         void* arg, const char* name);
// As in POSIX, a thread is either joined once or detached, never both.
int32_t vykPthreadDetach(VykPthread thread);
// It answers no result code, so 0 here means "different", not success.
int32_t vykPthreadEqual(VykPthread a, VykPthread b);  // non-zero when equal
int32_t vykPthreadJoin(VykPthread thread, void** result);
// Unlike the mutex, condition and read-write lock timed waits, which take a microsecond count,
// this one takes a timespec.
int32_t vykPthreadTimedjoin(VykPthread thread, void** result, const struct timespec* deadline);
int32_t vykPthreadCancel(VykPthread thread);
// The previous state is written through oldState; both values use the co-processor numbering
// above.
int32_t vykPthreadSetcancelstate(int32_t state, int32_t* oldState);
int32_t vykPthreadSetcanceltype(int32_t type, int32_t* oldType);
// The policy comes back as VYK_SCHED_FIFO, VYK_SCHED_OTHER or VYK_SCHED_RR (1..3), not as a host
// policy value.
int32_t vykPthreadGetschedparam(VykPthread thread, int32_t* policy, struct sched_param* param);
int32_t vykPthreadSetschedparam(VykPthread thread, int32_t policy, const struct sched_param* param);
// Since a priority the host refuses under time-sharing is ignored, a zero answer does not show
// that the priority took effect.
int32_t vykPthreadSetprio(VykPthread thread, int32_t priority);
int32_t vykPthreadGetprio(VykPthread thread, int32_t* priority);
int32_t vykPthreadGetcpuclockid(VykPthread thread, clockid_t* clock);
int32_t vykPthreadSetconcurrency(int32_t level);
// It returns the level itself, not a result code.
int32_t vykPthreadGetconcurrency(void);
int32_t vykPthreadSuspend(VykPthread thread);
int32_t vykPthreadResume(VykPthread thread);
int32_t vykPthreadSuspendAll(void);
int32_t vykPthreadResumeAll(void);
int32_t vykPthreadAtfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));
// The once object must have been set from VYK_PTHREAD_ONCE_INIT; routine runs at most one time for
// it, however many threads call.
int32_t vykPthreadOnce(VykPthreadOnce* once, void (*routine)(void));
int32_t vykPthreadGetaffinity(VykPthread thread, int64_t* mask);
int32_t vykPthreadSetaffinity(VykPthread thread, int64_t mask);
// Compare the returned handle with vykPthreadEqual, not with ==, since it is a host pthread_t.
VykPthread vykPthreadSelf(void);
// This kernel id is a different number from the VykPthread handle and cannot be passed where a
// handle is expected.
int32_t vykPthreadGetthreadid(void);  // kernel thread id
int32_t vykPthreadMain(void);         // 1 in the main thread, else 0
// The value becomes the result a join of this thread receives.
[[noreturn]] void vykPthreadExit(void* value);
void vykPthreadTestcancel(void);
void vykPthreadYield(void);
// The call answers nothing, so a long name is shortened without notice: "audio-decoder-main" (18
// characters) becomes "audio-decoder-m".
void vykPthreadSetName(VykPthread thread, const char* name);
int32_t vykPthreadSingle(void);
int32_t vykPthreadMulti(void);

// ---------------------------------------------------------------------------
// Keys.
int32_t vykPthreadKeyCreate(VykPthreadKey* key, void (*destructor)(void*));
int32_t vykPthreadKeyDelete(VykPthreadKey key);
// Only the pointer is stored, not what it points to, so the pointee must outlive its use through
// vykPthreadGetspecific.
int32_t vykPthreadSetspecific(VykPthreadKey key, const void* value);
// It returns the stored pointer directly, with no result code; a key never set in this thread
// gives null, as in POSIX.
void* vykPthreadGetspecific(VykPthreadKey key);

// ---------------------------------------------------------------------------
// Mutexes.
int32_t vykPthreadMutexattrInit(VykPthreadMutexattr* attr);  // kind: error-checking
int32_t vykPthreadMutexattrDestroy(VykPthreadMutexattr* attr);
int32_t vykPthreadMutexattrGettype(const VykPthreadMutexattr* attr, int32_t* type);
int32_t vykPthreadMutexattrSettype(VykPthreadMutexattr* attr, int32_t type);
int32_t vykPthreadMutexattrGetpshared(const VykPthreadMutexattr* attr, int32_t* pshared);
int32_t vykPthreadMutexattrSetpshared(VykPthreadMutexattr* attr, int32_t pshared);
int32_t vykPthreadMutexattrGetprioceiling(const VykPthreadMutexattr* attr, int32_t* ceiling);
int32_t vykPthreadMutexattrSetprioceiling(VykPthreadMutexattr* attr, int32_t ceiling);
int32_t vykPthreadMutexattrGetprotocol(const VykPthreadMutexattr* attr, int32_t* protocol);
int32_t vykPthreadMutexattrSetprotocol(VykPthreadMutexattr* attr, int32_t protocol);
int32_t vykPthreadMutexattrSetkind(VykPthreadMutexattr* attr, int32_t kind);
// It returns the kind itself, so unlike vykPthreadMutexattrGettype it has no way to report a
// failure.
int32_t vykPthreadMutexattrGetkind(const VykPthreadMutexattr* attr);  // the kind

// A null attribute gives an error-checking mutex.
int32_t vykPthreadMutexInit(VykPthreadMutex* mutex, const VykPthreadMutexattr* attr,
                            const char* name);
// The handle is freed here and must not be used again; taking a pointer lets destroy reach the
// handle it frees.
int32_t vykPthreadMutexDestroy(VykPthreadMutex* mutex);
int32_t vykPthreadMutexLock(VykPthreadMutex* mutex);
int32_t vykPthreadMutexTrylock(VykPthreadMutex* mutex);
// The wait is counted from the call: 1500000 waits 1.5 seconds, and the uint32_t limit of
// 4294967295 caps one wait near 71.6 minutes.
int32_t vykPthreadMutexTimedlock(VykPthreadMutex* mutex, uint32_t microseconds);
int32_t vykPthreadMutexUnlock(VykPthreadMutex* mutex);
// It answers 1 or 0 rather than a result code, so it cannot be checked against 0 for success.
int32_t vykPthreadMutexIsowned(VykPthreadMutex* mutex);  // 1 when the caller owns it
int32_t vykPthreadMutexGetprioceiling(VykPthreadMutex* mutex, int32_t* ceiling);
int32_t vykPthreadMutexSetprioceiling(VykPthreadMutex* mutex, int32_t ceiling, int32_t* old);
int32_t vykPthreadMutexGetspinloops(VykPthreadMutex* mutex, int32_t* count);
int32_t vykPthreadMutexSetspinloops(VykPthreadMutex* mutex, int32_t count);
int32_t vykPthreadMutexGetyieldloops(VykPthreadMutex* mutex, int32_t* count);
int32_t vykPthreadMutexSetyieldloops(VykPthreadMutex* mutex, int32_t count);

// ---------------------------------------------------------------------------
// Condition variables.
int32_t vykPthreadCondattrInit(VykPthreadCondattr* attr);
int32_t vykPthreadCondattrDestroy(VykPthreadCondattr* attr);
int32_t vykPthreadCondattrGetclock(const VykPthreadCondattr* attr, int32_t* clockId);
int32_t vykPthreadCondattrSetclock(VykPthreadCondattr* attr, int32_t clockId);  // co-processor id
int32_t vykPthreadCondattrGetpshared(const VykPthreadCondattr* attr, int32_t* pshared);
int32_t vykPthreadCondattrSetpshared(VykPthreadCondattr* attr, int32_t pshared);
int32_t vykPthreadCondInit(VykPthreadCond* cond, const VykPthreadCondattr* attr, const char* name);
int32_t vykPthreadCondDestroy(VykPthreadCond* cond);
int32_t vykPthreadCondSignal(VykPthreadCond* cond);
int32_t vykPthreadCondBroadcast(VykPthreadCond* cond);
// The caller must hold the mutex; it is released while waiting and held again on return, and since
// wake-ups can be spurious the caller should loop on its own condition.
int32_t vykPthreadCondWait(VykPthreadCond* cond, VykPthreadMutex* mutex);
// On timeout the mutex is still held again before the call returns, as with an ordinary wait.
int32_t vykPthreadCondTimedwait(VykPthreadCond* cond, VykPthreadMutex* mutex,
                                uint32_t microseconds);

// ---------------------------------------------------------------------------
// Read-write locks.
int32_t vykPthreadRwlockattrInit(VykPthreadRwlockattr* attr);
int32_t vykPthreadRwlockattrDestroy(VykPthreadRwlockattr* attr);
int32_t vykPthreadRwlockattrGetpshared(const VykPthreadRwlockattr* attr, int32_t* pshared);
int32_t vykPthreadRwlockattrSetpshared(VykPthreadRwlockattr* attr, int32_t pshared);
int32_t vykPthreadRwlockInit(VykPthreadRwlock* lock, const VykPthreadRwlockattr* attr,
                             const char* name);
int32_t vykPthreadRwlockDestroy(VykPthreadRwlock* lock);
int32_t vykPthreadRwlockRdlock(VykPthreadRwlock* lock);
int32_t vykPthreadRwlockWrlock(VykPthreadRwlock* lock);
int32_t vykPthreadRwlockTryrdlock(VykPthreadRwlock* lock);
int32_t vykPthreadRwlockTrywrlock(VykPthreadRwlock* lock);
// The read and write timed locks take the same relative microsecond count as the mutex's timed
// lock.
int32_t vykPthreadRwlockTimedrdlock(VykPthreadRwlock* lock, uint32_t microseconds);
int32_t vykPthreadRwlockTimedwrlock(VykPthreadRwlock* lock, uint32_t microseconds);
// One unlock releases whichever mode, read or write, the caller holds.
int32_t vykPthreadRwlockUnlock(VykPthreadRwlock* lock);

// ---------------------------------------------------------------------------
// Barriers.
int32_t vykPthreadBarrierattrInit(VykPthreadBarrierattr* attr);
int32_t vykPthreadBarrierattrDestroy(VykPthreadBarrierattr* attr);
int32_t vykPthreadBarrierattrGetpshared(const VykPthreadBarrierattr* attr, int32_t* pshared);
int32_t vykPthreadBarrierattrSetpshared(VykPthreadBarrierattr* attr, int32_t pshared);
// count is the number of threads that must call vykPthreadBarrierWait before any of them returns.
int32_t vykPthreadBarrierInit(VykPthreadBarrier* barrier, const VykPthreadBarrierattr* attr,
                              uint32_t count, const char* name);
int32_t vykPthreadBarrierDestroy(VykPthreadBarrier* barrier);
// 0 for every waiter but one, VYK_PTHREAD_BARRIER_SERIAL_THREAD for one.
int32_t vykPthreadBarrierWait(VykPthreadBarrier* barrier);
