// Routing entries from the kernel's routing table (sysctl), and the
// neighbour look-up that sends one ICMP echo to resolve a missing neighbour.
#include <cstring>
#include <initializer_list>

#include "net/libnet_syscall.h"
#include "net/net_config_internal.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Size of the fixed header before a message's addresses; shorter messages end the table walk.
constexpr int32_t kRouteHeader = 92;
// Six-element sysctl name, used with length 6 for both the size query and the fetch.
const int32_t kRouteTableName[6] = {4, VYK_NET_AF_ROUTE, 0, VYK_NET_AF_INET, 5, 0};

// Address lengths are padded to 4 bytes, and a zero length still occupies 4: 16 stays 16, 17
// becomes 20, 0 becomes 4.
int32_t roundUp4(int32_t len) { return len == 0 ? 4 : (len + 3) & ~3; }

void copyAddr(uint8_t* to, const uint8_t* sa) {
  // Copies as many bytes as the address's own length byte says, capped at 56.
  size_t len = sa[0] > 56 ? 56 : sa[0];
  std::memcpy(to, sa, len);
}

// Fills one record from a message; answers false when its destination is
// not IPv4.
bool parseMessage(const uint8_t* m, int32_t len, const uint8_t* sa[8]) {
  uint32_t addrs;
  // The bitmask at offset 12 says which of the 8 address slots are present; present ones follow
  // the header in bit order.
  std::memcpy(&addrs, m + 12, 4);
  int32_t at = kRouteHeader;
  for (int bit = 0; bit < 8; ++bit) {
    sa[bit] = nullptr;
    if (!(addrs & (1u << bit))) continue;
    // An address that runs past the message rejects the whole message, so it is skipped.
    if (at >= len || at + m[at] > len) return false;
    sa[bit] = m + at;
    at += roundUp4(m[at]);
  }
  // Only messages whose destination exists and has the IPv4 family byte are kept.
  return sa[0] != nullptr && sa[0][1] == VYK_NET_AF_INET;
}

void fillRecord(const uint8_t* m, const uint8_t* sa[8], VykNetRouteInfo* r) {
  // Zeroing leaves absent addresses and a missing name as zero bytes.
  std::memset(r, 0, sizeof(*r));
  for (int bit : {4, 5}) {
    const uint8_t* ifa = sa[bit];
    // The name comes from the first of slots 4 and 5 that is a link-layer address longer than 55
    // bytes. Its length byte 5 is capped at 15, and the name itself starts at byte 8.
    if (ifa != nullptr && ifa[1] == VYK_NET_AF_LINK && ifa[0] > 55) {
      size_t nlen = ifa[5] > 15 ? 15 : ifa[5];
      std::memcpy(r->ifname, ifa + 8, nlen);
      break;
    }
  }
  if (sa[0]) copyAddr(r->destination, sa[0]);
  if (sa[2]) copyAddr(r->netmask, sa[2]);
  if (sa[1]) copyAddr(r->gateway, sa[1]);
  // Interface index, flags and MTU are read from fixed offsets 4, 8 and 40 of the header.
  uint16_t index;
  std::memcpy(&index, m + 4, 2);
  r->ifindex = index;
  std::memcpy(&r->flags, m + 8, 4);
  std::memcpy(&r->mtu, m + 40, 4);
}

}  // namespace

