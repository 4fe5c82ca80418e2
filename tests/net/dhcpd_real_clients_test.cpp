// The DHCP server against real clients in the peer namespace: busybox
// udhcpc on the veth end, then dhclient on a macvlan with its own hardware
// address, with tshark capturing on the server's side of the wire.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/capture_probe.h"
#include "net/dhcpd_fixture.h"
#include "support/wait.h"

using namespace vyk::test;

namespace {

std::string slurp(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& file, const std::string& text, mode_t mode = 0644) {
  std::ofstream(file) << text;
  ::chmod(file.c_str(), mode);
}

bool waitFor(const std::string& file, const std::string& text) {
  return waitUntil([&] { return slurp(file).find(text) != std::string::npos; });
}

// Ends a process this test started (by its recorded pid) and waits until
// it is gone.
void stopPid(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Starts a command in the background in a namespace; answers its pid.
pid_t background(const NetNs& ns, const std::string& command, const std::string& log) {
  std::string out;
  ns.run(command + " > " + log + " 2>&1 & echo $!", &out);
  return static_cast<pid_t>(std::atoi(out.c_str()));
}

// One DHCP reply as tshark decoded it.
struct WireReply {
  std::string type, ethDst, ipDst, udpLength, broadcast, yiaddr, chaddr, options, end, padding;
};

std::vector<WireReply> wireReplies(const std::string& pcap) {
  std::string out;
  runCommand("(tshark -r " + pcap +
                 " -Y \"udp.srcport == 67\" -T fields -E separator=/t -E occurrence=a -E aggregator=, "
                 "-e dhcp.option.dhcp -e eth.dst -e ip.dst -e udp.length -e dhcp.flags.bc -e dhcp.ip.your "
                 "-e dhcp.hw.mac_addr -e dhcp.option.type -e dhcp.option.end -e dhcp.option.padding 2>/dev/null)",
             &out);
  std::vector<WireReply> replies;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    f.resize(10);
    // The option list ends with the end option's own entry; the end option
    // is checked through its own field.
    std::string options = f[7].substr(0, f[7].find_last_of(','));
    replies.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], options, f[8], f[9]});
  }
  return replies;
}

class DhcpdRealClients : public DhcpdNs {
 protected:
  void SetUp() override {
    DhcpdNs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char tmpl[] = "/tmp/vyk-dhcpd-real-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    pcap_ = dir_ + "/wire.pcap";
    ::chmod(dir_.c_str(), 0777);  // tshark's capture helper writes here
    const std::string log = dir_ + "/tshark.log";
    tshark_ = background(*ns_, "tshark -l -P -i " + va() + " -f \"udp port 67 or udp port 68 or arp or udp port 9\" -w " + pcap_,
                         log);
    ASSERT_TRUE(waitCaptureSeesProbe(*ns_, va(), [&] { return slurp(log).find(kCaptureProbeSource) != std::string::npos; }))
        << slurp(log);
  }
  void TearDown() override {
    for (pid_t p : started_) stopPid(p);
    stopPid(tshark_);
    if (!macvlan_.empty()) peer_->run("ip link del " + macvlan_);
    DhcpdNs::TearDown();
    if (!dir_.empty()) runCommand("rm -rf " + dir_);
  }
  std::vector<WireReply> stopCapture() {
    stopPid(tshark_);
    tshark_ = 0;
    return wireReplies(pcap_);
  }
  // ARP requests the server's side sent for the clients' addresses.
  static std::string linkMac(const std::string& link) {
    std::string m = there("cat /sys/class/net/" + link + "/address");
    m.erase(m.find_last_not_of('\n') + 1);
    return m;
  }
  std::string serverArpRequests() {
    std::string out;
    runCommand("(tshark -r " + pcap_ + " -Y \"arp.opcode == 1 && arp.src.proto_ipv4 == 10.80.0.1\" 2>/dev/null)", &out);
    return out;
  }

  std::string dir_, pcap_, macvlan_;
  pid_t tshark_ = 0;
  std::vector<pid_t> started_;
};

