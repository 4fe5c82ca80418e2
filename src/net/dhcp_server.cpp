// The DHCP server: entries, the request handler, the address pool, the
// replies and the client-entry timers, on the "VykNetDhcpd" worker.
#include "net/dhcp_server.h"

#include <cstring>
#include <initializer_list>

#include "net/dhcp_packet.h"
#include "net/dhcp_worker.h"
#include "net/libnet_syscall.h"
#include "net/sys/sys_packet.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

namespace vyk::net {
namespace {

// Names the socket, the wake event, the event-wait set and the worker thread made in
// dhcpd_initialize.
constexpr const char* kName = "VykNetDhcpd";
constexpr int32_t kRxBufferSize = 2048;
// Upper bound for VykNetDhcpdSettings::maxClients; a setting of 0 or above 16 falls back to this
// value.
constexpr uint32_t kMaxClients = 16;
// ack arms the entry's timer for this many seconds, so a bound client that does not renew within
// 60 s loses its entry and its address returns to the pool.
constexpr uint32_t kLeaseSeconds = 60;
// An entry in kNew or kOffered is destroyed 10 s after it was made or last offered, unless a
// request moves it on.
constexpr int64_t kOfferMs = 10000;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr int32_t kReplyLength = 300;

// kNew is an entry made by a datagram but never offered, kOffered has been sent an offer, and
// kBound has been acked.
enum EntryState : int32_t { kNew = 1, kOffered = 2, kBound = 3 };

struct Context;

// One entry per chaddr, on the Context's doubly linked list; freed only by destroy_client, which
// runs on its timer, on a matching release, decline or NAK, or at stop.
struct ClientEntry {
  ClientEntry* next;
  ClientEntry* prev;
  Context* ctx;
  // Handle of the one pending timeout; arm cancels the old handle before it sets a new one.
  DhcpTimeout* timer;
  int32_t state;
  uint32_t address;  // host order
  uint32_t xid;
  uint8_t mac[6];
};

struct Context {
  ClientEntry* first;
  ClientEntry* last;
  VykNetDhcpdSettings settings;
  int32_t nameIndex;
  // Converted from the network-order settings once, in dhcpd_initialize, so the pool arithmetic
  // and subnet checks can use plain integers.
  uint32_t server, netmask, router, dns1, dns2;  // host order
  // server + 1; get_ip_lease_addr starts its search here.
  uint32_t firstPool;
  uint8_t mac[6];
  int32_t ifindex;
  // Number of live entries; createEntry refuses new ones once it reaches maxCount.
  uint32_t count;
  uint32_t maxCount;
  uint32_t lease;
  VykNetDhcpdCallback callback;
  void* arg;
};

// The single server instance; socket -1 means not started, and vykNetDhcpdStart checks that before
// initialising.
struct Server {
  DhcpWorker worker;
  VykNetThreadRecord thread{};
  VykPthread threadId{};
  int32_t socket = -1;
  Context ctx{};
  // Kept across closeAll so that a test clock set with dhcpdSetClock survives a stop and a later
  // start.
  int64_t (*clockUs)() = nullptr;
};

Server g_dhcpd;

// What one request asks for.
struct RequestView {
  uint32_t requested;
  uint32_t serverId;
  uint8_t mac[6];
  bool wantNetmask, wantRouter, wantDomain, wantDns;
  bool broadcast;
  uint8_t type;
};

// Reads four bytes as a big-endian value, as every address and xid in the packet is stored.
uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint8_t* put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return p + 4;
}

// Writes a four-byte option as code, length 4 and value (6 bytes) and returns the position after
// it.
uint8_t* putOption32(uint8_t* p, uint8_t code, uint32_t v) {
  *p++ = code;
  *p++ = 4;
  return put32(p, v);
}

// Given to dhcp_timeout; it posts the wake event only while the worker is waiting, so the worker
// recomputes its wait for a new earliest timer.
void wake() { dhcp_worker_wake(&g_dhcpd.worker); }

// Sync object 1 is also the worker's lock (set in dhcpd_initialize), so the public calls and the
// worker loop never run at the same time.
void lock() { vykNetSyncWait(vykNetSyncGet(1), nullptr); }
void unlock() { vykNetSyncSignal(vykNetSyncGet(1), 1); }

void expired(void* arg);

// Cancelling first keeps at most one pending timeout per entry; dhcp_timecan ignores a null or no
// longer active handle and returns null.
void arm(ClientEntry* e, int64_t milliseconds) {
  e->timer = dhcp_timecan(&g_dhcpd.worker.timeouts, e->timer);
  e->timer = dhcp_timeout(&g_dhcpd.worker.timeouts, expired, e, milliseconds, wake);
}

// timerFired is true when called from the expiry routine; the timeout was then already moved to
// the free list by dhcp_timeprocess. The neighbour entry added by offer is removed here too.
void destroy_client(ClientEntry* e, bool timerFired) {
  Context& c = *e->ctx;
  --c.count;
  vykNetConfigDelArp(e->mac, vykNetHtonl(e->address));
  (e->prev ? e->prev->next : c.first) = e->next;
  (e->next ? e->next->prev : c.last) = e->prev;
  if (!timerFired) dhcp_timecan(&g_dhcpd.worker.timeouts, e->timer);
  vykNetMemoryFree(e);
}

void expired(void* arg) { destroy_client(static_cast<ClientEntry*>(arg), true); }

// Linear scan; the list holds at most maxCount (16 or fewer) entries.
bool held(const Context& c, uint32_t address) {
  for (const ClientEntry* e = c.first; e != nullptr; e = e->next)
    if (e->address == address) return true;
  return false;
}

bool sameSubnet(const Context& c, uint32_t a) { return (a & c.netmask) == (c.server & c.netmask); }

// The lowest free address above the server's; 0 when the free one would
// leave the subnet or be its broadcast address (a server near the top of
// its subnet has fewer addresses to give).
uint32_t get_ip_lease_addr(const Context& c) {
  uint32_t a = c.firstPool;
  while (held(c, a)) ++a;
  if (!sameSubnet(c, a) || (a | c.netmask) == 0xFFFFFFFFu) return 0;
  return a;
}

// Entries are keyed by the packet's chaddr, not by a client-identifier address taken from option
// 61.
ClientEntry* findEntry(const Context& c, const uint8_t* chaddr) {
  for (ClientEntry* e = c.first; e != nullptr; e = e->next)
    if (std::memcmp(e->mac, chaddr, 6) == 0) return e;
  return nullptr;
}

// Returns null when the entry count is at maxCount, when no pool address is left or when
// allocation fails; the caller then drops the datagram.
ClientEntry* createEntry(Context& c, const uint8_t* chaddr) {
  if (c.count >= c.maxCount) return nullptr;
  uint32_t address = get_ip_lease_addr(c);
  if (address == 0) return nullptr;
  // Zeroed, so next and timer start null and the cancel inside arm does nothing.
  auto* e = static_cast<ClientEntry*>(vykNetMemoryAllocate(sizeof(ClientEntry), VYK_NET_MEM_ZERO));
  if (e == nullptr) return nullptr;
  e->ctx = &c;
  e->state = kNew;
  e->address = address;
  // Entries are found by chaddr; the hardware address proper is taken with
  // the first offer.
  std::memcpy(e->mac, chaddr, 6);
  // Appended at the tail; the address was chosen before linking, so held does not see the new
  // entry itself.
  e->prev = c.last;
  (c.last ? c.last->next : c.first) = e;
  c.last = e;
  ++c.count;
  // An entry made by a request that gets no offer stays kNew and is removed when this 10 s timer
  // fires.
  arm(e, kOfferMs);
  return e;
}

// Cookie and options; false drops the datagram.
bool parseOptions(const Context& c, const uint8_t* p, int32_t len, RequestView* v) {
  // The cookie sits at offset 236, and options start right after it at 240.
  if (std::memcmp(p + 236, kCookie, 4) != 0) return false;
  int32_t at = 240;
  while (at < len) {
    uint8_t code = p[at];
    // Option 0 is a one-byte pad with no length byte.
    if (code == 0) {
      ++at;
      continue;
    }
    // Stops at the end option 255, or when no length byte fits before the end of the datagram.
    if (code == 255 || at + 1 >= len) break;
    int32_t n = p[at + 1];
    const uint8_t* val = p + at + 2;
    // An option whose value runs past the datagram stops the walk; values read before it are kept.
    if (at + 2 + n > len) break;
    switch (code) {
      // Options 50 (requested address), 54 (server id) and 53 (message type) are taken only at
      // their exact size; other sizes are ignored.
      case 50: if (n == 4) v->requested = get32(val); break;
      case 54: if (n == 4) v->serverId = get32(val); break;
      case 53: if (n == 1) v->type = val[0]; break;
      case 55:
        // A request list longer than four bytes is ignored and all four defaults stay true; the
        // list {1, 3}, for example, gives only the netmask and the router.
        if (n <= 4) {
          v->wantNetmask = v->wantRouter = v->wantDomain = v->wantDns = false;
          for (int32_t i = 0; i < n; ++i) {
            v->wantNetmask |= val[i] == 1;
            v->wantRouter |= val[i] == 3;
            v->wantDomain |= val[i] == 15;
            v->wantDns |= val[i] == 6;
          }
        }
        break;
      case 61:
        // A client identifier of type 1 with a six-byte address replaces v.mac; one equal to the
        // server's own address drops the datagram.
        if (n == 7 && val[0] == 1) {
          if (std::memcmp(val + 1, c.mac, 6) == 0) return false;
          std::memcpy(v->mac, val + 1, 6);
        }
        break;
      default: break;
    }
    at += 2 + n;
  }
  // A datagram without a message-type option is dropped.
  return v->type != 0;
}

void sendReply(Context& c, const ClientEntry* e, const RequestView& v, uint8_t type) {
  // A fresh zeroed buffer per reply, freed right after the send.
  DhcpMb* mb = dhcp_mb_alloc(nullptr, kDhcpMaxMessage);
  if (mb == nullptr) return;
  uint8_t* p = mb->start;
  std::memset(p, 0, kDhcpMaxMessage);
  bool nak = type == kDhcpNak;
  bool broadcast = nak || v.broadcast;
  // Reply op 2, hardware type 1, hardware address length 6.
  p[0] = 2;
  p[1] = 1;
  p[2] = 6;
  // Echoes the xid of the last accepted datagram from this client, stored by dhcpd_rcv.
  put32(p + 4, e->xid);
  if (broadcast && !nak) p[10] = 0x80;
  if (nak) p[10] = 0x80;
  // yiaddr at 16 is left zero in a NAK; offset 20 carries the server address and 28 the client's
  // hardware address.
  if (!nak) put32(p + 16, e->address);
  put32(p + 20, c.server);
  std::memcpy(p + 28, e->mac, 6);
  std::memcpy(p + 236, kCookie, 4);
  uint8_t* o = p + 240;
  *o++ = 53;
  *o++ = 1;
  *o++ = type;
  // The server-identifier option 54 goes into every reply, NAK included.
  o = putOption32(o, 54, c.server);
  if (!nak) {
    o = putOption32(o, 51, c.lease);
    if (type == kDhcpOffer) {
      // With the 60 s lease, T1 (option 58) is 30 s and T2 (option 59) is 45 + 7 = 52 s; both are
      // sent only in offers.
      o = putOption32(o, 58, c.lease / 2);
      o = putOption32(o, 59, c.lease * 3 / 4 + c.lease / 8);
    }
    if (v.wantNetmask) o = putOption32(o, 1, c.netmask);
    if (v.wantRouter) o = putOption32(o, 3, c.router);
    // Option 6 is left out when dns1 is zero; its length is 8 when dns2 is set as well, otherwise
    // 4.
    if (v.wantDns && c.dns1 != 0) {
      *o++ = 6;
      *o++ = c.dns2 != 0 ? 8 : 4;
      o = put32(o, c.dns1);
      if (c.dns2 != 0) o = put32(o, c.dns2);
    }
  }
  int32_t optionBytes = static_cast<int32_t>(o - (p + 236));
  *o++ = 255;
  int32_t length = 236 + optionBytes + 10;
  // Rounded up to a multiple of four and raised to at least kReplyLength; a sum of 261, for
  // example, becomes 264 and then 300.
  length = (length + 3) & ~3;
  if (length < kReplyLength) length = kReplyLength;
  // NAKs and replies to clients that set the broadcast flag go to the all-ones address; others go
  // to the entry's address, reached through the neighbour entry added by offer.
  uint32_t to = broadcast ? kBroadcast : vykNetHtonl(e->address);
  int32_t r = sys::dhcpdSendto(g_dhcpd.socket, c.ifindex, to, p, length);
  dhcp_mb_free(mb);
  // A failed send is reported through the callback as (arg, 0, mapped error), with the in-callback
  // flag set only for the duration of the call.
  if (r < 0 && c.callback != nullptr) {
    g_dhcpd.worker.flags |= kDhcpFlagInCallback;
    c.callback(c.arg, 0, libnetMapKernelError(r));
    g_dhcpd.worker.flags &= ~kDhcpFlagInCallback;
  }
}

void offer(Context& c, ClientEntry* e, const RequestView& v) {
  // A unicast offer reaches a client without an address only through a
  // neighbour entry made beforehand.
  vykNetConfigAddArp(e->mac, vykNetHtonl(e->address));
  sendReply(c, e, v, kDhcpOffer);
  // Every offer, repeated ones included, restarts the 10 s wait for a request.
  arm(e, kOfferMs);
}

void ack(Context& c, ClientEntry* e, const RequestView& v) {
  sendReply(c, e, v, kDhcpAck);
  // Widened before multiplying, so the millisecond count cannot overflow 32 bits.
  arm(e, int64_t{c.lease} * 1000);
}

// Called by the worker loop with the worker lock held, for each datagram received on the server
// socket.
void dhcpd_rcv(DhcpMb* mb, int32_t ifindex) {
  Context& c = g_dhcpd.ctx;
  // Datagrams arriving on any other interface are ignored.
  if (ifindex != c.ifindex) return;
  uint8_t* p = mb->start;
  int32_t len = static_cast<int32_t>(mb->end - mb->start);
  // Only request datagrams (op 1) from hardware type 1 with six-byte addresses are handled.
  if (len < kDhcpMinReply || p[1] != 1 || p[2] != 6) return;
  uint32_t xid = get32(p + 4);
  uint32_t ciaddr = get32(p + 12);
  uint32_t giaddr = get32(p + 24);
  const uint8_t* chaddr = p + 28;
  // The server's own hardware address in chaddr drops the datagram.
  if (std::memcmp(chaddr, c.mac, 6) == 0) return;

  RequestView v{};
  std::memcpy(v.mac, chaddr, 6);
  // Without option 55 all four optional parameters are sent.
  v.wantNetmask = v.wantRouter = v.wantDomain = v.wantDns = true;
  v.broadcast = (p[10] & 0x80) != 0;
  // Checked before an entry is made, so junk cannot use up the entries.
  if (!parseOptions(c, p, len, &v)) return;

  ClientEntry* e = findEntry(c, chaddr);
  if (e == nullptr) e = createEntry(c, chaddr);
  if (e == nullptr) return;
  // The xid is updated by every accepted datagram, even one that gets no reply.
  e->xid = xid;

  // An absent server id (0) does not match unless the server address itself is 0.
  bool ownServer = v.serverId == c.server;
  switch (e->state) {
    case kNew:
      if (v.type == kDhcpDiscover) {
        std::memcpy(e->mac, v.mac, 6);
        offer(c, e, v);
        e->state = kOffered;
      } else if (v.type == kDhcpRequest) {
        // In kNew a request with a server id or ciaddr gets a NAK; one through a relay is dropped;
        // one with no requested address or one outside the subnet gets a NAK; any other gets no
        // reply.
        if (v.serverId != 0 || ciaddr != 0) sendReply(c, e, v, kDhcpNak);
        else if (giaddr != 0) return;
        else if (v.requested == 0) sendReply(c, e, v, kDhcpNak);
        else if (!sameSubnet(c, v.requested)) sendReply(c, e, v, kDhcpNak);
      }
      return;
    case kOffered:
      if (v.type == kDhcpDiscover) {
        offer(c, e, v);
      } else if (v.type == kDhcpRequest && v.requested == e->address && ownServer) {
        ack(c, e, v);
        e->state = kBound;
      }
      return;
    case kBound:
      if (v.type == kDhcpDiscover) {
        offer(c, e, v);
      } else if (v.type == kDhcpRequest) {
        // A bound client's renewal is ignored if it names another server, a different hardware
        // address or a different address than the one bound; otherwise it is acked and the lease
        // timer restarts.
        if (v.serverId != 0 && !ownServer) return;
        if (std::memcmp(v.mac, e->mac, 6) != 0) return;
        if (v.requested != 0 && v.requested != e->address) return;
        ack(c, e, v);
      } else if (v.type == kDhcpDecline || v.type == kDhcpNak || v.type == kDhcpRelease) {
        // Decline, NAK or release frees the entry only when it names this server, the bound
        // hardware address and the bound address as ciaddr.
        if (ownServer && std::memcmp(v.mac, e->mac, 6) == 0 && ciaddr == e->address) destroy_client(e, false);
      }
      return;
    default: return;
  }
}

// Set as the worker's receive routine; datagrams from any socket other than the server socket are
// ignored.
void receive(int32_t s, DhcpMb* mb, int32_t ifindex) {
  if (s == g_dhcpd.socket) dhcpd_rcv(mb, ifindex);
}

void workerEntry(void*) { dhcp_dispatch(&g_dhcpd.worker); }

void removeAll() {
  while (g_dhcpd.ctx.first != nullptr) destroy_client(g_dhcpd.ctx.first, false);
}

// Tears down everything dhcpd_initialize may have made, in any partly built state; it is used both
// after a failed start and after a stop.
void closeAll() {
  DhcpWorker& w = g_dhcpd.worker;
  removeAll();
  dhcp_timefree(&w.timeouts);
  dhcp_mb_free(w.rxbuf);
  if (w.set >= 0) vykNetEpollDestroy(w.set);
  for (int32_t s : {w.wakeEvent, g_dhcpd.socket})
    if (s >= 0) vykNetSocketClose(s);
  auto clockUs = g_dhcpd.clockUs;
  // Resetting the worker clears all flags, Running among them, so a later start is allowed.
  g_dhcpd.worker = DhcpWorker{};
  g_dhcpd.socket = -1;
  g_dhcpd.ctx = Context{};
  g_dhcpd.clockUs = clockUs;
}

int32_t watch(int32_t s) {
  VykNetEpollEvent ev{};
  ev.events = VYK_NET_EPOLLIN;
  // The event data carries the socket number; dispatch compares it with the wake event to tell the
  // two sockets apart.
  ev.data = static_cast<uint64_t>(s);
  return vykNetEpollControl(g_dhcpd.worker.set, VYK_NET_EPOLL_CTL_ADD, s, &ev);
}

// Each step runs only while rc is still 0; any failure calls closeAll and returns -1, dropping the
// specific error.
int32_t dhcpd_initialize(int32_t nameIndex, VykNetDhcpdCallback callback, void* arg, int32_t stackSize,
                         int32_t priority, const VykNetDhcpdSettings& s) {
  DhcpWorker& w = g_dhcpd.worker;
  w = DhcpWorker{};
  // The same sync object as lock(), so the worker and the public calls share one lock.
  w.lock = vykNetSyncGet(1);
  w.timeouts.clockUs = g_dhcpd.clockUs;
  Context& c = g_dhcpd.ctx;
  c = Context{};
  c.nameIndex = nameIndex;
  c.settings = s;
  c.server = vykNetNtohl(s.server);
  c.netmask = vykNetNtohl(s.netmask);
  c.router = vykNetNtohl(s.router);
  c.dns1 = vykNetNtohl(s.dns1);
  c.dns2 = vykNetNtohl(s.dns2);
  c.firstPool = c.server + 1;
  // Example: maxClients 0 or 20 gives 16, and 5 gives 5.
  c.maxCount = s.maxClients >= 1 && s.maxClients <= kMaxClients ? s.maxClients : kMaxClients;
  c.lease = kLeaseSeconds;
  c.callback = callback;
  c.arg = arg;

  int32_t rc = 0;
  int32_t sock = vykNetSocket(kName, VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (sock < 0) rc = sock;
  else g_dhcpd.socket = sock;
  int32_t on = 1;
  uint8_t ttl = 16;
  // Option 0x10000 of the co-processor's kernel has no counterpart here.
  if (rc == 0) rc = vykNetSetsockopt(sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_BROADCAST, &on, sizeof(on));
  if (rc == 0) rc = vykNetSetsockopt(sock, VYK_NET_IPPROTO_IP, 10, &ttl, sizeof(ttl));
  // The interface's hardware address and index are used later to drop own datagrams and datagrams
  // from other interfaces.
  if (rc == 0) rc = dhcp_get_ifinfo(nameIndex, c.mac, &c.ifindex);
  if (rc == 0) {
    int r = sys::dhcpdSocketSetup(sock, c.ifindex);
    if (r < 0) rc = libnetMapKernelError(r);
  }
  if (rc == 0) {
    VykNetSockaddrIn any{};
    any.sin_len = sizeof(any);
    any.sin_family = VYK_NET_AF_INET;
    // Bound to port 67 on any local address; the interface filter in dhcpd_rcv narrows it.
    any.sin_port = vykNetHtons(67);
    rc = vykNetBind(sock, reinterpret_cast<const VykNetSockaddr*>(&any), sizeof(any));
  }
  if (rc == 0) {
    int r = sys::wakeEventOpen(kName);
    if (r < 0) rc = libnetMapKernelError(r);
    else w.wakeEvent = r;
  }
  if (rc == 0) {
    w.set = vykNetEpollCreate(kName, 0);
    if (w.set < 0) rc = w.set;
  }
  if (rc == 0) {
    w.rxbuf = dhcp_mb_alloc(nullptr, kRxBufferSize);
    if (w.rxbuf == nullptr) rc = -1;
  }
  if (rc == 0) rc = watch(sock);
  if (rc == 0) rc = watch(w.wakeEvent);
  if (rc == 0) {
    w.recvmsg = [](int32_t s2, VykNetMsghdr* msg) -> int32_t {
      int r = sys::dhcpdRecvmsg(s2, msg);
      return r < 0 ? libnetMapKernelError(r) : r;
    };
    w.receive = receive;
    g_dhcpd.thread = VykNetThreadRecord{};
    g_dhcpd.thread.entry = workerEntry;
    // Slot 0 takes the priority and slot 1 the stack size.
    g_dhcpd.thread.settings[0] = priority;
    g_dhcpd.thread.settings[1] = stackSize;
    rc = vykNetThreadCreate(&g_dhcpd.threadId, &g_dhcpd.thread, kName);
  }
  if (rc != 0) {
    closeAll();
    return -1;
  }
  // vykNetDhcpdStart holds the lock during this call, so the new thread's first dhcp_worker_lock
  // waits until the start has finished.
  w.flags |= kDhcpFlagRunning;
  return 0;
}

}  // namespace

// Sets both the stored clock and the live timeout list's clock, so the setting holds now and after
// a restart.
void dhcpdSetClock(int64_t (*clockUs)()) {
  lock();
  g_dhcpd.clockUs = clockUs;
  g_dhcpd.worker.timeouts.clockUs = clockUs;
  unlock();
}

void dhcpdWake() {
  lock();
  // Nothing happens before a start or after a stop, when the wake event is closed.
  if (g_dhcpd.worker.wakeEvent >= 0) dhcp_worker_wake(&g_dhcpd.worker);
  unlock();
}

}  // namespace vyk::net

