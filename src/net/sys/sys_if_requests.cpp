// System-call layer: the BSD interface requests (flags, MTU, addresses,
// driver-specific requests), the interface list, and the control requests
// of the DNS record, the plug event and the bandwidth records.  Interface
// names in requests are the daemon's; they reach the host through the
// interface map.  Addresses and routes change through rtnetlink.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "net/sys/if_map.h"
#include "net/sys/libnet_sys.h"
#include "net/sys/sys_netlink.h"
#include "net/sys/sys_table.h"
#include "net/vyk_net_config.h"
#include "platform/bsd_abi.h"
#include "platform/wlan_sim.h"

namespace vyk::net::sys {
namespace {

// Request words that ifRequest compares against its request argument and that the driver path
// compares against the command of a driver record.
constexpr uint32_t kGetFlags = 0xc0206911, kSetFlags = 0x80206910, kSetMtu = 0x80206934;
constexpr uint32_t kAddAddr = 0x8040691a, kDelAddr = 0x80206919;
constexpr uint32_t kSetDriver = 0x801c697b, kGetDriver = 0xc01c697b;
constexpr uint32_t kEtherGetLinkMode = 0x40200001, kEtherSetLinkMode = 0x60200001;
constexpr uint32_t kCarrierLinkMode = 0x43;  // 1000BaseT full duplex, link up
constexpr unsigned kIffLowerUp = 0x10000;

// Daemon name of a request -> host name; "" when it is none of the ten.
std::string hostNameOf(const char* daemonName) {
  char name[16] = {};
  // At most 15 bytes are copied into a zeroed 16-byte buffer, so a name field without a terminator
  // still compares as a terminated string; the first key whose daemon name matches wins.
  std::strncpy(name, daemonName, 15);
  for (int key = 0; key < kIfNameCount; ++key)
    if (std::strcmp(name, ifmapDaemonName(key)) == 0) return ifmapHostName(key);
  // Callers treat this empty answer as an unknown interface, mostly as ENXIO.
  return "";
}

// Only the six host bits tested here cross over; any other host bit, carrier included, is dropped.
uint32_t bsdFlags(unsigned f) {
  uint32_t b = 0;
  if (f & IFF_UP) b |= VYK_NET_IFF_UP;
  if (f & IFF_BROADCAST) b |= VYK_NET_IFF_BROADCAST;
  if (f & IFF_LOOPBACK) b |= VYK_NET_IFF_LOOPBACK;
  if (f & IFF_POINTOPOINT) b |= VYK_NET_IFF_POINTOPOINT;
  if (f & IFF_RUNNING) b |= VYK_NET_IFF_RUNNING;
  if (f & IFF_MULTICAST) b |= VYK_NET_IFF_MULTICAST;
  return b;
}

// Chosen by daemon name, not by the host: "eth1" and "gbe0" give 1, "wlan0" gives 2, any unknown
// name gives 0; ifList asks only for Ethernet-type links.
uint32_t typeOf(const std::string& daemonName) {
  if (daemonName.rfind("eth", 0) == 0 || daemonName == "gbe0") return 1;
  if (daemonName.rfind("wlan", 0) == 0) return 2;
  if (daemonName == "bt0") return 3;
  if (daemonName == "phone0") return 4;
  return 0;
}

// Prefix 24 gives ~0u << 8 = 0xffffff00, then network order; prefix 0 or less answers 0 directly,
// since a 32-bit shift by 32 is undefined.
uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : htonl(~0u << (32 - prefix)); }

int hostFlags(int fd, const std::string& host, unsigned* flags) {
  ifreq r{};
  std::strncpy(r.ifr_name, host.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &r) != 0) return hostError(errno);
  *flags = static_cast<unsigned short>(r.ifr_flags);
  return 0;
}