TEST_F(DhcpdRealClients, UdhcpcThenDhclientGetTheFirstTwoAddressesPastJunkAndAStaleLease) {
  // Two entries only: junk must not take them from the real clients.
  ASSERT_EQ(start(settings(2, "10.80.0.53")), 0);
  std::vector<std::string> junk;
  for (int i = 0; i < 6; ++i) {
    std::string mac = "02:00:00:00:05:0" + std::to_string(i);
    junk.push_back(msg(mac, 1, "\"cookie\": \"63825364\""));
    junk.push_back("{\"mac\": \"" + mac + "\", \"options\": [[55, \"01\"]]}");
    junk.push_back(msg(mac, 1, "\"length\": 200"));
  }
  ASSERT_EQ(exchange(list(junk), 0.3).size(), 0u);

  // udhcpc on the veth end: unicast replies (no -B), a client identifier
  // equal to chaddr and a parameter list longer than four.
  const std::string uscript = dir_ + "/udhcpc.sh";
  writeFile(uscript, "#!/bin/sh\necho \"$1 ip=$ip subnet=$subnet router=$router dns=$dns lease=$lease\" >> " + dir_ +
                         "/udhcpc.out\n",
            0755);
  there("timeout 20 busybox udhcpc -f -q -n -t 5 -T 1 -i " + vb() + " -s " + uscript);
  std::string out = slurp(dir_ + "/udhcpc.out");
  EXPECT_NE(out.find("bound ip=10.80.0.2 subnet=255.255.255.0 router=0.0.0.0 dns=10.80.0.53 lease=60"),
            std::string::npos)
      << out;

  // dhclient on a macvlan: another hardware address.  Its lease file holds
  // an address of another network, so it first asks for that (a NAK) and
  // then discovers.
  macvlan_ = "vykmv" + std::to_string(::getpid());
  ASSERT_EQ(peer_->run("ip link add link " + vb() + " name " + macvlan_ + " type macvlan mode bridge && ip link set " +
                       macvlan_ + " up"),
            0);
  const std::string macA = linkMac(vb());
  const std::string macB = linkMac(macvlan_);
  const std::string dscript = dir_ + "/dhclient.sh";
  writeFile(dscript, "#!/bin/sh\necho \"$reason $new_ip_address $new_subnet_mask\" >> " + dir_ + "/dhclient.out\n",
            0755);
  writeFile(dir_ + "/dhclient.conf", "");
  writeFile(dir_ + "/dhclient.leases", "lease {\n  interface \"" + macvlan_ +
                                           "\";\n  fixed-address 10.99.0.7;\n  option subnet-mask 255.255.255.0;\n"
                                           "  renew 4 2037/12/31 00:00:00;\n  rebind 4 2037/12/31 00:00:00;\n"
                                           "  expire 4 2037/12/31 00:00:00;\n}\n");
  started_.push_back(background(*peer_,
                                "timeout 40 dhclient -4 -d -v -cf " + dir_ + "/dhclient.conf -lf " + dir_ +
                                    "/dhclient.leases -pf " + dir_ + "/dhclient.pid -sf " + dscript + " " + macvlan_,
                                dir_ + "/dhclient.log"));
  EXPECT_TRUE(waitFor(dir_ + "/dhclient.out", "BOUND 10.80.0.3 255.255.255.0"))
      << slurp(dir_ + "/dhclient.out") << slurp(dir_ + "/dhclient.log");
  stopPid(started_.back());
  started_.pop_back();

  // Each bound client has its permanent neighbour entry.
  std::string n = neighbours();
  EXPECT_NE(n.find("10.80.0.2 lladdr " + macA + " PERMANENT"), std::string::npos) << n;
  EXPECT_NE(n.find("10.80.0.3 lladdr " + macB + " PERMANENT"), std::string::npos) << n;

  // On the wire: udhcpc's offer and ack, dhclient's NAK, offer and ack.
  const std::string ack = "53,54,51,1,3,6";
  const std::string offer = "53,54,51,58,59,1,3,6";
  struct Expected {
    const char* type;
    std::string ethDst, ipDst, broadcast, yiaddr, chaddr, options;  // broadcast: the flag bit, "0" or "1"
  };
  const std::vector<Expected> expected = {
      {"2", macA, "10.80.0.2", "0", "10.80.0.2", macA, offer},
      {"5", macA, "10.80.0.2", "0", "10.80.0.2", macA, ack},
      {"6", "ff:ff:ff:ff:ff:ff", "255.255.255.255", "1", "0.0.0.0", macB, "53,54"},
      {"2", macB, "10.80.0.3", "0", "10.80.0.3", macB, offer},
      {"5", macB, "10.80.0.3", "0", "10.80.0.3", macB, ack},
  };
  auto wire = stopCapture();
  ASSERT_GE(wire.size(), expected.size()) << slurp(dir_ + "/dhclient.log");
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const WireReply& w = wire[i];
    const Expected& e = expected[i];
    EXPECT_EQ(w.type, e.type);
    EXPECT_EQ(w.ethDst, e.ethDst);
    EXPECT_EQ(w.ipDst, e.ipDst);
    EXPECT_EQ(w.udpLength, "308") << "300 bytes of message";
    EXPECT_EQ(w.broadcast, e.broadcast);
    EXPECT_EQ(w.yiaddr, e.yiaddr);
    EXPECT_EQ(w.chaddr, e.chaddr);
    EXPECT_EQ(w.options, e.options);
    EXPECT_EQ(w.end, "255");
    EXPECT_EQ(w.padding.find_first_not_of('0'), std::string::npos) << w.padding;
  }
  // The unicast offers went out without asking for the clients' hardware
  // addresses: the neighbour entries were there before them.
  EXPECT_EQ(serverArpRequests(), "");

  ASSERT_EQ(vykNetDhcpdStop(5), 0);
  EXPECT_EQ(neighbours(), "") << "the entries' neighbours go with them";
}

