// Interface, address, route and ARP configuration in a test namespace,
// checked with the host's own view (ip -o addr/route/neigh show).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "net/capture_probe.h"
#include "net/net_config_errors.h"
#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "net/net_fixture.h"
#include "net/sys/libnet_sys.h"
#include "support/wait.h"

namespace {

using vyk::test::NetConfigNs;
using vyk::test::waitUntil;
namespace net = vyk::net;

class NetConfig : public NetConfigNs {
 protected:
  // Resets the host side of the veth before every test: addresses, MTU back to 1500, neighbours
  // and routes. This way no test sees state left by another.
  void SetUp() override {
    NetConfigNs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    here("ip addr flush dev " + va() + "; ip link set " + va() + " mtu 1500; ip neigh flush dev " + va() +
         "; ip route flush dev " + va());
  }
  // Each reader runs ip in this namespace and returns its output, one line per entry (-o).
  std::string addrs() { return here("ip -o -4 addr show dev " + va()); }
  std::string routes() { return here("ip -o route show"); }
  std::string neighs() { return here("ip -o neigh show dev " + va()); }
  // Restarts the search one character after each hit, so overlapping matches count: "aaa" holds
  // "aa" twice.
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Reads a file through cat with errors sent to /dev/null, so a missing file reads as an empty
  // string.
  static std::string slurp(const std::string& file) {
    std::string out;
    vyk::test::runCommand("cat " + file + " 2>/dev/null", &out);
    return out;
  }
  void upWithAddress() {
    ASSERT_EQ(vykNetConfigUpInterface(1), 0);
    ASSERT_EQ(vykNetConfigSetIfaddr(1, addr("10.77.0.1"), 0, addr("255.255.255.0")), 0);
    waitCarrier();  // link records carry the carrier bit
  }
};

TEST_F(NetConfig, UpDownAndMtu) {
  ASSERT_EQ(vykNetConfigUpInterface(1), 0);
  EXPECT_NE(here("ip -o link show " + va()).find("<BROADCAST,MULTICAST,UP"), std::string::npos);
  ASSERT_EQ(vykNetConfigSetIfmtu(1, 1400), 0);
  EXPECT_NE(here("ip -o link show " + va()).find("mtu 1400"), std::string::npos);
  // An MTU of 20 is refused with kNetConfigErrMtu.
  EXPECT_EQ(vykNetConfigSetIfmtu(1, 20), net::kNetConfigErrMtu);
  ASSERT_EQ(vykNetConfigDownInterface(1), 0);
  EXPECT_EQ(here("ip -o link show " + va()).find(",UP"), std::string::npos);

  // Interfaces that are not there: each call answers its own code.
  EXPECT_EQ(vykNetConfigUpInterface(2), net::kNetConfigErrUp);
  EXPECT_EQ(vykNetConfigDownInterface(2), net::kNetConfigErrDown);
  EXPECT_EQ(vykNetConfigSetIfmtu(2, 1400), net::kNetConfigErrMtu);
  EXPECT_EQ(vykNetConfigSetIfaddr(2, addr("10.9.0.1"), 0, 0), net::kNetConfigErrAddAddr);
  EXPECT_EQ(vykNetConfigDelIfaddr(2), net::kNetConfigErrDelAddr);
  // Key 10 is unknown too and answers the same code as key 2.
  EXPECT_EQ(vykNetConfigUpInterface(10), net::kNetConfigErrUp);
}

TEST_F(NetConfig, DownFlushesTheInterfaceRoutesFirst) {
  upWithAddress();
  ASSERT_EQ(vykNetConfigAddRoute(addr("10.88.0.0"), addr("10.77.0.2"), addr("255.255.0.0"), 0), 0);
  // The flush alone keeps the gateway route and removes the interface route.
  ASSERT_EQ(vykNetConfigFlushRoute(1), 0);
  std::string r = routes();
  EXPECT_NE(r.find("10.88.0.0/16 via 10.77.0.2"), std::string::npos) << r;
  EXPECT_EQ(r.find("10.77.0.0/24 dev"), std::string::npos) << r;
  // Down then removes every route that names the interface, the gateway route included.
  ASSERT_EQ(vykNetConfigDownInterface(1), 0);
  EXPECT_EQ(routes().find(va()), std::string::npos);
}

TEST_F(NetConfig, AddressesSetAddAndDelete) {
  ASSERT_EQ(vykNetConfigUpInterface(1), 0);
  EXPECT_EQ(vykNetConfigDelIfaddr(1), 0);  // none there

  ASSERT_EQ(vykNetConfigSetIfaddr(1, addr("10.77.0.1"), 0, addr("255.255.255.0")), 0);
  std::string a = addrs();
  EXPECT_NE(a.find("inet 10.77.0.1/24 scope"), std::string::npos) << a;  // no "brd": broadcast left zero
  EXPECT_EQ(a.find("brd"), std::string::npos) << a;

  // Add keeps the first address and gives the second one its broadcast, which ip shows as brd.
  ASSERT_EQ(vykNetConfigAddIfaddr(1, addr("10.77.0.5"), addr("10.77.0.255"), addr("255.255.255.0")), 0);
  a = addrs();
  EXPECT_NE(a.find("inet 10.77.0.1/24"), std::string::npos) << a;
  EXPECT_NE(a.find("inet 10.77.0.5/24 brd 10.77.0.255"), std::string::npos) << a;

  // Set replaces what was there; an address without netmask takes its class's.
  ASSERT_EQ(vykNetConfigSetIfaddr(1, addr("10.1.2.3"), 0, 0), 0);
  a = addrs();
  EXPECT_EQ(count(a, "inet "), 1) << a;
  EXPECT_NE(a.find("inet 10.1.2.3/8"), std::string::npos) << a;
  ASSERT_EQ(vykNetConfigSetIfaddr(1, addr("192.168.5.7"), 0, 0), 0);
  EXPECT_NE(addrs().find("inet 192.168.5.7/24"), std::string::npos);
  ASSERT_EQ(vykNetConfigAddIfaddr(1, 0, 0, 0), 0);  // 0.0.0.0 adds nothing
  EXPECT_EQ(count(addrs(), "inet "), 1);

  // Three addresses: one delete call removes two of them.
  ASSERT_EQ(vykNetConfigSetIfaddr(1, addr("10.77.0.1"), 0, addr("255.255.255.0")), 0);
  ASSERT_EQ(vykNetConfigAddIfaddr(1, addr("10.77.0.5"), 0, addr("255.255.255.0")), 0);
  ASSERT_EQ(vykNetConfigAddIfaddr(1, addr("10.78.0.5"), 0, addr("255.255.255.0")), 0);
  ASSERT_EQ(count(addrs(), "inet "), 3);
  ASSERT_EQ(vykNetConfigDelIfaddr(1), 0);
  EXPECT_EQ(count(addrs(), "inet "), 1) << addrs();

  // e is zeroed first, so a second slot still at 0 shows that only one address was reported.
  VykNetIfAddrEntry e[2] = {};
  ASSERT_EQ(vykNetConfigGetIfaddr(1, e, 2), 0);
  EXPECT_EQ(e[0].address, addr("10.77.0.1"));
  EXPECT_EQ(e[0].netmask, addr("255.255.255.0"));
  EXPECT_EQ(e[1].address, 0u);
}

TEST_F(NetConfig, DefaultAndMulticastRoutes) {
  upWithAddress();
  // Before any default route exists, the getter answers kNetConfigErrNoDefaultRoute.
  VykNetInAddr gw = 0;
  EXPECT_EQ(vykNetConfigGetDefaultRoute(&gw), net::kNetConfigErrNoDefaultRoute);
  ASSERT_EQ(vykNetConfigSetDefaultRoute(addr("10.77.0.2")), 0);  // no old one: no error
  ASSERT_EQ(vykNetConfigSetDefaultRoute(addr("10.77.0.3")), 0);
  std::string r = routes();
  EXPECT_EQ(count(r, "default"), 1) << r;
  EXPECT_NE(r.find("default via 10.77.0.3"), std::string::npos) << r;
  EXPECT_EQ(vykNetConfigGetDefaultRoute(&gw), 1);
  EXPECT_EQ(gw, addr("10.77.0.3"));

  ASSERT_EQ(vykNetConfigAddMRoute(addr("10.77.0.1")), 0);
  EXPECT_NE(routes().find("224.0.0.0/4 dev " + va()), std::string::npos) << routes();
  ASSERT_EQ(vykNetConfigDelMRoute(addr("10.77.0.1")), 0);
  EXPECT_EQ(routes().find("224.0.0.0/4"), std::string::npos);
  EXPECT_EQ(vykNetConfigAddMRoute(addr("10.99.0.1")), net::kNetConfigErrRouteSend);

  ASSERT_EQ(vykNetConfigDelDefaultRoute(), 0);
  EXPECT_EQ(vykNetConfigGetDefaultRoute(&gw), net::kNetConfigErrNoDefaultRoute);
  EXPECT_EQ(vykNetConfigDelDefaultRoute(), net::kNetConfigErrRouteSend);
  // A gateway no interface reaches is refused by the kernel.
  EXPECT_EQ(vykNetConfigAddRoute(addr("10.66.0.0"), addr("10.99.0.9"), addr("255.255.0.0"), 0),
            net::kNetConfigErrRouteSend);
  // Last argument 1 with mask 0 makes a host route, which ip shows without a prefix. It is deleted
  // with the explicit /32 mask.
  ASSERT_EQ(vykNetConfigAddRoute(addr("10.77.0.60"), addr("10.77.0.2"), 0, 1), 0);
  EXPECT_NE(routes().find("10.77.0.60 via 10.77.0.2"), std::string::npos) << routes();
  ASSERT_EQ(vykNetConfigDelRoute(addr("10.77.0.60"), addr("10.77.0.2"), addr("255.255.255.255")), 0);
  EXPECT_EQ(routes().find("10.77.0.60"), std::string::npos);
}

TEST_F(NetConfig, ArpEntries) {
  upWithAddress();
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The static entry appears in ip neigh as PERMANENT.
  ASSERT_EQ(vykNetConfigAddArp(mac, addr("10.77.0.9")), 0);
  std::string n = neighs();
  EXPECT_NE(n.find("10.77.0.9 lladdr 02:11:22:33:44:55 PERMANENT"), std::string::npos) << n;
  // Adding again over the Ethernet entry replaces it.
  const uint8_t mac2[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
  ASSERT_EQ(vykNetConfigAddArp(mac2, addr("10.77.0.9")), 0);
  EXPECT_NE(neighs().find("lladdr 02:11:22:33:44:66 PERMANENT"), std::string::npos);

  // An address that only the network route covers: nothing to delete.
  std::string before = neighs();
  // Deleting returns 0 even though nothing matches, and the table is left as it was.
  EXPECT_EQ(vykNetConfigDelArp(mac, addr("10.77.0.77")), 0);
  EXPECT_EQ(neighs(), before);

  // A host route through a gateway is not an Ethernet entry.
  ASSERT_EQ(here("ip route add 10.77.0.50/32 via 10.77.0.2"), "");
  EXPECT_EQ(vykNetConfigAddArp(mac, addr("10.77.0.50")), net::kNetConfigErrArpCovered);
  EXPECT_EQ(vykNetConfigDelArp(mac, addr("10.77.0.50")), net::kNetConfigErrNotArpEntry);
  EXPECT_EQ(neighs().find("10.77.0.50"), std::string::npos);

  ASSERT_EQ(vykNetConfigDelArp(mac, addr("10.77.0.9")), 0);
  EXPECT_EQ(neighs().find("10.77.0.9 "), std::string::npos) << neighs();
  // No route covers the address at all.
  EXPECT_EQ(vykNetConfigAddArp(mac, addr("10.55.0.1")), net::kNetConfigErrArpSend);
  EXPECT_EQ(vykNetConfigAddArp(nullptr, addr("10.77.0.9")), net::kNetErrInvalid);
}

TEST_F(NetConfig, RouteRecordsHoldBsdAddresses) {
  upWithAddress();
  ASSERT_EQ(vykNetConfigSetDefaultRoute(addr("10.77.0.2")), 0);
  const uint8_t mac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
  ASSERT_EQ(vykNetConfigAddArp(mac, addr("10.77.0.9")), 0);

  // A null buffer with count 0 returns how many records exist: at least the default, the network
  // route and the ARP entry, hence 3.
  int32_t n = vykNetGetRouteInfo(VYK_NET_AF_INET, nullptr, 0, 0);
  ASSERT_GE(n, 3);
  // The two spare slots show that the call returns the number of records filled, n, not the buffer
  // size.
  std::vector<VykNetRouteInfo> r(static_cast<size_t>(n) + 2);
  ASSERT_EQ(vykNetGetRouteInfo(VYK_NET_AF_INET, r.data(), static_cast<int32_t>(r.size()), 0), n);
  bool sawNeighbour = false, sawNet = false;
  for (int32_t i = 0; i < n; ++i) {
    VykNetInAddr dst;
    // Each destination is a BSD sockaddr_in: byte 1 is the family and the IPv4 address starts at
    // byte 4.
    std::memcpy(&dst, r[i].destination + 4, 4);
    EXPECT_EQ(r[i].destination[1], VYK_NET_AF_INET);
    if (dst == addr("10.77.0.9")) {
      sawNeighbour = true;
      // The ARP entry's gateway is a link-level address: byte 6 holds its length, 6, and the MAC
      // starts at byte 8.
      EXPECT_EQ(r[i].gateway[1], VYK_NET_AF_LINK);
      EXPECT_EQ(r[i].gateway[6], 6);
      EXPECT_EQ(std::memcmp(r[i].gateway + 8, mac, 6), 0);
      EXPECT_STREQ(r[i].ifname, "eth0");
      EXPECT_EQ(r[i].ifindex, ifindex(va()));
      EXPECT_EQ(r[i].flags & (VYK_NET_RTF_HOST | VYK_NET_RTF_LLINFO), VYK_NET_RTF_HOST | VYK_NET_RTF_LLINFO);
    }
    if (dst == addr("10.77.0.0")) {
      sawNet = true;
      EXPECT_EQ(r[i].gateway[1], VYK_NET_AF_LINK);
      EXPECT_EQ(r[i].gateway[6], 0);  // link#index
      EXPECT_EQ(r[i].flags & VYK_NET_RTF_GATEWAY, 0u);
      VykNetInAddr mask;
      std::memcpy(&mask, r[i].netmask + 4, 4);
      EXPECT_EQ(mask, addr("255.255.255.0"));
    }
  }
  EXPECT_TRUE(sawNeighbour);
  EXPECT_TRUE(sawNet);

  VykNetRouteInfo def;
  // Last argument 1 asks only for the default route, which takes exactly one slot. A count of 2 or
  // a null buffer is refused below, as is family 3.
  ASSERT_EQ(vykNetGetRouteInfo(VYK_NET_AF_INET, &def, 1, 1), 1);
  VykNetInAddr gw;
  std::memcpy(&gw, def.gateway + 4, 4);
  EXPECT_EQ(def.gateway[1], VYK_NET_AF_INET);
  EXPECT_EQ(gw, addr("10.77.0.2"));
  EXPECT_TRUE(def.flags & VYK_NET_RTF_GATEWAY);

  EXPECT_EQ(vykNetGetRouteInfo(3, r.data(), 1, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetGetRouteInfo(VYK_NET_AF_INET, r.data(), 2, 1), net::kNetErrInvalid);
  EXPECT_EQ(vykNetGetRouteInfo(VYK_NET_AF_INET, nullptr, 1, 1), net::kNetErrInvalid);

  int32_t all = 0;
  // Allocates and fills every route of interface key 1. Each record must carry the veth's host
  // ifindex, and the block goes back through vykNetFreeAllRouteInfo.
  VykNetRouteInfo* mine = vykNetAllocateAllRouteInfo(1, &all);
  ASSERT_NE(mine, nullptr);
  EXPECT_GE(all, 3);
  for (int32_t i = 0; i < all; ++i) EXPECT_EQ(mine[i].ifindex, ifindex(va()));
  EXPECT_EQ(vykNetFreeAllRouteInfo(mine), 0);

  // No routes on the interface any more.
  ASSERT_EQ(vykNetConfigDownInterface(1), 0);
  // Neighbour entries are flushed as well, so nothing is left for interface key 1.
  here("ip neigh flush dev " + va());
  // With no routes, the allocator returns nullptr and sets the count to 0, and the default query
  // fills nothing.
  mine = vykNetAllocateAllRouteInfo(1, &all);
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(vykNetGetRouteInfo(VYK_NET_AF_INET, &def, 1, 1), 0);
}

// The table read into a buffer when it has no route: what a reader meets
// whose routes went (a link taken down) after it asked for the size.
TEST_F(NetConfig, RouteTableWithNothingInItFillsNoBytes) {
  // A fresh namespace whose only interface, loopback, is taken down, so its IPv4 table holds no
  // route.
  vyk::test::NetNs bare;  // only its loopback, down
  ASSERT_TRUE(bare.ok());
  ASSERT_TRUE(bare.run("ip link set lo down") == 0);
  // enter moves this thread into the bare namespace. leave is called right after the sysctl and
  // before the result checks.
  ASSERT_TRUE(bare.enter());
  const int32_t routeTable[6] = {4, VYK_NET_AF_ROUTE, 0, VYK_NET_AF_INET, 5, 0};
  uint8_t buffer[64];
  size_t length = sizeof(buffer);
  // The six-entry name asks for the IPv4 route table. With nothing in it, the call returns 0 and
  // sets length to 0.
  const int rc = net::sys::sysctl(routeTable, 6, buffer, &length, nullptr, 0);
  EXPECT_TRUE(bare.leave());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(length, 0u);
}

TEST_F(NetConfig, InterfaceRecordsAndCounters) {
  upWithAddress();
  // Key 1 maps to the veth's host ifindex, absent key 2 to kNetErrNoEvent, and a negative key to
  // kNetErrInvalid.
  EXPECT_EQ(vykNetGetNameToIndex(1), ifindex(va()));
  EXPECT_EQ(vykNetGetNameToIndex(2), net::kNetErrNoEvent);
  EXPECT_EQ(vykNetGetNameToIndex(-1), net::kNetErrInvalid);

  VykNetIfRecord rec;
  ASSERT_EQ(vykNetGetIfList(1, &rec, 1), 1);
  // The record is read at fixed offsets: name at 0, index at 32, MAC at 80 and MTU at 88.
  const auto* raw = reinterpret_cast<const uint8_t*>(&rec);
  EXPECT_STREQ(reinterpret_cast<const char*>(raw), "eth0");
  uint32_t index, mtu;
  std::memcpy(&index, raw + 32, 4);
  std::memcpy(&mtu, raw + 88, 4);
  EXPECT_EQ(index, static_cast<uint32_t>(ifindex(va())));
  EXPECT_EQ(mtu, 1500u);
  char text[18];
  ASSERT_EQ(vykNetEtherNtostr(raw + 80, text, sizeof(text)), 0);
  EXPECT_EQ(text, mac(va(), false));
  EXPECT_EQ(rec.type, 1u);
  EXPECT_EQ(rec.linkStatus, 0x43u);
  EXPECT_EQ(rec.addr[0].address, addr("10.77.0.1"));

  uint8_t m[6];
  // Returns the same six bytes as the record's MAC.
  ASSERT_EQ(vykNetGetMacAddress(m, 0), 0);
  EXPECT_EQ(std::memcmp(m, raw + 80, 6), 0);
  // For absent key 2 the list is empty with or without a buffer. For a single key, a count of 2 is
  // refused.
  EXPECT_EQ(vykNetGetIfList(2, nullptr, 0), 0);
  EXPECT_EQ(vykNetGetIfList(2, &rec, 1), 0);
  EXPECT_EQ(vykNetGetIfList(1, &rec, 2), net::kNetErrInvalid);

  VykNetIfRecord all[10];
  // Key -1 lists every interface, cut off at count, so a count of 1 returns 1.
  int32_t n = vykNetGetIfList(-1, all, 10);
  EXPECT_EQ(n, 2);  // lo and the veth end
  EXPECT_EQ(vykNetGetIfList(-1, all, 1), 1);
  int32_t keys[10];
  // With last argument 1, the key list holds 0 as well as 1; with 0 it holds only 1.
  ASSERT_EQ(vykNetGetIfnameNumList(keys, 10, 1), 2);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(keys[1], 1);
  ASSERT_EQ(vykNetGetIfnameNumList(keys, 10, 0), 1);
  EXPECT_EQ(keys[0], 1);

  VykNetIfCounters c;
  // Two reads in a row, made before any traffic, both report all 16 counters as 0.
  ASSERT_EQ(vykNetGetIfListOnce(1, &c, 1), 0);
  ASSERT_EQ(vykNetGetIfListOnce(1, &c, 1), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.counters[i], 0u) << "counter " << i;
  // Three pings from the peer. The counters[1] bound, 3 × 98 = 294 bytes, is three of ping's
  // default frames: 56 data + 8 ICMP + 20 IP + 14 Ethernet.
  ASSERT_EQ(there("ping -c 3 -i 0.2 -W 2 10.77.0.1 >/dev/null && echo ok"), "ok\n");
  ASSERT_EQ(vykNetGetIfListOnce(1, &c, 1), 0);
  EXPECT_GE(c.counters[0], 3u);   // received packets
  EXPECT_GE(c.counters[8], 3u);   // sent packets (the replies)
  EXPECT_GE(c.counters[1], 3u * 98u);
  EXPECT_EQ(vykNetGetIfListOnce(2, &c, 1), net::kNetErrNoEvent);
  // Mapping eth0 to a device that does not exist makes the MAC and index lookups answer
  // kNetErrNoEvent and leave 164 in the library's errno.
  setenv("VYK_NET_IFMAP", "eth0=nosuch", 1);  // "eth0" absent
  EXPECT_EQ(vykNetGetMacAddress(m, 0), net::kNetErrNoEvent);
  EXPECT_EQ(vykNetGetNameToIndex(1), net::kNetErrNoEvent);
  EXPECT_EQ(*vykNetErrnoLoc(), 164);
  EXPECT_EQ(vykNetGetIfListOnce(10, &c, 1), net::kNetErrInvalid);
}

TEST_F(NetConfig, ArpLookUpSendsOneEchoAndFindsThePeer) {
  upWithAddress();
  // The peer sees exactly the 9-byte echo with a correct checksum.
  const std::string log = std::string(getenv("VYK_ROOT")) + "/tshark-arp.log";
  std::string pid;
  // tshark runs in the peer's namespace on its veth end, in its own session and in the background.
  // echo $! returns its pid, and the fields it logs are source, IP length, ICMP type and checksum
  // status.
  peer_->run("setsid tshark -l -i " + vb() +
                 " -f \"icmp or udp port 9\" -T fields -e ip.src -e ip.len -e icmp.type -e icmp.checksum.status >" +
                 log + " 2>/dev/null </dev/null & echo $!",
             &pid);
  const pid_t capture = static_cast<pid_t>(std::atol(pid.c_str()));
  ASSERT_GT(capture, 0);
  // Stop runs on every exit from the test, failed asserts included. It sends SIGTERM, then polls
  // with signal 0 for up to 100 × 20 ms = 2 s until the process is gone.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } stop{capture};
  // Waits until the log shows the probe's source, so tshark is known to be listening before the
  // lookup sends its echo.
  ASSERT_TRUE(vyk::test::waitCaptureSeesProbe(
      *peer_, vb(), [&] { return slurp(log).find(vyk::test::kCaptureProbeSource) != std::string::npos; }));
  // Keeps the log lines whose ICMP type field is 8.
  auto echoes = [&] {
    std::vector<std::string> out;
    std::istringstream lines(slurp(log));
    for (std::string l; std::getline(lines, l);)
      if (l.find("\t8\t") != std::string::npos) out.push_back(l);
    return out;
  };
  VykNetArpInfo info{};
  info.address = addr("10.77.0.2");
  // Mode 0 sends an echo so the peer gets resolved; its return value is checked only after the log
  // has caught up.
  int32_t rc = vykNetGetArpInfo(&info, 0);
  waitUntil([&] { return !echoes().empty(); });
  // Exactly one request. Its IP length is 29 = 20-byte IP header + 8-byte ICMP header + 1 data
  // byte.
  EXPECT_EQ(echoes(), (std::vector<std::string>{"10.77.0.1\t29\t8\t1"}));
  EXPECT_GT(rc, 0);
  char text[18];
  vykNetEtherNtostr(info.mac, text, sizeof(text));
  EXPECT_EQ(text, mac(vb(), true));

  // Found now without an echo.
  VykNetArpInfo again{};
  again.address = info.address;
  // Mode 1 finds the entry that is now known, so no new echo is sent.
  EXPECT_GT(vykNetGetArpInfo(&again, 1), 0);
  EXPECT_EQ(std::memcmp(again.mac, info.mac, 6), 0);

  VykNetArpInfo none{};
  none.address = addr("10.77.0.3");
  auto start = std::chrono::steady_clock::now();
  // Mode 2 on an unresolved address fails within a second.
  EXPECT_EQ(vykNetGetArpInfo(&none, 2), net::kNetErrNoEntry);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(vykNetGetArpInfo(&none, 1), net::kNetErrNoEntry);
  // Nobody answers: the echo's wait ends and the neighbour stays unresolved.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(vykNetGetArpInfo(&none, 0), net::kNetErrNoEntry);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Mode 4 and a null info are argument errors.
  EXPECT_EQ(vykNetGetArpInfo(&none, 4), net::kNetErrInvalid);
  EXPECT_EQ(vykNetGetArpInfo(nullptr, 0), net::kNetErrInvalid);
}

TEST_F(NetConfig, ControlAndBandwidthArguments) {
  uint32_t word = 0;
  // Key -1 and a second argument of 3 are refused, and absent key 2 answers kNetErrNoEvent.
  EXPECT_EQ(vykNetControl(-1, -1, VYK_NET_CTL_DNS_READ, &word, 4), net::kNetErrInvalid);
  EXPECT_EQ(vykNetControl(1, 3, VYK_NET_CTL_DNS_READ, &word, 4), net::kNetErrInvalid);
  EXPECT_EQ(vykNetControl(2, 0, VYK_NET_CTL_PLUG_EVENT, &word, 4), net::kNetErrNoEvent);

  // Only the first two words are set, and reading key 1 back returns them unchanged.
  int32_t rec[8] = {1000, 2000};
  EXPECT_EQ(vykNetBandwidthControlSetIfParam(1, rec, 0), 0);
  int32_t back[8] = {};
  EXPECT_EQ(vykNetBandwidthControlGetIfParam(1, back, 0), 0);
  EXPECT_EQ(back[0], 1000);
  EXPECT_EQ(back[1], 2000);
  EXPECT_EQ(vykNetBandwidthControlGetIfParam(2, back, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetBandwidthControlGetIfParam(1, nullptr, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetBandwidthControlSetPolicy(nullptr, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetBandwidthControlGetDefaultParam(nullptr, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetBandwidthControlGetDefaultParam(back, 1), net::kNetErrInvalid);
}

TEST_F(NetConfig, MainPoolExhaustedAnswersNoMemory) {
  upWithAddress();
  std::vector<void*> held;
  // Allocates from the largest size to the smallest, each until it fails, so small leftovers are
  // taken too and the pool is empty.
  for (int32_t size : {4096, 1024, 256, 64, 16})
    for (void* p; (p = vykNetMemoryAllocate(size, 0)) != nullptr;) held.push_back(p);
  // With the pool empty, lookups answer kNetErrNoLibMemory and set errno 201; the route flush
  // instead reports kNetConfigErrRouteList.
  EXPECT_EQ(vykNetGetNameToIndex(1), net::kNetErrNoLibMemory);
  EXPECT_EQ(*vykNetErrnoLoc(), 201);
  VykNetRouteInfo r;
  EXPECT_EQ(vykNetGetRouteInfo(VYK_NET_AF_INET, &r, 1, 0), net::kNetErrNoLibMemory);
  VykNetArpInfo info{};
  info.address = addr("10.77.0.2");
  EXPECT_EQ(vykNetGetArpInfo(&info, 1), net::kNetErrNoLibMemory);
  EXPECT_EQ(vykNetConfigFlushRoute(1), net::kNetConfigErrRouteList);
  // Once every block is freed, the same lookup works again.
  for (void* p : held) vykNetMemoryFree(p);
  EXPECT_EQ(vykNetGetNameToIndex(1), ifindex(va()));
}

TEST_F(NetConfig, BringUpAndDownHelpers) {
  // One call brings key 1 up with address, mask and default gateway. ctl_down removes the address
  // and takes the link down.
  ASSERT_EQ(___vyk_net_ctl_up(1, addr("10.77.0.1"), addr("255.255.255.0"), addr("10.77.0.2")), 0);
  EXPECT_NE(addrs().find("inet 10.77.0.1/24 scope"), std::string::npos) << addrs();
  EXPECT_NE(routes().find("default via 10.77.0.2"), std::string::npos) << routes();
  ASSERT_EQ(___vyk_net_ctl_down(1), 0);
  EXPECT_EQ(addrs().find("inet "), std::string::npos) << addrs();
  EXPECT_EQ(here("ip -o link show " + va()).find(",UP"), std::string::npos);
  // Without a gateway no default route; the first failure is the result.
  ASSERT_EQ(___vyk_net_ctl_up(1, addr("10.77.0.1"), addr("255.255.255.0"), 0), 0);
  EXPECT_EQ(routes().find("default"), std::string::npos);
  // Key 2 fails at its first step, bringing the interface up, and that code is returned. ctl_down
  // on key 2 still returns 0.
  EXPECT_EQ(___vyk_net_ctl_up(2, addr("10.9.0.1"), 0, 0), net::kNetConfigErrUp);
  EXPECT_EQ(___vyk_net_ctl_down(2), 0);
}

}  // namespace
