// Packet capture on "eth0" in pcap form (read back with tshark), its abort
// and argument errors, and the golden text of the status dumps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "net/net_fixture.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

namespace {

using vyk::test::NetConfigNs;
namespace net = vyk::net;

// Fixture for the capture and dump tests; it gives every test the same configured eth0.
class NetCaptureDump : public NetConfigNs {
 protected:
  void SetUp() override {
    NetConfigNs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    here("ip addr flush dev " + va() + "; ip neigh flush dev " + va() + "; ip route flush dev " + va());
    ASSERT_EQ(vykNetConfigUpInterface(1), 0);
    ASSERT_EQ(vykNetConfigSetIfaddr(1, addr("10.77.0.1"), 0, addr("255.255.255.0")), 0);
    waitCarrier();  // the dumps print the RUNNING flag
  }
};

TEST_F(NetCaptureDump, CaptureReadsAsPcapThatTsharkOpens) {
  // Opens a capture on interface 0 with a 65536-byte buffer. The first read must return exactly
  // the 24-byte pcap global header, which is checked field by field below: magic, version 2.4,
  // snap length 65535 and link type 1.
  int32_t c = vykNetDumpCreate("NetCaptureTest", 65536, 0);
  ASSERT_GE(c, 0);
  std::vector<uint8_t> buf(65536);
  ASSERT_EQ(vykNetDumpRead(c, buf.data(), 24, nullptr), 24);
  uint32_t magic, snap, link;
  uint16_t major, minor;
  std::memcpy(&magic, buf.data(), 4);
  std::memcpy(&major, buf.data() + 4, 2);
  std::memcpy(&minor, buf.data() + 6, 2);
  std::memcpy(&snap, buf.data() + 16, 4);
  std::memcpy(&link, buf.data() + 20, 4);
  EXPECT_EQ(magic, 0xa1b2c3d4u);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(snap, 65535u);
  EXPECT_EQ(link, 1u);
  // The header starts the file that tshark reads; each later read appends whole records after it.
  std::vector<uint8_t> file(buf.begin(), buf.begin() + 24);

  std::atomic<bool> pinged{false};
  std::thread ping([&] {
    there("ping -c 2 -i 0.2 -W 2 10.77.0.1 >/dev/null");
    pinged = true;
  });
  // With flags 0x20 an empty read returns kNetErrWouldBlock instead of waiting. The flags are set
  // again before each read because the call takes them by pointer.
  int32_t flags = 0x20;
  // At most 200 passes; with 50 ms sleeps the loop gives up after about 10 s. It stops early only
  // on an empty read made after the ping thread finished, so packets queued before that read are
  // already drained.
  for (int i = 0; i < 200; ++i) {
    flags = 0x20;
    int32_t n = vykNetDumpRead(c, buf.data(), static_cast<int32_t>(buf.size()), &flags);
    if (n == net::kNetErrWouldBlock) {
      if (pinged) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    ASSERT_GT(n, 0);
    // Every record is a 16-byte header and its packet, back to back.
    for (int32_t at = 0; at < n;) {
      uint32_t caplen;
      std::memcpy(&caplen, buf.data() + at + 8, 4);
      ASSERT_LE(at + 16 + static_cast<int32_t>(caplen), n);
      at += 16 + static_cast<int32_t>(caplen);
    }
    file.insert(file.end(), buf.begin(), buf.begin() + n);
  }
  ping.join();
  EXPECT_EQ(vykNetDumpDestroy(c), 0);

  std::string path = std::string(getenv("VYK_ROOT")) + "/capture.pcap";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::string shown;
  // tshark keeps only ICMP type 8 and prints source and destination separated by a tab. 2>&1 puts
  // its errors into shown for the failure message.
  ASSERT_EQ(vyk::test::runCommand("tshark -r " + path + " -Y icmp.type==8 -T fields -e ip.src -e ip.dst 2>&1", &shown), 0)
      << shown;
  EXPECT_NE(shown.find("10.77.0.2\t10.77.0.1"), std::string::npos) << shown;
}

TEST_F(NetCaptureDump, AbortEndsABlockedRead) {
  int32_t c = vykNetDumpCreate("NetCaptureAbort", 4096, 2);  // "wlan0" is not there: no error
  ASSERT_GE(c, 0);
  std::vector<uint8_t> buf(4096);
  ASSERT_EQ(vykNetDumpRead(c, buf.data(), 4096, nullptr), 24);
  int32_t result = 0;
  // Interface 2 has no device, so nothing arrives and this read can end only through the abort.
  // The 300 ms sleep gives the thread time to enter the wait before the abort is sent.
  std::thread reader([&] { result = vykNetDumpRead(c, buf.data(), 4096, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(vykNetDumpAbort(c, 0), 0);
  reader.join();
  EXPECT_EQ(result, net::kNetErrInterrupted);
  int32_t flags = 0x20;
  EXPECT_EQ(vykNetDumpRead(c, buf.data(), 4096, &flags), net::kNetErrWouldBlock);  // the abort is spent
  EXPECT_EQ(vykNetDumpDestroy(c), 0);
}

TEST_F(NetCaptureDump, CaptureArgumentErrors) {
  // The pairs show the bounds: a 32-character name fails and 31 works, 2047 bytes fails and 2048
  // works. Interface 3 is refused, yet 4 is accepted below.
  EXPECT_EQ(vykNetDumpCreate(std::string(32, 'n').c_str(), 4096, 0), net::kNetErrNameTooLong);
  EXPECT_EQ(vykNetDumpCreate(nullptr, 4096, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetDumpCreate("n", 2047, 0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetDumpCreate("n", 4096, 3), net::kNetErrInvalid);
  int32_t c = vykNetDumpCreate(std::string(31, 'n').c_str(), 2048, 4);
  ASSERT_GE(c, 0);
  uint8_t buf[64];
  int32_t flags = 1;
  // Read flags of 1 are refused, and a read shorter than the 24-byte header is refused rather than
  // returning part of it.
  EXPECT_EQ(vykNetDumpRead(c, buf, sizeof(buf), &flags), net::kNetErrInvalid);
  EXPECT_EQ(vykNetDumpRead(c, buf, 23, nullptr), net::kNetErrInvalid);
  EXPECT_EQ(vykNetDumpRead(c, buf, 24, nullptr), 24);
  EXPECT_EQ(vykNetDumpDestroy(c), 0);
  // After destroy the id is stale, so a read answers kNetErrBadDescriptor.
  EXPECT_EQ(vykNetDumpRead(c, buf, sizeof(buf), nullptr), net::kNetErrBadDescriptor);
}

// Runs one dump function with stdout captured, checks that it returned 0 and returns what it
// printed.
std::string captured(int32_t (*show)()) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(show(), 0);
  return testing::internal::GetCapturedStdout();
}

TEST_F(NetCaptureDump, RouteTableGolden) {
  ASSERT_EQ(vykNetConfigSetDefaultRoute(addr("10.77.0.2")), 0);
  ASSERT_EQ(vykNetConfigAddRoute(addr("10.77.0.60"), addr("10.77.0.2"), 0, 1), 0);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(vykNetConfigAddArp(mac, addr("10.77.0.9")), 0);
  // The network route's gateway column is link# plus the veth's host ifindex, padded by %-20s to
  // the 20-character column. With ifindex 7 this is "link#7" followed by 14 spaces.
  std::string link = "link#" + std::to_string(ifindex(va()));
  char linkCol[21];
  std::snprintf(linkCol, sizeof(linkCol), "%-20s", link.c_str());
  std::string expected =
      "Destination         Gateway             Flags   I/F\n"
      "default             10.77.0.2           UGS     eth0\n"
      "10.77.0/24          " + std::string(linkCol) + "U       eth0\n"
      "10.77.0.60          10.77.0.2           UGHS    eth0\n"
      "10.77.0.9           02:11:22:33:44:55   UHLS    eth0\n";
  EXPECT_EQ(captured(vykNetShowRoute), expected);

  // With routes and neighbours flushed and the link down, the dump prints only its empty-table
  // line.
  here("ip route flush dev " + va() + "; ip neigh flush dev " + va() + "; ip link set " + va() + " down");
  EXPECT_EQ(captured(vykNetShowRoute), "No routing table\n");
}

TEST_F(NetCaptureDump, InterfacePoolAndNetstatLines) {
  int32_t pool = vykNetPoolCreate("NetDumpPool", 16384, 0);
  ASSERT_GE(pool, VYK_NET_POOL_ID_BASE);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykNetShowIfconfigWithMemory(pool), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string block = "eth0 (index=" + std::to_string(ifindex(va())) + ")\n"
                      "   Type:Ethernet HWaddr:" + mac(va(), false) + "\n"
                      "   inet:10.77.0.1/255.255.255.0 Bcast:0.0.0.0\n"
                      "   UP RUNNING BROADCAST MULTICAST MTU:1500(max:65535) \n"
                      "   Link status: 1000BaseT Full Duplex\n"
                      "   RX packets:";
  EXPECT_NE(out.find(block), std::string::npos) << out;
  EXPECT_NE(out.find("   time: 0:00:00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lo0 (index=1)\n   inet:127.0.0.1/255.0.0.0\n   UP RUNNING MTU:65536(max:0) \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("dns addresses\n   "), std::string::npos) << out;
  char poolLine[96];
  std::snprintf(poolLine, sizeof(poolLine), "pool\n   [%d] free_size=", pool);
  EXPECT_NE(out.find(poolLine), std::string::npos) << out;
  // The pool's line ends with its name, and id pool+1 is listed as not in use.
  EXPECT_NE(out.find(" NetDumpPool\n   [" + std::to_string(pool + 1) + "] not in use\n"), std::string::npos) << out;
  EXPECT_NE(out.find("statistics\n   kernel: free_size="), std::string::npos) << out;
  EXPECT_NE(out.find("others\n    eth0:tx=0, rx=0\n   wlan0:tx=0, rx=0\n"), std::string::npos) << out;

  int32_t s = vykNetSocket("NetDumpProbe", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  VykNetSockaddrIn a{};
  a.sin_len = sizeof(a);
  a.sin_family = VYK_NET_AF_INET;
  // The port lies in 40000..59999; for example, pid 12345 gives 52345.
  uint16_t port = static_cast<uint16_t>(40000 + ::getpid() % 20000);
  a.sin_port = vykNetHtons(port);
  a.sin_addr = addr("10.77.0.1");
  ASSERT_EQ(vykNetBind(s, reinterpret_cast<VykNetSockaddr*>(&a), sizeof(a)), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykNetShowNetstatWithMemory(pool), 0);
  out = testing::internal::GetCapturedStdout();
  char line[128];
  // %4d right-aligns the socket id, so id 5 prints as "ID:   5". Only the start of the
  // receive-queue line is matched.
  std::snprintf(line, sizeof(line), "ID:%4d (  udp,N/A, 0) *....-. OPENED NetDumpProbe\n  R-Q: 0     /", s);
  EXPECT_NE(out.find("--- ID, type, [self/R/S/RE/SE//NB], ... ---\n"), std::string::npos) << out;
  EXPECT_NE(out.find(line), std::string::npos) << out;
  std::string local = " 10.77.0.1:" + std::to_string(port);
  local.resize(28, ' ');
  std::string remote = " *:*";
  remote.resize(28, ' ');
  EXPECT_NE(out.find("  Local" + local + " Remote" + remote + "\n"), std::string::npos) << out;
  vykNetSocketClose(s);

  // Pool+1, which holds no pool, answers kNetErrBadDescriptor, while 0 answers kNetErrInvalid.
  EXPECT_EQ(vykNetShowRouteWithMemory(pool + 1), net::kNetErrBadDescriptor);
  EXPECT_EQ(vykNetShowRouteWithMemory(0), net::kNetErrInvalid);
  EXPECT_EQ(vykNetPoolDestroy(pool), 0);
}

}  // namespace
