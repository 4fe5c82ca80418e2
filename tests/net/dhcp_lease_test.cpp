// The DHCP client against the servers of the distribution in a test
// namespace: a lease from dnsmasq checked on the wire, and renewal, loss
// and the DISCOVER pace afterwards with isc-dhcp-server's short leases.
#include <cstring>
#include <fstream>

#include "net/capture_probe.h"
#include "net/dhcp_fixture.h"

using namespace vyk::test;

namespace {

// Runs the shell's `command -v`, whose exit status is zero only when the tool is found on the
// PATH.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Splits the text at newlines and drops empty pieces, so blank lines and a trailing newline add
// nothing, while a last line without a newline is still kept because `nl` then becomes the text's
// size.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST_F(DhcpScripted, LeaseFromDnsmasqCheckedOnTheWire) {
  if (!have("dnsmasq") || !have("tshark")) GTEST_SKIP() << "needs dnsmasq and tshark";
  std::string pcap = tmp("dnsmasq.pcap"), tlog = tmp("tshark.log");
  // Every file name put in `logs_` is unlinked by `DhcpScripted::TearDown`, also when an assertion
  // ends the test early.
  logs_.push_back(pcap);
  logs_.push_back(tlog);
  logs_.push_back(tmp("dnsmasq.leases"));
  // The capture starts before any server. Its filter also takes UDP port 9 so that the probe frame
  // is recorded.
  pid_t capture =
      background("tshark -l -P -i " + vb() + " -f \"arp or udp port 67 or udp port 68 or udp port 9\" -w " + pcap, tlog);
  // The predicate rereads the whole tshark log each time. Going on only once the probe's source
  // appears means that frames sent later land in the capture.
  ASSERT_TRUE(waitCaptureSeesProbe(*peer_, vb(), [&] {
    std::ifstream in(tlog);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(kCaptureProbeSource) != std::string::npos;
  }));
  // Leases of 2m (120 s) from .80 to .90, with router option 3 and DNS option 6. `ASSERT_GT` only
  // checks that the background start answered a pid.
  ASSERT_GT(background("dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --port=0"
                       " --user=root --interface=" + vb() + " --bind-interfaces --dhcp-authoritative"
                       " --dhcp-range=10.79.0.80,10.79.0.90,255.255.255.0,2m --dhcp-option=3,10.79.0.1"
                       " --dhcp-option=6,10.79.0.3,10.79.0.4 --dhcp-leasefile=" + tmp("dnsmasq.leases") +
                       " --pid-file=",
                       tmp("dnsmasq.log")),
            0);
  logs_.push_back(tmp("dnsmasq.log"));
  // Flags 0 drop the fixture's default `VYK_NET_DHCP_NO_RELEASE`, so the stop below sends the
  // RELEASE that the capture must show last.
  VykNetDhcpSettings s = settings(0);
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 20), 0);
  // Exactly two notifications up to the bound one; the second record is taken as the bound note
  // below.
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0}));
  DhcpNote bound = notes_.all()[1];
  // `infoRc` and `info` were read inside the callback, so they show the state at the moment of
  // notification.
  ASSERT_EQ(bound.infoRc, 0);
  // The address is in host order, as `hostAddr` gives it after `vykNetNtohl`, so the range check
  // compares plain numbers.
  uint32_t a = bound.info.address;
  EXPECT_GE(a, hostAddr("10.79.0.80"));
  EXPECT_LE(a, hostAddr("10.79.0.90"));
  // dnsmasq's 2m lease time is 120 seconds.
  EXPECT_EQ(bound.info.lease, 120u);
  // Back to network order for the text form; 16 bytes hold the longest dotted quad and its
  // terminating zero.
  VykNetInAddr na = vykNetHtonl(a);
  char text[16];
  vykNetInetNtop(VYK_NET_AF_INET, &na, text, sizeof(text));
  std::string addr = text;
  EXPECT_NE(here("ip -4 addr show dev " + va()).find(addr + "/24"), std::string::npos);
  EXPECT_NE(here("ip route show default").find("via 10.79.0.1"), std::string::npos);
  // Only asks that a multicast route exists, whatever its form.
  EXPECT_NE(here("ip route show 224.0.0.0/4"), "");
  VykNetInAddr dns[2];
  // Answers the count of servers, here 2, in the order option 6 gave them.
  ASSERT_EQ(vykNetGetDnsInfo(dns, 0), 2);
  EXPECT_EQ(vykNetNtohl(dns[0]), hostAddr("10.79.0.3"));
  EXPECT_EQ(vykNetNtohl(dns[1]), hostAddr("10.79.0.4"));

  // Without flag 0x4 the stop releases the lease.
  EXPECT_EQ(vykNetDhcpStop(1), 0);
  ::usleep(300000);
  // The 300 ms pause before this gives the RELEASE time to be captured before tshark is ended.
  stopBackground(capture);
  // Message type (or the ARP target) of every captured frame, in order, with
  // the flags, addresses and ports of the DHCP ones.
  std::string out = there("tshark -r " + pcap + " -Y \"!(ip.src == " + kCaptureProbeSource + ")\" -T fields -e dhcp.option.dhcp -e dhcp.flags -e ip.dst"
                          " -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 -e arp.opcode -e ip.src -e udp.srcport"
                          " -e udp.dstport -e dhcp.ip.client 2>/dev/null");
  const std::string fromNone = "\t\t\t\t0.0.0.0\t68\t67\t0.0.0.0";
  std::vector<std::string> seen;
  for (const auto& l : lines(out)) {
    std::string what;
    if (l == "1\t0x0000\t255.255.255.255" + fromNone) what = "discover";
    else if (l == "3\t0x0000\t255.255.255.255" + fromNone) what = "request";
    else if (l.rfind("5\t", 0) == 0) what = "ack";
    else if (l.rfind("\t\t\t0.0.0.0\t" + addr + "\t1\t", 0) == 0) what = "arp check";
    else if (l == "7\t0x0000\t10.79.0.1\t\t\t\t" + addr + "\t68\t67\t" + addr) what = "release";
    else if (l.rfind("1\t", 0) == 0 || l.rfind("3\t", 0) == 0 || l.rfind("7\t", 0) == 0) what = "other: " + l;
    // dnsmasq checks the address before it offers it, meanwhile DISCOVERs repeat.
    if (!what.empty() && (seen.empty() || seen.back() != what)) seen.push_back(what);
  }
  // The ARP probe comes after the ACK. The RELEASE is unicast to the server from the leased
  // address, with that address as the client address.
  std::vector<std::string> want = {"discover", "request", "ack", "arp check", "release"};
  EXPECT_EQ(seen, want) << out;
}

