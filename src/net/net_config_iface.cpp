// Interface configuration: up, down, MTU and addresses through the BSD
// interface requests on a short-lived socket named after the call.
#include <cstring>

#include "net/sys/if_map.h"
#include "net/net_config_errors.h"
#include "net/net_config_internal.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Changes an interface's up flag, MTU and IPv4 addresses. Each call fills a fixed-size request
// with the interface name looked up from its name index and issues one ioctl on a datagram socket.
// The socket is opened under the calling entry's name and closed before the call returns. A flag
// change reads the current flags and writes them back with only the up bit altered, and taking an
// interface down first flushes its routes. Setting an address deletes the existing ones before
// adding the new one. A failure maps to the call's own code, or to the socket code when no socket
// opens.
constexpr uint32_t kGetFlags = 0xc0206911, kSetFlags = 0x80206910, kSetMtu = 0x80206934;
constexpr uint32_t kAddAddr = 0x8040691a, kDelAddr = 0x80206919;

struct IfRequest {
  char name[16];
  uint32_t value;
  uint8_t rest[12];
};
// 16 name bytes, a 4-byte value and 12 spare bytes make 32; any layout change must keep this size.
static_assert(sizeof(IfRequest) == 32);

struct AddrRequest {
  char name[16];
  VykNetSockaddrIn address, other, netmask;
};
// Holds only while each VykNetSockaddrIn is 16 bytes: 16 name bytes plus 3 × 16 gives 64.
static_assert(sizeof(AddrRequest) == 64);

// The request's interface name; false for an index without one.
bool nameOf(int32_t nameIndex, char name[16]) {
  const char* n = ifmapDaemonName(nameIndex);
  // Zeroing first keeps the name terminated even when a long name is cut at 15 characters, and
  // leaves it empty on failure.
  std::memset(name, 0, 16);
  if (n == nullptr) return false;
  std::strncpy(name, n, 15);
  return true;
}

void sockaddrIn(VykNetSockaddrIn* sa, VykNetInAddr a) {
  std::memset(sa, 0, sizeof(*sa));
  // A zero address leaves the whole sockaddr zeroed with length 0, so that field goes out empty,
  // for example when no broadcast is given.
  if (a == 0) return;
  sa->sin_len = sizeof(*sa);
  sa->sin_family = VYK_NET_AF_INET;
  sa->sin_addr = a;
}

