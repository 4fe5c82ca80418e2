// Text dumps of the library's state on standard output: interfaces, name
// servers, pools and statistics, the routing table, sockets and the
// bandwidth-control policies.  Buffers come from the pool the caller names.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/libnet_syscall.h"
#include "net/net_config_internal.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Prints human-readable dumps of interfaces, DNS servers, pool and kernel statistics, the routing
// table, the socket table and bandwidth-control policies to standard output. Each public entry
// runs its printer under the library lock with a pool chosen by id, where id 0 selects the main
// pool. Standard output is flushed before the lock is left, and the WithMemory entries reject id
// 0. Lists of unknown length are read twice: once to count them, then into a buffer from that
// pool. Each buffer is freed to the same pool before the printer returns.
constexpr const char* kIndent = "   ";

// Pool id 0 is the main pool; answers null for an id not in use.
LibnetPool* poolOf(int32_t poolId) { return poolId == 0 ? libnetMainPool() : libnetPoolLookup(poolId); }

std::string dotted(const VykNetInAddr& a) {
  char t[16];
  // A failed conversion prints "---" instead of an address.
  return vykNetInetNtop(VYK_NET_AF_INET, &a, t, sizeof(t)) ? t : "---";
}

void showInterfaces(LibnetPool* pool) {
  VykNetIfRecord* list = nullptr;
  // This probe with no buffer tells a failing interface query apart from a lack of memory, which
  // is reported separately below.
  int32_t n = libnetSyscall([] { return sys::ifList(nullptr, 0); });
  if (n < 0) {
    std::printf("No interfaces found (%x).\n", static_cast<unsigned>(n));
    return;
  }
  n = readIfList(&list, pool);
  if (n == kNetErrNoLibMemory) {
    std::printf("No memory.\n");
    return;
  }
  if (n < 0) {
    std::printf("No interfaces found (%x).\n", static_cast<unsigned>(n));
    return;
  }
  static const char* const kTypes[] = {"Type:Ethernet ", "Type:Wlan ", "Type:BT ", "Type:Phone "};
  for (int32_t i = 0; i < n; ++i) {
    const VykNetIfRecord& r = list[i];
    std::printf("%s (index=%d)\n", r.name, static_cast<int>(r.index));
    // Types 1-4 index kTypes; other types print no hardware line.
    if (r.type >= 1 && r.type <= 4) {
      char mac[18];
      vykNetEtherNtostr(r.mac, mac, sizeof(mac));
      std::printf("%s%sHWaddr:%s\n", kIndent, kTypes[r.type - 1], mac);
    }
    for (int k = 0; k < 2; ++k) {
      const VykNetIfAddrEntry& e = r.addr[k];
      // The second address slot is printed only when set, labelled with the interface name and
      // alias number 1.
      if (k == 1 && e.address == 0) break;
      std::printf("%s", kIndent);
      if (k == 1) std::printf("[%s:%d] ", r.name, 1);
      std::printf("inet:%s", dotted(e.address).c_str());
      std::printf("/%s", dotted(e.netmask).c_str());
      if (r.flags & VYK_NET_IFF_POINTOPOINT) std::printf("->%s(%s)", dotted(e.destination).c_str(), r.peerName);
      if (r.flags & VYK_NET_IFF_BROADCAST) std::printf(" Bcast:%s", dotted(e.broadcast).c_str());
      std::printf("\n");
    }
    std::printf("%s", kIndent);
    if (r.flags & VYK_NET_IFF_UP) std::printf("UP ");
    if (r.flags & VYK_NET_IFF_RUNNING) std::printf("RUNNING ");
    if (r.flags & VYK_NET_IFF_BROADCAST) std::printf("BROADCAST ");
    if (r.flags & VYK_NET_IFF_MULTICAST) std::printf("MULTICAST ");
    if (r.flags & VYK_NET_IFF_POINTOPOINT) std::printf("POINTOPOINT ");
    if (r.flags & 0x800000) std::printf("MAIN ");
    if (r.mtu > 0) std::printf("MTU:%d(max:%d) ", static_cast<int>(r.mtu), static_cast<int>(r.mtuMax));
    std::printf("\n");
    if (r.type == 1) {
      std::printf("%sLink status: ", kIndent);
      if (!(r.linkStatus & 1)) {
        std::printf("(no link)");
      } else {
        // Bit 0 means a link is present. Bit 2 is masked out before matching, so 0x27 and 0x23
        // both print 100BaseTX Full Duplex.
        switch (r.linkStatus & ~4u) {
          case 0x11: std::printf("10BaseT Half Duplex"); break;
          case 0x13: std::printf("10BaseT Full Duplex"); break;
          case 0x21: std::printf("100BaseTX Half Duplex"); break;
          case 0x23: std::printf("100BaseTX Full Duplex"); break;
          case 0x43: std::printf("1000BaseT Full Duplex"); break;
          default: std::printf("(valid link) %08x", r.linkStatus);
        }
      }
      std::printf("\n");
    }
    // Point-to-point and loopback interfaces get no traffic counters or uptime.
    if (r.flags & (VYK_NET_IFF_POINTOPOINT | VYK_NET_IFF_LOOPBACK)) continue;
    for (int dir = 0; dir < 2; ++dir) {
      // Eight counters per direction, receive at 0-7 and transmit at 8-15. In print order they are
      // packets, bytes, errors, dropped, broadcast packets and bytes, then multicast packets and
      // bytes.
      const uint64_t* c = r.counters + 8 * dir;
      const uint64_t* emu = dir == 0 ? r.rxEmu : r.txEmu;
      const uint32_t* rate = dir == 0 ? r.rxRate : r.txRate;
      std::printf("%s%s", kIndent, dir == 0 ? "RX packets:" : "TX packets:");
      std::printf("%llu(%llu bytes) errors:%llu dropped:%llu emu:%llu,%llu\n",
                  static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                  static_cast<unsigned long long>(c[2]), static_cast<unsigned long long>(c[3]),
                  static_cast<unsigned long long>(emu[0]), static_cast<unsigned long long>(emu[1]));
      std::printf("%s   bcast:%llu(%llu bytes) mcast:%llu(%llu bytes)\n", kIndent,
                  static_cast<unsigned long long>(c[4]), static_cast<unsigned long long>(c[5]),
                  static_cast<unsigned long long>(c[6]), static_cast<unsigned long long>(c[7]));
      std::printf("%s   %dbps/%dbps\n", kIndent, static_cast<int>(rate[0]), static_cast<int>(rate[1]));
    }
    // Splits the seconds into hours, minutes and seconds: 3725 prints 1:02:05.
    std::printf("%stime: %d:%02d:%02d\n", kIndent, static_cast<int>(r.seconds / 3600),
                static_cast<int>(r.seconds / 60 % 60), static_cast<int>(r.seconds % 60));
  }
  libnet_free(pool, list);
}

