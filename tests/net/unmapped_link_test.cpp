// A namespace that holds more than the daemon was given: ten further links
// before the mapped one, and an unmapped link called "eth0", like a host's
// own NIC, with an address, a route and a neighbour of its own and a
// hostile neighbour on its far end.  The library must see only the mapped
// link, by its daemon name, and leave the namesake exactly as it was.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <set>

#include "net/dhcp_fixture.h"
#include "net/netctl_watch.h"
#include "net/vyk_net_config.h"
#include "net/vyk_netctl.h"
#include "support/registry_fixture.h"

using namespace vyk::test;

namespace {

// Builds three network namespaces once for the whole suite and runs each test inside the first of
// them. That namespace holds an unmapped link renamed eth0, which has an IPv4 address, a connected
// route and a permanent neighbour, and whose far end lives in other_. It also holds five extra
// veth pairs and the mapped link, whose peer in peer_ carries 10.79.0.1. Each SetUp maps daemon
// names onto kernel links through VYK_NET_IFMAP, calls vykNetInit and snapshots eth0. TearDown
// stops every client and background process before it compares that snapshot, so any change to
// eth0 fails the test that caused it.
class UnmappedNamesake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root no namespace is made and ready_ stays false; SetUp skips the test before it
    // ever reads ready_.
    if (!isRoot()) return;
    ns_ = new NetNs();
    peer_ = new NetNs();
    other_ = new NetNs();
    // The pid makes the mapped link's name and its peer's name distinct for each test process.
    const std::string pid = std::to_string(::getpid());
    mapped_ = "vykm" + pid;
    std::string others;
    // Each pass adds the pair vykdN/vykeN, so five passes give ten links. They are all created in
    // ns_ before the mapped link.
    for (int i = 0; i < 5; ++i)
      others += "ip link add vykd" + std::to_string(i) + " type veth peer name vyke" + std::to_string(i) + " && ";
    const std::string far = ns_->vethB(), mappedPeer = "vykp" + pid;
    // The && chain stops at the first failing step and leaves ready_ false. enter() comes last, so
    // the process moves into ns_ only once every link is in place. Disabling IPv6 on eth0 keeps
    // inet6 lines out of the address list that namesake() records.
    ready_ = ns_->ok() && peer_->ok() && other_->ok() &&
             ns_->run("ip link set " + ns_->vethA() + " name eth0 && sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1"
                      " && ip addr add 10.81.0.1/24 dev eth0 && ip link set eth0 up"
                      " && ip neigh add 10.81.0.7 lladdr 02:00:00:00:00:07 dev eth0 nud permanent") == 0 &&
             moveLink(*ns_, far, *other_) &&
             other_->run("ip addr add 10.81.0.2/24 dev " + far + " && ip link set " + far + " up") == 0 &&
             ns_->run(others + "ip link add " + mapped_ + " type veth peer name " + mappedPeer +
                      " && ip link set " + mapped_ + " up") == 0 &&
             moveLink(*ns_, mappedPeer, *peer_) &&
             peer_->run("ip addr add 10.79.0.1/24 dev " + mappedPeer + " && ip link set " + mappedPeer + " up") == 0 &&
             ns_->enter();
    // Stored even when setup failed; they are only read by tests that SetUp lets run.
    mappedPeer_ = mappedPeer;
    far_ = far;
  }
  static void TearDownTestSuite() {
    // ns_ is null when the suite ran without root, and then nothing is left or freed.
    if (ns_ != nullptr) ns_->leave();
    delete ns_;
    delete peer_;
    delete other_;
    ns_ = peer_ = other_ = nullptr;
  }
  void SetUp() override {
    if (!isRoot()) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ready_) << "test namespaces could not be set up";
    // Daemon name eth0 maps to mapped_ and lo0 maps to lo. The namespace's own eth0 appears in no
    // map entry. Overwrite is on, so each test starts from the same map.
    setenv("VYK_NET_IFMAP", ("eth0=" + mapped_ + ",lo0=lo").c_str(), 1);
    ASSERT_EQ(vykNetInit(), 0);
    // Taken after init and before the test acts, so TearDown compares against the link as the test
    // found it.
    before_ = namesake();
  }
  void TearDown() override {
    if (!ready_) return;
    // The result is ignored, so this call is harmless in tests that never started connection
    // control.
    vykNetCtlTermJaq();  // none running is no fault
    // Keeps stopping the client on link 1 for as long as the call returns a positive value.
    while (vykNetDhcpStop(1) > 0) {
    }
    // Every recorded process gets SIGTERM. Each one is then polled with kill(pid, 0) up to 100
    // times at 20 ms, which is about 2 s per pid.
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_)
      for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(20000);
    for (const auto& f : logs_) ::unlink(f.c_str());
    // before_ is empty only when SetUp stopped before taking the snapshot.
    if (!before_.empty()) {
      EXPECT_EQ(namesake(), before_) << "the unmapped link changed";
    }
    // Clears the addresses and neighbours a test or DHCP put on the mapped link. It also brings
    // the link back up, since the connection-control test takes it down.
    ns_->run("ip addr flush dev " + mapped_ + " && ip neigh flush dev " + mapped_ + " && ip link set " + mapped_ + " up");
    unsetenv("VYK_NET_IFMAP");
  }

  // What the daemon must never change on the unmapped link.
  static std::string namesake() {
    // Only permanent neighbours are listed, so the snapshot does not depend on the changing states
    // of dynamic entries.
    return ns_->output("ip -o addr show dev eth0; ip route show dev eth0; ip neigh show dev eth0 nud permanent");
  }
  static int indexOf(const std::string& link) {
    // atoi yields 0 when the sysfs file is missing.
    return std::atoi(ns_->output("cat /sys/class/net/" + link + "/ifindex").c_str());
  }
  static std::string macOf(const std::string& link) {
    std::string m = ns_->output("cat /sys/class/net/" + link + "/address");
    while (!m.empty() && m.back() == '\n') m.pop_back();
    return m;
  }
  static uint32_t inAddr(const char* text) {
    uint32_t a = 0;
    // A failed parse records a test failure but still returns 0.
    EXPECT_EQ(vykNetInetPton(VYK_NET_AF_INET, text, &a), 1) << text;
    return a;
  }
  // A packet socket on the namesake: frames the daemon's side sends out of
  // it show up here as outgoing.
  static int openTap() {
    // ETH_P_ALL captures every protocol. The socket is nonblocking so that outgoingFrames' read
    // loop ends once the queue is empty.
    int tap = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = indexOf("eth0");
    // A bind failure closes the socket, so callers see -1 and never an unbound socket.
    if (tap >= 0 && ::bind(tap, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      ::close(tap);
      tap = -1;
    }
    return tap;
  }
  static int outgoingFrames(int tap) {
    int sent = 0;
    uint8_t frame[2048];
    sockaddr_ll from{};
    socklen_t len = sizeof(from);
    // Drains every frame queued since openTap until recvfrom fails with EAGAIN. Only
    // PACKET_OUTGOING frames count, so traffic arriving from the far end is ignored. The tap is
    // closed afterwards, so each tap is counted once.
    while (::recvfrom(tap, frame, sizeof(frame), 0, reinterpret_cast<sockaddr*>(&from), &len) >= 0) {
      if (from.sll_pkttype == PACKET_OUTGOING) ++sent;
      // recvfrom overwrites len with the size it filled, so it is reset before each call.
      len = sizeof(from);
    }
    ::close(tap);
    return sent;
  }
  std::string serve() {
    return start(*peer_, "python3 -u " + sourceDir() + "/tests/net/dhcp_script_server.py --iface " + mappedPeer_ +
                             " --server 10.79.0.1 --pool 10.79.0.50 --mode plain",
                 "server");
  }
  // Runs a command in the background in a namespace; ended with the test.
  std::string start(const NetNs& where, const std::string& cmd, const std::string& name) {
    // Each role writes its own log under VYK_ROOT. TearDown deletes every log listed in logs_.
    std::string log = std::string(getenv("VYK_ROOT")) + "/" + name + ".log", out;
    logs_.push_back(log);
    where.run("setsid " + cmd + " >" + log + " 2>&1 </dev/null & echo $!", &out);
    // `echo $!` prints the background job's pid. A reply that does not parse to a positive number
    // is not recorded, so TearDown never signals it.
    if (pid_t pid = static_cast<pid_t>(std::atol(out.c_str())); pid > 0) pids_.push_back(pid);
    return log;
  }

  static inline NetNs* ns_ = nullptr;
  static inline NetNs* peer_ = nullptr;
  static inline NetNs* other_ = nullptr;
  static inline std::string mapped_, mappedPeer_, far_;
  static inline bool ready_ = false;
  std::string before_;
  DhcpNotes notes_;  // outlives the client's stop in TearDown
  netctltest::Watch watch_;
  std::vector<pid_t> pids_;
  std::vector<std::string> logs_;
};

