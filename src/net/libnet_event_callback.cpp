// Interface event callbacks: a thread registers a callback per interface
// key and has it called on itself, inside vykNetEventCallbackWaitCB.  Each
// registration owns an event descriptor bound to the interface's kernel
// index; the kernel posts bits to it, the delivery reads them, calls the
// callback and acknowledges with the bits the callback left pending.
#include <cstdio>
#include <cstring>

#include "net/sys/if_map.h"
#include "net/libnet_syscall.h"
#include "net/vyk_net.h"

using namespace vyk::net;

namespace {

// kUnbound is the ifindex of a registration with no kernel descriptor bound. kAllInterfaces serves
// as both the key and the kernel index for the registration that listens on every interface.
constexpr int32_t kUnbound = -2;
constexpr int32_t kAllInterfaces = -1;

// Wait marks: inside a delivery wait; inside its owner's wait entry; and
// destroyed from a callback during that entry (freed when the entry ends,
// so the delivery in progress never touches freed memory).
constexpr uint32_t kMarkWaiting = 1u;
constexpr uint32_t kMarkInEntry = 2u;
constexpr uint32_t kMarkDestroyed = 4u;

struct Registration;
// Called with the library lock held; every registration uses libnet_event_callback_deliver.
typedef int32_t (*DeliveryHandler)(Registration* reg);

// One thread's callback for one key, kept in the global list. descriptor is valid only while
// ifindex is not kUnbound. reuse is 0 for the bind that created the descriptor and 1 for later
// rebinds; lastError holds the error of the last event read.
struct Registration {
  DeliveryHandler handler;
  char descriptorName[32];
  Registration* prev;
  Registration* next;
  int32_t descriptor;
  int32_t reuse;
  VykPthread owner;
  int32_t ifindex;
  int32_t key;
  VykNetEventCallback callback;
  void* arg;
  int32_t flags;
  void* waitArg;
  int32_t lastError;
  uint32_t waitMark;
  void (*wake)(void*);
  void* wakeArg;
};

// Doubly linked list of every thread's registrations, plus one kqueue shared by all waiters. The
// kqueue is opened with the first registration and closed when the list empties, and bit 0 of
// topology asks applyTopology to rebind.
struct Registry {
  Registration* head;
  Registration* tail;
  int32_t kq;
  uint32_t topology;
};

Registry g_di = {nullptr, nullptr, -1, 0};

bool ownedBySelf(const Registration* r) { return vykPthreadEqual(r->owner, vykPthreadSelf()) != 0; }

// Lookups and deliveries skip registrations that are destroyed but not yet freed.
bool live(const Registration* r) { return (r->waitMark & kMarkDestroyed) == 0; }

// Returns the calling thread's live registration for key. Other threads' registrations with the
// same key are never returned.
Registration* findOwn(int32_t key) {
  for (Registration* r = g_di.head; r != nullptr; r = r->next)
    if (r->key == key && live(r) && ownedBySelf(r)) return r;
  return nullptr;
}

int32_t control(int32_t ifindex, int32_t request, void* buf, int32_t len) {
  return libnetSyscall([&] { return sys::netControl(ifindex, request, buf, len); });
}

// An unbound registration gets a new descriptor, named after its owner thread in 8 hex digits,
// with the wake hook attached. A bound one rebinds its existing descriptor with reuse 1. A failed
// bind closes the descriptor and leaves the registration unbound, so the next bind creates a fresh
// one.
int32_t bindTo(Registration* r, int32_t ifindex) {
  if (r->ifindex == kUnbound) {
    std::snprintf(r->descriptorName, sizeof(r->descriptorName), "VykNetEventCallback%08X",
                  static_cast<uint32_t>(r->owner));
    int32_t d = libnetSyscall([&] {
      return sys::socketNamed(r->descriptorName, VYK_NET_AF_INET, VYK_NET_SOCK_DESCRIPTOR, VYK_NET_PROTO_EVENT);
    });
    if (d < 0) return d;
    r->descriptor = d;
    r->reuse = 0;
    sys::eventNotify(d, r->wake, r->wakeArg);
  } else {
    r->reuse = 1;
  }
  sys::EventBindRecord rec{r->descriptor, r->reuse};
  int32_t rc = control(ifindex, VYK_NET_CTL_EVENT_BIND, &rec, sizeof(rec));
  if (rc < 0) {
    libnetSyscall([&] { return sys::close(r->descriptor); });
    r->ifindex = kUnbound;
    return rc;
  }
  r->ifindex = ifindex;
  return 0;
}

// The unbind result is ignored; the descriptor is closed and the registration marked unbound in
// every case.
void unbind(Registration* r) {
  sys::EventBindRecord rec{r->descriptor, r->reuse};
  control(r->ifindex, VYK_NET_CTL_EVENT_UNBIND, &rec, sizeof(rec));
  libnetSyscall([&] { return sys::close(r->descriptor); });
  r->ifindex = kUnbound;
}

// Refuses unless the caller has marked the registration as waiting, and 0 pending bits give
// kNetErrNoEvent. The callback returns the bits it leaves pending, and the acknowledgement carries
// them: for example, read 0x5, the callback returns 0x4, and the ack carries 0x4.
int32_t libnet_event_callback_deliver(Registration* r) {
  if ((r->waitMark & kMarkWaiting) == 0) return kNetErrNoEvent;
  sys::EventRecord rec{};
  rec.descriptor = r->descriptor;
  rec.reuse = r->reuse;
  int32_t rc = control(r->ifindex, VYK_NET_CTL_EVENT_READ, &rec, sizeof(rec));
  if (rc < 0) return rc;
  if (rec.bits == 0) return kNetErrNoEvent;
  // Either of bits 0x3 on the all-interfaces registration flags a topology change for
  // applyTopology.
  if (r->key == kAllInterfaces && (rec.bits & 0x3u)) g_di.topology |= 1u;
  r->lastError = rec.error;
  uint64_t left = r->callback(r->key, rec.bits, r->arg, r->waitArg);
  sys::EventRecord ack{};
  ack.descriptor = r->descriptor;
  ack.reuse = r->reuse;
  ack.bits = left;
  return control(r->ifindex, VYK_NET_CTL_EVENT_ACK, &ack, sizeof(ack));
}

void unlinkAndFree(Registration* r) {
  if (r->prev) r->prev->next = r->next; else g_di.head = r->next;
  if (r->next) r->next->prev = r->prev; else g_di.tail = r->prev;
  vykNetMemoryFree(r);
  // The shared kqueue is closed together with the last registration.
  if (g_di.head == nullptr && g_di.kq >= 0) {
    libnetSyscall([&] { return sys::close(g_di.kq); });
    g_di.kq = -1;
  }
}

// Checks the kevent udata pointer, because an event may name a registration that was freed while
// the lock was released.
bool isRegistered(const Registration* r) {
  for (Registration* x = g_di.head; x != nullptr; x = x->next)
    if (x == r) return true;
  return false;
}

// Waits for one kernel event on the calling thread's descriptors.
int32_t waitForEvent(int32_t timeoutUs, void* waitArg) {
  // Arms each bound, live registration of the caller on the shared kqueue, using the
  // registration's address as udata.
  VykPthread self = vykPthreadSelf();
  for (Registration* r = g_di.head; r != nullptr; r = r->next) {
    if (!vykPthreadEqual(r->owner, self) || r->ifindex == kUnbound || !live(r)) continue;
    r->waitArg = waitArg;
    r->waitMark |= kMarkWaiting;
    sys::KEvent add{r->descriptor, sys::kFilterRead, sys::kEvAdd, 0, 0, reinterpret_cast<uint64_t>(r)};
    libnetSyscall([&] { return sys::kevent(g_di.kq, &add, 1, nullptr, 0, 0); });
  }
  int32_t kq = g_di.kq;
  // The library lock is given up during the kernel wait so that other threads can use the library;
  // kq is read before the release.
  bool released = libnetLockRelease();
  sys::KEvent ev{};
  // The time-out in microseconds becomes nanoseconds for the kernel, and a time-out (n = 0) yields
  // 0.
  int32_t n = libnetSyscall([&] { return sys::kevent(kq, nullptr, 0, &ev, 1, static_cast<int64_t>(timeoutUs) * 1000); });
  if (released) libnetLockReenter();
  int32_t result = n > 0 ? 0 : (n == 0 ? 0 : -1);
  if (n > 0) {
    auto* r = reinterpret_cast<Registration*>(ev.udata);
    // The shared kqueue may return another thread's event, or one whose registration was destroyed
    // in the meantime; only a registration that passes every check is delivered.
    if (isRegistered(r) && ownedBySelf(r) && live(r) && (r->waitMark & kMarkWaiting))
      result = r->handler(r);
  }
  // Disarms all of the caller's registrations and clears their waiting mark, so no later event can
  // deliver outside a wait.
  for (Registration* r = g_di.head; r != nullptr; r = r->next) {
    if (!vykPthreadEqual(r->owner, self)) continue;
    r->waitMark &= ~kMarkWaiting;
    if (r->ifindex == kUnbound) continue;
    sys::KEvent del{r->descriptor, sys::kFilterRead, sys::kEvDelete, 0, 0, 0};
    sys::kevent(g_di.kq, &del, 1, nullptr, 0, 0);
  }
  return result;
}

// Rebinds the calling thread's per-interface registrations after an
// interface appeared, vanished or changed its kernel index.
void applyTopology() {
  // Only the calling thread's registrations are processed before the flag is cleared. Example: a
  // key whose interface now has kernel index 3 is bound or rebound to 3, and one whose index is 0
  // is unbound.
  if ((g_di.topology & 1u) == 0) return;
  for (Registration* r = g_di.head; r != nullptr; r = r->next) {
    if (!ownedBySelf(r) || r->key == kAllInterfaces || !live(r)) continue;
    uint32_t index = ifmapKernelIndex(r->key);
    if (index > 0) bindTo(r, static_cast<int32_t>(index));
    else if (r->ifindex != kUnbound) unbind(r);
  }
  g_di.topology &= ~1u;
}

// Ends the calling thread's wait entry: frees what its callbacks destroyed.
void endEntry() {
  Registration* next = nullptr;
  for (Registration* r = g_di.head; r != nullptr; r = next) {
    // next is saved first, because unlinkAndFree releases r.
    next = r->next;
    if (!ownedBySelf(r)) continue;
    r->waitMark &= ~kMarkInEntry;
    if (live(r)) continue;
    if (r->ifindex != kUnbound) unbind(r);
    unlinkAndFree(r);
  }
}

}  // namespace