void showNameservers() {
  VykNetInAddr s[2];
  // Reads through vykNetGetDnsInfo, so a library override shows in place of the kernel's pair.
  if (vykNetGetDnsInfo(s, 0) < 0) {
    std::printf("No dns addresses found.\n");
    return;
  }
  std::printf("dns addresses\n%s%s, %s\n", kIndent, dotted(s[0]).c_str(), dotted(s[1]).c_str());
}

void showStatistics() {
  std::printf("pool\n");
  // Walks every pool id in the range and prints the free bytes and low-water mark of each pool in
  // use.
  for (int32_t id = VYK_NET_POOL_ID_BASE; id < VYK_NET_POOL_ID_BASE + VYK_NET_POOL_MAX; ++id) {
    LibnetPool* p = libnetPoolLookup(id);
    if (p == nullptr) std::printf("%s[%d] not in use\n", kIndent, id);
    else std::printf("%s[%d] free_size=%7d/free_min=%7d %s\n", kIndent, id, p->freeBytes, p->lowestFreeBytes, p->name);
  }
  VykNetStatisticsInfo st;
  if (vykNetGetStatisticsInfo(&st, 0) < 0) {
    std::printf("No statistics found.\n");
  } else {
    std::printf("statistics\n");
    std::printf("%skernel: free_size=%8d/free_min=%8d\n", kIndent, st.kernelFreeSize, st.kernelLowestFreeSize);
    std::printf("%slibnet: free_size=%8d/free_min=%8d\n", kIndent, st.poolFreeSize, st.poolLowestFreeSize);
  }
  std::printf("others\n");
  // Zeroed before each query, so a failed query prints 0 for both rates.
  int32_t bw[8] = {};
  // Indices 1 and 4 are labelled eth0 and wlan0 in the output.
  vykNetBandwidthControlGetIfParam(1, bw, 0);
  std::printf("%s eth0:tx=%d, rx=%d\n", kIndent, bw[0], bw[1]);
  std::memset(bw, 0, sizeof(bw));
  vykNetBandwidthControlGetIfParam(4, bw, 0);
  std::printf("%swlan0:tx=%d, rx=%d\n", kIndent, bw[0], bw[1]);
}