TEST_F(UnmappedNamesake, LookupsSeeOnlyTheMappedLinkByItsDaemonName) {
  // Gives the mapped link an address so that it owns a connected route for the route check below.
  ASSERT_EQ(ns_->run("ip addr add 10.79.0.9/24 dev " + mapped_), 0);
  const int mapped = indexOf(mapped_), other = indexOf("eth0"), lo = indexOf("lo");
  // Daemon link 1 must resolve to mapped_'s kernel index and never to eth0's.
  EXPECT_EQ(vykNetGetNameToIndex(1), mapped);
  uint8_t mac[6];
  char text[18];
  ASSERT_EQ(vykNetGetMacAddress(mac, 0), 0);
  // The 18-byte buffer fits 17 characters (6 × 2 hex digits + 5 colons) plus the NUL.
  ASSERT_EQ(vykNetEtherNtostr(mac, text, sizeof(text)), 0);
  EXPECT_EQ(std::string(text), macOf(mapped_));

  VykNetIfRecord one;
  ASSERT_EQ(vykNetGetIfList(1, &one, 1), 1);
  EXPECT_EQ(static_cast<int>(one.index), mapped);
  // The namespace holds more than ten links, yet exactly two entries are expected. The mapped link
  // is listed under its daemon name eth0, and the real eth0 does not appear.
  VykNetIfRecord all[10];
  const int32_t n = vykNetGetIfList(-1, all, 10);
  std::set<std::pair<std::string, int>> listed;
  for (int32_t i = 0; i < n; ++i) listed.insert({all[i].name, static_cast<int>(all[i].index)});
  EXPECT_EQ(listed, (std::set<std::pair<std::string, int>>{{"lo0", lo}, {"eth0", mapped}}));
  int32_t keys[10];
  // Two keys, one for each entry in VYK_NET_IFMAP.
  ASSERT_EQ(vykNetGetIfnameNumList(keys, 10, 1), 2);
  EXPECT_EQ(std::set<int32_t>(keys, keys + 2), (std::set<int32_t>{0, 1}));

  int32_t count = 0;
  // eth0 has a connected route of its own, so this loop checks that the listing filters it out.
  VykNetRouteInfo* routes = vykNetAllocateAllRouteInfo(-1, &count);
  ASSERT_NE(routes, nullptr);
  bool mappedRoute = false;
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_NE(routes[i].ifindex, other) << "route of the unmapped link listed as " << routes[i].ifname;
    mappedRoute = mappedRoute || routes[i].ifindex == mapped;
  }
  EXPECT_TRUE(mappedRoute);
  vykNetFreeAllRouteInfo(routes);
}

