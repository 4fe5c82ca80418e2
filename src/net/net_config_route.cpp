// Route and ARP configuration through routing-socket messages (version 5)
// on a short-lived routing socket.
#include <atomic>
#include <cstring>

#include "net/net_config_errors.h"
#include "net/net_config_internal.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Adds and deletes IPv4 routes and ARP entries through routing-socket messages built in a 604-byte
// buffer. Each message is a 92-byte header followed by sockaddrs, each padded to four bytes. Route
// changes are sent once and not answered. An ARP change first sends a get for the address and
// reads replies until one carries the same sequence number. It then checks the returned entry and
// sends an add or delete on the same socket, reusing that reply. Flushing lists an interface's
// routes under the library lock and then deletes those without a gateway. Sequence numbers come
// from two atomic counters, one for routes and one for ARP.
constexpr int32_t kBufferSize = 604;
constexpr int32_t kHeaderSize = 92;
// Message types, stored in header byte 3.
constexpr uint8_t kAdd = 1, kDelete = 2, kGet = 4;
// Address-mask bits stored in header bytes 12-15; callers append the sockaddrs in this bit order:
// destination, gateway, netmask.
constexpr uint32_t kAddrDst = 0x1, kAddrGateway = 0x2, kAddrNetmask = 0x4;
constexpr int kIftEther = 6;

// Callers run on their own threads without a lock.
std::atomic<uint32_t> g_routeSeq{0};
// Separate counter, so ARP replies are matched only against ARP requests.
std::atomic<uint32_t> g_arpSeq{0};

// Rounds a sockaddr length to a multiple of four, with an empty one still taking four bytes: 0 →
// 4, 5 → 8, 16 → 16.
int32_t roundUp4(int32_t len) { return len == 0 ? 4 : (len + 3) & ~3; }

// Layout used here: bytes 0-1 total length, 2 version, 3 type, 4-5 interface index, 8-11 flags,
// 12-15 address mask, 20-23 sequence, 32-35 metric bits, sockaddrs from byte 92.
struct Message {
  alignas(4) uint8_t buf[kBufferSize];
  int32_t len = kHeaderSize;

  // Clears the whole buffer, so no address, mask bit or metric from a previous message survives a
  // reuse.
  void start(uint8_t type, uint32_t flags, uint32_t seq) {
    std::memset(buf, 0, sizeof(buf));
    len = kHeaderSize;
    buf[2] = 5;
    buf[3] = type;
    std::memcpy(buf + 8, &flags, 4);
    std::memcpy(buf + 20, &seq, 4);
  }
  // ORs the bit into the address mask, appends the sockaddr at the current end and stores the new
  // total in bytes 0-1. Example: one 16-byte sockaddr_in takes the length from 92 to 108, and
  // three take it to 140.
  void add(uint32_t bit, const void* sa, int32_t salen) {
    uint32_t addrs;
    std::memcpy(&addrs, buf + 12, 4);
    addrs |= bit;
    std::memcpy(buf + 12, &addrs, 4);
    std::memcpy(buf + len, sa, static_cast<size_t>(salen));
    len += roundUp4(salen);
    uint16_t l = static_cast<uint16_t>(len);
    std::memcpy(buf, &l, 2);
  }
  void addIn(uint32_t bit, VykNetInAddr a) {
    VykNetSockaddrIn sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = VYK_NET_AF_INET;
    sa.sin_addr = a;
    add(bit, &sa, sizeof(sa));
  }
  // Reads the sequence from the buffer, so after a receive it is the reply's, not the request's.
  uint32_t seq() const {
    uint32_t s;
    std::memcpy(&s, buf + 20, 4);
    return s;
  }
};

int32_t openRouteSocket() {
  return vykNetSocket("VykNetConfigSetRoute", VYK_NET_AF_ROUTE, VYK_NET_SOCK_RAW, 0);
}