// Prefix length of a netmask, or -1 when its bits are not contiguous.
int prefixLength(const uint8_t* mask) {
  int len = mask[0];
  int bits = 0;
  bool ended = false;
  // Reads the address bytes at 4-7, stopping early for a mask sockaddr shorter than 8 bytes.
  for (int i = 4; i < len && i < 8; ++i) {
    uint8_t b = mask[i];
    if (ended) {
      if (b != 0) return -1;
      continue;
    }
    switch (b) {
      case 0xff: bits += 8; continue;
      case 0xfe: bits += 7; break;
      case 0xfc: bits += 6; break;
      case 0xf8: bits += 5; break;
      case 0xf0: bits += 4; break;
      case 0xe0: bits += 3; break;
      case 0xc0: bits += 2; break;
      case 0x80: bits += 1; break;
      case 0x00: break;
      default: return -1;
    }
    ended = true;
  }
  return bits;
}

std::string addressText(const uint8_t* sa, const uint8_t* mask) {
  // A sockaddr shorter than 2 bytes has no family to show and prints empty.
  if (sa[0] < 2) return "";
  char t[64];
  if (sa[1] == VYK_NET_AF_LINK) {
    // A link address with no hardware bytes prints as its interface index, for example link#2.
    if (sa[6] == 0) {
      uint16_t idx;
      std::memcpy(&idx, sa + 2, 2);
      std::snprintf(t, sizeof(t), "link#%d", idx);
      return t;
    }
    std::string s;
    // Hardware bytes follow the interface name, whose length is byte 5; byte 6 holds their count.
    const uint8_t* a = sa + 8 + sa[5];
    for (int i = 0; i < sa[6]; ++i) {
      std::snprintf(t, sizeof(t), "%02x%s", a[i], i + 1 < sa[6] ? ":" : "");
      s += t;
    }
    return s;
  }
  if (sa[1] != VYK_NET_AF_INET) return "";
  // No mask, or an empty one, is treated as a host: /32 with all four octets and no suffix.
  int prefix = mask != nullptr && mask[0] != 0 ? prefixLength(mask) : 32;
  if (prefix < 0) return "";
  const uint8_t* b = sa + 4;
  bool withMask = mask != nullptr && mask[0] != 0;
  // An all-zero address with an empty mask of prefix 0 prints as default; a missing mask never
  // does.
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && withMask && prefix == 0) return "default";
  int octets = !withMask ? 4 : prefix <= 8 ? 1 : prefix <= 16 ? 2 : prefix <= 24 ? 3 : 4;
  std::string s = std::to_string(b[0]);
  for (int i = 1; i < octets; ++i) {
    s += '.';
    s += std::to_string(b[i]);
  }
  if (withMask && prefix > 0) {
    s += '/';
    s += std::to_string(prefix);
  }
  return s;
}

void pad(std::string& s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
}

