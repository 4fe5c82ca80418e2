// The system-call layer's descriptor table (internal to the layer).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>
#include <map>
#include <memory>
#include <mutex>

namespace vyk::net::sys {

// Route: a routing socket (BSD messages in, replies queued); Capture: a
// packet socket behind the capture device's interface.
enum class DescKind { Socket, Set, Resolver, Event, Route, Capture };

struct SetRegistration {
  bool read = false, write = false;
  uint64_t readData = 0, writeData = 0;
  std::weak_ptr<struct Desc> target;
};

struct Desc {
  int fd = -1;  // the host descriptor; also the id the library hands out
  DescKind kind = DescKind::Socket;
  int type = 0;  // co-processor socket type
  int protocol = 0;
  char name[32] = {};
  int abortFd = -1;  // eventfd, readable once aborted or closed
  std::atomic<bool> aborted{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> nonblocking{false};
  std::atomic<uint32_t> sendTimeoutUs{0};
  std::atomic<uint32_t> recvTimeoutUs{0};
  std::mutex m;  // guards the fields below
  int32_t kept1201 = 0, kept1203 = 0;
  int pendingError = 0;  // co-processor errno taken from the host and not yet read
  bool connectPending = false;
  // Set: registrations by descriptor.
  std::map<int, SetRegistration> regs;
  // Resolver descriptor: its timer and the linked socket.
  int timerFd = -1;
  int linkedFd = -1;
  // Event descriptor.
  int boundIndex = -2;  // -2 unbound, -1 all interfaces
  uint64_t pending = 0;
  uint64_t delivered = 0;  // bits handed out by the last read
  int32_t errorWord = 0;
  // Called (under m) whenever bits are posted, so that a thread waiting on
  // something else learns of them without polling.
  void (*notify)(void*) = nullptr;
  void* notifyArg = nullptr;
  // Routing socket: replies not read yet.
  std::deque<std::vector<uint8_t>> replies;
  // Capture: buffer length, attached interface, header delivered.
  int captureBufLen = 0;
  int captureIfindex = 0;
  bool captureHeaderSent = false;
  uint64_t captureDropsSeen = 0;

  ~Desc();
};

std::shared_ptr<Desc> lookup(int fd);
// Enters a new descriptor (takes over its host fd); answers its id.
int enter(std::shared_ptr<Desc> d);
// Calls fn for every descriptor in the table (table lock held).
void forEachDesc(void (*fn)(Desc&, void*), void* ctx);

// Host errno -> negative co-processor errno.
int hostError(int hostErrno);
// Wakes every waiter of a descriptor.
void wake(Desc& d);

// Interface requests on an IPv4 socket (sys_if_requests.cpp).
int ifRequest(Desc& d, uint32_t request, void* arg);
// Control requests whose records the layer holds (DNS, bandwidth, plug event).
int heldControl(int ifindex, int request, void* buf, int len);
// Routing socket (sys_route_socket.cpp).
int routeSocketOpen(std::shared_ptr<Desc>& d);
int routeSocketSend(Desc& d, const void* buf, int len);
int routeSocketRecv(Desc& d, void* buf, int len);

}  // namespace vyk::net::sys