TEST_F(DhcpScripted, ShortLeaseRenewedThenLostWhenTheServerGoes) {
  // Accepts dhcpd either on the PATH or at its usual path.
  if (!have("dhcpd")) {
    if (std::system("test -x /usr/sbin/dhcpd") != 0) GTEST_SKIP() << "needs isc-dhcp-server";
  }
  std::string conf = tmp("dhcpd.conf"), leases = tmp("dhcpd.leases");
  logs_.insert(logs_.end(), {conf, leases, leases + "~", tmp("dhcpd.log"), tmp("dhcpd.pid")});
  // Ten-second leases with T1 at 3 s and T2 at 6 s, so a renewal, a rebinding and a loss all fit
  // in a few test seconds.
  std::ofstream(conf) << "default-lease-time 10; max-lease-time 10; min-lease-time 10;\n"
                         "option dhcp-renewal-time 3; option dhcp-rebinding-time 6;\n"
                         "authoritative; ddns-update-style none;\n"
                         "subnet 10.79.0.0 netmask 255.255.255.0 { range 10.79.0.60 10.79.0.70;\n"
                         "  option routers 10.79.0.1; option domain-name-servers 10.79.0.3; }\n";
  // dhcpd is given this file as its lease database, so it is created empty first.
  std::ofstream(leases) << "";
  pid_t dhcpd = background("/usr/sbin/dhcpd -4 -f -d -cf " + conf + " -lf " + leases + " -pf " +
                               tmp("dhcpd.pid") + " " + vb(),
                           tmp("dhcpd.log"));
  ASSERT_GT(dhcpd, 0);
  // dhcpd writes "Sending on" once it has opened the interface, so the client's first DISCOVER is
  // not missed.
  ASSERT_TRUE(waitDhcpLog(tmp("dhcpd.log"), "Sending on"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 15), 0);
  // Within 10 s of binding, T1 at 3 s must have brought a renewal. Its position bounds the later
  // search.
  int renewed = notes_.waitFor(VYK_NET_DHCP_NOTIFY_RENEWED, 10);
  ASSERT_GE(renewed, 0);
  // The exact sequence of notifications through the first renewal.
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0, 3, 2}));
  VykNetDhcpInfo info;
  ASSERT_EQ(vykNetDhcpGetInfo(1, &info), 0);
  EXPECT_EQ(info.state, 3);
  EXPECT_EQ(info.lease, 10u);

  stopBackground(dhcpd);
  // The scripted server on the same link answers nothing, so renewal and rebinding fail while its
  // log records the DISCOVERs.
  ASSERT_TRUE(serve("silent"));  // only watches the DISCOVERs now
  // The search starts after the renewal's record, so notes from the first lease cannot match.
  int lost = notes_.waitFor(VYK_NET_DHCP_NOTIFY_ERROR, 15, static_cast<size_t>(renewed + 1));
  ASSERT_GE(lost, 0);
  auto notes = notes_.all();
  EXPECT_EQ(notes[lost].value, static_cast<int32_t>(0x80411504));
  std::vector<int32_t> after;
  // With the lease restarted at the renewal: T1 at 3 s and its retry at 4.5 s, T2 at 6 s and its
  // retry at 8 s, then the end at 10 s.
  for (size_t i = static_cast<size_t>(renewed + 1); i < notes.size(); ++i) after.push_back(notes[i].code);
  // T1 and its one retry halfway to T2, T2 and its retry halfway to the
  // lease end, then the end.
  EXPECT_EQ(after, (std::vector<int32_t>{3, 3, 4, 4, 5}));

  // Four DISCOVERs 1.5 to 2.5 s apart, then the 20-second pace.
  for (int i = 0; i < 300 && got("1").size() < 5; ++i) ::usleep(100000);
  // The loop above waits at most 30 s (300 × 100 ms) for five DISCOVERs; type "1" selects them
  // from the server's log.
  auto discover = got("1");
  ASSERT_EQ(discover.size(), 5u);
  for (size_t i = 1; i < 4; ++i) {
    // A 0.1 s margin on each side of the 1.5–2.5 s spacing.
    EXPECT_GE(discover[i].t() - discover[i - 1].t(), 1.4) << i;
    EXPECT_LE(discover[i].t() - discover[i - 1].t(), 2.6) << i;
  }
  // A 0.5 s margin below the 20 s pace.
  EXPECT_GE(discover[4].t() - discover[3].t(), 19.5);
  // Binding gave link-local addressing up, so it does not start again.
  VykNetDhcpAutoipInfo ll;
  ASSERT_EQ(vykNetDhcpGetAutoipInfo(1, &ll), 0);
  EXPECT_EQ(ll.state, 3);
  // No further notification arrived while the DISCOVERs went on.
  EXPECT_EQ(notes_.codes().back(), VYK_NET_DHCP_NOTIFY_ERROR);
}

}  // namespace
