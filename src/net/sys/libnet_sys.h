// The network library's system-call layer: the one door to the host's
// sockets.  The co-processor kernel offers named sockets, socket abort,
// socket information, network control requests, kqueue and interface
// events that this host lacks; they are provided here over Linux sockets,
// epoll, eventfd, timerfd and rtnetlink:
//  - every descriptor the library hands out is a host descriptor entered in
//    one table with its name, kind, option values and an abort eventfd;
//    host sockets stay non-blocking and every blocking call polls the
//    socket together with its abort event, honouring the µs time-outs;
//  - abort = a sticky flag, shutdown() and waking every waiter;
//  - kqueue = epoll with an abort eventfd in the set;
//  - type-12 descriptors: a resolver descriptor is an epoll over a timerfd
//    and the linked socket, an event descriptor an eventfd with pending bits;
//  - interface events come from one rtnetlink listener (see sys_if_events).
//
// Every call answers 0 / a count or a negative co-processor errno.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

namespace vyk::net::sys {

int socketNamed(const char* name, int family, int type, int protocol);
int bind(int s, const VykNetSockaddr* addr, VykNetSocklen len);
int listen(int s, int backlog);
int accept(int s, VykNetSockaddr* addr, VykNetSocklen* len);
int connect(int s, const VykNetSockaddr* addr, VykNetSocklen len);
int sendto(int s, const void* buf, int32_t len, int flags, const VykNetSockaddr* addr,
           VykNetSocklen addrlen);
int sendmsg(int s, const VykNetMsghdr* msg, int flags);
int recvfrom(int s, void* buf, int32_t len, int flags, VykNetSockaddr* addr, VykNetSocklen* addrlen);
int recvmsg(int s, VykNetMsghdr* msg, int flags);
int shutdown(int s, int how);
int setsockopt(int s, int level, int option, const void* value, VykNetSocklen len);
int getsockopt(int s, int level, int option, void* value, VykNetSocklen* len);
int getsockname(int s, VykNetSockaddr* addr, VykNetSocklen* len);
int getpeername(int s, VykNetSockaddr* addr, VykNetSocklen* len);
int ioctl(int s, uint32_t request, void* arg);
int close(int s);
int abort(int s, int flags);
int sockInfo(int s, VykNetSockInfo* info, int count);

// Network control: (kernel interface index or -1, request, buffer, length).
int netControl(int ifindex, int request, void* buf, int len);

// Records of the interface event requests.
struct EventBindRecord {
  int32_t descriptor;
  int32_t reuse;
};
struct EventRecord {
  int32_t descriptor;
  int32_t reuse;
  uint64_t zero0;
  uint64_t bits;  // read: pending bits; acknowledge: the bits left pending
  int32_t error;
  int32_t zero1;
};
static_assert(sizeof(EventRecord) == 32);
struct ResolverLinkRecord {
  int32_t resolver;
  int32_t socket;
  int32_t slotUs;  // -1 disarms
};

// Monotonic clock in microseconds (deadlines of the blocking calls).
int64_t nowUs();

// Starts the interface event source (once); answers 0 or an error.
int startInterfaceEvents();

// kqueue substitute.
struct KEvent {
  int64_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;  // with kEvError: the error code of the entry
  int64_t data;
  uint64_t udata;
};
constexpr int16_t kFilterRead = -1;
constexpr int16_t kFilterWrite = -2;
constexpr uint16_t kEvAdd = 0x0001;
constexpr uint16_t kEvDelete = 0x0002;
constexpr uint16_t kEvError = 0x4000;

int kqueueNamed(const char* name);
// Applies the changes in order (the first failing one ends the call with
// its error), then waits for up to nevents entries; timeoutNs < 0 waits
// without limit.
int kevent(int kq, const KEvent* changes, int nchanges, KEvent* events, int nevents,
           int64_t timeoutNs);

// Interface events: posts bits (and an error word when non-zero) to every
// event descriptor bound to the kernel interface index (-1: the
// all-interfaces descriptors).  Used by the rtnetlink listener and by the
// simulated drivers.
void postInterfaceEvent(int ifindex, uint64_t bits, int32_t error);
// Has fn(arg) called whenever bits are posted to the event descriptor
// (null: never).  The call runs on the posting thread under the
// descriptor's lock, so it never runs after a later eventNotify, unbind or
// close has returned; it must not call back into this layer.
int eventNotify(int descriptor, void (*fn)(void*), void* arg);

// Interface list: up to max 480-byte records (VykNetIfRecord); a null
// output answers the number of interfaces.
int ifList(void* records, int max);
// The routing table as BSD routing messages (sysctl {4, 17, 0, 2, 5, 0}):
// a null old buffer answers the size in *oldLength.
int sysctl(const int32_t* name, uint32_t nameLength, void* old, size_t* oldLength,
           const void* newp, size_t newLength);

// Packet capture on a packet socket (the capture device of the
// co-processor): open, set up on a host interface (null: none), read in
// the 26-byte-header format, abort, dropped packets since the last call.
int captureOpen(const char* name);
int captureSetup(int c, int bufferLength, const char* hostIfName);
int captureRead(int c, void* buf, int len, bool nonblocking);
int captureAbort(int c);
uint64_t captureTakeDrops(int c);

}  // namespace vyk::net::sys