int32_t showRoute(LibnetPool* pool) {
  // The first read only counts routes. The second read may return fewer if the table shrinks
  // between the two reads.
  int32_t n = readRoutes(-1, nullptr, 0, false, pool);
  if (n <= 0) {
    std::printf("No routing table\n");
    return 0;
  }
  auto* routes = static_cast<VykNetRouteInfo*>(libnet_malloc(pool, n * static_cast<int32_t>(sizeof(VykNetRouteInfo)), 0));
  auto* line = static_cast<char*>(libnet_malloc(pool, 128, 0));
  if (routes == nullptr || line == nullptr) {
    libnet_free(pool, routes);
    libnet_free(pool, line);
    // The message tells which allocation failed; both failures still answer 0.
    std::printf(routes == nullptr ? "No routing table\n" : "No routing table memory\n");
    return 0;
  }
  n = readRoutes(-1, routes, n, false, pool);
  std::printf("%-20s%-20s%-8s%s\n", "Destination", "Gateway", "Flags", "I/F");
  static const struct {
    uint32_t bit;
    const char* letter;
  } kFlags[] = {{0x1, "U"}, {0x2, "G"}, {0x4, "H"}, {0x8, "R"}, {0x10, "D"}, {0x20, "M"}, {0x40, "D"},
                {0x200, "X"}, {0x400, "L"}, {0x800, "S"}, {0x1000, "B"}, {0x4000, "2"}, {0x8000, "1"},
                {0x40000, "3"}, {0x100000, "P"}, {0x200000, "l"}, {0x400000, "b"}, {0x800000, "m"},
                {0x10000000, "s"}, {0x40000000, "r"}};
  for (int32_t i = 0; i < n; ++i) {
    const VykNetRouteInfo& r = routes[i];
    std::string s = addressText(r.destination, r.netmask);
    pad(s, 20);
    std::string g = addressText(r.gateway, nullptr);
    pad(g, 20);
    std::string f;
    for (const auto& k : kFlags)
      if (r.flags & k.bit) f += k.letter;
    pad(f, 8);
    // snprintf cuts the line at 127 characters when a long interface name would overflow the
    // 128-byte buffer.
    std::snprintf(line, 128, "%s%s%s%s", s.c_str(), g.c_str(), f.c_str(), r.ifname);
    std::printf("%s\n", line);
  }
  libnet_free(pool, line);
  libnet_free(pool, routes);
  return 0;
}

std::string endpoint(const VykNetSockaddrIn& a, bool virtualPort, uint16_t vport) {
  std::string s = " ";
  // A zero address prints * and a zero port prints :*. The virtual port is shown only for the two
  // peer-to-peer types, as :v* when 0.
  s += a.sin_addr == 0 ? "*" : dotted(a.sin_addr);
  uint16_t port = vykNetNtohs(a.sin_port);
  if (port == 0) {
    s += ":*";
  } else {
    s += ':';
    s += std::to_string(port);
  }
  if (virtualPort) s += vport == 0 ? ":v*" : ":v" + std::to_string(vport);
  pad(s, 28);
  return s;
}

int32_t showNetstat(LibnetPool* pool) {
  // A count-only query first, then a buffer from the pool and a second query that may return fewer
  // sockets.
  int32_t n = libnetSyscall([] { return sys::sockInfo(-1, nullptr, 0); });
  if (n < 0) return n;
  if (n == 0) {
    std::printf("No socket info\n");
    return 0;
  }
  auto* info = static_cast<VykNetSockInfo*>(libnet_malloc(pool, n * static_cast<int32_t>(sizeof(VykNetSockInfo)), 0));
  if (info == nullptr) {
    std::printf("No libnet memory\n");
    return kNetErrNoLibMemory;
  }
  n = libnetSyscall([&] { return sys::sockInfo(-1, info, n); });
  if (n <= 0) {
    libnet_free(pool, info);
    if (n < 0) return n;
    std::printf("No socket info\n");
    return 0;
  }
  std::printf("--- ID, type, [self/R/S/RE/SE//NB], ... ---\n");
  static const char* const kStates[] = {" UNKNOWN", " CLOSED", " OPENED", " LISTEN", " SYN_SENT",
                                        " SYN_RECEIVED", " ESTABLISHED", " FIN_WAIT_1", " FIN_WAIT_2",
                                        " CLOSE_WAIT", " CLOSING", " LAST_ACK", " TIME_WAIT"};
  for (int32_t i = 0; i < n; ++i) {
    const VykNetSockInfo& s = info[i];
    std::printf("ID:%4d ", s.id);
    const char* type = nullptr;
    switch (s.type) {
      case 1: type = "tcp"; break;
      case 2: type = "udp"; break;
      case 3: type = "raw"; break;
      case 6: type = "udp2p"; break;
      case 7: type = "arp"; break;
      case 9: type = "eth"; break;
      case 10: type = "tcp2p"; break;
      default: break;
    }
    if (type != nullptr) {
      // Policy -1 prints N/A; known types show name, policy and priority.
      if (s.policy == -1) std::printf("(%5s,N/A,%2d) ", type, s.priority);
      else std::printf("(%5s,%3d,%2d) ", type, s.policy, s.priority);
    } else if (s.type == 11) {
      std::printf("(epoll)        ");
    } else {
      // An unknown type prints its raw number in hex.
      std::printf("(0x%02x,%2d,%2d)", s.type, s.policy, s.priority);
    }
    auto mark = [&](uint32_t bit) { return (s.flags & bit) ? "*" : "."; };
    // Each mark is * when the flag is set and . when clear, in the order of the header line.
    std::printf("%s%s%s%s%s-%s", mark(VYK_NET_SOCKINFO_OWN), mark(VYK_NET_SOCKINFO_RECV),
                mark(VYK_NET_SOCKINFO_SEND), mark(VYK_NET_SOCKINFO_RECV_ERR), mark(VYK_NET_SOCKINFO_SEND_ERR),
                mark(VYK_NET_SOCKINFO_NBIO));
    // States 0-12 index kStates; any other state prints in hex.
    if (s.state >= 0 && s.state <= 12) std::printf("%s", kStates[s.state]);
    else std::printf(" 0x%x", s.state);
    std::printf(" %s\n", s.name);
    // Unknown types other than epoll are treated as addressed, so their queues and endpoints are
    // printed.
    bool addressed = s.type == 1 || s.type == 2 || s.type == 3 || s.type == 6 || s.type == 10 ||
                     (type == nullptr && s.type != 11);
    if (addressed) {
      std::printf("  R-Q: %-6d/%-6d", s.recvQueued, s.recvSize);
      std::printf("  S-Q: %-6d/%-6d\n", s.sendQueued, s.sendSize);
      bool v = s.type == 6 || s.type == 10;
      std::printf("  Local%s", endpoint(s.local, v, s.localVport).c_str());
      std::printf(" Remote%s\n", endpoint(s.remote, v, s.remoteVport).c_str());
    } else if (s.type == 9) {
      // Ethernet sockets print fixed zero rates.
      std::printf("  TX:%dbps/%dbps, %dvbps", 0, 0, 0);
      std::printf("  RX:%dbps/%dbps, %dvbps\n", 0, 0, 0);
    }
  }
  libnet_free(pool, info);
  return 0;
}

