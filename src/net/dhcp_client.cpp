// The DHCP client: public entries, messages, the receiver and the protocol
// timers of every client, run on the shared "VykNetDhcp" worker.
#include <cstring>
#include <initializer_list>

#include "net/dhcp_client_internal.h"
#include "net/dhcp_packet.h"
#include "net/libnet_internal.h"
#include "net/libnet_syscall.h"
#include "net/sys/sys_packet.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

namespace vyk::net {

// Holds the client list, the two packet sockets, the worker and its thread. Entries reach it only
// under lock(); the worker runs it on the worker thread.
DhcpClientShared g_dhcpc;
int64_t (*g_dhcpcClockUs)() = nullptr;

namespace {

// Names the packet sockets, the wake event, the epoll set and the worker thread.
constexpr const char* kName = "VykNetDhcp";
constexpr int32_t kRxBufferSize = 2048;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
// A new client sends this many discovers about 1.5 to 2.5 s apart before it starts link-local
// addressing and drops to the slow rate. After a lost lease the count is kDiscoversAfterLoss
// instead.
constexpr int32_t kFirstDiscovers = 15;
constexpr int32_t kDiscoversAfterLoss = 3;
constexpr int32_t kRequests = 4;
// How long after an ACK the client waits for an ARP answer before it takes the address.
constexpr int64_t kArpCheckMs = 500;
constexpr int64_t kSlowDiscoverMs = 20000;
// Pause after a RELEASE, 0.5 s, before the interface addresses are removed.
constexpr int32_t kReleasePauseUs = 500000;
// Used when the settings carry no vendor class and VYK_NET_DHCP_NO_VENDOR_CLASS is clear. Its
// length counts the terminating zero.
constexpr char kDefaultVendorClass[] = "QZ7";

// A notification callback runs with the client lock held, so the
// information entries it calls must not wait for it again; any other
// thread (also while a callback runs elsewhere) takes the lock.
thread_local int t_inCallback = 0;

DhcpWorker& worker() { return g_dhcpc.worker; }
bool running() { return (worker().flags & kDhcpFlagRunning) != 0; }

void wake() { dhcp_worker_wake(&worker()); }

// A linear scan. Start refuses a second client on an interface that has one, so at most one client
// matches.
DhcpClient* findByInterface(int32_t nameIndex) {
  for (DhcpClient* c = g_dhcpc.first; c != nullptr; c = c->next)
    if (c->nameIndex == nameIndex) return c;
  return nullptr;
}

// Draws until the value is non-zero and differs from the xid of every listed client, the caller's
// own current one included. This matters because dhcp_recv matches replies by xid and interface.
uint32_t newXid() {
  for (;;) {
    uint32_t xid = dhcpcRandom();
    if (xid == 0) continue;
    bool taken = false;
    for (DhcpClient* c = g_dhcpc.first; c != nullptr; c = c->next) taken = taken || c->xid == xid;
    if (!taken) return xid;
  }
}

// Addresses come in host order and are converted only at the send. If the buffer cannot be
// allocated, the message is dropped without a word; the timers still retry.
void sendMessage(DhcpClient* c, uint8_t type, uint32_t ciaddr, uint32_t requested, uint32_t serverId,
                 bool parameterList, uint32_t destination) {
  DhcpMb* mb = dhcp_mb_alloc(nullptr, kDhcpMaxMessage);
  if (mb == nullptr) return;
  DhcpOutMessage m{type, c->xid, ciaddr, requested, serverId, parameterList, c->mac,
                   c->hostName, c->hostNameLength, c->vendorClass, c->vendorClassLength};
  int32_t len = dhcpBuildMessage(m, mb->start);
  mb->end = mb->start + len;
  // The message leaves from the address it names as the client's own.
  sys::packetSendUdp(g_dhcpc.dhcpSocket, c->ifindex, vykNetHtonl(ciaddr), vykNetHtonl(destination),
                     mb->start, len);
  dhcp_mb_free(mb);
}

// settings.requested is kept in network order. It becomes host order here, and 0 leaves out option
// 50.
void sendDiscover(DhcpClient* c) {
  sendMessage(c, kDhcpDiscover, 0, vykNetNtohl(c->settings.requested), 0, false, kBroadcast);
}

// Asks for the offered address from the offering server. It goes out as a broadcast with the
// parameter list.
void sendSelectingRequest(DhcpClient* c) {
  sendMessage(c, kDhcpRequest, 0, c->offer.address, c->offer.serverId, true, kBroadcast);
}

void dhcp_init(DhcpClient* c);
void set_lease_timeouts(DhcpClient* c);

// The handle is cleared first so that dhcp_init finds nothing to cancel for the time-out that is
// firing now.
void restartFired(void* arg) {
  auto* c = static_cast<DhcpClient*>(arg);
  c->stateTimer = nullptr;
  dhcp_init(c);
}

// With discoversLeft > 0 the next round comes 1500 + (0..999) ms later. At 0, link-local is
// started and the next round waits 20 s. Example: 15 → the first 15 discovers are fast and the
// 16th goes slow. Every round ends in restartFired, then dhcp_init, then back here.
void dhcp_discover(DhcpClient* c) {
  sendDiscover(c);
  int64_t next = kSlowDiscoverMs;
  if (c->discoversLeft > 0) {
    --c->discoversLeft;
    next = 1500 + dhcpcRandom() % 1000;
  } else {
    start_autoip(c);
  }
  c->stateTimer = dhcpcArm(c, restartFired, next);
  c->state = kSelecting;
}

// Sends one REQUEST per call. The n-th retry waits (4 << n) s − 1 s plus 0..1999 ms, so about 3,
// 7, 15 and 31 s. After the fourth send the next firing goes back to dhcp_init. It stops quietly
// once retransmitActive has been cleared.
void dhcp_retransmit(void* arg) {
  auto* c = static_cast<DhcpClient*>(arg);
  c->stateTimer = nullptr;
  if (!c->retransmitActive) return;
  if (c->requestsSent >= kRequests) {
    dhcp_init(c);
    return;
  }
  sendSelectingRequest(c);
  int64_t n = c->requestsSent++;
  c->stateTimer = dhcpcArm(c, dhcp_retransmit, dhcpcRandom() % 2000 + (int64_t{4} << n) * 1000 - 1000);
}

// Drops every lease field and the three protocol timers. The xid is renewed only from INIT, or
// when the client held a lease (BOUND, RENEWING or REBINDING); in that case it also notifies the
// loss and allows 3 fast discovers. SELECTING and REQUESTING keep their xid. offer.address is
// reset to the requested address because arp_recv compares against it.
void dhcp_init(DhcpClient* c) {
  c->applied = DhcpLease{};
  c->offer = DhcpLease{};
  dhcpcCancel(&c->stateTimer);
  dhcpcCancel(&c->t1Timer);
  dhcpcCancel(&c->t2Timer);
  c->boundServerId = c->boundLease = c->boundT1 = c->boundT2 = 0;
  c->retransmitActive = false;
  c->requestsSent = 0;
  c->offer.address = vykNetNtohl(c->settings.requested);
  if (c->state == kBound || c->state == kRenewing || c->state == kRebinding) {
    c->state = kInit;
    c->xid = newXid();
    c->discoversLeft = kDiscoversAfterLoss;
    dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_ERROR, kDhcpErrLeaseLost);
  } else if (c->state == kInit) {
    c->xid = newXid();
  }
  // Link-local only: no DHCP traffic and no discover timer.
  if (c->settings.flags & VYK_NET_DHCP_LINK_LOCAL_ONLY) {
    start_autoip(c);
    return;
  }
  if (c->settings.flags & VYK_NET_DHCP_LINK_LOCAL_TOO) start_autoip(c);
  dhcp_discover(c);
}

// Unless link-local runs alongside, the link-local address and its multicast route are removed
// first and probing stops for good. Bit 0 of mroute ensures that one client adds the multicast
// route only once. It is shared with the link-local address, which is why it is cleared when that
// address goes.
void enable_dhcp(DhcpClient* c) {
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_APPLYING, 0);
  if (!(c->settings.flags & VYK_NET_DHCP_LINK_LOCAL_TOO)) {
    if (c->llState == kLlConfigured) {
      vykNetConfigDelIfaddr(c->nameIndex);
      vykNetConfigDelMRoute(vykNetHtonl(c->llAddress));
      c->mroute &= ~1u;
    }
    dhcpcCancel(&c->probeTimer);
    c->llState = kLlGivenUp;
  }
  vykNetConfigSetIfaddr(c->nameIndex, vykNetHtonl(c->applied.address), 0,
                        vykNetHtonl(c->applied.netmask));
  // With KEEP_ROUTE the default route, the name servers and the multicast route are left alone.
  if (!(c->settings.flags & VYK_NET_DHCP_KEEP_ROUTE)) {
    if (c->applied.router != 0) vykNetConfigSetDefaultRoute(vykNetHtonl(c->applied.router));
    VykNetInAddr servers[2] = {vykNetHtonl(c->applied.dns1), vykNetHtonl(c->applied.dns2)};
    if (c->settings.flags & VYK_NET_DHCP_OWN_DNS) {
      servers[0] = c->settings.dns1;
      servers[1] = c->settings.dns2;
    }
    vykNetSetDnsInfoToKernel(servers, 0);
    if (!(c->mroute & 1)) {
      vykNetConfigAddMRoute(vykNetHtonl(c->applied.address));
      c->mroute |= 1;
    }
  }
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_BOUND, 0);
}

