// System-call layer: network control requests.  Global information comes
// from the host (getrandom, sysinfo); the interface event requests work on
// the event descriptors; the resolver link ties a resolver descriptor to a
// socket and arms its time-out.
#include <net/if.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/sys/libnet_sys.h"
#include "net/sys/sys_table.h"
#include "platform/bsd_abi.h"

namespace vyk::net::sys {
namespace {

// Negative, as every call of this layer answers a negative co-processor errno.
constexpr int kEINVAL = -vyk::bsd::kEINVAL;

// Loops because getrandom may return fewer bytes than asked. An interrupt is reported as EINTR
// rather than retried, so the caller may get a partly filled buffer.
int secureSeed(void* buf, int len) {
  if (buf == nullptr || len < 4) return kEINVAL;
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < static_cast<size_t>(len)) {
    ssize_t r = ::getrandom(p + got, static_cast<size_t>(len) - got, 0);
    if (r < 0) {
      if (errno == EINTR) return -vyk::bsd::kEINTR;
      return hostError(errno);
    }
    got += static_cast<size_t>(r);
  }
  return 0;
}

// Writes four 32-bit words: the lowest free figure seen by any call in this process, the current
// free figure, and two zeros. Free bytes are capped at INT32_MAX, so 3 GiB free reports
// 2147483647.
int memoryFigures(void* buf, int len) {
  static std::mutex m;
  static int32_t lowest = INT32_MAX;
  if (buf == nullptr || len < 16) return kEINVAL;
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return hostError(errno);
  uint64_t freeBytes = static_cast<uint64_t>(si.freeram) * si.mem_unit;
  int32_t free32 = static_cast<int32_t>(std::min<uint64_t>(freeBytes, INT32_MAX));
  std::lock_guard<std::mutex> g(m);
  lowest = std::min(lowest, free32);
  int32_t words[4] = {lowest, free32, 0, 0};
  std::memcpy(buf, words, sizeof(words));
  return 0;
}

std::shared_ptr<Desc> eventDesc(int fd) {
  auto d = lookup(fd);
  return d && d->kind == DescKind::Event ? d : nullptr;
}

// Reads the eventfd until a read fails, leaving it unreadable so pollers stop waking.
void drain(Desc& d) {
  uint64_t v;
  while (::read(d.fd, &v, sizeof(v)) == sizeof(v)) {
  }
}

// boundIndex -2 means unbound, -1 all interfaces, and 0 or more a kernel index. Binding with reuse
// 0 refuses a bound descriptor with EEXIST. Unbinding clears pending bits, the notify hook and the
// eventfd.
int eventBind(int ifindex, void* buf, int len, bool bind) {
  if (buf == nullptr || len < static_cast<int>(sizeof(EventBindRecord))) return kEINVAL;
  EventBindRecord rec;
  std::memcpy(&rec, buf, sizeof(rec));
  auto d = eventDesc(rec.descriptor);
  if (!d) return -vyk::bsd::kEBADF;
  if (bind) {
    if (ifindex < -1) return kEINVAL;
    char name[IF_NAMESIZE];
    if (ifindex >= 0 && ::if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr)
      return -vyk::bsd::kENXIO;
    // Called before the descriptor lock is taken, so starting the listener never waits under d->m.
    if (int r = startInterfaceEvents(); r < 0) return r;
  }
  std::lock_guard<std::mutex> g(d->m);
  if (bind) {
    if (rec.reuse == 0 && d->boundIndex != -2) return -vyk::bsd::kEEXIST;
    d->boundIndex = ifindex;
  } else {
    if (d->boundIndex == -2) return -vyk::bsd::kENOENT;
    d->boundIndex = -2;
    d->pending = d->delivered = 0;
    d->notify = nullptr;
    d->notifyArg = nullptr;
    drain(*d);
  }
  return 0;
}

}  // namespace

// Swaps the hook under d->m, the lock the posting thread holds while calling it. Once this
// returns, the old hook no longer runs.
int eventNotify(int descriptor, void (*fn)(void*), void* arg) {
  auto d = eventDesc(descriptor);
  if (!d) return -vyk::bsd::kEBADF;
  std::lock_guard<std::mutex> g(d->m);
  d->notify = fn;
  d->notifyArg = arg;
  return 0;
}