// Allows one registration per thread and key, and at most four threads per key, so a fifth gets
// kNetErrExists. key runs from kAllInterfaces (-1) to kIfNameCount - 1.
int32_t vykNetEventCallbackCreate(int32_t key, VykNetEventCallback callback, void* arg,
                                  int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags != 0 || callback == nullptr || key < kAllInterfaces || key >= kIfNameCount)
    return libnetResult(libnetLockLeave(kNetErrInvalid));
  int others = 0;
  for (Registration* r = g_di.head; r != nullptr; r = r->next) {
    if (r->key != key || !live(r)) continue;
    if (ownedBySelf(r)) return libnetResult(libnetLockLeave(kNetErrExists));
    ++others;
  }
  if (others > 3) return libnetResult(libnetLockLeave(kNetErrExists));
  auto* r = static_cast<Registration*>(vykNetMemoryAllocate(sizeof(Registration), VYK_NET_MEM_ZERO));
  if (r == nullptr) return libnetResult(libnetLockLeave(kNetErrNoLibMemory));
  r->handler = libnet_event_callback_deliver;
  r->owner = vykPthreadSelf();
  r->ifindex = kUnbound;
  r->descriptor = -1;
  r->key = key;
  r->callback = callback;
  r->arg = arg;
  int32_t rc = 0;
  if (key == kAllInterfaces) {
    rc = bindTo(r, kAllInterfaces);
  } else {
    uint32_t index = ifmapKernelIndex(key);
    // An interface that does not exist yet is bound when it appears.
    if (index > 0) rc = bindTo(r, static_cast<int32_t>(index));
  }
  if (rc < 0) {
    vykNetMemoryFree(r);
    return libnetResult(libnetLockLeave(rc));
  }
  // The shared kqueue is opened with the first registration. If that fails, the just-bound
  // descriptor is unbound and the registration freed.
  if (g_di.head == nullptr) {
    int32_t kq = libnetSyscall([] { return sys::kqueueNamed("VykNetEventCallback"); });
    if (kq < 0) {
      std::printf("[LIBNET] kqueue -> %x\n", static_cast<unsigned>(kq));
      if (r->ifindex != kUnbound) unbind(r);
      vykNetMemoryFree(r);
      return libnetResult(libnetLockLeave(kq));
    }
    g_di.kq = kq;
  }
  // Appended at the tail, so polling visits registrations in creation order.
  r->prev = g_di.tail;
  if (g_di.tail) g_di.tail->next = r; else g_di.head = r;
  g_di.tail = r;
  return libnetLockLeave(0);
}

