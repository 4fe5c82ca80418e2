// The DHCP client against the scripted server of the test tree: the
// messages on the wire, the lease applied to "eth0", the entry codes, NAKs,
// an address claimed by another host and broken replies.
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "net/dhcp_client_internal.h"
#include "net/dhcp_fixture.h"
#include "net/sys/libnet_sys.h"

using namespace vyk::test;

namespace {

// Alias of the flag that keeps the client from sending a RELEASE at its stop; NoReleaseUnderFlag4
// checks that no type 7 message reaches the server.
constexpr uint32_t kNoRelease = VYK_NET_DHCP_NO_RELEASE;

// Counts this process's threads whose name in /proc/self/task/<tid>/comm is "VykNetDhcp"; getline
// drops the trailing newline, so the comparison is exact. Gives 0 when the task directory cannot
// be opened.
int dhcpThreads() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  // When opendir failed, readdir is never called and the loop ends at once; entries starting with
  // '.' skip "." and "..".
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    n += name == "VykNetDhcp" ? 1 : 0;
  }
  if (d) ::closedir(d);
  return n;
}

using DhcpClientEntries = DhcpNs;

// Each refusal has its own code: one for a unit with no running client, one for bad arguments, one
// for a second start, and one each for a host name or vendor class that is too long.
TEST_F(DhcpClientEntries, CodesOfTheEntries) {
  VykNetDhcpSettings s = settings();
  VykNetDhcpInfo info;
  // Before any start, both stop and information on unit 1 give the same code that a stop gives
  // again after the client has stopped.
  EXPECT_EQ(vykNetDhcpStop(1), static_cast<int32_t>(0x8041150a));
  EXPECT_EQ(vykNetDhcpGetInfo(1, &info), static_cast<int32_t>(0x8041150a));
  // A negative unit and a null settings pointer are refused with the same code as a negative stop
  // and a null info pointer.
  EXPECT_EQ(vykNetDhcpStart(-1, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x80411506));
  EXPECT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0, 0, nullptr), static_cast<int32_t>(0x80411506));
  // Each of the two link-local flags may be set alone, but not both together.
  s.flags = VYK_NET_DHCP_LINK_LOCAL_ONLY | VYK_NET_DHCP_LINK_LOCAL_TOO;
  EXPECT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x80411506));
  s = settings();
  std::memset(s.hostName, 'h', 255);
  // 255 host name bytes are refused with their own code, before the vendor class is even looked
  // at.
  EXPECT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x80411508));
  s.hostName[254] = 0;  // 254 characters fit
  std::memset(s.vendorClass, 'v', 15);
  // A 15-byte vendor class is refused; cutting it to 14 at the next line lets the start pass.
  EXPECT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x8041150d));
  s.vendorClass[14] = 0;
  ASSERT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0, 0, &s), 0);

  // A second start is refused before it touches the running lease: its
  // address, default route and name servers stay.
  ASSERT_EQ(here("ip addr add 10.79.0.9/24 dev " + va() + " && ip route add default via 10.79.0.1 && echo ok"),
            "ok\n");
  // Kept in network order, as vykNetGetDnsInfo returns them, so kept[0] can be compared directly.
  VykNetInAddr servers[2] = {vykNetHtonl(hostAddr("10.79.0.3")), vykNetHtonl(hostAddr("10.79.0.4"))};
  ASSERT_EQ(vykNetSetDnsInfoToKernel(servers, 0), 0);
  EXPECT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x8041150c));
  EXPECT_NE(here("ip -4 addr show dev " + va()).find("10.79.0.9/24"), std::string::npos);
  EXPECT_NE(here("ip route show default").find("via 10.79.0.1"), std::string::npos);
  VykNetInAddr kept[2] = {};
  EXPECT_EQ(vykNetGetDnsInfo(kept, 0), 2);
  EXPECT_EQ(kept[0], servers[0]);

  EXPECT_EQ(vykNetDhcpStop(-1), static_cast<int32_t>(0x80411506));
  // Unit 4 gets a code different from the one for the idle unit 1, for stop and for information
  // alike.
  EXPECT_EQ(vykNetDhcpStop(4), static_cast<int32_t>(0x8041150b));
  EXPECT_EQ(vykNetDhcpGetInfo(4, &info), static_cast<int32_t>(0x8041150b));
  EXPECT_EQ(vykNetDhcpGetInfo(1, nullptr), static_cast<int32_t>(0x80411506));
  ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
  EXPECT_EQ(info.state, 1);  // selecting
  EXPECT_EQ(vykNetDhcpStop(1), 0);
  EXPECT_EQ(vykNetDhcpStop(1), static_cast<int32_t>(0x8041150a));
}