// set_route: one message with the addresses given, sent and not answered.
int32_t setRoute(uint8_t type, uint32_t flags, const VykNetInAddr* dst, const VykNetInAddr* gateway,
                 const VykNetInAddr* netmask) {
  // The socket is opened before the message is built and closed right after the single send; no
  // reply is read.
  int32_t s = openRouteSocket();
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  Message m;
  m.start(type, flags, ++g_routeSeq);
  // A null pointer leaves that address out, as the default-route delete does for its gateway.
  if (dst) m.addIn(kAddrDst, *dst);
  if (gateway) m.addIn(kAddrGateway, *gateway);
  if (netmask) m.addIn(kAddrNetmask, *netmask);
  int32_t rc = vykNetSend(s, m.buf, m.len, 0);
  vykNetSocketClose(s);
  return rc < 0 ? libnetResult(kNetConfigErrRouteSend) : 0;
}

// set_arp_rtmsg: sends and reads replies until the message's own.
int32_t arpMessage(int32_t s, Message& m, uint8_t type, uint32_t flags, VykNetInAddr address,
                   const uint8_t* linkAddr) {
  // Taken once per message, so the delete of an add/delete pair gets a fresh number from the get
  // before it.
  uint32_t seq = ++g_arpSeq;
  // A delete reuses the get reply still in m: only the type and sequence change, and the length is
  // taken from the reply's bytes 0-1. The reply's addresses go back unchanged, so a delete must
  // follow a get on the same Message.
  if (type == kDelete) {
    m.buf[3] = kDelete;
    std::memcpy(m.buf + 20, &seq, 4);
    uint16_t l;
    std::memcpy(&l, m.buf, 2);
    m.len = l;
  } else {
    // A get carries no flags; only an add uses the caller's.
    m.start(type, type == kGet ? 0 : flags, seq);
    m.addIn(kAddrDst, address);
    if (type == kAdd) {
      // The 56-byte link-layer sockaddr becomes the gateway and carries the hardware address.
      m.add(kAddrGateway, linkAddr, 56);
      uint32_t inits = 0x4;  // the expiry metric is given: 0, never expires
      std::memcpy(m.buf + 32, &inits, 4);
    }
  }
  if (vykNetSend(s, m.buf, m.len, 0) < 0) return kNetConfigErrArpSend;
  for (;;) {
    // Non-blocking reads overwrite m each time. Replies with another sequence number, such as
    // other traffic on the socket, are skipped.
    int32_t n = vykNetRecv(s, m.buf, kBufferSize, VYK_NET_MSG_DONTWAIT);
    if (n < 0) return kNetConfigErrArpRead;
    // End of data counts as success, leaving in m whatever was read last.
    if (n == 0) return 0;
    // The length check keeps seq() from reading beyond what arrived.
    if (n >= kHeaderSize && m.seq() == seq) return 0;
  }
}

struct Lookup {
  const uint8_t* dst;
  const uint8_t* gateway;
  uint32_t flags;
};

// Reads the reply's first two addresses.
Lookup reply(const Message& m) {
  // The gateway follows the destination, rounded up to four bytes. With a 16-byte destination it
  // starts at 108, and with length 0 at 96. It stays null when that offset is not below 596.
  Lookup l{};
  std::memcpy(&l.flags, m.buf + 8, 4);
  l.dst = m.buf + kHeaderSize;
  int32_t at = kHeaderSize + roundUp4(l.dst[0]);
  if (at < kBufferSize - 8) l.gateway = m.buf + at;
  return l;
}

// True only when the reply's destination is an IPv4 sockaddr (family at byte 1) holding exactly
// this address in bytes 4-7.
bool isAddress(const Lookup& l, VykNetInAddr address) {
  VykNetInAddr a;
  std::memcpy(&a, l.dst + 4, 4);
  return l.dst[1] == VYK_NET_AF_INET && a == address;
}

// An Ethernet ARP entry has a link-layer gateway whose type byte 4 is kIftEther, link-info set and
// the gateway flag clear.
bool isEtherEntry(const Lookup& l) {
  return l.gateway != nullptr && l.gateway[1] == VYK_NET_AF_LINK && (l.flags & VYK_NET_RTF_LLINFO) &&
         !(l.flags & VYK_NET_RTF_GATEWAY) && l.gateway[4] == kIftEther;
}

}  // namespace