// No ARP answer arrived in 500 ms, so the address is taken. The state check leaves alone a client
// that a NAK or a conflict has already moved. The offer is copied into applied and bound* first,
// because enable_dhcp and set_lease_timeouts read those fields.
void arpCheckFired(void* arg) {
  auto* c = static_cast<DhcpClient*>(arg);
  c->arpTimer = nullptr;
  if (c->state != kRequesting) return;
  c->state = kBound;
  c->retransmitActive = false;
  c->applied = c->offer;
  c->boundServerId = c->offer.serverId;
  c->boundLease = c->offer.lease;
  c->boundT1 = c->offer.t1;
  c->boundT2 = c->offer.t2;
  enable_dhcp(c);
  set_lease_timeouts(c);
}

// RENEWING. The REQUEST is unicast to the binding server and names the current address as ciaddr.
// Only the first firing re-arms, half of T2 − T1 later; example: T1 1800 s, T2 3150 s → again
// after 675 s. With no server id the state changes but nothing is sent.
void t1Step(void* arg) {
  auto* c = static_cast<DhcpClient*>(arg);
  c->t1Timer = nullptr;
  c->state = kRenewing;
  if (c->boundServerId == 0) return;
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_RENEWING, 0);
  c->xid = newXid();
  sendMessage(c, kDhcpRequest, c->applied.address, 0, 0, false, c->boundServerId);
  if (c->t1Steps++ == 0 && c->boundT2 > c->boundT1)
    c->t1Timer = dhcpcArm(c, t1Step, static_cast<int64_t>(c->boundT2 - c->boundT1) * 1000 / 2);
}