int32_t changeFlags(const char* socketName, int32_t nameIndex, bool up, int32_t failure) {
  IfRequest r{};
  if (!nameOf(nameIndex, r.name)) return libnetResult(failure);
  int32_t s = vykNetSocket(socketName, VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  // Read-modify-write keeps every other flag as the interface has it. When the read fails no set
  // is issued, but the socket is still closed.
  int32_t rc = vykNetIoctl(s, kGetFlags, &r);
  if (rc >= 0) {
    r.value = up ? (r.value | VYK_NET_IFF_UP) : (r.value & ~VYK_NET_IFF_UP);
    rc = vykNetIoctl(s, kSetFlags, &r);
  }
  vykNetSocketClose(s);
  // Success answers 0 rather than the ioctl's own non-negative result.
  return rc < 0 ? libnetResult(failure) : 0;
}

int32_t addAddress(const char* socketName, int32_t nameIndex, VykNetInAddr address,
                   VykNetInAddr broadcast, VykNetInAddr netmask) {
  AddrRequest r{};
  if (!nameOf(nameIndex, r.name)) return libnetResult(kNetConfigErrAddAddr);
  sockaddrIn(&r.address, address);
  sockaddrIn(&r.other, broadcast);
  sockaddrIn(&r.netmask, netmask);
  int32_t s = vykNetSocket(socketName, VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  int32_t rc = vykNetIoctl(s, kAddAddr, &r);
  vykNetSocketClose(s);
  // Unlike the flag change, success passes the ioctl's non-negative result through.
  return rc < 0 ? libnetResult(kNetConfigErrAddAddr) : rc;
}

}  // namespace

int32_t vykNetConfigUpInterface(int32_t nameIndex) {
  return changeFlags("VykNetConfigUpInterface", nameIndex, true, kNetConfigErrUp);
}

int32_t vykNetConfigDownInterface(int32_t nameIndex) {
  // The flush result is ignored, so the interface is taken down even when its routes could not be
  // listed.
  vykNetConfigFlushRoute(nameIndex);
  return changeFlags("VykNetConfigDownInterface", nameIndex, false, kNetConfigErrDown);
}

int32_t vykNetConfigCleanUpAllInterfaces(void) {
  // Reads the records of the interfaces the daemon brings up; changes nothing.
  for (int32_t key : {1, 4, 8, 7}) {
    VykNetIfRecord rec;
    vykNetGetIfList(key, &rec, 1);
  }
  return 0;
}

int32_t vykNetConfigSetIfmtu(int32_t nameIndex, int32_t mtu) {
  IfRequest r{};
  if (!nameOf(nameIndex, r.name)) return libnetResult(kNetConfigErrMtu);
  // The MTU is sent as given; no range check is made here.
  r.value = static_cast<uint32_t>(mtu);
  int32_t s = vykNetSocket("VykNetConfigSetIfmtu", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  int32_t rc = vykNetIoctl(s, kSetMtu, &r);
  vykNetSocketClose(s);
  return rc < 0 ? libnetResult(kNetConfigErrMtu) : rc;
}

int32_t vykNetConfigGetIfaddr(int32_t nameIndex, VykNetIfAddrEntry* entries, int32_t count) {
  // A null array is accepted only with count ≤ 0; such a call just checks that the interface has a
  // record.
  if (entries == nullptr && count > 0) return libnetResult(kNetErrInvalid);
  VykNetIfRecord rec;
  int32_t rc = vykNetGetIfList(nameIndex, &rec, 1);
  if (rc < 0) return rc;
  // No record for the index is reported as the no-event code rather than as success.
  if (rc == 0) return libnetResult(kNetErrNoEvent);
  // At most the two address slots of the record are copied. Entries beyond the second are left
  // untouched, whatever count says.
  if (count >= 1) entries[0] = rec.addr[0];
  if (count >= 2) entries[1] = rec.addr[1];
  return 0;
}

int32_t vykNetConfigSetIfaddr(int32_t nameIndex, VykNetInAddr address, VykNetInAddr broadcast,
                              VykNetInAddr netmask) {
  // The delete's result is ignored, so an interface with no address yet still gets the new one.
  vykNetConfigDelIfaddr(nameIndex);
  return addAddress("VykNetConfigSetIfaddr", nameIndex, address, broadcast, netmask);
}

int32_t vykNetConfigAddIfaddr(int32_t nameIndex, VykNetInAddr address, VykNetInAddr broadcast,
                              VykNetInAddr netmask) {
  return addAddress("VykNetConfigAddIfaddr", nameIndex, address, broadcast, netmask);
}

int32_t vykNetConfigDelIfaddr(int32_t nameIndex) {
  IfRequest r{};
  if (!nameOf(nameIndex, r.name)) return libnetResult(kNetConfigErrDelAddr);
  int32_t s = vykNetSocket("VykNetConfigDelIfaddr", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) return libnetResult(kNetConfigErrSocket);
  int32_t rc = 0;
  // Each ioctl removes one address, and two passes cover both slots a record holds.
  for (int i = 0; i < 2; ++i) {
    int32_t r1 = vykNetIoctl(s, kDelAddr, &r);
    if (r1 == netError(49)) break;  // no address left
    if (r1 < 0) {
      rc = kNetConfigErrDelAddr;
      break;
    }
  }
  vykNetSocketClose(s);
  // kNetConfigErrDelAddr is negative, so only a failed delete ends up here. Running out of
  // addresses early counts as success.
  return rc < 0 ? libnetResult(rc) : 0;
}