// Policy record (160 bytes) as the layer keeps it: process, policy number,
// option number (0: unset), flags, then send and receive emulation data.
struct Emulation {
  // Fourteen 32-bit fields per direction, 56 bytes.
  int32_t dropPercent, dropMin, dropMax, delay, jitter, orderPercent, orderMs, dupPercent;
  int32_t bpsMin, bpsMax, percentMin, percentMax, sizeMin, sizeMax;
};
struct PolicyRecord {
  int32_t process, policy, option;
  uint32_t flags;
  Emulation send, recv;
  // 160 − 16 header bytes − 2 × 56 = 32 reserved bytes, keeping the record at 160.
  uint8_t reserved[160 - 16 - 2 * sizeof(Emulation)];
};
static_assert(sizeof(PolicyRecord) == 160);

void printEmulation(const char* dir, const Emulation& e) {
  std::printf("%s%s ", kIndent, dir);
  std::printf("drop:%d%%(%dms, %dms) ", e.dropPercent, e.dropMin, e.dropMax);
  std::printf("delay:%d+-%dms ", e.delay, e.jitter);
  std::printf("order:%d%%(%dms) ", e.orderPercent, e.orderMs);
  std::printf("dup:%d%%\n", e.dupPercent);
  std::printf("%s      ", kIndent);
  // A maximum of 0 prints an open range, such as bps:1000-.
  if (e.bpsMax == 0) std::printf("bps:%d- ", e.bpsMin);
  else std::printf("bps:%d-%d ", e.bpsMin, e.bpsMax);
  if (e.percentMax == 0) std::printf("(%d%%-) ", e.percentMin);
  else std::printf("(%d%%-%d%%) ", e.percentMin, e.percentMax);
  if (e.sizeMax == 0) std::printf("size:%d- ", e.sizeMin);
  else std::printf("size:%d-%d ", e.sizeMin, e.sizeMax);
  std::printf("\n");
}

int32_t showPolicyOf(PolicyRecord* rec, int32_t process, int32_t policy) {
  // The record is zeroed and keyed by process and policy before the query, which fills the rest.
  std::memset(rec, 0, sizeof(*rec));
  rec->process = process;
  rec->policy = policy;
  int32_t rc = vykNetBandwidthControlGetPolicy(rec, 0);
  if (rc < 0) return rc;
  // Option 0 marks an unset policy, which gets one line.
  if (rec->option == 0) {
    std::printf("policy:%2d (unset)\n", policy);
    return rc;
  }
  std::printf("policy:%2d option_number:%d\n", policy, rec->option);
  std::printf("%s flags:%08x ", kIndent, rec->flags);
  if (rec->flags & 0x100) std::printf("SHARE ");
  std::printf("\n");
  printEmulation("send", rec->send);
  printEmulation("recv", rec->recv);
  return rc;
}

