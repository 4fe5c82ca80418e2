// The network library: the one function family (prefix vykNet) through
// which the daemon reaches sockets, event-wait sets, interface events, the
// library's memory pools and its small thread, time and random services.
//
// Every entry answers 0 or a non-negative count/id on success and a
// 0x8041xxxx code on failure (vyk_net_errors.h); a failing entry stores its
// error number in the calling thread's slot (vykNetErrnoLoc()).
//
// Numbering follows the co-processor (FreeBSD): socket address layout,
// errno values, socket levels/options and message flags are translated to
// and from the host inside the library's system-call layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vyk_pthread.h"

// ---------------------------------------------------------------------------
// Addresses (BSD layout: length byte, family byte).
typedef uint32_t VykNetInAddr;  // network byte order
typedef uint32_t VykNetSocklen;

struct VykNetSockaddr {
  uint8_t sa_len;
  uint8_t sa_family;
  char sa_data[14];
};

struct VykNetSockaddrIn {
  uint8_t sin_len;     // 16
  uint8_t sin_family;  // VYK_NET_AF_INET
  uint16_t sin_port;   // network byte order
  VykNetInAddr sin_addr;
  uint8_t sin_zero[8];
};
static_assert(sizeof(VykNetSockaddrIn) == 16);

struct VykNetIovec {
  void* iov_base;
  size_t iov_len;
};

// Message header of vykNetSendmsg/vykNetRecvmsg; the name is a BSD-layout
// address, the control data is passed through as the host lays it out.
struct VykNetMsghdr {
  void* msg_name;
  VykNetSocklen msg_namelen;
  VykNetIovec* msg_iov;
  int32_t msg_iovlen;
  void* msg_control;
  VykNetSocklen msg_controllen;
  int32_t msg_flags;
};

constexpr int32_t VYK_NET_AF_INET = 2;
constexpr int32_t VYK_NET_SOCK_STREAM = 1;
constexpr int32_t VYK_NET_SOCK_DGRAM = 2;
constexpr int32_t VYK_NET_SOCK_RAW = 3;
constexpr int32_t VYK_NET_SOCK_DGRAM_P2P = 6;  // the kernel-seeding socket
constexpr int32_t VYK_NET_SOCK_DESCRIPTOR = 12;  // library descriptors
constexpr int32_t VYK_NET_PROTO_RESOLVER = 0;    // with type 12
constexpr int32_t VYK_NET_PROTO_EVENT = 241;     // with type 12
constexpr int32_t VYK_NET_IPPROTO_ICMP = 1;

// Message flags (co-processor values).
constexpr int32_t VYK_NET_MSG_OOB = 0x1;
constexpr int32_t VYK_NET_MSG_PEEK = 0x2;
constexpr int32_t VYK_NET_MSG_DONTROUTE = 0x4;
constexpr int32_t VYK_NET_MSG_WAITALL = 0x40;
constexpr int32_t VYK_NET_MSG_DONTWAIT = 0x80;
constexpr int32_t VYK_NET_MSG_NOSIGNAL = 0x20000;
constexpr int32_t VYK_NET_MSG_KERNEL_MARK = 0x40000000;