// REBINDING. The REQUEST is broadcast and the T1 retry is cancelled. The first firing re-arms half
// of lease − T2 later; example: 3600 − 3150 → 225 s. Lease expiry then reaches dhcp_init through
// restartFired.
void t2Step(void* arg) {
  auto* c = static_cast<DhcpClient*>(arg);
  c->t2Timer = nullptr;
  dhcpcCancel(&c->t1Timer);
  c->state = kRebinding;
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_REBINDING, 0);
  c->xid = newXid();
  sendMessage(c, kDhcpRequest, c->applied.address, 0, 0, false, kBroadcast);
  if (c->t2Steps++ == 0 && c->boundLease > c->boundT2)
    c->t2Timer = dhcpcArm(c, t2Step, static_cast<int64_t>(c->boundLease - c->boundT2) * 1000 / 2);
}

// Times are in seconds and are armed in ms. Example: lease 3600 → restart at 3 600 000 ms. An
// infinite value arms nothing. The step counters are reset so that T1 and T2 each get their single
// retry again.
void set_lease_timeouts(DhcpClient* c) {
  dhcpcCancel(&c->stateTimer);
  dhcpcCancel(&c->t1Timer);
  dhcpcCancel(&c->t2Timer);
  if (c->boundLease != kDhcpInfinite)
    c->stateTimer = dhcpcArm(c, restartFired, static_cast<int64_t>(c->boundLease) * 1000);
  if (c->boundT1 != kDhcpInfinite) c->t1Timer = dhcpcArm(c, t1Step, static_cast<int64_t>(c->boundT1) * 1000);
  if (c->boundT2 != kDhcpInfinite) c->t2Timer = dhcpcArm(c, t2Step, static_cast<int64_t>(c->boundT2) * 1000);
  c->t1Steps = c->t2Steps = 0;
}