// The count is read right after each call returns, so the worker must exist as soon as a start
// returns and be gone as soon as the last stop returns.
TEST_F(DhcpClientEntries, TheLastStopEndsTheWorkerAndTheNextStartMakesItAgain) {
  VykNetDhcpSettings s = settings();
  EXPECT_EQ(dhcpThreads(), 0);
  ASSERT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0x4000, 100, &s), 0);
  EXPECT_EQ(dhcpThreads(), 1);
  ASSERT_EQ(vykNetDhcpStop(1), 0);
  EXPECT_EQ(dhcpThreads(), 0);
  ASSERT_EQ(vykNetDhcpStart(1, nullptr, nullptr, 0x4000, 100, &s), 0);
  EXPECT_EQ(dhcpThreads(), 1);
  ASSERT_EQ(vykNetDhcpStop(1), 0);
  EXPECT_EQ(dhcpThreads(), 0);
}

TEST_F(DhcpScripted, LeaseAppliedWithTheMessagesOfTheTables) {
  ASSERT_TRUE(serve("plain"));
  VykNetDhcpSettings s = settings(0);  // with a release at the stop
  std::strcpy(s.hostName, "console");
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  // Notification order for a clean lease: 7 first, then 0 (bound); any extra note makes the
  // comparison fail.
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0}));
  // Read from inside the callback: the lease is there already at 0.
  DhcpNote bound = notes_.all()[1];
  EXPECT_EQ(bound.infoRc, 0);
  EXPECT_EQ(bound.info.state, 3);
  EXPECT_EQ(bound.info.address, hostAddr("10.79.0.50"));
  // Host byte order: a /24 mask reads 0xFFFFFF00.
  EXPECT_EQ(bound.info.netmask, 0xFFFFFF00u);
  EXPECT_EQ(bound.info.serverId, hostAddr("10.79.0.1"));
  EXPECT_EQ(bound.info.lease, 3600u);

  EXPECT_NE(here("ip -4 addr show dev " + va()).find("10.79.0.50/24"), std::string::npos);
  EXPECT_NE(here("ip route show default").find("via 10.79.0.1"), std::string::npos);
  EXPECT_NE(here("ip route show 224.0.0.0/4"), "");
  VykNetInAddr dns[2];
  // Returns the count; the entries are in network order, hence vykNetNtohl.
  EXPECT_EQ(vykNetGetDnsInfo(dns, 0), 2);
  EXPECT_EQ(vykNetNtohl(dns[0]), hostAddr("10.79.0.3"));
  EXPECT_EQ(vykNetNtohl(dns[1]), hostAddr("10.79.0.4"));

  // The ARP check: a request for the offered address from 0.0.0.0.
  auto arps = got("arp");
  ASSERT_FALSE(arps.empty());
  EXPECT_EQ(arps[0].get("spa"), "0.0.0.0");
  EXPECT_EQ(arps[0].get("tpa"), "10.79.0.50");

  EXPECT_EQ(vykNetDhcpStop(1), 0);
  // The server writes its log on its own, so the test waits for the RELEASE line before reading
  // DISCOVER, REQUEST and RELEASE.
  ASSERT_TRUE(waitDhcpLog(log_, "\"type\": 7"));
  std::string mac = macOfEth0();
  auto discover = got("1");
  auto request = got("3");
  auto release = got("7");
  ASSERT_EQ(discover.size(), 1u);
  ASSERT_EQ(request.size(), 1u);
  ASSERT_EQ(release.size(), 1u);
  // Every message ends with options 61, 12 and 60, then the end option 255.
  const std::string trailing = "61, 12, 60, 255]";
  struct Case {
    const DhcpLogLine& m;
    std::string codes, ciaddr, dst;
  } cases[] = {
      {discover[0], "[53, " + trailing, "0.0.0.0", "255.255.255.255"},
      {request[0], "[53, 50, 54, 55, " + trailing, "0.0.0.0", "255.255.255.255"},
      {release[0], "[53, 54, " + trailing, "10.79.0.50", "10.79.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.get("codes"), c.codes) << c.m.text;
    EXPECT_EQ(c.m.get("ciaddr"), c.ciaddr) << c.m.text;
    EXPECT_EQ(c.m.get("dst"), c.dst) << c.m.text;
    EXPECT_EQ(c.m.get("src"), c.ciaddr + ":68") << c.m.text;  // from the address it names, port 68
    EXPECT_EQ(c.m.get("len"), "300") << c.m.text;
    // Flags 0: none of the three messages sets the broadcast bit.
    EXPECT_EQ(c.m.get("flags"), "0") << c.m.text;
    EXPECT_EQ(c.m.get("chaddr"), mac) << c.m.text;
    EXPECT_EQ(c.m.get("12"), "636f6e736f6c6500") << c.m.text;  // "console" and its zero
    EXPECT_EQ(c.m.get("60"), "515a3700") << c.m.text;          // the default class
    // All three carry the DISCOVER's transaction id, the RELEASE included.
    EXPECT_EQ(c.m.get("xid"), discover[0].get("xid")) << c.m.text;
  }
  EXPECT_EQ(request[0].get("50"), "10.79.0.50");
  EXPECT_EQ(request[0].get("54"), "10.79.0.1");
  // Parameter request list: subnet mask, router, domain name and name server.
  EXPECT_EQ(request[0].get("55"), "[1, 3, 15, 6]");
  EXPECT_EQ(release[0].get("54"), "10.79.0.1");

  // The stop takes the lease off the interface and clears route and servers.
  EXPECT_EQ(here("ip -4 addr show dev " + va()).find("10.79.0.50"), std::string::npos);
  EXPECT_EQ(here("ip route show default"), "");
  // Zero name servers remain after the stop.
  EXPECT_EQ(vykNetGetDnsInfo(dns, 0), 0);
}

