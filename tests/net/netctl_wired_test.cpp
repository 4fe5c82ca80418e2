// Connection control on a wired link: a namespace holds a veth end mapped
// as "eth0" (and the threads of the library); the peer end lives in a
// second namespace that runs dnsmasq as the DHCP server.  DHCP, static
// addressing, cable loss with and without reconnection, disconnects and
// the network-enable setting, with the listener watching.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/netctl_watch.h"
#include "net/vyk_net.h"
#include "net/vyk_netctl.h"
#include "platform/vyk_registry.h"
#include "support/data_root.h"
#include "support/dhcp_peer_ns.h"
#include "support/netns.h"
#include "support/program_wide.h"
#include "support/registry_fixture.h"

namespace {

using vyk::test::NetNs;
using netctltest::Watch;

// The namespaces and their dnsmasq live as long as the program, however
// often it repeats its tests: the network library's interface listener
// stays in the namespace it first ran in.
using Uplink = vyk::test::ProgramWide<vyk::test::DhcpPeerNs>;
testing::Environment* const kUplink = testing::AddGlobalTestEnvironment(new Uplink);

class NetCtlWired : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hostBefore_ = new std::string(vyk::test::hostNetworkState());
    env_ = Uplink::get();
    if (!env_->ok()) return;
    ns_ = &env_->near();
    subnet_ = env_->subnet();
    ready_ = ns_->enter();
  }
  static void TearDownTestSuite() {
    if (ns_ != nullptr) ns_->leave();
    env_ = nullptr;
    ns_ = nullptr;
    ready_ = false;
    // The host's own addresses and routes were never touched.
    EXPECT_EQ(vyk::test::hostNetworkState(), *hostBefore_);
    delete hostBefore_;
    hostBefore_ = nullptr;
  }
  void SetUp() override {
    if (ns_ == nullptr) GTEST_SKIP() << "needs root and dnsmasq";
    ASSERT_TRUE(ready_) << "test namespaces could not be set up";
    setenv("VYK_NET_IFMAP", ("eth0=" + ns_->vethA() + ",lo0=lo").c_str(), 1);
    vyk::test::loadDefaultRegistry();
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    int32_t id = -1;
    ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Watch::callback, &w_, &id), 0);
    ASSERT_EQ(vykNetCtlRegisterCallbackXom(Watch::listener, &w_, &id), 0);
  }
  void TearDown() override {
    if (ns_ == nullptr) return;
    vykNetCtlUnregisterCallbackXom(1);
    EXPECT_EQ(vykNetCtlTermJaq(), 0);
    vykNetTerm();
    unsetenv("VYK_NET_IFMAP");
    env_->peerLink(true);
  }
  static std::string here(const std::string& cmd) { return env_->here(cmd); }
  static std::string info(int32_t code) {
    char text[16] = {};
    int32_t rc = vykNetCtlGetInfoJaq(code, text);
    if (rc != 0) return "error";
    return text;
  }
  static void peerLink(bool up) { env_->peerLink(up); }

  Watch w_;
  static inline vyk::test::DhcpPeerNs* env_ = nullptr;
  static inline NetNs* ns_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string subnet_;
  static inline std::string* hostBefore_ = nullptr;
};