// A NAK counts only from the server of the current offer. Its option 54 decides, or siaddr when
// the option is absent.
bool nakCounts(const DhcpClient* c, const DhcpReply& r) {
  return r.hasServerId ? r.serverId == c->offer.serverId : r.siaddr == c->offer.serverId;
}

void renew(DhcpClient* c, const uint32_t times[3]) {
  c->boundLease = times[0];
  c->boundT1 = times[1];
  c->boundT2 = times[2];
  set_lease_timeouts(c);
  c->state = kBound;
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_RENEWED, 0);
}

// When an address was requested and the server offers another, the request is dropped and this
// offer ignored, so later discovers go out without option 50. Offers without a server id are
// ignored. Accepting one zeroes discoversLeft, so a discovery restarted from here runs at the 20 s
// rate with link-local started.
void onSelecting(DhcpClient* c, const DhcpReply& r) {
  if (r.type != kDhcpOffer) return;
  if (c->settings.requested != 0 && r.yiaddr != vykNetNtohl(c->settings.requested)) {
    c->settings.requested = 0;
    return;
  }
  if (!r.hasServerId) return;
  c->offer.address = r.yiaddr;
  c->offer.netmask = r.netmask;
  c->offer.router = r.router;
  c->offer.dns1 = r.dns1;
  c->offer.dns2 = r.dns2;
  c->offer.serverId = r.serverId;
  c->offer.lease = r.lease;
  c->discoversLeft = 0;
  dhcpcCancel(&c->stateTimer);
  c->retransmitActive = true;
  c->requestsSent = 0;
  c->state = kRequesting;
  dhcp_retransmit(c);
}

// Replies are ignored while the ARP check runs. A counted NAK sets INIT before dhcp_init so that a
// fresh xid is drawn.
void onRequesting(DhcpClient* c, const DhcpReply& r) {
  if (c->arpTimer != nullptr) return;
  if (r.type == kDhcpNak) {
    if (!nakCounts(c, r)) return;
    c->state = kInit;
    dhcp_init(c);
    return;
  }
  uint32_t times[3];
  if (r.type != kDhcpAck || !r.hasServerId || !dhcpLeaseTimes(r.lease, r.t1, r.t2, times)) return;
  // Fields that the offer left at 0 are taken from the ACK. A netmask missing from both falls back
  // to the class mask; example: 10.x.x.x → 255.0.0.0.
  if (c->offer.netmask == 0) c->offer.netmask = r.netmask != 0 ? r.netmask : dhcpClassNetmask(c->offer.address);
  if (c->offer.router == 0) c->offer.router = r.router;
  if (c->offer.dns1 == 0) c->offer.dns1 = r.dns1;
  if (c->offer.dns2 == 0) c->offer.dns2 = r.dns2;
  c->offer.serverId = r.serverId;
  c->offer.lease = times[0];
  c->offer.t1 = times[1];
  c->offer.t2 = times[2];
  // applied is still zero here after dhcp_init, so the ARP request asks about the offered address
  // from sender 0.
  dhcpcSendArp(c, c->applied.address, c->offer.address);
  c->arpTimer = dhcpcArm(c, arpCheckFired, kArpCheckMs);
}

// An ACK while renewing needs no server id. While rebinding one is required, and that new server
// id is stored in offer.serverId.
void onRenewingOrRebinding(DhcpClient* c, const DhcpReply& r) {
  if (r.type == kDhcpNak) {
    if (nakCounts(c, r)) dhcp_init(c);
    return;
  }
  uint32_t times[3];
  if (r.type != kDhcpAck || !dhcpLeaseTimes(r.lease, r.t1, r.t2, times)) return;
  if (c->state == kRebinding) {
    if (!r.hasServerId) return;
    c->offer.serverId = r.serverId;
  }
  renew(c, times);
}