// Socket levels and options (co-processor values).
constexpr int32_t VYK_NET_SOL_SOCKET = 0xffff;
constexpr int32_t VYK_NET_IPPROTO_IP = 0;
constexpr int32_t VYK_NET_IPPROTO_TCP = 6;
constexpr int32_t VYK_NET_SO_REUSEADDR = 0x4;
constexpr int32_t VYK_NET_SO_KEEPALIVE = 0x8;
constexpr int32_t VYK_NET_SO_BROADCAST = 0x20;
constexpr int32_t VYK_NET_SO_LINGER = 0x80;
constexpr int32_t VYK_NET_SO_REUSEPORT = 0x200;
constexpr int32_t VYK_NET_SO_SNDBUF = 0x1001;
constexpr int32_t VYK_NET_SO_RCVBUF = 0x1002;
constexpr int32_t VYK_NET_SO_SNDTIMEO = 0x1005;    // 32-bit microseconds
constexpr int32_t VYK_NET_SO_RCVTIMEO = 0x1006;    // 32-bit microseconds
constexpr int32_t VYK_NET_SO_ERROR = 0x1007;
constexpr int32_t VYK_NET_SO_TYPE = 0x1008;
constexpr int32_t VYK_NET_SO_SNDTIMEO_ALT = 0x1105;  // the same time-outs under other names
constexpr int32_t VYK_NET_SO_RCVTIMEO_ALT = 0x1106;
constexpr int32_t VYK_NET_SO_CONNECT_RESULT = 0x1107;  // 0 or a 0x8041xxxx code
constexpr int32_t VYK_NET_SO_NBIO = 0x1200;
constexpr int32_t VYK_NET_SO_KEPT_1201 = 0x1201;
constexpr int32_t VYK_NET_SO_KEPT_1203 = 0x1203;
constexpr int32_t VYK_NET_TCP_NODELAY = 1;

// Abort flags; VYK_NET_ABORT_SET marks the abort of an event-wait set.
constexpr int32_t VYK_NET_ABORT_DEFAULT = 3;
constexpr int32_t VYK_NET_ABORT_SET = 0x1000000;

// Network control requests.
constexpr int32_t VYK_NET_CTL_MEMORY = 1;        // 16 bytes: lowest free, free, 0, 0
constexpr int32_t VYK_NET_CTL_SECURE_SEED = 20;  // 4 bytes
constexpr int32_t VYK_NET_CTL_EVENT_READ = 0x10000002;
constexpr int32_t VYK_NET_CTL_EVENT_BIND = 0x20000003;
constexpr int32_t VYK_NET_CTL_EVENT_ACK = 0x20000005;
constexpr int32_t VYK_NET_CTL_EVENT_UNBIND = 0x20000007;
constexpr int32_t VYK_NET_CTL_RESOLVER_LINK = 0x20000024;  // {resolver id, socket, slot µs}
constexpr uint32_t VYK_NET_IOCTL_SEED = 0x802450c9;          // on a type-6 socket
constexpr uint32_t VYK_NET_FIONBIO = 0x8004667e;
constexpr uint32_t VYK_NET_FIONREAD = 0x4004667f;

// Socket information record (vykNetGetSockInfo).  State numbers: 0 unknown,
// 1 closed, 2 opened, 3 listen, 4 syn-sent, 5 syn-received, 6 established,
// 7 fin-wait-1, 8 fin-wait-2, 9 close-wait, 10 closing, 11 last-ack, 12 time-wait.
struct VykNetSockInfo {
  int32_t id;
  int32_t type;      // 1 tcp, 2 udp, 3 raw, 6 udp2p, 11 event-wait set, 12 library descriptor
  int32_t policy;    // bandwidth policy, -1 none
  int32_t priority;
  uint32_t flags;    // VYK_NET_SOCKINFO_*
  int32_t state;
  int32_t recvQueued, recvSize, sendQueued, sendSize;
  VykNetSockaddrIn local;
  VykNetSockaddrIn remote;
  uint16_t localVport, remoteVport;
  char name[32];
};
constexpr uint32_t VYK_NET_SOCKINFO_OWN = 0x01;
constexpr uint32_t VYK_NET_SOCKINFO_RECV = 0x02;     // receive side shut/aborted
constexpr uint32_t VYK_NET_SOCKINFO_SEND = 0x04;     // send side shut/aborted
constexpr uint32_t VYK_NET_SOCKINFO_RECV_ERR = 0x08;
constexpr uint32_t VYK_NET_SOCKINFO_SEND_ERR = 0x10;
constexpr uint32_t VYK_NET_SOCKINFO_NBIO = 0x20;

