// The machinery shared by the DHCP client's and the DHCP server's worker
// threads: the time-out list, message buffers, the interface lookup and the
// worker loop over an event-wait set.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

namespace vyk::net {

// Worker flag word bits.
constexpr uint32_t kDhcpFlagRunning = 0x1;
constexpr uint32_t kDhcpFlagInCallback = 0x2;
constexpr uint32_t kDhcpFlagStop = 0x4;
constexpr uint32_t kDhcpFlagWaiting = 0x10000;

struct DhcpTimeout {
  DhcpTimeout* next;
  DhcpTimeout* prev;
  int64_t expiryUs;
  void (*routine)(void* arg);
  void* arg;
};

// Expiries are on a monotonic clock, so a step of the time of day neither
// fires nor delays the protocol's timers.  Tests may put their own clock in.
struct DhcpTimeoutList {
  DhcpTimeout* first;
  DhcpTimeout* last;
  DhcpTimeout* freeFirst;
  DhcpTimeout* freeLast;
  int64_t (*clockUs)();  // null: the system-call layer's monotonic clock
};

DhcpTimeout* dhcp_timeout(DhcpTimeoutList* list, void (*routine)(void*), void* arg,
                          int64_t milliseconds, void (*wake)());
int32_t dhcp_timeprocess(DhcpTimeoutList* list);
DhcpTimeout* dhcp_timecan(DhcpTimeoutList* list, DhcpTimeout* handle);
void dhcp_timefree(DhcpTimeoutList* list);

struct DhcpMb {
  uint8_t* start;
  uint8_t* end;
  int32_t capacity;
};
DhcpMb* dhcp_mb_alloc(const void* data, int32_t length);
void dhcp_mb_free(DhcpMb* mb);

// Hardware address and kernel interface index of an interface (name index).
int32_t dhcp_get_ifinfo(int32_t nameIndex, uint8_t* mac, int32_t* ifindex);

// One worker: its lock, flag word, time-out list, event-wait set, wake
// event, receive buffer and the routine that takes each datagram.
struct DhcpWorker {
  VykNetSyncObject* lock = nullptr;
  uint32_t flags = 0;
  DhcpTimeoutList timeouts{};
  int32_t set = -1;
  int32_t wakeEvent = -1;  // in the set; posted to cut a wait short
  DhcpMb* rxbuf = nullptr;
  // Receive-message call for the worker's sockets.
  int32_t (*recvmsg)(int32_t s, VykNetMsghdr* msg) = nullptr;
  void (*receive)(int32_t s, DhcpMb* mb, int32_t ifindex) = nullptr;
};

void dhcp_worker_lock(DhcpWorker* w);
void dhcp_worker_unlock(DhcpWorker* w);
// Cuts the worker's event wait short while it waits.
void dhcp_worker_wake(DhcpWorker* w);
// Runs the loop until the stop bit is seen.
void dhcp_dispatch(DhcpWorker* w);
// Takes the 16-bit interface index out of received control data; -1 when
// there is no receive-interface message.
int32_t dhcp_recv_ifindex(const uint8_t* control, uint32_t length);

}  // namespace vyk::net