// Only the header is read before matching by xid and interface. Options are parsed just for a
// matched client.
void dhcp_recv(DhcpMb* mb, int32_t ifindex) {
  int32_t len = static_cast<int32_t>(mb->end - mb->start);
  DhcpReply r;
  if (!dhcpReadHeader(mb->start, len, &r)) return;
  DhcpClient* c = g_dhcpc.first;
  while (c != nullptr && (c->xid != r.xid || c->ifindex != ifindex)) c = c->next;
  if (c == nullptr || !dhcpReadOptions(mb->start, len, &r)) return;
  switch (c->state) {
    case kSelecting: onSelecting(c, r); break;
    case kRequesting: onRequesting(c, r); break;
    case kRenewing:
    case kRebinding: onRenewingOrRebinding(c, r); break;
    default: break;
  }
}

// A reply counts only on the interface its client runs on: a host on
// another link using the same address is no conflict.
void arp_recv(DhcpMb* mb, int32_t ifindex) {
  const uint8_t* p = mb->start;
  if (mb->end - mb->start < 28) return;
  if (p[0] != 0 || p[1] != 1 || p[2] != 8 || p[3] != 0 || p[4] != 6 || p[5] != 4) return;
  const uint8_t* senderMac = p + 8;
  uint32_t sender = static_cast<uint32_t>(p[14]) << 24 | static_cast<uint32_t>(p[15]) << 16 |
                    static_cast<uint32_t>(p[16]) << 8 | p[17];
  for (DhcpClient* c = g_dhcpc.first; c != nullptr; c = c->next) {
    if (c->ifindex != ifindex || std::memcmp(c->mac, senderMac, 6) == 0) continue;
    if (sender != c->llAddress && sender != c->offer.address) continue;
    if (sender == c->llAddress && c->llState == kLlProbing) {
      autoip_conflict(c);
    } else if (sender == c->offer.address && c->state == kRequesting) {
      dhcpcCancel(&c->arpTimer);
      dhcpcCancel(&c->stateTimer);
      sendMessage(c, kDhcpDecline, 0, c->offer.address, c->offer.serverId, false, kBroadcast);
      dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_ERROR, kDhcpErrDeclined);
      c->state = kInit;
      dhcp_init(c);
    }
    return;
  }
}

void receive(int32_t s, DhcpMb* mb, int32_t ifindex) {
  if (s == g_dhcpc.dhcpSocket) dhcp_recv(mb, ifindex);
  else if (s == g_dhcpc.arpSocket) arp_recv(mb, ifindex);
}

void workerEntry(void*) { dhcp_dispatch(&worker()); }

// The client lock is sync object 0; initShared gives the worker the same object in w.lock.
void lock() { vykNetSyncWait(vykNetSyncGet(0), nullptr); }
void unlock() { vykNetSyncSignal(vykNetSyncGet(0), 1); }

// Undoes any part of initShared. Resetting g_dhcpc returns both packet sockets to -1 and empties
// the client list.
void closeShared() {
  DhcpWorker& w = worker();
  dhcp_timefree(&w.timeouts);
  dhcp_mb_free(w.rxbuf);
  if (w.set >= 0) vykNetEpollDestroy(w.set);
  for (int32_t s : {w.wakeEvent, g_dhcpc.dhcpSocket, g_dhcpc.arpSocket})
    if (s >= 0) vykNetSocketClose(s);
  g_dhcpc = DhcpClientShared{};
}

// Negative kernel results are mapped to error codes and *out is left untouched, so the socket
// stays -1 for closeShared.
int32_t openSocket(int32_t* out, int r) {
  if (r < 0) return libnetMapKernelError(r);
  *out = r;
  return 0;
}

// The event's data is the socket number, which the worker hands back to receive().
int32_t watch(int32_t s) {
  VykNetEpollEvent ev{};
  ev.events = VYK_NET_EPOLLIN;
  ev.data = static_cast<uint64_t>(s);
  return vykNetEpollControl(worker().set, VYK_NET_EPOLL_CTL_ADD, s, &ev);
}