namespace vyk::net {

int32_t readRoutes(int32_t nameIndex, VykNetRouteInfo* routes, int32_t count, bool defaultOnly,
                   LibnetPool* pool) {
  int32_t kernelIndex = -1;
  if (nameIndex != -1) {
    VykNetIfRecord rec;
    int32_t rc = findInterface(nameIndex, &rec);
    if (rc < 0) return rc;
    kernelIndex = static_cast<int32_t>(rec.index);
  }
  size_t size = 0;
  // Two-pass read: first ask only for the table size, then allocate and fetch.
  int32_t rc = libnetSyscall([&] { return sys::sysctl(kRouteTableName, 6, nullptr, &size, nullptr, 0); });
  if (rc < 0) return rc;
  if (size == 0) return 0;
  size = (size + 3) & ~static_cast<size_t>(3);
  auto* table = static_cast<uint8_t*>(libnet_malloc(pool, static_cast<int32_t>(size), 0));
  if (table == nullptr) return kNetErrNoLibMemory;
  rc = libnetSyscall([&] { return sys::sysctl(kRouteTableName, 6, table, &size, nullptr, 0); });
  int32_t n = 0;
  // With null routes every IPv4 message is counted, and the default-only and interface filters are
  // not applied. The count can therefore exceed what a filtered fill writes.
  for (size_t at = 0; rc >= 0 && at + kRouteHeader <= size;) {
    const uint8_t* m = table + at;
    uint16_t len;
    std::memcpy(&len, m, 2);
    // A zero length would never advance, so it ends the walk.
    if (len == 0) break;
    at += len & ~3u;
    if (len < kRouteHeader || at > size) break;
    const uint8_t* sa[8];
    if (!parseMessage(m, len, sa)) continue;
    if (routes == nullptr) {
      ++n;
      continue;
    }
    if (n >= count) break;
    uint32_t flags;
    std::memcpy(&flags, m + 8, 4);
    if (defaultOnly) {
      uint32_t dst;
      std::memcpy(&dst, sa[0] + 4, 4);
      // Default routes are those with the gateway flag and destination address 0.
      if (!(flags & VYK_NET_RTF_GATEWAY) || dst != 0) continue;
    }
    uint16_t index;
    std::memcpy(&index, m + 4, 2);
    if (kernelIndex >= 0 && index != kernelIndex) continue;
    fillRecord(m, sa, &routes[n++]);
  }
  libnet_free(pool, table);
  // A failed fetch returns its error even after messages were parsed.
  return rc < 0 ? rc : n;
}

}  // namespace vyk::net

int32_t vykNetGetRouteInfo(int32_t family, VykNetRouteInfo* routes, int32_t count, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (family != VYK_NET_AF_INET) return libnetResult(kNetErrInvalid);
  bool defaultOnly = flags & 1;
  // Default-only needs exactly one slot. Otherwise null routes with any non-negative count just
  // counts the IPv4 entries.
  if (defaultOnly && (routes == nullptr || count != 1)) return libnetResult(kNetErrInvalid);
  if (count < 0 || (routes == nullptr && count > 0 && defaultOnly)) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  int32_t rc = readRoutes(-1, routes, count, defaultOnly);
  return libnetResult(libnetLockLeave(rc));
}

VykNetRouteInfo* vykNetAllocateAllRouteInfo(int32_t nameIndex, int32_t* count) {
  if (!libnetIsInitialised()) {
    libnetSetErrno(200);
    return nullptr;
  }
  // Unset state sets errno 200 and bad arguments set 22; name index must be -1..9.
  if (count == nullptr || nameIndex < -1 || nameIndex >= 10) {
    libnetSetErrno(22);
    return nullptr;
  }
  libnetLockEnter();
  *count = 0;
  // Counts all entries, then refills filtered by nameIndex into that many slots. Entries added
  // between the passes are dropped at the limit.
  int32_t n = readRoutes(-1, nullptr, 0, false);
  VykNetRouteInfo* routes = nullptr;
  if (n > 0) {
    routes = static_cast<VykNetRouteInfo*>(
        libnet_malloc(libnetMainPool(), n * static_cast<int32_t>(sizeof(VykNetRouteInfo)), 0));
    if (routes == nullptr) {
      n = kNetErrNoLibMemory;
    } else {
      n = readRoutes(nameIndex, routes, n, false);
      if (n <= 0) {
        libnet_free(libnetMainPool(), routes);
        routes = nullptr;
      } else {
        *count = n;
      }
    }
  }
  // Errors go only through libnetResult; the caller sees null with count 0.
  if (n < 0) libnetResult(n);
  libnetLockLeave(0);
  return routes;
}

int32_t vykNetFreeAllRouteInfo(VykNetRouteInfo* routes) {
  // Frees a buffer from vykNetAllocateAllRouteInfo; null is accepted.
  if (routes != nullptr) libnet_free(libnetMainPool(), routes);
  return 0;
}