TEST_F(NetCtlWired, DhcpLeaseReachesStateThreeAndDisconnectEndsIt) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  const int obtained = w_.waitFor(3, 4);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GE(obtained, 0) << out;
  auto seen = w_.transitions();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ((std::vector<int32_t>{seen[0].prev, seen[0].next, seen[0].event}), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ((std::vector<int32_t>{seen[1].prev, seen[1].next, seen[1].event}), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<int32_t>{seen[2].prev, seen[2].next, seen[2].event}), (std::vector<int32_t>{2, 3, 4}));

  const std::string address = info(VYK_NET_CTL_INFO_IP_ADDRESS);
  EXPECT_EQ(address.rfind(subnet_ + ".1", 0), 0u) << address;  // .100 to .150
  EXPECT_NE(out.find("\n*** network ready. myaddr: " + address + " ***\n"), std::string::npos) << out;
  EXPECT_EQ(info(VYK_NET_CTL_INFO_NETMASK), "255.255.255.0");
  EXPECT_EQ(info(VYK_NET_CTL_INFO_DEFAULT_ROUTE), subnet_ + ".1");
  EXPECT_EQ(info(VYK_NET_CTL_INFO_PRIMARY_DNS), subnet_ + ".1");
  EXPECT_EQ(info(VYK_NET_CTL_INFO_SECONDARY_DNS), "0.0.0.0");
  int32_t value = -1;
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_DEVICE, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_CONFIG, &value), 0);
  EXPECT_EQ(value, 0);
  uint32_t mtu = 0;
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_MTU, &mtu), 0);
  EXPECT_EQ(mtu, 1500u);
  uint8_t mac[6] = {};
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_ETHER_ADDR, mac), 0);
  char macText[18];
  std::snprintf(macText, sizeof(macText), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  EXPECT_NE(here("cat /sys/class/net/" + ns_->vethA() + "/address").find(macText), std::string::npos);
  char buffer[64];
  EXPECT_EQ(vykNetCtlGetInfoJaq(22, buffer), VYK_NET_CTL_ERROR_INVALID_CODE);
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_BSSID, buffer), VYK_NET_CTL_ERROR_NOT_APPLICABLE);
  EXPECT_NE(here("ip -4 addr show dev " + ns_->vethA()).find(address + "/24"), std::string::npos);

  EXPECT_EQ(vykNetCtlConnectJaq(), VYK_NET_CTL_ERROR_BUSY);
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  const int down = w_.waitFor(0, 1, obtained);
  ASSERT_GE(down, 0);
  EXPECT_EQ(w_.transitions()[down].prev, 3);
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, buffer), VYK_NET_CTL_ERROR_NOT_AVAIL);
  EXPECT_EQ(here("ip -4 addr show dev " + ns_->vethA()).find(address), std::string::npos);
  ASSERT_TRUE(w_.waitHeard(1));
  auto heard = w_.events();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].eventType, 2);
  EXPECT_EQ(heard[1].eventType, 3);
  EXPECT_EQ(std::string(heard[1].ipAddress), address);
  EXPECT_EQ(heard[2].eventType, 1);
  EXPECT_EQ(heard[2].errorCode, VYK_NET_CTL_ERROR_DISCONNECTED);
  // Accepted again after the disconnect.
  EXPECT_EQ(vykNetCtlConnectJaq(), 0);
  EXPECT_GE(w_.waitFor(3, 4, down), 0);
}

TEST_F(NetCtlWired, CableLossInRetryModeReconnectsWhenThePeerReturns) {
  ASSERT_EQ(vykNetCtlConnectWithRetryJaq(), 0);
  const int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0);
  peerLink(false);
  const int lost = w_.waitFor(0, 5, obtained);
  ASSERT_GE(lost, 0);
  EXPECT_EQ(w_.transitions()[lost].error, VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN);
  const int retry = w_.waitFor(1, 7, lost);
  ASSERT_GE(retry, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int32_t state = -1;
  EXPECT_EQ(vykNetCtlGetStateJaq(&state), 0);
  EXPECT_EQ(state, 1);  // waits for the cable
  peerLink(true);
  const int up = w_.waitFor(2, 3, retry);
  ASSERT_GE(up, 0);
  EXPECT_GE(w_.waitFor(3, 4, up), 0);
  auto heard = w_.events();
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard[2].eventType, 1);
  EXPECT_EQ(heard[2].errorCode, VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN);
}

