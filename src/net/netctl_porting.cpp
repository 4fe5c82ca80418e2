// Porting layer of the two control libraries: threads, recursive mutexes,
// semaphores, the monotonic clock and the event-flag tables.  Connection
// control uses the vykNc copy, access-point control the vykNac copy; both
// share the code below over their own table.
#include <cstring>
#include <ctime>
#include <new>

#include "net/vyk_net_ctl.h"
#include "platform/vyk_kernel.h"

// Counting semaphore built from a mutex, a condition variable and a count. semaCreate stores a
// pointer to it in the caller's VykNcSema handle.
struct VykNcSemaObject {
  VykPthreadMutex mutex;
  VykPthreadCond cond;
  uint32_t count;
};

namespace {

// Two slots, so only flag ids 1 and 2 exist in each table.
constexpr int kFlagEntries = 2;

struct EventFlagEntry {
  int32_t id;  // 0 never used, 1 or 2 live, -1 deleted
  char name[16];
  uint64_t bits;
};

// The table mutex guards the entries and count. The single semaphore is the wake object shared by
// all entries. When started is false, every operation is refused or made a no-op.
struct EventFlagTable {
  const char* mutexName;
  bool started;
  VykPthreadMutex mutex;
  int32_t count;
  VykNcSema sema;
  EventFlagEntry entries[kFlagEntries];
};

EventFlagTable gCtlTable = {"VykNetCtlEventFlag", false, nullptr, 0, nullptr, {}};
EventFlagTable gApctlTable = {"VykNetApctlEventFlag", false, nullptr, 0, nullptr, {}};

// Recursive, so a thread that already holds the mutex may lock it again. The attribute is
// destroyed whether or not the init succeeded.
int32_t recursiveMutexInit(VykPthreadMutex* mutex, const char* name) {
  if (mutex == nullptr) return -1;
  VykPthreadMutexattr attr;
  int32_t rc = vykPthreadMutexattrInit(&attr);
  if (rc != 0) return rc;
  rc = vykPthreadMutexattrSettype(&attr, VYK_PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = vykPthreadMutexInit(mutex, &attr, name);
  vykPthreadMutexattrDestroy(&attr);
  return rc;
}

int32_t semaCreate(VykNcSema* sema) {
  if (sema == nullptr) return -1;
  auto* s = new (std::nothrow) VykNcSemaObject{};
  if (s == nullptr) return -1;
  // On any failure, everything built so far is freed and *sema is left untouched.
  if (vykPthreadMutexInit(&s->mutex, nullptr, "VykNcSema") != 0) {
    delete s;
    return -1;
  }
  VykPthreadCondattr attr;
  int32_t rc = vykPthreadCondattrInit(&attr);
  if (rc == 0) {
    // The condition uses the monotonic clock, so timed waits line up with the deadlines computed
    // by monotonicMicros.
    rc = vykPthreadCondattrSetclock(&attr, VYK_KERNEL_CLOCK_MONOTONIC);
    if (rc == 0) rc = vykPthreadCondInit(&s->cond, &attr, "VykNcSema");
    vykPthreadCondattrDestroy(&attr);
  }
  if (rc != 0) {
    vykPthreadMutexDestroy(&s->mutex);
    delete s;
    return -1;
  }
  *sema = s;
  return 0;
}

int32_t semaDelete(VykNcSema* sema) {
  if (sema == nullptr || *sema == nullptr) return -1;
  VykNcSemaObject* s = *sema;
  vykPthreadCondDestroy(&s->cond);
  vykPthreadMutexDestroy(&s->mutex);
  delete s;
  *sema = nullptr;
  return 0;
}

uint64_t monotonicMicros() {
  struct timespec ts;
  if (vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Example: 3 s and 250000 ns give 3000250 µs. A failed clock read gives 0.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Waits until posted or until the deadline; the deadline passing counts as
// success.  The deadline is on the monotonic clock: a wall-clock step must
// neither stretch nor cut the control threads' 100 ms polls.
int32_t semaWait(VykNcSema* sema, const uint32_t* timeoutUs) {
  if (sema == nullptr || *sema == nullptr) return -1;
  VykNcSemaObject* s = *sema;
  // A null or zero time-out waits without limit.
  const bool timed = timeoutUs != nullptr && *timeoutUs != 0;
  const uint64_t deadline = timed ? monotonicMicros() + *timeoutUs : 0;
  if (vykPthreadMutexLock(&s->mutex) != 0) return -1;
  int32_t result = 0;
  while (s->count == 0) {
    if (!timed) {
      if (vykPthreadCondWait(&s->cond, &s->mutex) != 0) {
        result = -1;
        break;
      }
      continue;
    }
    const uint64_t now = monotonicMicros();
    if (now >= deadline) break;
    // The remaining time is recomputed on every pass, so spurious wake-ups never stretch the
    // deadline.
    vykPthreadCondTimedwait(&s->cond, &s->mutex, static_cast<uint32_t>(deadline - now));
  }
  // A post is taken only if one is there. A time-out with count 0 returns 0 without taking
  // anything.
  if (result == 0 && s->count > 0) --s->count;
  vykPthreadMutexUnlock(&s->mutex);
  return result;
}

int32_t semaPoll(VykNcSema* sema) {
  if (sema == nullptr || *sema == nullptr) return -1;
  VykNcSemaObject* s = *sema;
  if (vykPthreadMutexLock(&s->mutex) != 0) return -1;
  // Never blocks: returns -1 when nothing has been posted.
  int32_t result = -1;
  if (s->count > 0) {
    --s->count;
    result = 0;
  }
  vykPthreadMutexUnlock(&s->mutex);
  return result;
}

int32_t semaSignal(VykNcSema* sema) {
  if (sema == nullptr || *sema == nullptr) return -1;
  VykNcSemaObject* s = *sema;
  if (vykPthreadMutexLock(&s->mutex) != 0) return -1;
  ++s->count;
  vykPthreadCondSignal(&s->cond);
  vykPthreadMutexUnlock(&s->mutex);
  return 0;
}

// Wakes every waiter of the table (see flagWait).
int32_t wakeAll(VykNcSema* sema) {
  if (sema == nullptr || *sema == nullptr) return -1;
  VykNcSemaObject* s = *sema;
  if (vykPthreadMutexLock(&s->mutex) != 0) return -1;
  // Raises the count once per call and wakes all waiters. flagWait compares the count against a
  // snapshot instead of taking posts, so the count numbers the sets.
  ++s->count;
  vykPthreadCondBroadcast(&s->cond);
  vykPthreadMutexUnlock(&s->mutex);
  return 0;
}

int32_t tableStart(EventFlagTable& t) {
  int32_t rc = recursiveMutexInit(&t.mutex, t.mutexName);
  if (rc != 0) return rc;
  if (semaCreate(&t.sema) != 0) {
    vykPthreadMutexDestroy(&t.mutex);
    return -1;
  }
  // Entries are zeroed, so every slot starts unused, and started is set only after the mutex and
  // semaphore both exist.
  std::memset(t.entries, 0, sizeof(t.entries));
  t.count = 0;
  t.started = true;
  return 0;
}

int32_t tableStop(EventFlagTable& t) {
  // Stopping a table that was never started, or is already stopped, is a no-op.
  if (!t.started) return 0;
  vykPthreadMutexDestroy(&t.mutex);
  semaDelete(&t.sema);
  t.started = false;
  return 0;
}

EventFlagEntry* findEntry(EventFlagTable& t, int32_t id) {
  // Example: id 2 maps to entries[1]. The slot must still carry that id, so a deleted (-1) or
  // unused (0) slot gives null.
  if (id < 1 || id > kFlagEntries) return nullptr;
  EventFlagEntry* e = &t.entries[id - 1];
  return e->id == id ? e : nullptr;
}

int32_t flagCreate(EventFlagTable& t, int32_t* id, const char* name) {
  if (!t.started || id == nullptr) return -1;
  vykPthreadMutexLock(&t.mutex);
  int32_t result = -1;
  if (t.count < kFlagEntries) {
    for (int i = 0; i < t.count + 1 && i < kFlagEntries; ++i) {
      EventFlagEntry& e = t.entries[i];
      if (e.id != 0) continue;
      // The first slot whose id is 0 gets id index+1. The name area is zeroed, then up to 16 bytes
      // of the name are copied. Success returns 1, not 0.
      e.id = i + 1;
      std::memset(e.name, 0, sizeof(e.name));
      if (name != nullptr) std::strncpy(e.name, name, sizeof(e.name));
      e.bits = 0;
      ++t.count;
      *id = e.id;
      result = 1;
      break;
    }
  }
  vykPthreadMutexUnlock(&t.mutex);
  return result;
}

int32_t flagDelete(EventFlagTable& t, int32_t id) {
  if (!t.started) return -1;
  vykPthreadMutexLock(&t.mutex);
  EventFlagEntry* e = findEntry(t, id);
  if (e != nullptr) {
    std::memset(e, 0, sizeof(*e));
    // Marking the slot -1 makes findEntry reject its id from now on. An unknown id still returns
    // 0.
    e->id = -1;
    if (t.count > 0) --t.count;
  }
  vykPthreadMutexUnlock(&t.mutex);
  return 0;
}

int32_t flagClear(EventFlagTable& t, int32_t id, uint64_t mask) {
  if (!t.started) return -1;
  vykPthreadMutexLock(&t.mutex);
  EventFlagEntry* e = findEntry(t, id);
  // The mask names the bits to keep. Example: bits 0x111 with mask ~0x101 leave 0x010.
  if (e != nullptr) e->bits &= mask;
  vykPthreadMutexUnlock(&t.mutex);
  return e != nullptr ? 0 : -1;
}

int32_t flagSet(EventFlagTable& t, int32_t id, uint64_t bits) {
  if (!t.started) return 0;
  vykPthreadMutexLock(&t.mutex);
  EventFlagEntry* e = findEntry(t, id);
  if (e != nullptr) e->bits |= bits;
  vykPthreadMutexUnlock(&t.mutex);
  // The table mutex is released before waking, so the flag mutex and the wake mutex are never held
  // together here. An unknown id returns -1 and wakes no one.
  if (e == nullptr) return -1;
  return wakeAll(&t.sema) == 0 ? 0 : -1;
}

// Takes the matched bits out of the entry under the mutex.
uint64_t takeBits(EventFlagTable& t, EventFlagEntry* e, uint64_t mask) {
  vykPthreadMutexLock(&t.mutex);
  // Matched bits leave the entry, so each set bit is delivered to one wait only. Example: bits
  // 0x19 with mask 0x18 return 0x18 and leave 0x01.
  uint64_t matched = e->bits & mask;
  e->bits &= ~matched;
  vykPthreadMutexUnlock(&t.mutex);
  return matched;
}

// The table's wake-ups: every set wakes every waiter of the table (the
// count numbers the sets), so two threads waiting on their own flags never
// take each other's wake-up and a wait without a time-out stays correct.
// A waiter tests its bits under the wake lock, so a set between the test
// and the wait is never missed.  With a time-out one wake-up (a set to any
// flag of the table) or the deadline ends the wait; without, the test is
// repeated after every set.
int32_t flagWait(EventFlagTable& t, int32_t id, uint64_t mask, uint64_t* bits, const uint32_t* timeoutUs) {
  if (!t.started) return -1;
  EventFlagEntry* e = findEntry(t, id);
  if (e == nullptr) return -1;
  VykNcSemaObject* s = t.sema;
  const bool timed = timeoutUs != nullptr && *timeoutUs != 0;
  const uint64_t deadline = timed ? monotonicMicros() + *timeoutUs : 0;
  if (vykPthreadMutexLock(&s->mutex) != 0) return -1;
  int32_t result = 0;
  // Bits already set are taken before any waiting, so a set that came earlier ends the wait at
  // once.
  uint64_t matched = takeBits(t, e, mask);
  while (matched == 0 && result == 0) {
    // Snapshot of the set count. The inner loop ends only when some set to the table moves it, so
    // spurious wake-ups keep waiting.
    const uint32_t seen = s->count;
    while (s->count == seen) {
      if (!timed) {
        if (vykPthreadCondWait(&s->cond, &s->mutex) != 0) result = -1;
      } else {
        const uint64_t now = monotonicMicros();
        if (now >= deadline) break;
        vykPthreadCondTimedwait(&s->cond, &s->mutex, static_cast<uint32_t>(deadline - now));
      }
      if (result != 0) break;
    }
    if (result == 0) matched = takeBits(t, e, mask);
    // A timed wait makes one pass only. If a set to another flag of the table wakes it, the call
    // returns 0 with *bits 0, just as on a time-out.
    if (timed) break;
  }
  vykPthreadMutexUnlock(&s->mutex);
  if (result == 0 && bits != nullptr) *bits = matched;
  return result;
}

int32_t flagPoll(EventFlagTable& t, int32_t id, uint64_t mask, uint64_t* bits) {
  if (!t.started) return 0;
  EventFlagEntry* e = findEntry(t, id);
  if (e == nullptr) return -1;
  uint64_t matched = takeBits(t, e, mask);
  // Never blocks: -1 when none of the masked bits are set.
  if (matched == 0) return -1;
  if (bits != nullptr) *bits = matched;
  return 0;
}

}  // namespace

// Defines one set of wrappers per prefix over the given table. Mutexes are always recursive, the
// event-flag wait ignores its second argument, and both time reads return monotonic microseconds.
#define VYK_NET_PORTING_DEFINE(P, TABLE)                                                            \
  int32_t P##PthreadCreate(VykPthread* thread, const VykPthreadAttr* attr, VykPthreadEntry entry,     \
                           void* arg, const char* name) {                                           \
    return vykPthreadCreate(thread, attr, entry, arg, name);                                        \
  }                                                                                                 \
  int32_t P##PthreadJoin(VykPthread thread, void** value) { return vykPthreadJoin(thread, value); } \
  void P##PthreadExit(void* value) { vykPthreadExit(value); }                                       \
  int32_t P##PthreadAttrInit(VykPthreadAttr* attr) { return vykPthreadAttrInit(attr); }             \
  int32_t P##PthreadAttrSetstacksize(VykPthreadAttr* attr, size_t size) {                           \
    return vykPthreadAttrSetstacksize(attr, size);                                                  \
  }                                                                                                 \
  int32_t P##PthreadAttrSetschedparam(VykPthreadAttr* attr, const struct sched_param* param) {       \
    return vykPthreadAttrSetschedparam(attr, param);                                                \
  }                                                                                                 \
  int32_t P##PthreadAttrDestroy(VykPthreadAttr* attr) { return vykPthreadAttrDestroy(attr); }       \
  int32_t P##PthreadMutexInit(VykPthreadMutex* mutex, const char* name) {                           \
    return recursiveMutexInit(mutex, name);                                                         \
  }                                                                                                 \
  int32_t P##PthreadMutexDestroy(VykPthreadMutex* mutex) { return vykPthreadMutexDestroy(mutex); }  \
  int32_t P##PthreadMutexLock(VykPthreadMutex* mutex) { return vykPthreadMutexLock(mutex); }        \
  int32_t P##PthreadMutexUnlock(VykPthreadMutex* mutex) { return vykPthreadMutexUnlock(mutex); }    \
  int32_t P##CreateSema(VykNcSema* sema) { return semaCreate(sema); }                               \
  int32_t P##DeleteSema(VykNcSema* sema) { return semaDelete(sema); }                               \
  int32_t P##WaitSema(VykNcSema* sema, const uint32_t* timeoutUs) { return semaWait(sema, timeoutUs); } \
  int32_t P##PollSema(VykNcSema* sema) { return semaPoll(sema); }                                   \
  int32_t P##SignalSema(VykNcSema* sema) { return semaSignal(sema); }                               \
  uint64_t P##GetSystemTimeWide(void) { return monotonicMicros(); }                                 \
  uint64_t P##RtcGetAccumulativeTime(void) { return monotonicMicros(); }                            \
  int32_t P##CreateEventFlag(int32_t* id, const char* name) { return flagCreate(TABLE, id, name); } \
  int32_t P##DeleteEventFlag(int32_t id) { return flagDelete(TABLE, id); }                          \
  int32_t P##ClearEventFlag(int32_t id, uint64_t mask) { return flagClear(TABLE, id, mask); }       \
  int32_t P##SetEventFlag(int32_t id, uint64_t bits) { return flagSet(TABLE, id, bits); }           \
  int32_t P##WaitEventFlag(int32_t id, int32_t, uint64_t mask, uint64_t* bits,                      \
                           const uint32_t* timeoutUs) {                                             \
    return flagWait(TABLE, id, mask, bits, timeoutUs);                                              \
  }                                                                                                 \
  int32_t P##PollEventFlag(int32_t id, uint64_t mask, uint64_t* bits) {                             \
    return flagPoll(TABLE, id, mask, bits);                                                         \
  }

// Connection control's wrappers work on gCtlTable and access-point control's on gApctlTable, so
// their flags and wake-ups never mix.
VYK_NET_PORTING_DEFINE(vykNc, gCtlTable)
VYK_NET_PORTING_DEFINE(vykNac, gApctlTable)
#undef VYK_NET_PORTING_DEFINE

int32_t _vyk_net_ctl_porting_init(void) { return tableStart(gCtlTable); }
// Terminating without a prior init is harmless, because tableStop checks started.
int32_t _vyk_net_ctl_porting_term(void) { return tableStop(gCtlTable); }
int32_t _vyk_net_apctl_porting_init(void) { return tableStart(gApctlTable); }
int32_t _vyk_net_apctl_porting_term(void) { return tableStop(gApctlTable); }
