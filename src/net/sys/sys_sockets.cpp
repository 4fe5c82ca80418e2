// System-call layer: the descriptor table and the socket calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "net/sys/libnet_sys.h"
#include "net/sys/sys_table.h"
#include "net/vyk_net_errors.h"
#include "platform/bsd_abi.h"
#include "platform/vyk_kernel.h"

namespace vyk::net::sys {
namespace {

// Never destroyed: detached threads (the interface listener, workers) may
// still reach the table while the process ends.
std::mutex& g_tableMutex = *new std::mutex;
// Maps each id to its descriptor; the id is the host descriptor number. Entries are shared
// pointers, so a caller holding one keeps the descriptor, and its host fds, alive after close()
// has removed the entry.
std::unordered_map<int, std::shared_ptr<Desc>>& g_table =
    *new std::unordered_map<int, std::shared_ptr<Desc>>;

// Every call in this layer answers a negative co-processor errno on failure. These constants are
// kept negated so they can be returned directly.
constexpr int kEBADF = -vyk::bsd::kEBADF;
constexpr int kEINVAL = -vyk::bsd::kEINVAL;
constexpr int kENOTSOCK = -vyk::bsd::kENOTSOCK;
constexpr int kEAGAIN = -vyk::bsd::kEAGAIN;
constexpr int kEINTR = -vyk::bsd::kEINTR;
constexpr int kABORTED = -kNetKernAborted;

// Sets *err to 0 and answers the descriptor only if it exists and is of kind Socket. Otherwise it
// answers null with EBADF for an unknown id, or ENOTSOCK for another kind. Routing descriptors
// fail here, which is why sendto and recvfrom test for them first.
std::shared_ptr<Desc> socketDesc(int s, int* err) {
  auto d = lookup(s);
  if (!d) *err = kEBADF;
  else if (d->kind != DescKind::Socket) *err = kENOTSOCK;
  else *err = 0;
  return *err ? nullptr : d;
}

// Co-processor message flags -> host flags (the library's marker dropped).
int msgFlagsToHost(int flags) {
  // Only the three named flags and 0x8 are carried over; any other bit in flags is dropped.
  int h = 0;
  if (flags & VYK_NET_MSG_OOB) h |= MSG_OOB;
  if (flags & VYK_NET_MSG_PEEK) h |= MSG_PEEK;
  if (flags & VYK_NET_MSG_DONTROUTE) h |= MSG_DONTROUTE;
  if (flags & 0x8) h |= MSG_EOR;
  // MSG_DONTWAIT is always added: every call makes one non-blocking attempt and does any waiting
  // itself through waitReady. MSG_NOSIGNAL turns a send to a closed peer into an error return
  // instead of a signal.
  return h | MSG_NOSIGNAL | MSG_DONTWAIT;
}

// Translates only the four host bits below into the flags reported by recvmsg; any other host bit
// is lost.
int msgFlagsFromHost(int h) {
  int f = 0;
  if (h & MSG_OOB) f |= VYK_NET_MSG_OOB;
  if (h & MSG_EOR) f |= 0x8;
  if (h & MSG_TRUNC) f |= 0x10;
  if (h & MSG_CTRUNC) f |= 0x20;
  return f;
}

// Needs at least 16 bytes and the co-processor's AF_INET family; sa_len is not checked. Port and
// address are both in network order and are copied without swapping.
int addrIn(const VykNetSockaddr* addr, VykNetSocklen len, sockaddr_in* out) {
  if (addr == nullptr || len < sizeof(VykNetSockaddrIn)) return kEINVAL;
  if (addr->sa_family != VYK_NET_AF_INET) return -vyk::bsd::kEAFNOSUPPORT;
  const auto* in = reinterpret_cast<const VykNetSockaddrIn*>(addr);
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = in->sin_port;
  out->sin_addr.s_addr = in->sin_addr;
  return 0;
}

// Always produces a 16-byte BSD record. If the host address is not IPv4 or is too short,
// everything stays zero except sin_len. The copy is cut to the caller's *len, but *len is then set
// to 16. For example, *len 8 copies 8 bytes and reports 16. Nothing is written when either pointer
// is null.
void addrOut(const sockaddr_storage& ss, socklen_t hostLen, VykNetSockaddr* addr,
             VykNetSocklen* len) {
  if (addr == nullptr || len == nullptr) return;
  VykNetSockaddrIn in{};
  in.sin_len = sizeof(in);
  if (hostLen >= sizeof(sockaddr_in) && ss.ss_family == AF_INET) {
    const auto* h = reinterpret_cast<const sockaddr_in*>(&ss);
    in.sin_family = VYK_NET_AF_INET;
    in.sin_port = h->sin_port;
    in.sin_addr = h->sin_addr.s_addr;
  }
  std::memcpy(addr, &in, *len < sizeof(in) ? *len : sizeof(in));
  *len = sizeof(in);
}

// Waits until the socket is ready for `events`, its abort event fires, or
// the time-out (µs, 0 = none) counted from `startUs` runs out.
int waitReady(Desc& d, short events, uint32_t timeoutUs, int64_t startUs) {
  // Polls the socket and its abort eventfd together, so wake() from close or abort ends the wait
  // at once.
  pollfd fds[2] = {{d.fd, events, 0}, {d.abortFd, POLLIN, 0}};
  // -1 tells poll to wait with no limit.
  int ms = -1;
  if (timeoutUs != 0) {
    // The time left is measured from the caller's start, so repeated waits in one call share a
    // single deadline. Rounding up keeps a short remainder from becoming a 0 ms poll; for example,
    // 1500 µs left gives 2 ms and 1 µs gives 1 ms.
    int64_t left = startUs + timeoutUs - nowUs();
    if (left <= 0) return kEAGAIN;
    ms = static_cast<int>((left + 999) / 1000);
  }
  int r = ::poll(fds, 2, ms);
  if (r < 0) return errno == EINTR ? kEINTR : hostError(errno);
  // Closed is tested before aborted, and both before the time-out, whatever poll returned. A close
  // therefore wins even when data is ready.
  if (d.closed) return kEBADF;
  if (d.aborted) return kABORTED;
  if (r == 0) return kEAGAIN;
  // 0 only means poll saw something. The caller retries its host call to learn whether it is
  // readiness, a hang-up or an error.
  return 0;
}

// Reading SO_ERROR clears the host's pending error. A failing getsockopt counts as no error.
// Answers a positive co-processor errno; callers negate it.
int takeHostError(Desc& d) {
  int e = 0;
  socklen_t l = sizeof(e);
  if (::getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &e, &l) != 0) return 0;
  return e ? vyk::bsd::errnoFromHost(e) : 0;
}

// One translation from a co-processor level and option to the host pair. The option value itself
// passes through untouched, so its layout must already match the host's.
struct OptionMap {
  int level, option, hostLevel, hostOption;
};
constexpr OptionMap kOptions[] = {
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_LINGER, SOL_SOCKET, SO_LINGER},
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_REUSEPORT, SOL_SOCKET, SO_REUSEPORT},
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
    {VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
    {VYK_NET_IPPROTO_IP, 2, IPPROTO_IP, IP_HDRINCL},
    {VYK_NET_IPPROTO_IP, 3, IPPROTO_IP, IP_TOS},
    {VYK_NET_IPPROTO_IP, 4, IPPROTO_IP, IP_TTL},
    {VYK_NET_IPPROTO_IP, 9, IPPROTO_IP, IP_MULTICAST_IF},
    {VYK_NET_IPPROTO_IP, 10, IPPROTO_IP, IP_MULTICAST_TTL},
    {VYK_NET_IPPROTO_IP, 11, IPPROTO_IP, IP_MULTICAST_LOOP},
    {VYK_NET_IPPROTO_IP, 12, IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {VYK_NET_IPPROTO_IP, 13, IPPROTO_IP, IP_DROP_MEMBERSHIP},
    {VYK_NET_IPPROTO_TCP, VYK_NET_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
    {VYK_NET_IPPROTO_TCP, 2, IPPROTO_TCP, TCP_MAXSEG},
};

// Linear search over kOptions. Options missing from the table answer null, which callers turn into
// ENOPROTOOPT.
const OptionMap* findOption(int level, int option) {
  for (const auto& o : kOptions)
    if (o.level == level && o.option == option) return &o;
  return nullptr;
}

// Both datagram types become host datagram sockets. An unknown type answers -1, which socketNamed
// reports as EPROTOTYPE.
int sockType(int type) {
  switch (type) {
    case VYK_NET_SOCK_STREAM: return SOCK_STREAM;
    case VYK_NET_SOCK_DGRAM:
    case VYK_NET_SOCK_DGRAM_P2P: return SOCK_DGRAM;
    case VYK_NET_SOCK_RAW: return SOCK_RAW;
    default: return -1;
  }
}

// Linux TCP states -> the numbering the socket dump prints.
int tcpState(int linuxState) {
  // Indices 0 to 11 are looked up in the table; any other value gives 0, which the dump prints as
  // unknown.
  static const int map[] = {0, 6, 4, 5, 7, 8, 12, 1, 9, 11, 3, 10};
  return linuxState >= 0 && linuxState < 12 ? map[linuxState] : 0;
}

// Builds the host objects for library descriptors. A resolver gets an epoll instance with its
// timerfd registered; an event descriptor gets an eventfd. On a partial failure the fds already
// opened stay in d and are closed by ~Desc when the caller drops it.
int makeDescriptorObject(std::shared_ptr<Desc>& d, int protocol) {
  if (protocol == VYK_NET_PROTO_RESOLVER) {
    d->kind = DescKind::Resolver;
    d->fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (d->fd < 0) return hostError(errno);
    d->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->timerFd < 0) return hostError(errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The timer is identified in epoll results by its own fd number.
    ev.data.fd = d->timerFd;
    if (::epoll_ctl(d->fd, EPOLL_CTL_ADD, d->timerFd, &ev) != 0) return hostError(errno);
    return 0;
  }
  if (protocol == VYK_NET_PROTO_EVENT) {
    d->kind = DescKind::Event;
    d->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return d->fd < 0 ? hostError(errno) : 0;
  }
  // Type 12 with any other protocol is refused.
  return -vyk::bsd::kEPROTONOSUPPORT;
}

}  // namespace

// Runs only when the last shared pointer is released: after close() removed the table entry and
// every waiter has returned. Each fd still at -1 is skipped.
Desc::~Desc() {
  if (fd >= 0) ::close(fd);
  if (abortFd >= 0) ::close(abortFd);
  if (timerFd >= 0) ::close(timerFd);
}

// Answers a shared copy taken under the table lock, or null if the id is unknown.
std::shared_ptr<Desc> lookup(int fd) {
  std::lock_guard<std::mutex> g(g_tableMutex);
  auto it = g_table.find(fd);
  return it == g_table.end() ? nullptr : it->second;
}

// d->fd must already be set, since it becomes the id. An entry already stored under that number is
// replaced.
int enter(std::shared_ptr<Desc> d) {
  std::lock_guard<std::mutex> g(g_tableMutex);
  int id = d->fd;
  g_table[id] = std::move(d);
  return id;
}

// fn runs with the table lock held. Calling lookup, enter, close or sockInfo from fn would lock
// the same non-recursive mutex again and deadlock.
void forEachDesc(void (*fn)(Desc&, void*), void* ctx) {
  std::lock_guard<std::mutex> g(g_tableMutex);
  for (auto& [id, d] : g_table) fn(*d, ctx);
}

int hostError(int hostErrno) { return -vyk::bsd::errnoFromHost(hostErrno); }

// Adds to the eventfd counter so a poll on abortFd reports it readable. Descriptors without an
// abortFd are not woken, and a failing write is ignored.
void wake(Desc& d) {
  uint64_t one = 1;
  if (d.abortFd >= 0) (void)!::write(d.abortFd, &one, sizeof(one));
}

// Monotonic time in microseconds; for example, 2 s and 500000 ns gives 2000500.
int64_t nowUs() {
  timespec ts{};
  vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Dispatches by kind: library descriptors first, then routing sockets, then host IPv4 sockets. The
// id returned is the new host fd.
int socketNamed(const char* name, int family, int type, int protocol) {
  if (name == nullptr) return kEINVAL;
  // The name must fit with its terminator, so 31 characters at most; a 32-character name is
  // refused.
  if (std::strlen(name) >= sizeof(Desc::name)) return -vyk::bsd::kENAMETOOLONG;
  auto d = std::make_shared<Desc>();
  std::strncpy(d->name, name, sizeof(d->name) - 1);
  d->type = type;
  d->protocol = protocol;
  // Library descriptors get no abortFd, so wake() does nothing for them.
  if (type == VYK_NET_SOCK_DESCRIPTOR) {
    int r = makeDescriptorObject(d, protocol);
    if (r < 0) return r;
    return enter(std::move(d));
  }
  // The routing socket's setup is done entirely by routeSocketOpen.
  if (family == 17 && type == VYK_NET_SOCK_RAW) {
    int r = routeSocketOpen(d);
    if (r < 0) return r;
    return enter(std::move(d));
  }
  // The local family's datagram sockets only carry interface requests.
  if (family == 1 && type == VYK_NET_SOCK_DGRAM) family = VYK_NET_AF_INET;
  // Only IPv4 reaches the host.
  if (family != VYK_NET_AF_INET) return -vyk::bsd::kEAFNOSUPPORT;
  int hostType = sockType(type);
  if (hostType < 0) return -vyk::bsd::kEPROTOTYPE;
  // The host socket is always non-blocking; blocking behaviour is built per call from
  // d->nonblocking, the time-outs and waitReady. The protocol is passed unchanged.
  d->fd = ::socket(AF_INET, hostType | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (d->fd < 0) return hostError(errno);
  d->abortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On failure d is dropped here, and its destructor closes the socket already opened.
  if (d->abortFd < 0) return hostError(errno);
  return enter(std::move(d));
}

int bind(int s, const VykNetSockaddr* addr, VykNetSocklen len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  sockaddr_in in;
  if (int r = addrIn(addr, len, &in); r < 0) return r;
  // The host is always given the full sockaddr_in length, whatever len the caller passed.
  return ::bind(d->fd, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0 ? 0 : hostError(errno);
}

int listen(int s, int backlog) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  // The backlog is passed unchanged.
  return ::listen(d->fd, backlog) == 0 ? 0 : hostError(errno);
}

int accept(int s, VykNetSockaddr* addr, VykNetSocklen* len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  // The start time is taken once, so the receive time-out bounds the whole accept, not each wait.
  int64_t start = nowUs();
  for (;;) {
    // Tested on every pass, so an abort during a wait ends the loop on its next turn.
    if (d->aborted) return kABORTED;
    sockaddr_storage ss{};
    socklen_t sl = sizeof(ss);
    int fd = ::accept4(d->fd, reinterpret_cast<sockaddr*>(&ss), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // The accepted socket copies the listener's type, protocol and name along with the settings
      // below.
      auto n = std::make_shared<Desc>();
      n->fd = fd;
      n->type = d->type;
      n->protocol = d->protocol;
      std::memcpy(n->name, d->name, sizeof(n->name));
      // As on the co-processor, the new socket inherits the listener's
      // non-blocking mode and time-outs.
      n->nonblocking = d->nonblocking.load();
      n->sendTimeoutUs = d->sendTimeoutUs.load();
      n->recvTimeoutUs = d->recvTimeoutUs.load();
      n->abortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      // If the eventfd cannot be made, n is destroyed, which closes the accepted connection.
      if (n->abortFd < 0) return hostError(errno);
      // The peer address is written only on success.
      addrOut(ss, sl, addr, len);
      return enter(std::move(n));
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == EINTR ? kEINTR : hostError(errno);
    // A non-blocking listener answers EAGAIN without waiting.
    if (d->nonblocking) return kEAGAIN;
    // Waits for the listener to become readable. A time-out, abort or close ends accept with that
    // error.
    if (int w = waitReady(*d, POLLIN, d->recvTimeoutUs, start); w < 0) return w;
  }
}

int connect(int s, const VykNetSockaddr* addr, VykNetSocklen len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (d->aborted) return kABORTED;
  sockaddr_in in;
  if (int r = addrIn(addr, len, &in); r < 0) return r;
  int64_t start = nowUs();
  // The host socket is non-blocking, so an immediate success happens only when the connection
  // completes at once.
  if (::connect(d->fd, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0) return 0;
  if (errno != EINPROGRESS) return errno == EINTR ? kEINTR : hostError(errno);
  {
    std::lock_guard<std::mutex> g(d->m);
    // Recorded under m for the connect-result option, which reads it with the pending error.
    d->connectPending = true;
  }
  // A non-blocking connect answers EINPROGRESS and leaves connectPending set; the caller learns
  // the outcome later from getsockopt.
  if (d->nonblocking) return -vyk::bsd::kEINPROGRESS;
  // A blocking connect is bounded by the send time-out.
  if (int w = waitReady(*d, POLLOUT, d->sendTimeoutUs, start); w < 0) return w;
  std::lock_guard<std::mutex> g(d->m);
  d->connectPending = false;
  // Once writable, SO_ERROR holds the outcome; reading it also clears it on the host.
  int e = takeHostError(*d);
  return e ? -e : 0;
}

int sendto(int s, const void* buf, int32_t len, int flags, const VykNetSockaddr* addr,
           VykNetSocklen addrlen) {
  // Routing descriptors skip the address, flag and blocking handling entirely.
  if (auto r = lookup(s); r && r->kind == DescKind::Route) return routeSocketSend(*r, buf, len);
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  // A null buffer is accepted only with length 0.
  if (len < 0 || (buf == nullptr && len > 0)) return kEINVAL;
  sockaddr_in in;
  const sockaddr* to = nullptr;
  socklen_t toLen = 0;
  // With no address the host sends to the connected peer.
  if (addr != nullptr) {
    if (int r = addrIn(addr, addrlen, &in); r < 0) return r;
    to = reinterpret_cast<sockaddr*>(&in);
    toLen = sizeof(in);
  }
  // Either the descriptor's mode or the per-call flag makes this a single attempt.
  bool nb = d->nonblocking || (flags & VYK_NET_MSG_DONTWAIT);
  int hostFlags = msgFlagsToHost(flags);
  int64_t start = nowUs();
  int32_t sent = 0;
  const char* p = static_cast<const char*>(buf);
  for (;;) {
    // If bytes already went out, the count is answered instead of the abort.
    if (d->aborted) return sent > 0 ? sent : kABORTED;
    ssize_t r = ::sendto(d->fd, p + sent, static_cast<size_t>(len - sent), hostFlags, to, toLen);
    if (r >= 0) {
      sent += static_cast<int32_t>(r);
      // A blocking stream send queues everything.
      if (nb || d->type != VYK_NET_SOCK_STREAM || sent >= len) return sent;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // After partial progress the count is answered and the error is not reported.
      if (sent > 0) return sent;
      return errno == EINTR ? kEINTR : hostError(errno);
    }
    if (nb) return sent > 0 ? sent : kEAGAIN;
    // A time-out, abort or close after partial progress also answers the count.
    if (int w = waitReady(*d, POLLOUT, d->sendTimeoutUs, start); w < 0) return sent > 0 ? sent : w;
  }
}

int recvfrom(int s, void* buf, int32_t len, int flags, VykNetSockaddr* addr,
             VykNetSocklen* addrlen) {
  if (auto r = lookup(s); r && r->kind == DescKind::Route) return routeSocketRecv(*r, buf, len);
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (len < 0 || (buf == nullptr && len > 0)) return kEINVAL;
  bool nb = d->nonblocking || (flags & VYK_NET_MSG_DONTWAIT);
  // Wait-all applies only to stream sockets without peek, since a peek re-reads the same bytes.
  bool waitAll = (flags & VYK_NET_MSG_WAITALL) && !(flags & VYK_NET_MSG_PEEK) &&
                 d->type == VYK_NET_SOCK_STREAM;
  int hostFlags = msgFlagsToHost(flags);
  int64_t start = nowUs();
  int32_t got = 0;
  char* p = static_cast<char*>(buf);
  for (;;) {
    if (d->aborted) return got > 0 ? got : kABORTED;
    sockaddr_storage ss{};
    socklen_t sl = sizeof(ss);
    ssize_t r = ::recvfrom(d->fd, p + got, static_cast<size_t>(len - got), hostFlags,
                           reinterpret_cast<sockaddr*>(&ss), &sl);
    if (r >= 0) {
      // The source address comes from the first successful read only.
      if (got == 0) addrOut(ss, sl, addr, addrlen);
      got += static_cast<int32_t>(r);
      // Zero bytes means end of stream or an empty datagram and ends the call. For example, with
      // len 100 and wait-all, reads of 40 and then 60 answer 100; without wait-all the call
      // answers 40.
      if (!waitAll || r == 0 || got >= len) return got;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (got > 0) return got;
      return errno == EINTR ? kEINTR : hostError(errno);
    }
    if (nb) return got > 0 ? got : kEAGAIN;
    if (int w = waitReady(*d, POLLIN, d->recvTimeoutUs, start); w < 0) return got > 0 ? got : w;
  }
}

// One host sendmsg is attempted per pass. Unlike sendto, a partial stream send is answered as it
// is, not finished.
int sendmsg(int s, const VykNetMsghdr* msg, int flags) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (msg == nullptr || msg->msg_iovlen < 0 || (msg->msg_iov == nullptr && msg->msg_iovlen > 0))
    return kEINVAL;
  sockaddr_in in;
  msghdr h{};
  if (msg->msg_name != nullptr) {
    if (int r = addrIn(static_cast<const VykNetSockaddr*>(msg->msg_name), msg->msg_namelen, &in); r < 0)
      return r;
    h.msg_name = &in;
    h.msg_namelen = sizeof(in);
  }
  // The caller's iovec records are copied field by field into host iovecs; the control data is
  // passed through unchanged.
  std::vector<iovec> iov(static_cast<size_t>(msg->msg_iovlen));
  for (int i = 0; i < msg->msg_iovlen; ++i) iov[i] = {msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len};
  h.msg_iov = iov.data();
  h.msg_iovlen = iov.size();
  h.msg_control = msg->msg_control;
  h.msg_controllen = msg->msg_controllen;
  bool nb = d->nonblocking || (flags & VYK_NET_MSG_DONTWAIT);
  int64_t start = nowUs();
  for (;;) {
    if (d->aborted) return kABORTED;
    ssize_t r = ::sendmsg(d->fd, &h, msgFlagsToHost(flags));
    if (r >= 0) return static_cast<int>(r);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == EINTR ? kEINTR : hostError(errno);
    if (nb) return kEAGAIN;
    if (int w = waitReady(*d, POLLOUT, d->sendTimeoutUs, start); w < 0) return w;
  }
}

int recvmsg(int s, VykNetMsghdr* msg, int flags) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (msg == nullptr || msg->msg_iovlen < 0 || (msg->msg_iov == nullptr && msg->msg_iovlen > 0))
    return kEINVAL;
  std::vector<iovec> iov(static_cast<size_t>(msg->msg_iovlen));
  for (int i = 0; i < msg->msg_iovlen; ++i) iov[i] = {msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len};
  sockaddr_storage ss{};
  msghdr h{};
  // A host address buffer is always supplied. It is translated back only when the caller gave
  // msg_name.
  h.msg_name = &ss;
  h.msg_namelen = sizeof(ss);
  h.msg_iov = iov.data();
  h.msg_iovlen = iov.size();
  h.msg_control = msg->msg_control;
  h.msg_controllen = msg->msg_controllen;
  bool nb = d->nonblocking || (flags & VYK_NET_MSG_DONTWAIT);
  int64_t start = nowUs();
  for (;;) {
    if (d->aborted) return kABORTED;
    ssize_t r = ::recvmsg(d->fd, &h, msgFlagsToHost(flags));
    if (r >= 0) {
      if (msg->msg_name != nullptr) addrOut(ss, h.msg_namelen, static_cast<VykNetSockaddr*>(msg->msg_name), &msg->msg_namelen);
      // The caller learns how much control data the host actually filled in.
      msg->msg_controllen = static_cast<VykNetSocklen>(h.msg_controllen);
      msg->msg_flags = msgFlagsFromHost(h.msg_flags);
      return static_cast<int>(r);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == EINTR ? kEINTR : hostError(errno);
    if (nb) return kEAGAIN;
    if (int w = waitReady(*d, POLLIN, d->recvTimeoutUs, start); w < 0) return w;
  }
}

int shutdown(int s, int how) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  // 0, 1 and 2 mean the same on both sides and are passed unchanged.
  if (how < 0 || how > 2) return kEINVAL;
  return ::shutdown(d->fd, how) == 0 ? 0 : hostError(errno);
}

int setsockopt(int s, int level, int option, const void* value, VykNetSocklen len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (value == nullptr) return kEINVAL;
  // These options live in the descriptor and never reach the host. Each takes a 4-byte integer.
  bool intOpt = level == VYK_NET_SOL_SOCKET &&
                (option == VYK_NET_SO_SNDTIMEO || option == VYK_NET_SO_RCVTIMEO ||
                 option == VYK_NET_SO_SNDTIMEO_ALT || option == VYK_NET_SO_RCVTIMEO_ALT ||
                 option == VYK_NET_SO_NBIO || option == VYK_NET_SO_KEPT_1201 ||
                 option == VYK_NET_SO_KEPT_1203);
  if (intOpt) {
    if (len < sizeof(int32_t)) return kEINVAL;
    int32_t v;
    std::memcpy(&v, value, sizeof(v));
    switch (option) {
      case VYK_NET_SO_SNDTIMEO:
      case VYK_NET_SO_SNDTIMEO_ALT:
        // Negative time-outs are refused; 0 means no time-out in waitReady.
        if (v < 0) return kEINVAL;
        d->sendTimeoutUs = static_cast<uint32_t>(v);
        return 0;
      case VYK_NET_SO_RCVTIMEO:
      case VYK_NET_SO_RCVTIMEO_ALT:
        if (v < 0) return kEINVAL;
        d->recvTimeoutUs = static_cast<uint32_t>(v);
        return 0;
      // Same effect as the FIONBIO ioctl.
      case VYK_NET_SO_NBIO: d->nonblocking = v != 0; return 0;
      case VYK_NET_SO_KEPT_1201: { std::lock_guard<std::mutex> g(d->m); d->kept1201 = v; return 0; }
      // Only the KEPT_1203 option can reach here, since intOpt admits no other option.
      default: { std::lock_guard<std::mutex> g(d->m); d->kept1203 = v; return 0; }
    }
  }
  // All other options go through kOptions; value and len reach the host unchanged.
  const OptionMap* o = findOption(level, option);
  if (o == nullptr) return -vyk::bsd::kENOPROTOOPT;
  return ::setsockopt(d->fd, o->hostLevel, o->hostOption, value, len) == 0 ? 0 : hostError(errno);
}

int getsockopt(int s, int level, int option, void* value, VykNetSocklen* len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (value == nullptr || len == nullptr) return kEINVAL;
  int32_t v = 0;
  bool handled = true;
  if (level != VYK_NET_SOL_SOCKET) {
    handled = false;
  } else {
    // Local options are read under m so the error and connect fields stay consistent with each
    // other.
    std::lock_guard<std::mutex> g(d->m);
    switch (option) {
      case VYK_NET_SO_SNDTIMEO: case VYK_NET_SO_SNDTIMEO_ALT: v = static_cast<int32_t>(d->sendTimeoutUs.load()); break;
      case VYK_NET_SO_RCVTIMEO: case VYK_NET_SO_RCVTIMEO_ALT: v = static_cast<int32_t>(d->recvTimeoutUs.load()); break;
      case VYK_NET_SO_NBIO: v = d->nonblocking ? 1 : 0; break;
      case VYK_NET_SO_KEPT_1201: v = d->kept1201; break;
      case VYK_NET_SO_KEPT_1203: v = d->kept1203; break;
      case VYK_NET_SO_TYPE: v = d->type; break;
      case VYK_NET_SO_ERROR: {
        // Prefers an error saved by a connect-result read, otherwise takes the host's; both are
        // then cleared.
        v = d->pendingError ? d->pendingError : takeHostError(*d);
        d->pendingError = 0;
        break;
      }
      case VYK_NET_SO_CONNECT_RESULT: {
        // Kept for SO_ERROR as well: reading the connect result must not
        // lose the pending error.
        int e = d->pendingError ? d->pendingError : takeHostError(*d);
        d->pendingError = e;
        sockaddr_storage ss{};
        socklen_t sl = sizeof(ss);
        if (e != 0) v = netError(e);
        else if (::getpeername(d->fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0) v = 0;
        else v = d->connectPending ? kNetErrInProgress : netError(vyk::bsd::kENOTCONN);
        // Once connected, later reads stop reporting in-progress.
        if (e == 0 && v == 0) d->connectPending = false;
        break;
      }
      default: handled = false;
    }
  }
  if (handled) {
    // Local answers need room for 4 bytes and set *len to 4.
    if (*len < sizeof(int32_t)) return kEINVAL;
    std::memcpy(value, &v, sizeof(v));
    *len = sizeof(v);
    return 0;
  }
  const OptionMap* o = findOption(level, option);
  if (o == nullptr) return -vyk::bsd::kENOPROTOOPT;
  // The host may shorten the value, and its length is reported back.
  socklen_t hl = *len;
  if (::getsockopt(d->fd, o->hostLevel, o->hostOption, value, &hl) != 0) return hostError(errno);
  *len = hl;
  return 0;
}

int getsockname(int s, VykNetSockaddr* addr, VykNetSocklen* len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (addr == nullptr || len == nullptr) return kEINVAL;
  sockaddr_storage ss{};
  socklen_t sl = sizeof(ss);
  if (::getsockname(d->fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) return hostError(errno);
  // Answers the local address as a 16-byte BSD record.
  addrOut(ss, sl, addr, len);
  return 0;
}

int getpeername(int s, VykNetSockaddr* addr, VykNetSocklen* len) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  if (addr == nullptr || len == nullptr) return kEINVAL;
  sockaddr_storage ss{};
  socklen_t sl = sizeof(ss);
  if (::getpeername(d->fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) return hostError(errno);
  // Fails, through the host, when the socket has no peer.
  addrOut(ss, sl, addr, len);
  return 0;
}

int ioctl(int s, uint32_t request, void* arg) {
  int err;
  auto d = socketDesc(s, &err);
  if (!d) return err;
  switch (request) {
    case VYK_NET_IOCTL_SEED:
      // Seeds the co-processor kernel's generator; this host needs none.
      return d->type == VYK_NET_SOCK_DGRAM_P2P ? 0 : -vyk::bsd::kENOTTY;
    case VYK_NET_FIONBIO: {
      if (arg == nullptr) return kEINVAL;
      int32_t v;
      // Reads a 4-byte flag; any nonzero value turns on non-blocking mode.
      std::memcpy(&v, arg, sizeof(v));
      d->nonblocking = v != 0;
      return 0;
    }
    case VYK_NET_FIONREAD: {
      if (arg == nullptr) return kEINVAL;
      int n = 0;
      // The number of bytes waiting to be read, as counted by the host.
      if (::ioctl(d->fd, FIONREAD, &n) != 0) return hostError(errno);
      int32_t v = n;
      std::memcpy(arg, &v, sizeof(v));
      return 0;
    }
    default:
      // All other requests are handled as interface requests.
      return ifRequest(*d, request, arg);
  }
}

// Works for any kind of descriptor. The id leaves the table at once, so later calls with it answer
// EBADF.
int close(int s) {
  std::shared_ptr<Desc> d;
  {
    std::lock_guard<std::mutex> g(g_tableMutex);
    auto it = g_table.find(s);
    if (it == g_table.end()) return kEBADF;
    d = std::move(it->second);
    g_table.erase(it);
  }
  // Waiters hold their own reference: the host descriptor is closed when
  // the last one lets go, so its number is not reused under them.
  d->closed = true;
  wake(*d);
  // Shutting both directions also ends host polls on the socket itself and its connection.
  if (d->kind == DescKind::Socket) ::shutdown(d->fd, SHUT_RDWR);
  return 0;
}

// Unlike close, the descriptor stays in the table, and every later blocking loop answers the
// aborted error. The set flag is valid only on a set; only sockets and sets can be aborted.
int abort(int s, int flags) {
  auto d = lookup(s);
  if (!d) return kEBADF;
  if ((flags & VYK_NET_ABORT_SET) != 0 && d->kind != DescKind::Set) return kEINVAL;
  if (d->kind != DescKind::Socket && d->kind != DescKind::Set) return kEINVAL;
  d->aborted = true;
  wake(*d);
  // Shutting both directions also ends host polls on the socket and its connection.
  if (d->kind == DescKind::Socket) ::shutdown(d->fd, SHUT_RDWR);
  return 0;
}

namespace {

// The record is zeroed first, so any host query below that fails leaves its field at 0. Sets
// report type 11 and library descriptors type 12, both in the opened state. Sockets report flags,
// their TCP state or opened, queue sizes and both addresses as 16-byte BSD records.
void fillInfo(Desc& d, VykNetSockInfo* out) {
  std::memset(out, 0, sizeof(*out));
  out->id = d.fd;
  out->policy = -1;
  std::memcpy(out->name, d.name, sizeof(out->name));
  out->name[sizeof(out->name) - 1] = '\0';
  if (d.kind == DescKind::Set) { out->type = 11; out->state = 2; return; }
  if (d.kind != DescKind::Socket) { out->type = VYK_NET_SOCK_DESCRIPTOR; out->state = 2; return; }
  out->type = d.type;
  out->flags = VYK_NET_SOCKINFO_OWN;
  // An aborted socket is reported as shut in both directions.
  if (d.aborted) out->flags |= VYK_NET_SOCKINFO_RECV | VYK_NET_SOCKINFO_SEND;
  if (d.nonblocking) out->flags |= VYK_NET_SOCKINFO_NBIO;
  if (d.type == VYK_NET_SOCK_STREAM) {
    tcp_info ti{};
    socklen_t l = sizeof(ti);
    out->state = ::getsockopt(d.fd, IPPROTO_TCP, TCP_INFO, &ti, &l) == 0 ? tcpState(ti.tcpi_state) : 0;
  } else {
    out->state = 2;
  }
  int n = 0;
  if (::ioctl(d.fd, FIONREAD, &n) == 0) out->recvQueued = n;
  if (::ioctl(d.fd, SIOCOUTQ, &n) == 0) out->sendQueued = n;
  int b = 0;
  socklen_t bl = sizeof(b);
  if (::getsockopt(d.fd, SOL_SOCKET, SO_RCVBUF, &b, &bl) == 0) out->recvSize = b;
  bl = sizeof(b);
  if (::getsockopt(d.fd, SOL_SOCKET, SO_SNDBUF, &b, &bl) == 0) out->sendSize = b;
  sockaddr_storage ss{};
  socklen_t sl = sizeof(ss);
  VykNetSocklen len = sizeof(VykNetSockaddrIn);
  if (::getsockname(d.fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0)
    addrOut(ss, sl, reinterpret_cast<VykNetSockaddr*>(&out->local), &len);
  sl = sizeof(ss);
  len = sizeof(VykNetSockaddrIn);
  if (::getpeername(d.fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0)
    addrOut(ss, sl, reinterpret_cast<VykNetSockaddr*>(&out->remote), &len);
}

}  // namespace

// Counts must not be negative. A single descriptor answers 1 when asked only for the count, and 0
// when count is 0. For all descriptors, the table is copied under its lock and filled outside it,
// so the host queries never hold the lock. The answer is the number filled, at most count; for
// example, 5 descriptors with count 3 fills and answers 3.
int sockInfo(int s, VykNetSockInfo* info, int count) {
  if (count < 0) return kEINVAL;
  if (s >= 0) {
    auto d = lookup(s);
    if (!d) return kEBADF;
    if (info == nullptr) return 1;
    if (count < 1) return 0;
    fillInfo(*d, info);
    return 1;
  }
  std::vector<std::shared_ptr<Desc>> all;
  {
    std::lock_guard<std::mutex> g(g_tableMutex);
    for (auto& [id, d] : g_table) all.push_back(d);
  }
  // A null record array asks only for the total.
  if (info == nullptr) return static_cast<int>(all.size());
  int n = 0;
  for (auto& d : all) {
    if (n >= count) break;
    fillInfo(*d, &info[n++]);
  }
  return n;
}

}  // namespace vyk::net::sys
