// Event-wait sets: one kqueue per set, a read filter for readable and a
// write filter for writable; resolver descriptors are continued inside the
// wait through the resolver's hook.
#include <climits>
#include <cstring>

#include "net/libnet_syscall.h"
#include "net/vyk_net.h"

using namespace vyk::net;

namespace {

// Builds one kevent change record; fflags and data stay zero.
sys::KEvent change(int fd, int16_t filter, uint16_t flags, uint64_t data) {
  sys::KEvent e{};
  e.ident = fd;
  e.filter = filter;
  e.flags = flags;
  e.udata = data;
  return e;
}

// Removes the descriptor's registration of one direction; true when there was one.
bool removeDirection(int32_t set, int32_t fd, int16_t filter, int32_t* error) {
  sys::KEvent del = change(fd, filter, sys::kEvDelete, 0);
  int r = sys::kevent(set, &del, 1, nullptr, 0, 0);
  // A zero result means the direction was registered and is now removed. An error other than -2
  // overwrites any earlier one in *error.
  if (r == 0) return true;
  if (r != -2) *error = r;  // "not found" only means it was not registered
  return false;
}

// Registers the read filter, the write filter or both in one kernel call, each tagged with the low
// 32 bits of ev->data. With neither VYK_NET_EPOLLIN nor VYK_NET_EPOLLOUT set, nothing is
// registered and 0 is returned.
int32_t addDirections(int32_t set, int32_t fd, const VykNetEpollEvent* ev) {
  sys::KEvent adds[2];
  int n = 0;
  uint64_t data = static_cast<uint32_t>(ev->data);
  if (ev->events & VYK_NET_EPOLLIN) adds[n++] = change(fd, sys::kFilterRead, sys::kEvAdd, data);
  if (ev->events & VYK_NET_EPOLLOUT) adds[n++] = change(fd, sys::kFilterWrite, sys::kEvAdd, data);
  if (n == 0) return 0;
  return sys::kevent(set, adds, n, nullptr, 0, 0);
}

int32_t control(int32_t set, int32_t op, int32_t fd, VykNetEpollEvent* ev) {
  int32_t error = 0;
  switch (op) {
    case VYK_NET_EPOLL_CTL_ADD: {
      if (ev == nullptr || ev->events == 0) return -22;
      // The probe deletes whatever was registered. If anything was found, the call returns a
      // negative code and adds nothing.
      bool existed = removeDirection(set, fd, sys::kFilterRead, &error);
      existed |= removeDirection(set, fd, sys::kFilterWrite, &error);
      if (error < 0) return error;
      if (existed) return -17;
      return addDirections(set, fd, ev);
    }
    case VYK_NET_EPOLL_CTL_MOD: {
      if (ev == nullptr || ev->events == 0) return -22;
      // Modify ignores whether anything existed, so the new mask replaces the old directions, and
      // an unregistered descriptor simply gets added.
      removeDirection(set, fd, sys::kFilterRead, &error);
      removeDirection(set, fd, sys::kFilterWrite, &error);
      if (error < 0) return error;
      return addDirections(set, fd, ev);
    }
    case VYK_NET_EPOLL_CTL_DEL: {
      // Delete takes no event record. If the descriptor had neither direction registered, it
      // returns a negative code.
      if (ev != nullptr) return -22;
      bool existed = removeDirection(set, fd, sys::kFilterRead, &error);
      existed |= removeDirection(set, fd, sys::kFilterWrite, &error);
      if (error < 0) return error;
      return existed ? 0 : -9;
    }
    default:
      return -22;
  }
}

// One kernel wait; the time-out variable receives the time left.
int32_t waitOnce(int32_t set, VykNetEpollEvent* records, int32_t maxEvents, int32_t* timeoutUs) {
  if (records == nullptr || maxEvents < 1) return libnetResult(kNetErrInvalid);
  std::memset(records, 0, sizeof(*records) * static_cast<size_t>(maxEvents));
  // Each descriptor can report read and write as two separate kernel events, so the scratch buffer
  // holds twice maxEvents; for example, 64 records need 128 kevents. The 64-bit size is checked
  // against INT32_MAX before it is allocated.
  int64_t scratchSize = static_cast<int64_t>(maxEvents) * 2 * static_cast<int64_t>(sizeof(sys::KEvent));
  if (scratchSize > INT32_MAX) return libnetResult(kNetErrNoLibMemory);
  auto* scratch = static_cast<sys::KEvent*>(vykNetMemoryAllocate(static_cast<int32_t>(scratchSize), 0));
  if (scratch == nullptr) return libnetResult(kNetErrNoLibMemory);
  // A negative time-out waits without limit (-1 ns to the kernel) and leaves *timeoutUs alone.
  // Otherwise the deadline turns the time that remains into the new value, floored at 0.
  int64_t deadline = *timeoutUs < 0 ? -1 : sys::nowUs() + *timeoutUs;
  int64_t timeoutNs = *timeoutUs < 0 ? -1 : static_cast<int64_t>(*timeoutUs) * 1000;
  int32_t n = libnetSyscall([&] { return sys::kevent(set, nullptr, 0, scratch, maxEvents * 2, timeoutNs); });
  if (deadline >= 0) {
    int64_t left = deadline - sys::nowUs();
    *timeoutUs = left > 0 ? static_cast<int32_t>(left) : 0;
  }
  if (n < 0) {
    vykNetMemoryFree(scratch);
    return n;
  }
  int32_t used = 0;
  for (int32_t i = 0; i < n; ++i) {
    const sys::KEvent& e = scratch[i];
    VykNetEpollEvent* rec = nullptr;
    // Events for one descriptor merge into one record, found by a linear search of the records
    // filled so far. A new descriptor that arrives after all maxEvents records are used is
    // dropped.
    for (int32_t j = 0; j < used; ++j)
      if (records[j].descriptor == static_cast<uint64_t>(e.ident)) rec = &records[j];
    if (rec == nullptr) {
      if (used == maxEvents) continue;
      rec = &records[used++];
    }
    // Kernel error events carry their status in fflags. Descriptor events and their time-outs add
    // flags, while abort and other errors replace the bits gathered so far.
    if (e.flags & sys::kEvError) {
      if (e.fflags == kNetKernDescriptorEvent) rec->events |= VYK_NET_EPOLLDESCID;
      else if (e.fflags == kNetKernDescriptorTimeout) rec->events |= VYK_NET_EPOLLDESCID | VYK_NET_EPOLLTIMEOUT;
      else if (e.fflags == kNetKernAborted) rec->events = VYK_NET_EPOLLABORT;
      else rec->events = VYK_NET_EPOLLERR;
    } else if (e.filter == sys::kFilterRead) {
      rec->events |= VYK_NET_EPOLLIN;
    } else if (e.filter == sys::kFilterWrite) {
      rec->events |= VYK_NET_EPOLLOUT;
    }
    rec->data = static_cast<uint32_t>(e.udata);
    rec->descriptor = static_cast<uint64_t>(e.ident);
  }
  vykNetMemoryFree(scratch);
  return used;
}

}  // namespace