// Each step runs only if every earlier one succeeded, in this order: sockets, wake event, epoll
// set, buffer, watches, thread. Any failure is undone by closeShared. The running flag is set only
// after the thread exists.
int32_t initShared(int32_t stackSize, int32_t priority) {
  DhcpWorker& w = worker();
  w.lock = vykNetSyncGet(0);
  w.timeouts.clockUs = g_dhcpcClockUs;
  int32_t rc = openSocket(&g_dhcpc.dhcpSocket, sys::packetSocketNamed(kName, sys::kPacketDhcp));
  if (rc == 0) rc = openSocket(&g_dhcpc.arpSocket, sys::packetSocketNamed(kName, sys::kPacketArp));
  if (rc == 0) rc = openSocket(&w.wakeEvent, sys::wakeEventOpen(kName));
  if (rc == 0) {
    w.set = vykNetEpollCreate(kName, 0);
    if (w.set < 0) rc = w.set;
  }
  if (rc == 0) {
    w.rxbuf = dhcp_mb_alloc(nullptr, kRxBufferSize);
    if (w.rxbuf == nullptr) rc = kDhcpErrNoMemory;
  }
  // The socket options of the co-processor's kernel have no counterpart on
  // packet sockets: they see every interface and carry the receiving one.
  for (int32_t s : {g_dhcpc.dhcpSocket, g_dhcpc.arpSocket, w.wakeEvent})
    if (rc == 0) rc = watch(s);
  if (rc == 0) {
    w.recvmsg = [](int32_t s, VykNetMsghdr* msg) -> int32_t {
      int r = sys::packetRecvmsg(s, msg);
      return r < 0 ? libnetMapKernelError(r) : r;
    };
    w.receive = receive;
    g_dhcpc.thread.entry = workerEntry;
    g_dhcpc.thread.settings[0] = priority;
    g_dhcpc.thread.settings[1] = stackSize;
    rc = vykNetThreadCreate(&g_dhcpc.threadId, &g_dhcpc.thread, kName);
  }
  if (rc != 0) {
    closeShared();
    return rc;
  }
  w.flags |= kDhcpFlagRunning;
  return 0;
}

// The caller holds the lock, and the worker shares it through w.lock. The lock is therefore
// released across the join and retaken before everything is closed.
void teardown() {
  DhcpWorker& w = worker();
  w.flags |= kDhcpFlagStop;
  vykNetEpollAbort(w.set, 0);
  unlock();
  vykNetThreadJoin(g_dhcpc.threadId);
  lock();
  closeShared();
}

// The release pause happens with the lock held. Example: two clients with bit 0 of mroute set →
// the multicast route stays; with one → it is deleted, under the applied address or else the
// link-local one.
void stopClient(DhcpClient* c) {
  // A release needs a lease to name; without one there is nothing to free.
  if (!(c->settings.flags & VYK_NET_DHCP_NO_RELEASE) && c->boundServerId != 0 && c->applied.address != 0) {
    sendMessage(c, kDhcpRelease, c->applied.address, 0, c->boundServerId, false, c->boundServerId);
    vykNetUsleep(kReleasePauseUs);
  }
  int marked = 0;
  for (DhcpClient* o = g_dhcpc.first; o != nullptr; o = o->next) marked += (o->mroute & 1) ? 1 : 0;
  if (marked == 1 && (c->mroute & 1)) {
    uint32_t a = c->applied.address != 0 ? c->applied.address : c->llAddress;
    vykNetConfigDelMRoute(vykNetHtonl(a));
    c->mroute &= ~1u;
  }
  vykNetConfigDelIfaddr(c->nameIndex);
  // With a configured link-local address, the interface address is deleted a second time.
  if (c->llState == kLlConfigured) vykNetConfigDelIfaddr(c->nameIndex);
  if (!(c->settings.flags & VYK_NET_DHCP_KEEP_ROUTE)) {
    vykNetConfigDelDefaultRoute();
    VykNetInAddr none[2] = {0, 0};
    vykNetSetDnsInfoToKernel(none, 0);
  }
  dhcpcNotify(c, VYK_NET_DHCP_NOTIFY_STOPPED, 0);
  for (DhcpTimeout** t : {&c->stateTimer, &c->t1Timer, &c->t2Timer, &c->arpTimer, &c->probeTimer})
    dhcpcCancel(t);
  (c->prev ? c->prev->next : g_dhcpc.first) = c->next;
  (c->next ? c->next->prev : g_dhcpc.last) = c->prev;
  vykNetMemoryFree(c);
}