// ---------------------------------------------------------------------------
// Event-wait sets.
struct VykNetEpollEvent {
  uint32_t events;
  uint32_t reserved;
  uint64_t descriptor;
  uint64_t data;  // only the low 32 bits are carried
};
constexpr uint32_t VYK_NET_EPOLLIN = 0x1;
constexpr uint32_t VYK_NET_EPOLLOUT = 0x2;
constexpr uint32_t VYK_NET_EPOLLERR = 0x8;
constexpr uint32_t VYK_NET_EPOLLABORT = 0x10;
constexpr uint32_t VYK_NET_EPOLLDESCID = 0x10000;
constexpr uint32_t VYK_NET_EPOLLTIMEOUT = 0x20000;
constexpr int32_t VYK_NET_EPOLL_CTL_ADD = 1;
constexpr int32_t VYK_NET_EPOLL_CTL_MOD = 2;
constexpr int32_t VYK_NET_EPOLL_CTL_DEL = 3;

// Interface event callback: (key, event bits, argument, wait argument) ->
// the bits left pending (0 consumes them all).
typedef uint64_t (*VykNetEventCallback)(int32_t key, uint64_t events, void* arg, void* waitArg);

// Interface event bits posted by the library's interface-event source.
constexpr uint64_t VYK_NET_IFEVENT_LINK_CHANGE = 0x01;      // carrier changed
constexpr uint64_t VYK_NET_IFEVENT_ADDED = 0x01;            // all-interfaces: one appeared/changed
constexpr uint64_t VYK_NET_IFEVENT_REMOVED = 0x02;          // all-interfaces: one vanished
constexpr uint64_t VYK_NET_IFEVENT_ERROR = 0x04000000;
constexpr uint64_t VYK_NET_IFEVENT_UP = 0x20000000;
constexpr uint64_t VYK_NET_IFEVENT_DOWN = 0x40000000;

// ---------------------------------------------------------------------------
// Core services.
struct VykNetSyncObject {
  VykPthreadMutex mutex;
  VykPthreadCond cond;
  uint32_t value;
};

struct VykNetThreadRecord {
  void (*entry)(void* arg);
  void* arg;
  int32_t settings[2];  // the caller's thread settings; not used
  uint32_t flags;       // bit 0: end through the thread-exit call
};

struct VykNetStatisticsInfo {
  int32_t kernelFreeSize;
  int32_t kernelLowestFreeSize;
  int32_t reserved[2];
  int32_t poolFreeSize;
  int32_t poolLowestFreeSize;
};

// Allocation flags.
constexpr int32_t VYK_NET_MEM_ZERO = 0x2;
constexpr int32_t VYK_NET_MEM_RESERVE = 0x4;

constexpr int32_t VYK_NET_POOL_ID_BASE = 3000;
constexpr int32_t VYK_NET_POOL_MAX = 32;

int32_t vykNetInit(void);
int32_t vykNetTerm(void);
int32_t vykNetPoolCreate(const char* name, int32_t size, int32_t flags);
int32_t vykNetPoolDestroy(int32_t poolId);
void* vykNetMemoryAllocate(int32_t length, int32_t flags);
void vykNetMemoryFree(void* ptr);
void vykNetGetSystemTime(uint32_t words[2]);
int32_t vykNetGetRandom(uint32_t* out);
int32_t vykNetThreadCreate(VykPthread* thread, VykNetThreadRecord* record, const char* name);
int32_t vykNetThreadJoin(VykPthread thread);
[[noreturn]] void vykNetThreadExit(void);
int32_t vykNetUsleep(int32_t microseconds);
int32_t vykNetSyncCreate(VykNetSyncObject* sync, uint32_t initialValue, const char* name);
int32_t vykNetSyncDestroy(VykNetSyncObject* sync);
VykNetSyncObject* vykNetSyncGet(int32_t which);
uint32_t vykNetSyncWait(VykNetSyncObject* sync, int32_t* timeoutUs);
int32_t vykNetSyncSignal(VykNetSyncObject* sync, uint32_t bits);
int32_t vykNetGetStatisticsInfo(VykNetStatisticsInfo* info, int32_t flags);
int32_t* vykNetErrnoLoc(void);