// The set is a named kqueue; flags must be 0.
int32_t vykNetEpollCreate(const char* name, int32_t flags) {
  if (name == nullptr || flags != 0) return libnetResult(kNetErrInvalid);
  return libnetSyscall([&] { return sys::kqueueNamed(name); });
}

int32_t vykNetEpollControl(int32_t set, int32_t op, int32_t fd, VykNetEpollEvent* event) {
  return libnetSyscall([&] { return control(set, op, fd, event); });
}

int32_t vykNetEpollWait(int32_t set, VykNetEpollEvent* events, int32_t maxEvents,
                        int32_t timeoutUs) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  int32_t left = timeoutUs;
  // Waits again on the remaining time while the hook consumed every returned record. Example: 2
  // records both consumed with 300 µs left means another wait of 300 µs; one unconsumed record
  // means return 2, with the consumed record's DESCID bit cleared. A negative time-out never makes
  // left 0.
  for (;;) {
    int32_t n = waitOnce(set, events, maxEvents, &left);
    if (n <= 0) return n;
    int32_t consumed = 0;
    LibnetDescriptorHook hook = libnetDescriptorHook();
    for (int32_t i = 0; i < n; ++i) {
      if (!(events[i].events & VYK_NET_EPOLLDESCID) || hook == nullptr) continue;
      // The hook runs under the library lock, taken once for each record.
      libnetLockEnter();
      bool done = hook(&events[i]);
      libnetLockLeave(0);
      if (done) {
        events[i].events &= ~VYK_NET_EPOLLDESCID;
        ++consumed;
      }
    }
    if (consumed < n || left == 0) return n;
  }
}

// Closes the descriptor only if the kernel reports its type as 11; any other descriptor gets a
// negative code and stays open.
int32_t vykNetEpollDestroy(int32_t set) {
  return libnetSyscall([&]() -> int {
    auto info = VykNetSockInfo{};
    int r = sys::sockInfo(set, &info, 1);
    if (r < 0) return r;
    if (info.type != 11) return -22;
    return sys::close(set);
  });
}

int32_t vykNetEpollAbort(int32_t set, int32_t flags) {
  return libnetSyscall([&] { return sys::abort(set, flags | VYK_NET_ABORT_SET); });
}