int32_t vykNetConfigAddRoute(VykNetInAddr destination, VykNetInAddr gateway, VykNetInAddr netmask,
                             int32_t host) {
  // A host route is up, gateway, host and static: 0x8 would make it a
  // route that rejects its packets.
  return setRoute(kAdd, host ? 0x807 : 0x803, &destination, &gateway, &netmask);
}

int32_t vykNetConfigDelRoute(VykNetInAddr destination, VykNetInAddr gateway, VykNetInAddr netmask) {
  return setRoute(kDelete, 0x802, &destination, &gateway, &netmask);
}

int32_t vykNetConfigAddMRoute(VykNetInAddr address) {
  VykNetInAddr dst = vykNetHtonl(0xe0000000u), mask = vykNetHtonl(0xf0000000u);
  return setRoute(kAdd, 0x801, &dst, &address, &mask);
}

int32_t vykNetConfigDelMRoute(VykNetInAddr address) {
  VykNetInAddr dst = vykNetHtonl(0xe0000000u), mask = vykNetHtonl(0xf0000000u);
  return setRoute(kDelete, 0x800, &dst, &address, &mask);
}

int32_t vykNetConfigSetDefaultRoute(VykNetInAddr gateway) {
  vykNetConfigDelDefaultRoute();  // none to delete is no error
  // Destination and netmask 0 with host 0, so the route is added with flags 0x803.
  return vykNetConfigAddRoute(0, gateway, 0, 0);
}

int32_t vykNetConfigDelDefaultRoute(void) {
  VykNetInAddr zero = 0;
  // Zero destination and mask with no gateway sockaddr, so any gateway matches.
  return setRoute(kDelete, 0x802, &zero, nullptr, &zero);
}

int32_t vykNetConfigGetDefaultRoute(VykNetInAddr* gateway) {
  if (gateway == nullptr) return libnetResult(kNetErrInvalid);
  VykNetRouteInfo r;
  // Asks for at most one record, so n is 0 or 1 on success.
  int32_t n = vykNetGetRouteInfo(VYK_NET_AF_INET, &r, 1, 1);
  if (n < 0) return n;
  if (n == 0) return libnetResult(kNetConfigErrNoDefaultRoute);
  // Bytes 4-7 of the gateway sockaddr hold its IPv4 address; the answer 1 is the count found.
  std::memcpy(gateway, r.gateway + 4, 4);
  return 1;
}

int32_t vykNetConfigFlushRoute(int32_t nameIndex) {
  // Returned unwrapped by libnetResult, as the other entries do for this case.
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  libnetLockEnter();
  // Counts every route first. Since an interface's routes are a subset of all routes, that count
  // bounds the second read.
  int32_t count = readRoutes(-1, nullptr, 0, false);
  VykNetRouteInfo* routes = nullptr;
  if (count > 0) {
    routes = static_cast<VykNetRouteInfo*>(
        libnet_malloc(libnetMainPool(), count * static_cast<int32_t>(sizeof(VykNetRouteInfo)), 0));
    // An allocation failure reaches the count ≤ 0 branch below and is reported as the route-list
    // error.
    count = routes == nullptr ? kNetErrNoLibMemory : readRoutes(nameIndex, routes, count, false);
  }
  // The lock is released before sending, so the deletes work from a snapshot that other threads
  // may change meanwhile.
  libnetLockLeave(0);
  if (count <= 0) {
    // routes may still be null here, when there were no routes or the allocation failed.
    vykNetFreeAllRouteInfo(routes);
    return count == 0 ? 0 : libnetResult(kNetConfigErrRouteList);
  }
  int32_t s = openRouteSocket();
  if (s < 0) {
    vykNetFreeAllRouteInfo(routes);
    return libnetResult(kNetConfigErrSocket);
  }
  for (int32_t i = 0; i < count; ++i) {
    // Routes through a gateway are kept; only routes without a gateway are deleted.
    if (routes[i].flags & VYK_NET_RTF_GATEWAY) continue;
    Message m;
    m.start(kDelete, routes[i].flags, ++g_routeSeq);
    // The route's interface index goes into header bytes 4-5, so the delete names the same
    // interface.
    uint16_t idx = static_cast<uint16_t>(routes[i].ifindex);
    std::memcpy(m.buf + 4, &idx, 2);
    // A destination with length 0 is sent as 16 bytes so the message still carries one.
    m.add(kAddrDst, routes[i].destination, routes[i].destination[0] ? routes[i].destination[0] : 16);
    if (routes[i].gateway[0]) m.add(kAddrGateway, routes[i].gateway, routes[i].gateway[0]);
    if (routes[i].netmask[0]) m.add(kAddrNetmask, routes[i].netmask, routes[i].netmask[0]);
    // Send failures are ignored; once the socket opens the flush answers 0.
    vykNetSend(s, m.buf, m.len, 0);
  }
  vykNetSocketClose(s);
  vykNetFreeAllRouteInfo(routes);
  return 0;
}