TEST_F(NetCtlWired, NoCarrierKeepsStateOneUntilADisconnect) {
  peerLink(false);
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  ASSERT_GE(w_.waitFor(1, 2), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  int32_t state = -1;
  EXPECT_EQ(vykNetCtlGetStateJaq(&state), 0);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  const int end = w_.waitFor(0, 1);
  ASSERT_GE(end, 0);
  EXPECT_EQ(w_.transitions()[end].prev, 1);
  EXPECT_TRUE(w_.events().empty());  // never up: the listener heard nothing
}

TEST_F(NetCtlWired, NetworkEnableOffInStateThreeEndsTheConnection) {
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  const int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0);
  std::ifstream in(vyk::test::sourceDir() + "/tools/registry/default.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first entry of a key is the one read.
  vyk::test::writeRegistryFile(vyk::test::encodeRegistry("0x3004216c int 0\n" + text));
  // The registry load wakes the idle connection thread; nothing else on
  // this link would within the wait (the lease runs for an hour).  No time
  // bound of its own: a busy machine took 0.7 s.
  ASSERT_EQ(vykRegMgrModuleStart(), 0);
  const int off = w_.waitFor(0, 5, obtained);
  ASSERT_GE(off, 0);
  EXPECT_EQ(w_.transitions()[off].error, VYK_NET_CTL_ERROR_NET_DISABLED);
}

TEST_F(NetCtlWired, StaticAddressRouteAndDnsRules) {
  here("ip link set " + ns_->vethA() + " mtu 1400");
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  s.ipConfig = 1;
  s.mtu = 0;
  std::snprintf(s.ipAddress, sizeof(s.ipAddress), "%s.60", subnet_.c_str());
  std::snprintf(s.netmask, sizeof(s.netmask), "255.255.255.0");
  std::snprintf(s.defaultRoute, sizeof(s.defaultRoute), "%s.1", subnet_.c_str());
  std::snprintf(s.primaryDns, sizeof(s.primaryDns), "0.0.0.0");
  std::snprintf(s.secondaryDns, sizeof(s.secondaryDns), "%s.9", subnet_.c_str());
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0);
  EXPECT_EQ(info(VYK_NET_CTL_INFO_IP_ADDRESS), subnet_ + ".60");
  EXPECT_EQ(info(VYK_NET_CTL_INFO_DEFAULT_ROUTE), subnet_ + ".1");
  EXPECT_EQ(info(VYK_NET_CTL_INFO_PRIMARY_DNS), "0.0.0.0");  // no servers handed over
  EXPECT_EQ(info(VYK_NET_CTL_INFO_SECONDARY_DNS), "0.0.0.0");
  EXPECT_NE(here("ip -4 addr show dev " + ns_->vethA()).find(subnet_ + ".60/24"), std::string::npos);
  EXPECT_NE(here("ip -4 route show default").find("via " + subnet_ + ".1"), std::string::npos);
  EXPECT_NE(here("ip link show " + ns_->vethA()).find("mtu 1500"), std::string::npos);  // MTU 0 sets 1500
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  ASSERT_GE(w_.waitFor(0, 1, obtained), 0);
  EXPECT_EQ(here("ip -4 addr show dev " + ns_->vethA()).find(subnet_ + ".60"), std::string::npos);

  // With a primary server both are handed to the kernel.
  std::snprintf(s.primaryDns, sizeof(s.primaryDns), "%s.8", subnet_.c_str());
  const size_t from = w_.transitions().size();
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  ASSERT_GE(w_.waitFor(3, 4, from), 0);
  EXPECT_EQ(info(VYK_NET_CTL_INFO_PRIMARY_DNS), subnet_ + ".8");
  EXPECT_EQ(info(VYK_NET_CTL_INFO_SECONDARY_DNS), subnet_ + ".9");
}

// A connect request made the moment connection control reports the end of
// the last connection, while its thread enters the disconnected state:
// each comes up with its own setting.
TEST_F(NetCtlWired, ConnectRequestTheMomentTheConnectionEnds) {
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  s.ipConfig = 1;
  std::snprintf(s.netmask, sizeof(s.netmask), "255.255.255.0");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string address = subnet_ + (round % 2 ? ".62" : ".63");
    std::snprintf(s.ipAddress, sizeof(s.ipAddress), "%s", address.c_str());
    const size_t from = w_.transitions().size();
    ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
    const int obtained = w_.waitFor(3, 4, from);
    ASSERT_GE(obtained, 0) << w_.describe();
    EXPECT_EQ(info(VYK_NET_CTL_INFO_IP_ADDRESS), address);
    ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
    ASSERT_GE(w_.waitFor(0, 1, obtained), 0) << w_.describe();
  }
}