// Read-modify-write: of the BSD word only the up bit is applied, and every other host flag is
// written back as it was read.
int setFlags(int fd, const std::string& host, uint32_t bsd) {
  unsigned now = 0;
  if (int r = hostFlags(fd, host, &now); r < 0) return r;
  bool wasUp = now & IFF_UP, wantUp = bsd & VYK_NET_IFF_UP;
  ifreq r{};
  std::strncpy(r.ifr_name, host.c_str(), IFNAMSIZ - 1);
  r.ifr_flags = static_cast<short>(wantUp ? (now | IFF_UP) : (now & ~IFF_UP));
  if (::ioctl(fd, SIOCSIFFLAGS, &r) != 0) return hostError(errno);
  // Linux sends no link message for a state the link is already in, and
  // callers wait for the event.
  if (wasUp == wantUp) {
    int index = static_cast<int>(::if_nametoindex(host.c_str()));
    // If the name no longer resolves to an index, no event is posted even though the ioctl
    // succeeded.
    if (index > 0) postInterfaceEvent(index, wantUp ? VYK_NET_IFEVENT_UP : VYK_NET_IFEVENT_DOWN, 0);
  }
  return 0;
}

// The mask a classful BSD kernel gives an address without one.
uint32_t classMask(uint32_t addr) {
  uint32_t a = ntohl(addr);
  if ((a & 0x80000000u) == 0) return htonl(0xff000000u);
  if ((a & 0xc0000000u) == 0x80000000u) return htonl(0xffff0000u);
  return htonl(0xffffff00u);
}

int prefixOf(uint32_t mask) {
  uint32_t m = ntohl(mask);
  int n = 0;
  while (n < 32 && (m & (0x80000000u >> n))) ++n;
  return n;
}

uint32_t addrAt(const uint8_t* rec, int at) {
  // The family byte sits at at+1 and the address at at+4..at+7; a slot of another family reads as
  // 0, the same as an absent one.
  if (rec[at + 1] != VYK_NET_AF_INET) return 0;
  uint32_t a;
  std::memcpy(&a, rec + at + 4, 4);
  return a;
}

int addAddress(const std::string& host, const uint8_t* rec) {
  // The record carries the address at offset 16, the broadcast or peer address at 32, and the mask
  // at 48.
  uint32_t addr = addrAt(rec, 16), other = addrAt(rec, 32), mask = addrAt(rec, 48);
  if (addr == 0) return 0;  // nothing to add, as the host's kernel ignores it
  int index = static_cast<int>(::if_nametoindex(host.c_str()));
  if (index == 0) return -vyk::bsd::kENXIO;
  unsigned flags = 0;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return hostError(errno);
  int r = hostFlags(fd, host, &flags);
  ::close(fd);
  if (r < 0) return r;
  // On a point-to-point link the second address is the peer and goes out as IFA_ADDRESS; otherwise
  // IFA_ADDRESS repeats the local address and the second one becomes the broadcast address.
  bool p2p = flags & IFF_POINTOPOINT;
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  ifa.ifa_prefixlen = static_cast<uint8_t>(prefixOf(mask != 0 ? mask : classMask(addr)));
  ifa.ifa_index = static_cast<unsigned>(index);
  // NLM_F_REPLACE lets the request stand in for an address the kernel already holds, instead of
  // failing with EEXIST.
  NlRequest req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, &ifa, sizeof(ifa));
  req.attr(IFA_LOCAL, &addr, 4);
  uint32_t peer = p2p && other != 0 ? other : addr;
  req.attr(IFA_ADDRESS, &peer, 4);
  if (!p2p && other != 0) req.attr(IFA_BROADCAST, &other, 4);
  return nlTransact(req);
}

int delAddress(const std::string& host, const uint8_t* rec) {
  int index = static_cast<int>(::if_nametoindex(host.c_str()));
  if (index == 0) return -vyk::bsd::kENXIO;
  std::vector<NlAddr> all;
  if (int r = nlAddrs(all); r < 0) return r;
  uint32_t wanted = addrAt(rec, 16);
  const NlAddr* victim = nullptr;
  // Without an address the last one goes: deleting a primary address would
  // take its secondaries with it.
  for (const auto& a : all)
    if (a.index == index && (wanted == 0 || a.local == wanted)) victim = &a;
  // An interface that exists but has no matching address gives EADDRNOTAVAIL, while a missing
  // interface gives ENXIO.
  if (victim == nullptr) return -vyk::bsd::kEADDRNOTAVAIL;
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  // The prefix comes from the kernel's own entry, so the delete describes the address exactly as
  // it is held.
  ifa.ifa_prefixlen = victim->prefix;
  ifa.ifa_index = static_cast<unsigned>(index);
  NlRequest req(RTM_DELADDR, 0, &ifa, sizeof(ifa));
  req.attr(IFA_LOCAL, &victim->local, 4);
  return nlTransact(req);
}