// Counts up to room bytes and adds one for the zero. Example: "abc" → 4; "" → 1, which
// createClient treats as no text.
int32_t textLength(const char* text, size_t room) {
  size_t n = 0;
  while (n < room && text[n] != 0) ++n;
  return static_cast<int32_t>(n) + 1;
}

// Lengths count the zero, so a host name may have 254 characters and a vendor class 14. The copy
// in settings is forced to end in zero, and hostName and vendorClass point into it. The first
// discover goes out from dhcp_init before the client is linked at the tail.
int32_t createClient(int32_t nameIndex, VykNetDhcpCallback callback, void* arg,
                     const VykNetDhcpSettings* settings) {
  int32_t nameLength = textLength(settings->hostName, sizeof(settings->hostName));
  if (nameLength > 255) return kDhcpErrHostName;
  int32_t classLength = textLength(settings->vendorClass, sizeof(settings->vendorClass));
  if (classLength > 15) return kDhcpErrVendorClass;
  auto* c = static_cast<DhcpClient*>(vykNetMemoryAllocate(sizeof(DhcpClient), VYK_NET_MEM_ZERO));
  if (c == nullptr) return kDhcpErrNoMemory;
  *c = DhcpClient{};
  c->settings = *settings;
  c->settings.hostName[sizeof(c->settings.hostName) - 1] = 0;
  c->settings.vendorClass[sizeof(c->settings.vendorClass) - 1] = 0;
  if (nameLength > 1) {
    c->hostName = c->settings.hostName;
    c->hostNameLength = static_cast<uint32_t>(nameLength);
  }
  if (classLength > 1) {
    c->vendorClass = c->settings.vendorClass;
    c->vendorClassLength = static_cast<uint32_t>(classLength);
  } else if (!(settings->flags & VYK_NET_DHCP_NO_VENDOR_CLASS)) {
    std::memcpy(c->settings.vendorClass, kDefaultVendorClass, sizeof(kDefaultVendorClass));
    c->vendorClass = c->settings.vendorClass;
    c->vendorClassLength = sizeof(kDefaultVendorClass);
  }
  if (int32_t rc = dhcp_get_ifinfo(nameIndex, c->mac, &c->ifindex); rc != 0) {
    vykNetMemoryFree(c);
    return rc;
  }
  c->nameIndex = nameIndex;
  c->callback = callback;
  c->arg = arg;
  c->discoversLeft = kFirstDiscovers;
  dhcp_init(c);
  c->prev = g_dhcpc.last;
  (g_dhcpc.last ? g_dhcpc.last->next : g_dhcpc.first) = c;
  g_dhcpc.last = c;
  return 0;
}

// Checks shared by the two information entries; answers the client or
// null with *rc set.
DhcpClient* infoClient(int32_t nameIndex, const void* out, int32_t* rc) {
  *rc = 0;
  if (!running()) *rc = kDhcpErrNotRunning;
  else if (nameIndex == -1 || out == nullptr) *rc = kDhcpErrInvalid;
  DhcpClient* c = *rc == 0 ? findByInterface(nameIndex) : nullptr;
  if (*rc == 0 && c == nullptr) *rc = kDhcpErrNoClient;
  return c;
}

}  // namespace

uint32_t dhcpcRandom() {
  uint32_t v = 0;
  vykNetGetRandom(&v);
  return v;
}

// The flag and the thread-local counter bracket the callback. Only this thread's info entries then
// skip the lock, and nested notifications keep the count right.
void dhcpcNotify(DhcpClient* c, int32_t code, int32_t value) {
  if (c->callback == nullptr) return;
  worker().flags |= kDhcpFlagInCallback;
  ++t_inCallback;
  c->callback(c->arg, code, value);
  --t_inCallback;
  worker().flags &= ~kDhcpFlagInCallback;
}

DhcpTimeout* dhcpcArm(DhcpClient* c, void (*routine)(void*), int64_t milliseconds) {
  return dhcp_timeout(&worker().timeouts, routine, c, milliseconds, wake);
}