TEST_F(DhcpScripted, NoReleaseUnderFlag4) {
  ASSERT_TRUE(serve("plain"));
  VykNetDhcpSettings s = settings(kNoRelease | VYK_NET_DHCP_NO_VENDOR_CLASS);
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  EXPECT_EQ(vykNetDhcpStop(1), 0);
  ::usleep(700000);
  EXPECT_TRUE(got("7").empty());
  EXPECT_EQ(got("1")[0].get("codes"), "[53, 61, 255]");  // no class under 0x20
  // The stop adds a third notification, 1, after bound.
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0, 1}));
}

TEST_F(DhcpScripted, NaksWhileRequesting) {
  struct Case {
    const char* mode;
    bool restarts;  // a new transaction id and DISCOVER
  } cases[] = {{"nak", true}, {"nak-nosid", true}, {"nak-foreign", false}, {"nak-nosid-foreign", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(serve(c.mode));
    DhcpNotes& notes = freshNotes();
    VykNetDhcpSettings s = settings();
    ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes, 0, 0, &s), 0);
    // 15 s leaves room for the 3 to 5 s REQUEST retransmission of the foreign cases.
    ASSERT_GE(notes.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 15), 0);
    auto discover = got("1");
    auto request = got("3");
    if (c.restarts) {
      ASSERT_EQ(discover.size(), 2u);
      EXPECT_NE(discover[0].get("xid"), discover[1].get("xid"));
      EXPECT_LT(discover[1].t() - discover[0].t(), 1.0);  // at once after the NAK
      // Each transaction sends its own REQUEST, so two in all.
      EXPECT_EQ(request.size(), 2u);
    } else {
      // The foreign NAK is not counted: the REQUEST goes again after 3 to 5 s.
      ASSERT_EQ(discover.size(), 1u);
      ASSERT_EQ(request.size(), 2u);
      EXPECT_EQ(request[0].get("xid"), request[1].get("xid"));
      EXPECT_GE(request[1].t() - request[0].t(), 2.9);
      EXPECT_LE(request[1].t() - request[0].t(), 5.2);
    }
    EXPECT_EQ(notes.codes(), (std::vector<int32_t>{7, 0}));
    EXPECT_EQ(vykNetDhcpStop(1), 0);
    // The next case's serve starts a new server with its own mode.
    stopBackground(server_);
  }
}

