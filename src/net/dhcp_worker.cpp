// DHCP worker loop, time-out list and message buffers.
#include "net/dhcp_worker.h"

#include <cstring>
#include <initializer_list>

#include "net/sys/libnet_sys.h"
#include "net/sys/sys_packet.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

namespace vyk::net {
namespace {

// Waits are capped because dispatch turns milliseconds into microseconds: 2147483 ms × 1000 =
// 2147483000, which still fits in int32_t.
constexpr int64_t kLongestWaitUs = int64_t{1} << 31;
constexpr int32_t kLongestWaitMs = 2147483;
constexpr int32_t kRxCapacity = 2048;

// A null clock falls back to the system-call layer's monotonic clock.
int64_t nowOf(const DhcpTimeoutList* list) {
  return list->clockUs != nullptr ? list->clockUs() : sys::nowUs();
}

void unlinkActive(DhcpTimeoutList* list, DhcpTimeout* e) {
  (e->prev ? e->prev->next : list->first) = e->next;
  (e->next ? e->next->prev : list->last) = e->prev;
}

// Used timeouts go to the free list and are not freed until dhcp_timefree.
void pushFree(DhcpTimeoutList* list, DhcpTimeout* e) {
  e->next = nullptr;
  e->prev = list->freeLast;
  (list->freeLast ? list->freeLast->next : list->freeFirst) = e;
  list->freeLast = e;
}

// Reuses a free timeout if there is one, otherwise allocates; on failure the caller gets null.
DhcpTimeout* takeFree(DhcpTimeoutList* list) {
  DhcpTimeout* e = list->freeFirst;
  if (e == nullptr) return static_cast<DhcpTimeout*>(vykNetMemoryAllocate(sizeof(DhcpTimeout), 0));
  list->freeFirst = e->next;
  (e->next ? e->next->prev : list->freeLast) = nullptr;
  return e;
}

// Lets dhcp_timecan ignore a handle that has already fired or been cancelled.
bool isActive(const DhcpTimeoutList* list, const DhcpTimeout* handle) {
  for (const DhcpTimeout* e = list->first; e != nullptr; e = e->next)
    if (e == handle) return true;
  return false;
}

}  // namespace

DhcpTimeout* dhcp_timeout(DhcpTimeoutList* list, void (*routine)(void*), void* arg,
                          int64_t milliseconds, void (*wake)()) {
  DhcpTimeout* e = takeFree(list);
  if (e == nullptr) return nullptr;
  e->expiryUs = nowOf(list) + milliseconds * 1000;
  e->routine = routine;
  e->arg = arg;
  DhcpTimeout* after = list->first;
  while (after != nullptr && after->expiryUs <= e->expiryUs) after = after->next;
  e->next = after;
  e->prev = after ? after->prev : list->last;
  (e->prev ? e->prev->next : list->first) = e;
  (after ? after->prev : list->last) = e;
  // The worker's wait was computed from the old first timeout, so it is woken only when the new
  // one becomes the earliest.
  if (list->first == e && wake != nullptr) wake();
  return e;
}

int32_t dhcp_timeprocess(DhcpTimeoutList* list) {
  // Fires every timeout due within the next 1000 µs, so a timer about to expire does not cost
  // another wait.
  while (list->first != nullptr && list->first->expiryUs <= nowOf(list) + 1000) {
    DhcpTimeout* e = list->first;
    unlinkActive(list, e);
    pushFree(list, e);
    // The entry is free before its routine runs, so the routine may arm anew.
    e->routine(e->arg);
  }
  // -1 tells dispatch to wait without a time limit.
  if (list->first == nullptr) return -1;
  int64_t left = list->first->expiryUs - nowOf(list);
  if (left >= kLongestWaitUs) return kLongestWaitMs;
  // A timeout already overdue gives 0, and the rest are truncated to whole milliseconds.
  return left < 0 ? 0 : static_cast<int32_t>(left / 1000);
}

DhcpTimeout* dhcp_timecan(DhcpTimeoutList* list, DhcpTimeout* handle) {
  if (handle != nullptr && isActive(list, handle)) {
    unlinkActive(list, handle);
    pushFree(list, handle);
  }
  // Always null, so callers can clear their stored handle with the result.
  return nullptr;
}

void dhcp_timefree(DhcpTimeoutList* list) {
  // Frees both the active and the free list, then clears both tails.
  for (DhcpTimeout** head : {&list->first, &list->freeFirst}) {
    while (*head != nullptr) {
      DhcpTimeout* e = *head;
      *head = e->next;
      vykNetMemoryFree(e);
    }
  }
  list->last = list->freeLast = nullptr;
}

DhcpMb* dhcp_mb_alloc(const void* data, int32_t length) {
  if (length < 0) return nullptr;
  // The data area follows the header in the same block; start and end are equal when no data is
  // copied.
  auto* mb = static_cast<DhcpMb*>(vykNetMemoryAllocate(static_cast<int32_t>(sizeof(DhcpMb)) + length, 0));
  if (mb == nullptr) return nullptr;
  mb->start = reinterpret_cast<uint8_t*>(mb + 1);
  mb->end = mb->start;
  mb->capacity = length;
  if (data != nullptr) {
    std::memcpy(mb->start, data, static_cast<size_t>(length));
    mb->end += length;
  }
  return mb;
}

void dhcp_mb_free(DhcpMb* mb) {
  if (mb != nullptr) vykNetMemoryFree(mb);
}

int32_t dhcp_get_ifinfo(int32_t nameIndex, uint8_t* mac, int32_t* ifindex) {
  VykNetIfRecord rec;
  // Only the first record of the interface list is used; an empty list gives kNetErrNoEntry.
  int32_t n = vykNetGetIfList(nameIndex, &rec, 1);
  if (n < 0) return n;
  if (n == 0) return kNetErrNoEntry;
  if (mac != nullptr) std::memcpy(mac, rec.mac, 6);
  if (ifindex != nullptr) *ifindex = static_cast<int32_t>(rec.index);
  return 0;
}

void dhcp_worker_lock(DhcpWorker* w) { vykNetSyncWait(w->lock, nullptr); }
void dhcp_worker_unlock(DhcpWorker* w) { vykNetSyncSignal(w->lock, 1); }

void dhcp_worker_wake(DhcpWorker* w) {
  // Posts only while the worker is in its event wait, where the post cuts the wait short.
  if (w->flags & kDhcpFlagWaiting) sys::wakeEventPost(w->wakeEvent);
}

int32_t dhcp_recv_ifindex(const uint8_t* control, uint32_t length) {
  uint32_t at = 0;
  while (at + 12 <= length) {
    uint32_t words[3];
    std::memcpy(words, control + at, sizeof(words));
    // Each control message begins with three words: length, level and type. A length below 12 or
    // past the end ends the walk with -1.
    if (words[0] < 12 || at + words[0] > length) return -1;
    if (static_cast<int32_t>(words[1]) == sys::kRecvIfLevel &&
        static_cast<int32_t>(words[2]) == sys::kRecvIfType && words[0] >= 12 + 4) {
      uint16_t index;
      // The 16-bit index is read at bytes 14 to 15 of the matching message, after two leading
      // bytes of its data.
      std::memcpy(&index, control + at + 12 + 2, 2);
      return index;
    }
    // Messages are padded to four bytes; a length of 13 or 16 both move on by 16.
    at += (words[0] + 3) & ~3u;
  }
  return -1;
}

// The lock is held while timers run and datagrams are handled, and released only around the wait,
// which is when API calls get in.
void dhcp_dispatch(DhcpWorker* w) {
  dhcp_worker_lock(w);
  bool waitFailed = false;
  for (;;) {
    int32_t waitMs = dhcp_timeprocess(&w->timeouts);
    w->flags |= kDhcpFlagWaiting;
    dhcp_worker_unlock(w);
    // After a failed wait the loop sleeps one second, so a lasting error does not spin.
    if (waitFailed) vykNetUsleep(1000000);
    VykNetEpollEvent events[2];
    // The wait takes microseconds, hence the multiplication.
    int32_t n = vykNetEpollWait(w->set, events, 2, waitMs < 0 ? -1 : waitMs * 1000);
    dhcp_worker_lock(w);
    // Checked right after each wait, so a stop returns before any events are handled.
    if (w->flags & kDhcpFlagStop) {
      dhcp_worker_unlock(w);
      return;
    }
    w->flags &= ~kDhcpFlagWaiting;
    waitFailed = n < 0;
    if (n < 0) continue;
    for (int32_t i = 0; i < n; ++i) {
      int32_t s = static_cast<int32_t>(events[i].data);
      if (s == w->wakeEvent) {
        // Drains every pending post so the next wait blocks again.
        while (sys::wakeEventTake(s) == 0) {
        }
        continue;
      }
      // Each datagram is received at rxbuf->end into the space left; end is advanced for the
      // handler and then restored, so the buffer is reused.
      uint8_t* room = w->rxbuf->end;
      VykNetIovec iov{room, static_cast<size_t>(w->rxbuf->capacity - (room - w->rxbuf->start))};
      alignas(8) uint8_t control[512];
      uint8_t from[16];
      VykNetMsghdr msg{from, sizeof(from), &iov, 1, control, sizeof(control), 0};
      int32_t len = w->recvmsg(s, &msg);
      // Datagrams with a receive error or with too little control data to hold one header are
      // skipped.
      if (len < 0 || msg.msg_controllen < 12) continue;
      int32_t ifindex = dhcp_recv_ifindex(control, msg.msg_controllen);
      if (ifindex < 0) continue;
      w->rxbuf->end += len;
      w->receive(s, w->rxbuf, ifindex);
      w->rxbuf->end = room;
    }
  }
}

}  // namespace vyk::net