int32_t showPolicy(LibnetPool* pool) {
  // 136 bytes is 34 words: a count, a marked process id, then up to 32 process ids.
  auto* list = static_cast<int32_t*>(libnet_malloc(pool, 136, 0));
  auto* rec = static_cast<PolicyRecord*>(libnet_malloc(pool, sizeof(PolicyRecord), 0));
  if (list == nullptr || rec == nullptr) {
    libnet_free(pool, list);
    libnet_free(pool, rec);
    std::printf("No memory\n");
    return 0;
  }
  int32_t rc = libnetSyscall([&] { return sys::netControl(-1, VYK_NET_CTL_BW_PROCESS_LIST, list, 136); });
  if (rc >= 0) {
    std::printf("---\n");
    // Clamped so a larger count never reads past the 32 ids the buffer holds.
    int32_t count = list[0] > 32 ? 32 : list[0];
    for (int32_t i = 0; i < count && rc >= 0; ++i) {
      int32_t pid = list[2 + i];
      // The process matching word 1 is starred, but only when more than one process is listed.
      std::printf(pid == list[1] && count > 1 ? "[process=%08x*]\n" : "[process=%08x]\n", pid);
      // Policies 0-15 of each process; the first failed query stops both loops and becomes the
      // result.
      for (int32_t p = 0; p < 16 && rc >= 0; ++p) rc = showPolicyOf(rec, pid, p);
    }
    if (rc >= 0) {
      std::printf("---\n");
      // Policies 16-19 are read for process 0, and their results do not change rc.
      for (int32_t p = 16; p < 20; ++p) showPolicyOf(rec, 0, p);
    }
  }
  libnet_free(pool, rec);
  libnet_free(pool, list);
  return rc;
}

template <typename Body>
int32_t withPool(int32_t poolId, Body body) {
  // Returned without libnetResult, unlike the other failures here.
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  libnetLockEnter();
  LibnetPool* pool = poolOf(poolId);
  // An unused pool id leaves the lock and reports a bad descriptor.
  if (pool == nullptr) return libnetResult(libnetLockLeave(kNetErrBadDescriptor));
  int32_t rc = body(pool);
  // Flushed while still under the lock, so the output of one dump is complete before another can
  // start.
  std::fflush(stdout);
  return libnetResult(libnetLockLeave(rc));
}

}  // namespace

int32_t libnet_show_ifconfig(int32_t poolId) {
  return withPool(poolId, [](LibnetPool* pool) {
    showInterfaces(pool);
    showNameservers();
    showStatistics();
    return 0;
  });
}

int32_t libnet_show_route(int32_t poolId) { return withPool(poolId, showRoute); }
int32_t libnet_show_netstat(int32_t poolId) { return withPool(poolId, showNetstat); }
int32_t libnet_show_policy(int32_t poolId) { return withPool(poolId, showPolicy); }

int32_t vykNetShowIfconfig(void) { return libnet_show_ifconfig(0); }
int32_t vykNetShowRoute(void) { return libnet_show_route(0); }
int32_t vykNetShowNetstat(void) { return libnet_show_netstat(0); }
int32_t vykNetShowPolicy(void) { return libnet_show_policy(0); }

namespace {
int32_t withMemory(int32_t poolId, int32_t (*show)(int32_t)) {
  // Id 0 would select the main pool, which the plain entries already cover, so it is rejected
  // here.
  if (poolId == 0) return libnetResult(kNetErrInvalid);
  return show(poolId);
}
}  // namespace

int32_t vykNetShowIfconfigWithMemory(int32_t poolId) { return withMemory(poolId, libnet_show_ifconfig); }
int32_t vykNetShowRouteWithMemory(int32_t poolId) { return withMemory(poolId, libnet_show_route); }
int32_t vykNetShowNetstatWithMemory(int32_t poolId) { return withMemory(poolId, libnet_show_netstat); }
int32_t vykNetShowPolicyWithMemory(int32_t poolId) { return withMemory(poolId, libnet_show_policy); }