// udhcpc -B sets the broadcast bit; its release (USR2) frees the address
// for the next new client at once.
TEST_F(DhcpdRealClients, BroadcastBitAndReleaseFromUdhcpc) {
  ASSERT_EQ(start(settings()), 0);
  const std::string uscript = dir_ + "/udhcpc.sh";
  // The release goes out from the leased address, so the script applies it
  // (in the peer namespace).
  writeFile(uscript,
            "#!/bin/sh\necho \"$1 ip=$ip\" >> " + dir_ +
                "/udhcpc.out\ncase $1 in\n  bound) ip addr add $ip/$mask dev $interface ;;\n"
                "  deconfig) ip addr flush dev $interface ;;\nesac\n",
            0755);
  pid_t udhcpc = background(*peer_, "exec busybox udhcpc -f -B -t 5 -T 1 -i " + vb() + " -s " + uscript,
                            dir_ + "/udhcpc.log");
  started_.push_back(udhcpc);
  ASSERT_TRUE(waitFor(dir_ + "/udhcpc.out", "bound ip=10.80.0.2")) << slurp(dir_ + "/udhcpc.out");
  ASSERT_NE(neighbours(), "");
  ::kill(udhcpc, SIGUSR2);
  EXPECT_TRUE(waitFor(dir_ + "/udhcpc.log", "elease")) << slurp(dir_ + "/udhcpc.log");
  // The server handles the release after udhcpc logged it: wait for that.
  waitUntil([] { return neighbours() == ""; });
  EXPECT_EQ(neighbours(), "") << "the release removed the entry";
  auto r = exchange(list({msg("02:00:00:00:06:01", 1)}), 0.4);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.2");

  auto wire = stopCapture();
  ASSERT_GE(wire.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wire[i].type, i == 0 ? "2" : "5");
    EXPECT_EQ(wire[i].ethDst, "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(wire[i].ipDst, "255.255.255.255");
    EXPECT_EQ(wire[i].broadcast, "1");
    EXPECT_EQ(wire[i].yiaddr, "10.80.0.2");
    EXPECT_EQ(wire[i].udpLength, "308");
  }
}

}  // namespace