namespace {

// Reports the pending bits without clearing them and records them as delivered; the acknowledge
// then decides which of them stay.
int eventRead(void* buf, int len) {
  if (buf == nullptr || len < static_cast<int>(sizeof(EventRecord))) return kEINVAL;
  EventRecord rec;
  std::memcpy(&rec, buf, sizeof(rec));
  auto d = eventDesc(rec.descriptor);
  if (!d) return -vyk::bsd::kEBADF;
  std::lock_guard<std::mutex> g(d->m);
  rec.bits = d->pending;
  rec.error = d->errorWord;
  d->delivered = d->pending;
  std::memcpy(buf, &rec, sizeof(rec));
  return 0;
}

int eventAck(void* buf, int len) {
  if (buf == nullptr || len < static_cast<int>(sizeof(EventRecord))) return kEINVAL;
  EventRecord rec;
  std::memcpy(&rec, buf, sizeof(rec));
  auto d = eventDesc(rec.descriptor);
  if (!d) return -vyk::bsd::kEBADF;
  // Example: pending 0b111, delivered 0b011, and the callback hands back 0b001. The new pending is
  // 0b100 | 0b001 = 0b101.
  std::lock_guard<std::mutex> g(d->m);
  // Bits that arrived after the read stay; of the read ones only those the
  // callback handed back.
  d->pending = (d->pending & ~d->delivered) | rec.bits;
  d->delivered = 0;
  // Only when nothing is left pending is the eventfd emptied, so a descriptor with bits still
  // pending stays readable.
  if (d->pending == 0) drain(*d);
  return 0;
}

// The resolver's epoll set holds its timerfd and one linked socket. Linking a different socket
// removes the old one first, and EEXIST is accepted for a socket already in the set.
int resolverLink(void* buf, int len) {
  if (buf == nullptr || len < static_cast<int>(sizeof(ResolverLinkRecord))) return kEINVAL;
  ResolverLinkRecord rec;
  std::memcpy(&rec, buf, sizeof(rec));
  auto r = lookup(rec.resolver);
  if (!r || r->kind != DescKind::Resolver) return -vyk::bsd::kEBADF;
  auto s = lookup(rec.socket);
  if (!s || s->kind != DescKind::Socket) return -vyk::bsd::kEBADF;
  if (rec.slotUs < -1) return kEINVAL;
  std::lock_guard<std::mutex> g(r->m);
  if (r->linkedFd != rec.socket) {
    if (r->linkedFd >= 0) ::epoll_ctl(r->fd, EPOLL_CTL_DEL, r->linkedFd, nullptr);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = rec.socket;
    if (::epoll_ctl(r->fd, EPOLL_CTL_ADD, rec.socket, &ev) != 0 && errno != EEXIST)
      return hostError(errno);
    r->linkedFd = rec.socket;
  }
  uint64_t stale;
  // Old expirations are discarded so a wait after re-arming does not wake for an earlier slot.
  while (::read(r->timerFd, &stale, sizeof(stale)) == sizeof(stale)) {
  }
  itimerspec its{};
  if (rec.slotUs >= 0) {
    // A slot of 0 fires at once (a zero value would disarm the timer).
    int64_t ns = rec.slotUs == 0 ? 1 : static_cast<int64_t>(rec.slotUs) * 1000;
    // For example, 1500 µs gives 1500000 ns: 0 seconds and 1500000 nanoseconds. The interval stays
    // zero, so the timer fires once; slotUs -1 leaves it all zero and disarms it.
    its.it_value.tv_sec = ns / 1000000000;
    its.it_value.tv_nsec = ns % 1000000000;
  }
  if (::timerfd_settime(r->timerFd, 0, &its, nullptr) != 0) return hostError(errno);
  return 0;
}

}  // namespace

// Requests not handled here go to heldControl unchanged.
int netControl(int ifindex, int request, void* buf, int len) {
  switch (request) {
    case VYK_NET_CTL_MEMORY: return memoryFigures(buf, len);
    case VYK_NET_CTL_SECURE_SEED: return secureSeed(buf, len);
    case VYK_NET_CTL_EVENT_BIND: return eventBind(ifindex, buf, len, true);
    case VYK_NET_CTL_EVENT_UNBIND: return eventBind(ifindex, buf, len, false);
    case VYK_NET_CTL_EVENT_READ: return eventRead(buf, len);
    case VYK_NET_CTL_EVENT_ACK: return eventAck(buf, len);
    case VYK_NET_CTL_RESOLVER_LINK: return resolverLink(buf, len);
    default: return heldControl(ifindex, request, buf, len);
  }
}

}  // namespace vyk::net::sys