TEST_F(DhcpScripted, AddressClaimedByAnotherHostIsDeclined) {
  ASSERT_TRUE(serve("conflict"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  int error = notes_.waitFor(VYK_NET_DHCP_NOTIFY_ERROR, 10);
  ASSERT_GE(error, 0);
  // The error carries its own value; the decline then restarts the client, which binds at the next
  // line.
  EXPECT_EQ(notes_.all()[error].value, static_cast<int32_t>(0x80411503));
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{5, 7, 0}));
  auto decline = got("4");
  ASSERT_EQ(decline.size(), 1u);
  EXPECT_EQ(decline[0].get("codes"), "[53, 50, 54, 61, 60, 255]");
  EXPECT_EQ(decline[0].get("50"), "10.79.0.50");
  EXPECT_EQ(decline[0].get("54"), "10.79.0.1");
  EXPECT_EQ(decline[0].get("dst"), "255.255.255.255");
  EXPECT_EQ(decline[0].get("src"), "0.0.0.0:68");
  auto discover = got("1");
  ASSERT_EQ(discover.size(), 2u);
  // The new DISCOVER follows within 0.5 s, under a new transaction id.
  EXPECT_LT(discover[1].t() - decline[0].t(), 0.5);
  EXPECT_NE(discover[1].get("xid"), discover[0].get("xid"));
}

TEST_F(DhcpScripted, OfferForAnotherAddressIsDroppedOnce) {
  ASSERT_TRUE(serve("other-offer"));
  VykNetDhcpSettings s = settings();
  // Writes the requested address in network order, so the first DISCOVER carries option 50.
  vykNetInetPton(VYK_NET_AF_INET, "10.79.0.50", &s.requested);
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  auto discover = got("1");
  ASSERT_EQ(discover.size(), 2u);
  EXPECT_EQ(discover[0].get("50"), "10.79.0.50");
  // After dropping the offer for another address, the second DISCOVER leaves out option 50 but
  // keeps the transaction id.
  EXPECT_EQ(discover[1].get("50"), "");
  EXPECT_EQ(discover[1].get("codes"), "[53, 61, 60, 255]");
  EXPECT_EQ(discover[0].get("xid"), discover[1].get("xid"));
  VykNetDhcpInfo info;
  ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
  EXPECT_EQ(info.address, hostAddr("10.79.0.50"));
}

TEST_F(DhcpScripted, BrokenRepliesAndArpFramesAreDropped) {
  // Every broken OFFER names the other address and every broken ARP frame
  // claims the address under check, so taking any of them would show.
  ASSERT_TRUE(serve("malformed"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  // Waits until the server has logged its broken ARP frames, so they have actually gone out.
  ASSERT_TRUE(waitDhcpLog(log_, "\"broken-arp\""));
  ::usleep(600000);  // past the ARP check the broken frames fell into
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0}));
  // A single DISCOVER and no DECLINE: neither a broken offer nor a broken ARP claim was taken.
  EXPECT_EQ(got("1").size(), 1u);
  EXPECT_TRUE(got("4").empty());
  auto request = got("3");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].get("50"), "10.79.0.50");
  VykNetDhcpInfo info;
  ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
  EXPECT_EQ(info.state, 3);
  EXPECT_EQ(info.address, hostAddr("10.79.0.50"));
  EXPECT_EQ(info.netmask, 0xFFFFFF00u);  // the ACK's: the offer's had length 3
}

TEST_F(DhcpScripted, RepliesOnAnotherInterfaceAreDropped) {
  // A second link between the namespaces, not the client's: an OFFER for
  // the other address and a NAK of the right transaction come over it first.
  std::string pid = std::to_string(::getpid());
  // The process id keeps the link names apart when several test processes run at once.
  std::string side = "vykso" + pid, mine = "vyksd" + pid;
  ASSERT_EQ(peer_->run("ip link add " + side + " type veth peer name " + mine), 0);
  // The destructor deletes the link on every exit, a failing ASSERT included; deleting one veth
  // end removes its peer.
  struct Unlink {
    std::string link;
    ~Unlink() { peer_->run("ip link del " + link); }
  } unlink{side};
  // The peer end goes into the client's namespace, so the client has a second interface next to
  // the one it runs on.
  ASSERT_TRUE(moveLink(*peer_, mine, *ns_));
  ASSERT_EQ(peer_->run("ip addr add 10.80.0.1/24 dev " + side + " && ip link set " + side + " up"), 0);
  ASSERT_EQ(ns_->run("ip link set " + mine + " up"), 0);
  ASSERT_TRUE(serve("other-iface", "--other-iface " + side));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0}));
  auto discover = got("1");
  auto request = got("3");
  ASSERT_EQ(discover.size(), 1u);  // no restart by the NAK
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].get("50"), "10.79.0.50");
  // The REQUEST keeps the DISCOVER's id, so the NAK received on the other interface did not start
  // a new transaction.
  EXPECT_EQ(request[0].get("xid"), discover[0].get("xid"));
  VykNetDhcpInfo info;
  ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
  EXPECT_EQ(info.address, hostAddr("10.79.0.50"));
}