int32_t vykNetEventCallbackDestroy(int32_t key, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  Registration* r = flags == 0 ? findOwn(key) : nullptr;
  if (r == nullptr) return libnetResult(libnetLockLeave(kNetErrInvalid));
  if (r->waitMark & kMarkInEntry) {
    r->waitMark |= kMarkDestroyed;
    return libnetLockLeave(0);
  }
  if (r->ifindex != kUnbound) unbind(r);
  unlinkAndFree(r);
  return libnetLockLeave(0);
}

// First polls each bound, live registration of the caller once; it blocks in waitForEvent only if
// none delivered and timeoutUs is positive. A timeoutUs of 0 only polls, and a negative one after
// a fruitless poll is rejected. The result is that of the last handler.
int32_t vykNetEventCallbackWaitCB(int32_t timeoutUs, void* waitArg, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  if (flags != 0) return libnetResult(libnetLockLeave(kNetErrInvalid));
  if (g_di.head == nullptr) return libnetResult(libnetLockLeave(kNetErrNoEntry));
  bool any = false, delivered = false;
  int32_t result = 0;
  // Every registration of the caller is marked before any callback runs, so a Destroy called from
  // a callback is deferred to endEntry.
  for (Registration* r = g_di.head; r != nullptr; r = r->next)
    if (ownedBySelf(r)) r->waitMark |= kMarkInEntry;
  for (Registration* r = g_di.head; r != nullptr; r = r->next) {
    if (!ownedBySelf(r) || r->ifindex == kUnbound || !live(r)) continue;
    any = true;
    r->waitArg = waitArg;
    r->waitMark |= kMarkWaiting;
    result = r->handler(r);
    r->waitMark &= ~kMarkWaiting;
    if (result >= 0) delivered = true;
  }
  // A caller whose registrations are all unbound or destroyed gets kNetErrNoEntry.
  if (!any) {
    result = kNetErrNoEntry;
  } else if (!delivered && timeoutUs != 0) {
    if (timeoutUs < 0) {
      std::printf("[LIBNET] wait cb %d\n", timeoutUs);
      result = kNetErrInvalid;
    } else {
      result = waitForEvent(timeoutUs, waitArg);
      applyTopology();
    }
  } else {
    applyTopology();
  }
  endEntry();
  return libnetResult(libnetLockLeave(result));
}

// Sets the wake hook on the caller's live registrations. Bound ones get it installed at once;
// unbound ones get it when bindTo creates their descriptor.
int32_t vyk::net::libnetEventCallbackSetWake(void (*wake)(void*), void* arg) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  for (Registration* r = g_di.head; r != nullptr; r = r->next) {
    if (!ownedBySelf(r) || !live(r)) continue;
    r->wake = wake;
    r->wakeArg = arg;
    if (r->ifindex != kUnbound) sys::eventNotify(r->descriptor, wake, arg);
  }
  return libnetLockLeave(0);
}

// Returns the error recorded by the last delivery to the caller's registration for key.
int32_t vykNetEventCallbackGetError(int32_t key, int32_t* error, int32_t flags) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  libnetLockEnter();
  Registration* r = flags == 0 && error != nullptr ? findOwn(key) : nullptr;
  if (r == nullptr) return libnetResult(libnetLockLeave(kNetErrInvalid));
  *error = r->lastError;
  return libnetLockLeave(0);
}