// ---------------------------------------------------------------------------
// Neighbour look-up.

namespace {

// One's-complement sum of big-endian 16-bit words, with an odd last byte used as a high byte. A
// sum of 0x12345 folds to 0x2346 and is returned as 0xDCB9.
uint16_t internetChecksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// 0 when the echo went out (and, when awaited, something came back).
int32_t sendEcho(VykNetInAddr address, bool wait) {
  int32_t s = vykNetSocket("VykNetPing", VYK_NET_AF_INET, VYK_NET_SOCK_RAW, VYK_NET_IPPROTO_ICMP);
  if (s < 0) return s;
  uint32_t id = 0, seq = 0;
  vykNetGetRandom(&id);
  vykNetGetRandom(&seq);
  // Nine bytes: type 8, code 0, a zeroed checksum field, the low 16 bits of random id and
  // sequence, and one zero payload byte. The checksum is computed over the zeroed field and then
  // stored big-endian.
  uint8_t echo[9] = {8, 0, 0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                     static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0};
  uint16_t sum = internetChecksum(echo, sizeof(echo));
  echo[2] = static_cast<uint8_t>(sum >> 8);
  echo[3] = static_cast<uint8_t>(sum);
  VykNetSockaddrIn to{};
  to.sin_len = sizeof(to);
  to.sin_family = VYK_NET_AF_INET;
  to.sin_addr = address;
  int32_t rc = vykNetSendto(s, echo, sizeof(echo), 0, reinterpret_cast<VykNetSockaddr*>(&to), sizeof(to));
  if (rc >= 0 && wait) {
    uint32_t timeout = 3000000;
    vykNetSetsockopt(s, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO, &timeout, sizeof(timeout));
    uint8_t reply[9];
    // Any datagram received before the timeout counts; it is not matched against id or sequence.
    rc = vykNetRecv(s, reply, sizeof(reply), 0);
  }
  vykNetSocketClose(s);
  return rc < 0 ? rc : 0;
}

// Entries read, or 0x80410102 when the address has no resolved neighbour.
int32_t lookUp(VykNetArpInfo* record) {
  int32_t n = readRoutes(-1, nullptr, 0, false);
  if (n <= 0) return n < 0 ? n : kNetErrNoEntry;
  auto* routes = static_cast<VykNetRouteInfo*>(
      libnet_malloc(libnetMainPool(), n * static_cast<int32_t>(sizeof(VykNetRouteInfo)), 0));
  if (routes == nullptr) return kNetErrNoLibMemory;
  n = readRoutes(-1, routes, n, false);
  int32_t rc = kNetErrNoEntry;
  for (int32_t i = 0; i < n; ++i) {
    VykNetInAddr dst;
    std::memcpy(&dst, routes[i].destination + 4, 4);
    const uint8_t* g = routes[i].gateway;
    // Needs the same destination and a link-layer gateway with a hardware address length of at
    // least 6. The name length must also leave the 6 MAC bytes, which follow the name at byte 8,
    // within 56.
    if (dst != record->address || g[1] != VYK_NET_AF_LINK || g[6] < 6 || 8 + g[5] + 6 > 56) continue;
    std::memcpy(record->mac, g + 8 + g[5], 6);
    rc = n;
    break;
  }
  libnet_free(libnetMainPool(), routes);
  return n < 0 ? n : rc;
}

}  // namespace

int32_t vykNetGetArpInfo(VykNetArpInfo* record, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  // Bit 1 skips the echo; bit 2 sends without waiting and so skips the second look-up.
  if (record == nullptr || flags < 0 || flags > 3) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  int32_t rc = lookUp(record);
  if (rc == kNetErrNoEntry && !(flags & 1)) {
    bool wait = !(flags & 2);
    // The lock is dropped during the echo so other calls can proceed while it waits, and it is
    // re-entered only if it had been held.
    bool left = libnetLockRelease();
    int32_t echo = sendEcho(record->address, wait);
    if (left) libnetLockReenter();
    if (echo == 0 && wait) rc = lookUp(record);
  }
  return libnetResult(libnetLockLeave(rc));
}