// Whatever dhcp_timecan answers is stored back into the handle.
void dhcpcCancel(DhcpTimeout** handle) { *handle = dhcp_timecan(&worker().timeouts, *handle); }

void dhcpcSendArp(DhcpClient* c, uint32_t sender, uint32_t target) {
  sys::packetSendArp(g_dhcpc.arpSocket, c->ifindex, c->mac, vykNetHtonl(sender), vykNetHtonl(target));
}

}  // namespace vyk::net

using namespace vyk::net;

int32_t vykNetDhcpStart(int32_t nameIndex, VykNetDhcpCallback callback, void* arg,
                        int32_t stackSize, int32_t priority, const VykNetDhcpSettings* settings) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  lock();
  int32_t rc = 0;
  // Every refusal comes before the interface is touched, so a running
  // lease survives a second start.
  if (nameIndex == -1 || settings == nullptr) rc = kDhcpErrInvalid;
  else if ((settings->flags & VYK_NET_DHCP_LINK_LOCAL_ONLY) && (settings->flags & VYK_NET_DHCP_LINK_LOCAL_TOO))
    rc = kDhcpErrInvalid;
  else if (running() && findByInterface(nameIndex) != nullptr) rc = kDhcpErrRunning;
  // The default route and name servers are cleared only once every check has passed.
  if (rc == 0 && !(settings->flags & VYK_NET_DHCP_KEEP_ROUTE)) {
    vykNetConfigDelDefaultRoute();
    VykNetInAddr none[2] = {0, 0};
    vykNetSetDnsInfoToKernel(none, 0);
  }
  // A failure to delete the interface address ends the start before the worker or client exists.
  if (rc == 0) rc = vykNetConfigDelIfaddr(nameIndex);
  // Only the first client creates the worker, with this call's stack size and priority.
  if (rc == 0 && !running()) rc = initShared(stackSize, priority);
  // Setting 0.0.0.0 adds no address on this host: the addresses are gone
  // already, and the packet sockets need none.
  if (rc == 0) rc = createClient(nameIndex, callback, arg, settings);
  unlock();
  // Negative codes go through libnetResult; 0 is returned as it is.
  return rc < 0 ? libnetResult(rc) : rc;
}

// On success, answers the number of clients still listed. Example: two clients, stopping one → 1.
// The last stop tears the worker down and answers 0.
int32_t vykNetDhcpStop(int32_t nameIndex) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  lock();
  int32_t rc = 0;
  DhcpClient* c = nullptr;
  if (!running() || g_dhcpc.first == nullptr) rc = kDhcpErrNotRunning;
  else if (nameIndex == -1) rc = kDhcpErrInvalid;
  else if ((c = findByInterface(nameIndex)) == nullptr) rc = kDhcpErrNoClient;
  if (rc == 0) {
    stopClient(c);
    for (DhcpClient* o = g_dhcpc.first; o != nullptr; o = o->next) ++rc;
    if (rc == 0) teardown();
  }
  unlock();
  return rc < 0 ? libnetResult(rc) : rc;
}

int32_t vykNetDhcpGetInfo(int32_t nameIndex, VykNetDhcpInfo* info) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  // Inside a notification on this thread the lock is already held, so it is not taken again.
  bool locking = t_inCallback == 0;
  if (locking) lock();
  int32_t rc;
  if (DhcpClient* c = infoClient(nameIndex, info, &rc)) {
    *info = VykNetDhcpInfo{c->state, c->boundLease, c->boundServerId, c->applied.address, c->applied.netmask};
  }
  if (locking) unlock();
  return rc < 0 ? libnetResult(rc) : rc;
}

int32_t vykNetDhcpGetAutoipInfo(int32_t nameIndex, VykNetDhcpAutoipInfo* info) {
  if (!libnetIsInitialised()) return libnetResult(kNetErrNotInitialised);
  bool locking = t_inCallback == 0;
  if (locking) lock();
  int32_t rc;
  if (DhcpClient* c = infoClient(nameIndex, info, &rc)) {
    *info = VykNetDhcpAutoipInfo{c->llState, c->llAddress, c->llNetmask};
  }
  if (locking) unlock();
  return rc < 0 ? libnetResult(rc) : rc;
}