// The daemon's listener, registered and unregistered again and again by a
// second thread while connection control's thread reports a connection
// going down and up with the cable: each event reaches a registration still in place,
// with that registration's own argument, and none comes after its
// unregistration returned.
struct Registration {
  std::atomic<bool> open{false};
  std::atomic<int> heard{0};
  std::atomic<int> late{0};
  std::atomic<int> unknown{0};
  static void listener(VykNetCtlXomCallbackEvent event, void* arg) {
    auto* self = static_cast<Registration*>(arg);
    if (self == nullptr) {
      ++g_withoutArgument;
      return;
    }
    if (!self->open) ++self->late;
    if (event.eventType < 1 || event.eventType > 3) ++self->unknown;
    ++self->heard;
  }
  static inline std::atomic<int> g_withoutArgument{0};
};

TEST_F(NetCtlWired, ListenerRegistrationsBesideConnectionEvents) {
  ASSERT_EQ(vykNetCtlUnregisterCallbackXom(1), 0);  // the fixture's: the thread below takes the slot
  Registration::g_withoutArgument = 0;
  // Every registration keeps its record to the end, so a late call finds it.
  std::vector<std::unique_ptr<Registration>> made;
  std::mutex madeLock;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread registrar([&] {
    for (;;) {
      size_t seen = 0;
      {
        std::lock_guard<std::mutex> hold(w_.lock);
        if (stop) return;
        seen = w_.seen.size();
      }
      Registration* r;
      {
        std::lock_guard<std::mutex> hold(madeLock);
        made.push_back(std::make_unique<Registration>());
        r = made.back().get();
      }
      r->open = true;
      int32_t id = -1;
      if (vykNetCtlRegisterCallbackXom(Registration::listener, r, &id) != 0) ++refused;
      // Kept until connection control reports its next transition: the
      // unregistration meets that transition's call of the listener.
      {
        std::unique_lock<std::mutex> hold(w_.lock);
        w_.changed.wait_for(hold, std::chrono::seconds(20), [&] { return stop || w_.seen.size() > seen; });
      }
      if (vykNetCtlUnregisterCallbackXom(id) != 0) ++refused;
      r->open = false;
    }
  });
  // Ends the thread however the rounds below end.
  struct End {
    netctltest::Watch& w;
    std::atomic<bool>& stop;
    std::thread& thread;
    void join() {
      if (!thread.joinable()) return;
      {
        std::lock_guard<std::mutex> hold(w.lock);
        stop = true;
      }
      w.changed.notify_all();
      thread.join();
    }
    ~End() { join(); }
  } ended{w_, stop, registrar};
  // In retry mode the cable's loss and return take the connection down
  // and up again, each time through all three events of the listener.
  ASSERT_EQ(vykNetCtlConnectWithRetryJaq(), 0);
  int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0) << w_.describe();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    peerLink(false);
    const int retry = w_.waitFor(1, 7, obtained);
    ASSERT_GE(retry, 0) << w_.describe();
    peerLink(true);
    obtained = w_.waitFor(3, 4, retry);
    ASSERT_GE(obtained, 0) << w_.describe();
  }
  ended.join();

  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(Registration::g_withoutArgument.load(), 0);
  int heard = 0;
  for (const auto& r : made) {
    EXPECT_EQ(r->late.load(), 0);
    EXPECT_EQ(r->unknown.load(), 0);
    heard += r->heard;
  }
  EXPECT_GT(heard, 0) << "no registration heard an event of the " << made.size();
}

}  // namespace

namespace {

// No access concentrator answers on the link: the PPPoE mode ends in an
// error event with the client's code, after 1500 was set on the Ethernet
// interface.
TEST_F(NetCtlWired, PppoeModeEndsWithTheClientsStartError) {
  here("ip link set " + ns_->vethA() + " mtu 1400");
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  s.ipConfig = 2;
  s.mtu = 1200;
  std::strcpy(s.pppoeUserName, "user");
  std::strcpy(s.pppoePassword, "pass");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int linked = w_.waitFor(2, 3);
  ASSERT_GE(linked, 0);
  EXPECT_NE(here("ip link show " + ns_->vethA()).find("mtu 1500"), std::string::npos);
  const int failed = w_.waitFor(0, 5, linked, 60);
  ASSERT_GE(failed, 0);
  const uint32_t error = static_cast<uint32_t>(w_.transitions()[failed].error);
  EXPECT_EQ(error & 0xFFFFFF00u, 0x80411400u) << std::hex << error;
}

}  // namespace