TEST_F(UnmappedNamesake, NeighbourEntriesChangeOnlyOnMappedLinks) {
  ASSERT_EQ(ns_->run("ip addr add 10.79.0.9/24 dev " + mapped_), 0);
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x42};
  // The unmapped link's subnet and its own entry are out of reach.
  EXPECT_NE(vykNetConfigAddArp(mac, inAddr("10.81.0.9")), 0);
  // The result is not checked; only the snapshot below shows whether eth0's permanent entry
  // survived.
  vykNetConfigDelArp(mac, inAddr("10.81.0.7"));
  EXPECT_EQ(namesake(), before_);

  // The mapped link's neighbours are the daemon's to change.
  ASSERT_EQ(vykNetConfigAddArp(mac, inAddr("10.79.0.20")), 0);
  EXPECT_NE(ns_->output("ip neigh show dev " + mapped_ + " 10.79.0.20").find("02:00:00:00:00:42 PERMANENT"),
            std::string::npos);
  EXPECT_EQ(vykNetConfigDelArp(mac, inAddr("10.79.0.20")), 0);
  // Empty output means the permanent entry is gone.
  EXPECT_EQ(ns_->output("ip neigh show dev " + mapped_ + " 10.79.0.20 nud permanent"), "");
}

TEST_F(UnmappedNamesake, DhcpClientSendsAndHearsOnlyOnItsOwnLink) {
  // Opened before anything starts, so every frame leaving eth0 during the test is counted.
  const int tap = openTap();
  ASSERT_GE(tap, 0);

  // A neighbour on the namesake claims the address the server will offer:
  // no conflict for a client on another link.
  std::string claim = start(*other_, "python3 -u " + sourceDir() + "/tests/net/arp_claim.py --iface " + far_ +
                                         " --address 10.79.0.50", "claim");
  // The claim answers on eth0's far end for the very address the server will offer.
  ASSERT_TRUE(waitDhcpLog(claim, "ready"));
  std::string server = serve();
  ASSERT_TRUE(waitDhcpLog(server, "\"ready\""));

  VykNetDhcpSettings s{};
  s.flags = VYK_NET_DHCP_NO_RELEASE;
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 15), 0);
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0}));
  // The server log must hold no type-4 message (a DHCP decline), so the client's conflict check
  // never heard the claim made across eth0.
  EXPECT_TRUE(dhcpLogMessages(server, "4").empty()) << "declined over a claim on another link";
  EXPECT_NE(ns_->output("ip -4 addr show dev " + mapped_).find("10.79.0.50/24"), std::string::npos);
  EXPECT_EQ(vykNetDhcpStop(1), 0);

  // The count covers the whole exchange, from before the claim to the client's stop.
  EXPECT_EQ(outgoingFrames(tap), 0) << "frames went out of the unmapped link";
}

TEST_F(UnmappedNamesake, ConnectionControlBringsUpAndDownOnlyTheMappedLink) {
  const int tap = openTap();
  ASSERT_GE(tap, 0);
  ASSERT_TRUE(waitDhcpLog(serve(), "\"ready\""));
  vyk::test::loadDefaultRegistry();
  ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(netctltest::Watch::callback, &watch_, &id), 0);
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  EXPECT_GE(watch_.waitFor(3, 4), 0);
  EXPECT_NE(ns_->output("ip -4 addr show dev " + mapped_).find("10.79.0.50/24"), std::string::npos);
  ASSERT_EQ(vykNetCtlTermJaq(), 0);  // takes the mapped link down
  // ",UP" appears in ip's flag list only for a link that is up: the mapped link must be down and
  // eth0 still up. TearDown brings the mapped link back up.
  EXPECT_EQ(ns_->output("ip -o link show " + mapped_).find(",UP"), std::string::npos);
  EXPECT_NE(ns_->output("ip -o link show eth0").find(",UP"), std::string::npos);
  EXPECT_EQ(outgoingFrames(tap), 0) << "frames went out of the unmapped link";
}

}  // namespace