// Copied byte for byte from the caller's argument; data still points into the caller's memory, and
// its reads and writes go there.
struct DriverRequest {
  char name[16];
  uint32_t command;
  uint32_t length;
  void* data;
};

int driver(const DriverRequest& dr, bool write) {
  std::string host = hostNameOf(dr.name);
  if (host.empty() || ::if_nametoindex(host.c_str()) == 0) return -vyk::bsd::kENXIO;
  char name[16] = {};
  // The name is copied bounded to 15 bytes into a zeroed buffer, so the driver always receives a
  // terminated string.
  std::memcpy(name, dr.name, strnlen(dr.name, sizeof name - 1));
  if (dr.command == kEtherGetLinkMode) {
    if (dr.data == nullptr || dr.length < 4) return -vyk::bsd::kEINVAL;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return hostError(errno);
    unsigned flags = 0;
    int r = hostFlags(fd, host, &flags);
    ::close(fd);
    if (r < 0) return r;
    // IFF_LOWER_UP is not in the ioctl's 16 bits: read the link record.
    std::vector<NlLink> links;
    if (int e = nlLinks(links); e < 0) return e;
    uint32_t mode = 0;
    for (const auto& l : links)
      if (l.name == host && (l.flags & kIffLowerUp)) mode = kCarrierLinkMode;
    std::memcpy(dr.data, &mode, 4);
    return 0;
  }
  // A set-link-mode request only has its arguments checked; with valid ones it succeeds and
  // changes nothing.
  if (dr.command == kEtherSetLinkMode) return dr.data == nullptr || dr.length < 4 ? -vyk::bsd::kEINVAL : 0;
  // Every other command goes to the wlan driver, with a length of 0 when there is no data buffer.
  int32_t r = vyk::platform::wlan::driverRequest(name, dr.command, write, dr.data, dr.data ? dr.length : 0);
  return r;
}

// The driver's events reach the event descriptors of its interface.
void driverEvent(const char* ifname, uint64_t bits) {
  std::string host = hostNameOf(ifname);
  // Names that are unmapped, or whose host interface is gone, are dropped without an event.
  int index = host.empty() ? 0 : static_cast<int>(::if_nametoindex(host.c_str()));
  if (index > 0) postInterfaceEvent(index, bits, 0);
}

std::once_flag g_sinkOnce;

}  // namespace

int ifRequest(Desc& d, uint32_t request, void* arg) {
  if (arg == nullptr) return -vyk::bsd::kEINVAL;
  // The driver's event sink is installed on the first ifRequest call, whichever request that is.
  std::call_once(g_sinkOnce, [] { vyk::platform::wlan::setEventSink(driverEvent); });
  if (request == kSetDriver || request == kGetDriver) {
    DriverRequest dr;
    // A local copy is read instead of casting arg, so the caller's buffer needs no alignment for
    // the pointer field.
    std::memcpy(&dr, arg, sizeof(dr));
    return driver(dr, request == kSetDriver);
  }
  // Every other request is a 16-byte interface name followed by its payload at offset 16.
  auto* rec = static_cast<uint8_t*>(arg);
  char name[16] = {};
  std::memcpy(name, rec, 15);
  std::string host = hostNameOf(name);
  if (host.empty()) return -vyk::bsd::kENXIO;
  switch (request) {
    case kGetFlags: {
      unsigned f = 0;
      if (int r = hostFlags(d.fd, host, &f); r < 0) return r;
      uint32_t b = bsdFlags(f);
      // The answer is written back into the caller's record, in place of the payload.
      std::memcpy(rec + 16, &b, 4);
      return 0;
    }
    case kSetFlags: {
      uint32_t b;
      std::memcpy(&b, rec + 16, 4);
      return setFlags(d.fd, host, b);
    }
    case kSetMtu: {
      int32_t mtu;
      std::memcpy(&mtu, rec + 16, 4);
      ifreq r{};
      std::strncpy(r.ifr_name, host.c_str(), IFNAMSIZ - 1);
      r.ifr_mtu = mtu;
      // The ioctl runs on the request descriptor's own host fd; a failure carries the host errno.
      return ::ioctl(d.fd, SIOCSIFMTU, &r) == 0 ? 0 : hostError(errno);
    }
    case kAddAddr: return addAddress(host, rec);
    case kDelAddr: return delAddress(host, rec);
    // Requests with an unknown code get ENOTTY, after the name has already been checked.
    default: return -vyk::bsd::kENOTTY;
  }
}