using namespace vyk::net;

int32_t vykNetDhcpdStart(int32_t nameIndex, VykNetDhcpdCallback callback, void* arg, int32_t stackSize,
                         int32_t priority, const VykNetDhcpdSettings* settings) {
  // Only name indices 1, 4 and 5 are accepted, and the settings must be given.
  if ((nameIndex != 1 && nameIndex != 4 && nameIndex != 5) || settings == nullptr) return kDhcpErrInvalid;
  lock();
  int32_t rc;
  // An open socket means the server is already running.
  if (g_dhcpd.socket != -1) rc = kDhcpErrRunning;
  else if (g_dhcpd.worker.flags & kDhcpFlagRunning) rc = -1;
  else rc = dhcpd_initialize(nameIndex, callback, arg, stackSize, priority, *settings);
  unlock();
  return rc;
}

// Sets the stop flag under the lock, then releases the lock so the worker can wake, see the flag
// and return; only after the join is everything closed.
int32_t vykNetDhcpdStop(int32_t nameIndex) {
  lock();
  if (!(g_dhcpd.worker.flags & kDhcpFlagRunning)) {
    unlock();
    return kDhcpErrNotRunning;
  }
  if (nameIndex != g_dhcpd.ctx.nameIndex) {
    unlock();
    return kDhcpErrNoClient;
  }
  g_dhcpd.worker.flags |= kDhcpFlagStop;
  unlock();
  // Posted directly rather than through dhcp_worker_wake, so the wake is not lost if the worker is
  // not waiting at this moment.
  sys::wakeEventPost(g_dhcpd.worker.wakeEvent);
  vykNetEpollAbort(g_dhcpd.worker.set, 0);
  vykNetThreadJoin(g_dhcpd.threadId);
  lock();
  closeAll();
  unlock();
  return 0;
}