TEST_F(DhcpScripted, AcksWhoseTimesEndUpZeroAreDropped) {
  struct Case {
    const char* lease;
    const char* what;
  } cases[] = {{"0", "lease 0"}, {"1", "T1 = 1 / 2 = 0"}, {"2", "T2 = (2 / 4) * 3 + 1 / 4 = 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the first ACK carries the broken lease; later ones give 3600 s.
    ASSERT_TRUE(serve("bad-times", std::string("--first-lease ") + c.lease));
    DhcpNotes& notes = freshNotes();
    VykNetDhcpSettings s = settings();
    ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes, 0, 0, &s), 0);
    // The broken ACK binds nothing; the REQUEST goes again after 3 to 5 s
    // and the next ACK gives the lease.
    ASSERT_GE(notes.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 15), 0);
    auto request = got("3");
    ASSERT_EQ(request.size(), 2u);
    EXPECT_EQ(request[0].get("xid"), request[1].get("xid"));
    EXPECT_GE(request[1].t() - request[0].t(), 2.9);
    EXPECT_EQ(notes.codes(), (std::vector<int32_t>{7, 0}));
    VykNetDhcpInfo info;
    ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
    // The lease is the one from the second, valid ACK.
    EXPECT_EQ(info.lease, 3600u);
    EXPECT_EQ(vykNetDhcpStop(1), 0);
    stopBackground(server_);
  }
}

TEST_F(DhcpScripted, RenewingAndRebindingRequests) {
  // An 8 s lease with T1 at 2 s and T2 at 4 s, so renewing and rebinding both occur within the 15
  // s wait.
  ASSERT_TRUE(serve("rebind", "--lease 8 --t1 2 --t2 4"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_RENEWED, 15), 0);
  // T1 tries once more halfway to T2 before T2 rebinds.  The new lease's
  // T1 comes 2 s later: a slow test may already see its renewal.
  auto codes = notes_.codes();
  // Drops notes from a renewal of the new lease; if fewer than six came, the zero padding makes
  // the comparison fail.
  codes.resize(6);
  EXPECT_EQ(codes, (std::vector<int32_t>{7, 0, 3, 3, 4, 2}));
  auto request = got("3");
  ASSERT_GE(request.size(), 3u);
  // request[1] is the first renewing REQUEST and request.back() the rebinding one, since a REQUEST
  // goes again before T2.
  const DhcpLogLine& renewing = request[1];
  const DhcpLogLine& rebinding = request.back();
  EXPECT_EQ(renewing.get("codes"), "[53, 61, 60, 255]");
  EXPECT_EQ(renewing.get("ciaddr"), "10.79.0.50");
  // Renewing goes unicast to the server; rebinding at the next lines is broadcast, both from the
  // leased address.
  EXPECT_EQ(renewing.get("dst"), "10.79.0.1");
  EXPECT_EQ(renewing.get("src"), "10.79.0.50:68");
  EXPECT_EQ(rebinding.get("codes"), "[53, 61, 60, 255]");
  EXPECT_EQ(rebinding.get("ciaddr"), "10.79.0.50");
  EXPECT_EQ(rebinding.get("dst"), "255.255.255.255");
  EXPECT_EQ(rebinding.get("src"), "10.79.0.50:68");
  // Each phase starts a new transaction id.
  EXPECT_NE(renewing.get("xid"), request[0].get("xid"));
  EXPECT_NE(rebinding.get("xid"), renewing.get("xid"));
  VykNetDhcpInfo info;
  ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
  EXPECT_TRUE(info.state == 3 || info.state == 4) << "bound, or renewing the new lease: " << info.state;
}