// ---------------------------------------------------------------------------
// Sockets.
int32_t vykNetSocket(const char* name, int32_t family, int32_t type, int32_t protocol);
int32_t vykNetBind(int32_t s, const VykNetSockaddr* addr, VykNetSocklen addrlen);
int32_t vykNetListen(int32_t s, int32_t backlog);
int32_t vykNetAccept(int32_t s, VykNetSockaddr* addr, VykNetSocklen* addrlen);
int32_t vykNetConnect(int32_t s, const VykNetSockaddr* addr, VykNetSocklen addrlen);
int32_t vykNetSend(int32_t s, const void* buf, int32_t len, int32_t flags);
int32_t vykNetSendto(int32_t s, const void* buf, int32_t len, int32_t flags,
                     const VykNetSockaddr* addr, VykNetSocklen addrlen);
int32_t vykNetSendmsg(int32_t s, const VykNetMsghdr* msg, int32_t flags);
int32_t vykNetRecv(int32_t s, void* buf, int32_t len, int32_t flags);
int32_t vykNetRecvfrom(int32_t s, void* buf, int32_t len, int32_t flags, VykNetSockaddr* addr,
                       VykNetSocklen* addrlen);
int32_t vykNetRecvmsg(int32_t s, VykNetMsghdr* msg, int32_t flags);
int32_t vykNetShutdown(int32_t s, int32_t how);
int32_t vykNetSetsockopt(int32_t s, int32_t level, int32_t option, const void* value,
                         VykNetSocklen len);
int32_t vykNetGetsockopt(int32_t s, int32_t level, int32_t option, void* value,
                         VykNetSocklen* len);
int32_t vykNetGetsockname(int32_t s, VykNetSockaddr* addr, VykNetSocklen* addrlen);
int32_t vykNetGetpeername(int32_t s, VykNetSockaddr* addr, VykNetSocklen* addrlen);
int32_t vykNetIoctl(int32_t s, uint32_t request, void* arg);
int32_t vykNetSocketClose(int32_t s);
int32_t vykNetSocketAbort(int32_t s, int32_t flags);
// s >= 0: that descriptor; s = -1: every descriptor.  Null records answer the count.
int32_t vykNetGetSockInfo(int32_t s, VykNetSockInfo* info, int32_t count, int32_t flags);

uint16_t vykNetHtons(uint16_t v);
uint16_t vykNetNtohs(uint16_t v);
uint32_t vykNetHtonl(uint32_t v);
uint32_t vykNetNtohl(uint32_t v);
uint64_t vykNetHtonll(uint64_t v);
uint64_t vykNetNtohll(uint64_t v);

// ---------------------------------------------------------------------------
// Event-wait sets and interface event callbacks.
int32_t vykNetEpollCreate(const char* name, int32_t flags);
int32_t vykNetEpollControl(int32_t set, int32_t op, int32_t fd, VykNetEpollEvent* event);
int32_t vykNetEpollWait(int32_t set, VykNetEpollEvent* events, int32_t maxEvents,
                        int32_t timeoutUs);
int32_t vykNetEpollDestroy(int32_t set);
int32_t vykNetEpollAbort(int32_t set, int32_t flags);

int32_t vykNetEventCallbackCreate(int32_t key, VykNetEventCallback callback, void* arg,
                                  int32_t flags);
int32_t vykNetEventCallbackDestroy(int32_t key, int32_t flags);
int32_t vykNetEventCallbackWaitCB(int32_t timeoutUs, void* waitArg, int32_t flags);
int32_t vykNetEventCallbackGetError(int32_t key, int32_t* error, int32_t flags);

#include "net/vyk_net_config.h"
#include "net/vyk_net_resolver.h"
#include "net/vyk_net_dhcp.h"
#include "net/vyk_net_ctl.h"