int32_t vykNetConfigAddArp(const uint8_t* mac, VykNetInAddr address) {
  if (mac == nullptr) return libnetResult(kNetErrInvalid);
  int32_t s = vykNetSocket("VykNetConfigAddArp", VYK_NET_AF_ROUTE, VYK_NET_SOCK_RAW, 0);
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  Message m;
  int32_t rc = arpMessage(s, m, kGet, 0, address, nullptr);
  if (rc == 0) {
    Lookup l = reply(m);
    // Either the address itself has a non-Ethernet entry, or the covering route gives no
    // link-layer gateway to copy the interface from.
    if (isAddress(l, address) && !isEtherEntry(l)) rc = kNetConfigErrArpCovered;
    else if (l.gateway == nullptr || l.gateway[1] != VYK_NET_AF_LINK) rc = kNetConfigErrArpCovered;
    if (rc == 0) {
      uint8_t link[56] = {};
      link[0] = 56;
      link[1] = VYK_NET_AF_LINK;
      // Copies the interface index and type from the reply's gateway, so the new entry binds to
      // the interface that reaches the address.
      std::memcpy(link + 2, l.gateway + 2, 2);  // interface index
      link[4] = l.gateway[4];                   // interface type
      // Byte 6 is the link-address length and the six MAC bytes start at byte 8. The name length
      // at byte 5 stays 0, matching how addressText reads such sockaddrs.
      link[6] = 6;
      std::memcpy(link + 8, mac, 6);
      rc = arpMessage(s, m, kAdd, VYK_NET_RTF_HOST | VYK_NET_RTF_LLINFO | VYK_NET_RTF_STATIC, address,
                      link);
    }
  }
  vykNetSocketClose(s);
  // arpMessage answers negative raw codes, which are wrapped here.
  return rc < 0 ? libnetResult(rc) : 0;
}

int32_t vykNetConfigDelArp(const uint8_t* mac, VykNetInAddr address) {
  (void)mac;
  int32_t s = vykNetSocket("VykNetConfigDelArp", VYK_NET_AF_ROUTE, VYK_NET_SOCK_RAW, 0);
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  Message m;
  int32_t rc = arpMessage(s, m, kGet, 0, address, nullptr);
  if (rc == 0) {
    Lookup l = reply(m);
    // No entry for exactly this address means nothing to delete and counts as success. A
    // non-Ethernet entry is refused, and only an Ethernet ARP entry is deleted, reusing the get
    // reply in m.
    if (!isAddress(l, address)) rc = 0;
    else if (!isEtherEntry(l)) rc = kNetConfigErrNotArpEntry;
    else rc = arpMessage(s, m, kDelete, 0, address, nullptr);
  }
  vykNetSocketClose(s);
  return rc < 0 ? libnetResult(rc) : 0;
}