TEST_F(DhcpScripted, NakWhileRenewingLosesTheLease) {
  ASSERT_TRUE(serve("nak-renew", "--lease 8 --t1 2 --t2 6"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  int error = notes_.waitFor(VYK_NET_DHCP_NOTIFY_ERROR, 10);
  ASSERT_GE(error, 0);
  // The NAK while renewing gives its own error value.
  EXPECT_EQ(notes_.all()[error].value, static_cast<int32_t>(0x80411504));
  auto codes = notes_.codes();
  codes.resize(4);  // the restart may have brought a new lease meanwhile
  EXPECT_EQ(codes, (std::vector<int32_t>{7, 0, 3, 5}));
}

}  // namespace

namespace {

// Remaining time of an armed timer in seconds, -1 when none is armed.
double armedSeconds(const vyk::net::DhcpTimeout* t) {
  if (t == nullptr) return -1;
  // Microseconds to expiry divided by 1e6; an expiry 3.6e9 us ahead gives 3600.
  return static_cast<double>(t->expiryUs - vyk::net::sys::nowUs()) / 1e6;
}

TEST_F(DhcpScripted, LeaseTimersOfLongAndInfiniteLeases) {
  struct Case {
    const char* lease;
    double end, t1, t2;  // seconds, -1: not armed
  } cases[] = {
      {"4294967295", -1, 2147483647.0, 3221225469.0 + 536870911.0},  // (L / 4) * 3 + T1 / 4
      {"5184000", 5184000, 2592000, 4536000},  // 60 days: past 2^32 ms
      {"3600", 3600, 1800, 3150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lease);
    ASSERT_TRUE(serve("plain", std::string("--lease ") + c.lease));
    DhcpNotes& notes = freshNotes();
    VykNetDhcpSettings s = settings();
    ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes, 0, 0, &s), 0);
    ASSERT_GE(notes.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
    // Sync object 0 holds the client lock, so the worker cannot change the timers while they are
    // read; it is released before any EXPECT runs.
    vykNetSyncWait(vykNetSyncGet(0), nullptr);
    const vyk::net::DhcpClient* client = vyk::net::g_dhcpc.first;
    ASSERT_NE(client, nullptr);
    double got[3] = {armedSeconds(client->stateTimer), armedSeconds(client->t1Timer), armedSeconds(client->t2Timer)};
    // For 4294967295: T1 = L / 2 = 2147483647 and T2 = (L / 4) * 3 + T1 / 4 = 1073741823 * 3 +
    // 536870911; no end timer is armed for this lease.
    uint32_t lease = client->boundLease;
    vykNetSyncSignal(vykNetSyncGet(0), 1);
    EXPECT_EQ(lease, static_cast<uint32_t>(std::stoul(c.lease)));
    double want[3] = {c.end, c.t1, c.t2};
    for (int i = 0; i < 3; ++i) {
      if (want[i] < 0) {
        EXPECT_EQ(got[i], -1) << i;
      } else {
        // Time has passed since binding, so each timer may be up to 2 s short of the lease's
        // value, but never past it.
        EXPECT_LE(got[i], want[i]) << i;
        EXPECT_GE(got[i], want[i] - 2) << i;
      }
    }
    EXPECT_EQ(vykNetDhcpStop(1), 0);
    stopBackground(server_);
  }
}

}  // namespace

namespace {

// While a notification runs on the worker, another thread's information
// call waits for the client lock instead of reading a half-made lease.
struct Race {
  // 0 until the callback first sees APPLYING, 1 after; atomic because the worker sets it and the
  // test thread polls it.
  std::atomic<int> phase{0};
  std::chrono::steady_clock::time_point callbackEnd, otherReturned;
  VykNetDhcpInfo otherInfo{};
};

void slowCallback(void* arg, int32_t code, int32_t) {
  auto* r = static_cast<Race*>(arg);
  // Only the first APPLYING sleeps; later notifications return at once.
  if (code != VYK_NET_DHCP_NOTIFY_APPLYING || r->phase != 0) return;
  r->phase = 1;
  ::usleep(400000);
  r->callbackEnd = std::chrono::steady_clock::now();
}

// The race record outlives the client, which TearDown stops.
class DhcpRace : public DhcpScripted {
 protected:
  Race race_;
};

TEST_F(DhcpRace, OtherThreadsWaitForTheLockWhileACallbackRuns) {
  ASSERT_TRUE(serve("plain"));
  Race& race = race_;
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, slowCallback, &race, 0, 0, &s), 0);
  // Polls until the worker is inside the sleeping callback.
  waitUntil([&] { return race.phase != 0; });
  ASSERT_EQ(race.phase.load(), 1);
  // Called while the callback still sleeps; the client lock makes it wait at least until the
  // callback has returned, which the next check compares.
  ASSERT_EQ(vykNetDhcpGetInfo(1, &race.otherInfo), 0);
  race.otherReturned = std::chrono::steady_clock::now();
  EXPECT_GE(race.otherReturned, race.callbackEnd);
  EXPECT_EQ(race.otherInfo.state, 3);  // the lease is complete by then
  EXPECT_EQ(race.otherInfo.address, hostAddr("10.79.0.50"));
}

}  // namespace