// The kernel's list as the daemon may see it: mapped interfaces only, by
// their daemon names, whatever else the host holds.
int ifList(void* records, int max) {
  std::vector<NlLink> links;
  std::vector<NlAddr> addrs;
  if (int r = nlLinks(links); r < 0) return r;
  std::erase_if(links, [](const NlLink& l) { return ifmapKeyOfHostName(l.name.c_str()) < 0; });
  // A null buffer asks only for the count of mapped interfaces, without the address dump.
  if (records == nullptr) return static_cast<int>(links.size());
  if (int r = nlAddrs(addrs); r < 0) return r;
  int n = 0;
  for (const auto& l : links) {
    // Once max is reached the rest are skipped; the return value counts only the records written.
    if (n >= max) break;
    VykNetIfRecord rec{};
    std::string dn = ifmapDaemonName(ifmapKeyOfHostName(l.name.c_str()));
    std::strncpy(rec.name, dn.c_str(), sizeof(rec.name) - 1);
    rec.index = static_cast<uint32_t>(l.index);
    // Only links of the Ethernet hardware type get a name-based type, and only type 1 gets a link
    // status.
    rec.type = l.type == ARPHRD_ETHER ? typeOf(dn) : 0;
    rec.flags = bsdFlags(l.flags);
    if (rec.type == 1) rec.linkStatus = (l.flags & kIffLowerUp) ? kCarrierLinkMode : 0;
    std::memcpy(rec.mac, l.mac, 6);
    rec.mtu = l.mtu;
    rec.mtuMax = l.maxMtu;
    // Counter slots that are not set here stay 0 from the record's value-initialisation.
    rec.counters[0] = l.rxPackets;
    rec.counters[1] = l.rxBytes;
    rec.counters[2] = l.rxErrors;
    rec.counters[3] = l.rxDropped;
    rec.counters[6] = l.multicast;
    rec.counters[8] = l.txPackets;
    rec.counters[9] = l.txBytes;
    rec.counters[10] = l.txErrors;
    rec.counters[11] = l.txDropped;
    rec.extraCounter = static_cast<uint32_t>(l.collisions);
    int k = 0;
    for (const auto& a : addrs) {
      // At most two IPv4 addresses are reported per interface, in the order of the dump; any
      // further ones are skipped.
      if (a.index != l.index || k >= 2) continue;
      rec.addr[k] = {a.local, a.peer, a.broadcast, maskOf(a.prefix)};
      ++k;
    }
    // The records are packed back to back: record n starts at n * sizeof(VykNetIfRecord).
    std::memcpy(static_cast<uint8_t*>(records) + static_cast<size_t>(n) * sizeof(rec), &rec, sizeof(rec));
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Control requests held by the layer: the DNS record, bandwidth records.

namespace {

// One lock guards all of the held state below; heldControl holds it for the whole request.
std::mutex g_heldMutex;
// Bytes 0-7 hold what the last DNS write gave; byte 8 is the changed bit, and the rest stays zero.
uint8_t g_dnsRecord[40] = {};
// Each entry is a whole 160-byte record, keyed by the process and policy words at its start.
std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> g_policies;
uint8_t g_defaultParam[32] = {};
std::map<int, std::vector<uint8_t>> g_ifParams;

}  // namespace

int heldControl(int ifindex, int request, void* buf, int len) {
  if (buf == nullptr) return -vyk::bsd::kEINVAL;
  auto* p = static_cast<uint8_t*>(buf);
  std::lock_guard<std::mutex> g(g_heldMutex);
  switch (request) {
    case VYK_NET_CTL_DNS_READ: {
      if (len < 40) return -vyk::bsd::kEINVAL;
      std::memcpy(p, g_dnsRecord, 40);
      g_dnsRecord[8] &= static_cast<uint8_t>(~1u);  // the changed bit is read once
      return 0;
    }
    case VYK_NET_CTL_DNS_WRITE: {
      if (len < 8) return -vyk::bsd::kEINVAL;
      // A write clears the whole record first, so nothing from an earlier write survives.
      std::memset(g_dnsRecord, 0, sizeof(g_dnsRecord));
      std::memcpy(g_dnsRecord, p, 8);
      g_dnsRecord[8] = 1;
      return 0;
    }
    case VYK_NET_CTL_BW_SET_POLICY:
    case VYK_NET_CTL_BW_GET_POLICY: {
      if (len < 160) return -vyk::bsd::kEINVAL;
      int32_t process, policy;
      std::memcpy(&process, p, 4);
      std::memcpy(&policy, p + 4, 4);
      // Only policies 0 to 19 are accepted, for set and get alike.
      if (policy < 0 || policy > 19) return -vyk::bsd::kEINVAL;
      auto key = std::make_pair(process, policy);
      if (request == VYK_NET_CTL_BW_SET_POLICY) {
        g_policies[key].assign(p, p + 160);
      } else {
        auto it = g_policies.find(key);
        // For an unknown key the caller gets its own first 8 bytes back, followed by zeros; a
        // known key overwrites all 160.
        std::memset(p + 8, 0, 152);
        if (it != g_policies.end()) std::memcpy(p, it->second.data(), 160);
      }
      return 0;
    }
    case VYK_NET_CTL_BW_SET_DEFAULT:
    case VYK_NET_CTL_BW_GET_DEFAULT:
      if (len < 32) return -vyk::bsd::kEINVAL;
      if (request == VYK_NET_CTL_BW_SET_DEFAULT) std::memcpy(g_defaultParam, p, 32);
      else std::memcpy(p, g_defaultParam, 32);
      return 0;
    case VYK_NET_CTL_BW_SET_IF:
    case VYK_NET_CTL_BW_GET_IF: {
      if (len < 32) return -vyk::bsd::kEINVAL;
      char name[IF_NAMESIZE];
      // The index must name an interface the host has right now; entries stored in g_ifParams are
      // never erased in this file.
      if (ifindex < 0 || ::if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr)
        return -vyk::bsd::kENXIO;
      if (request == VYK_NET_CTL_BW_SET_IF) {
        g_ifParams[ifindex].assign(p, p + 32);
      } else {
        auto it = g_ifParams.find(ifindex);
        if (it == g_ifParams.end()) std::memset(p, 0, 32);
        else std::memcpy(p, it->second.data(), 32);
      }
      return 0;
    }
    case VYK_NET_CTL_BW_PROCESS_LIST: {
      // {count, current process, process ids...}: the daemon is one process.
      if (len < 136) return -vyk::bsd::kEINVAL;
      std::memset(p, 0, 136);
      // This gives {1, pid, pid}, and the remaining 124 bytes of the 136 stay zero.
      int32_t words[3] = {1, static_cast<int32_t>(::getpid()), static_cast<int32_t>(::getpid())};
      std::memcpy(p, words, sizeof(words));
      return 0;
    }
    case VYK_NET_CTL_PLUG_EVENT: {
      char name[IF_NAMESIZE];
      if (ifindex < 0 || ::if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr)
        return -vyk::bsd::kENXIO;
      // A link-change event is posted to the interface's descriptors whatever the link's actual
      // state.
      postInterfaceEvent(ifindex, VYK_NET_IFEVENT_LINK_CHANGE, 0);
      return 0;
    }
    // Unknown control requests get EINVAL, unlike ifRequest, which uses ENOTTY.
    default: return -vyk::bsd::kEINVAL;
  }
}

}  // namespace vyk::net::sys
