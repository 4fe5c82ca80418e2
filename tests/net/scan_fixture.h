// Connection control over the simulated WLAN driver in a namespace of its
// own: "wlan0" is one end of a veth pair there, so bringing it up and down
// is real; the driver answers scans and joins from scripted networks.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/netctl_watch.h"
#include "net/vyk_net.h"
#include "net/vyk_net_ctl.h"
#include "net/vyk_netctl.h"
#include "platform/wlan_sim.h"
#include "support/dhcp_peer_ns.h"
#include "support/netns.h"
#include "support/program_wide.h"
#include "support/registry_fixture.h"

namespace scantest {

namespace wlan = vyk::platform::wlan;
constexpr uint32_t kScanCommand = 0x50100001;
constexpr uint32_t kJoinCommand = 0x50110001;

inline wlan::ScanEntry network(const char* ssid, uint8_t last, uint8_t aoss = 0, uint8_t channel = 6) {
  wlan::ScanEntry e{};
  wlan::WlanScanResult& r = e.result;
  const uint8_t bssid[6] = {0x02, 0x5c, 0x00, 0x00, 0x00, last};
  std::memcpy(r.bssid, bssid, 6);
  r.ssidLength = static_cast<uint8_t>(std::strlen(ssid));
  std::memcpy(r.ssid, ssid, r.ssidLength);
  r.channel = channel;
  r.capability = wlan::kCapPrivacy;
  r.rssi = -40;
  r.quality = 80;
  r.aoss = aoss;
  return e;
}

// A manual wireless connection to "cafe" with a static address.
inline VykNetCtlSetting staticWireless(const char* address) {
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  s.device = 1;
  std::snprintf(s.ssid, sizeof(s.ssid), "cafe");
  s.ipConfig = 1;
  std::snprintf(s.ipAddress, sizeof(s.ipAddress), "%s", address);
  std::snprintf(s.netmask, sizeof(s.netmask), "255.255.255.0");
  return s;
}

// True when the host interface is administratively up (calling thread's
// namespace).
inline bool linkUp(const std::string& name) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
  const bool up = ioctl(s, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_UP);
  close(s);
  return up;
}

inline std::vector<wlan::Request> requestsOf(uint32_t command) {
  std::vector<wlan::Request> out;
  for (auto& r : wlan::requests())
    if (r.command == command) out.push_back(r);
  return out;
}

// The namespace lives as long as the program, however often it repeats
// its tests: the network library's interface listener stays in the
// namespace it first ran in.
using Namespace = vyk::test::ProgramWide<vyk::test::NetNs>;
inline testing::Environment* const kNamespace = testing::AddGlobalTestEnvironment(new Namespace);

class ScanFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hostBefore_ = new std::string(vyk::test::hostNetworkState());
    ns_ = Namespace::get();
    ready_ = ns_->ok() && ns_->enter();
  }
  static void TearDownTestSuite() {
    if (ns_->ok()) ns_->leave();
    ready_ = false;
    ns_ = nullptr;
    EXPECT_EQ(vyk::test::hostNetworkState(), *hostBefore_);
    delete hostBefore_;
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(ready_);
    setenv("VYK_NET_IFMAP", ("wlan0=" + ns_->vethA() + ",lo0=lo").c_str(), 1);
    wlan::reset();
    vyk::test::loadDefaultRegistry();
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    int32_t id = -1;
    ASSERT_EQ(vykNetCtlRegisterCallbackJaq(netctltest::Watch::callback, &w_, &id), 0);
  }
  void TearDown() override {
    if (geteuid() != 0) return;
    wlan::setRequestObserver(nullptr, nullptr);
    EXPECT_EQ(vykNetCtlTermJaq(), 0);
    vykNetTerm();
    wlan::reset();
    unsetenv("VYK_NET_IFMAP");
  }
  const std::string& link() const { return ns_->vethA(); }

  // Requests a scan and waits for its event 0; answers the scan result.
  int32_t scan(const std::vector<const char*>& ssids, const VykNetCtlScanRequest* request = nullptr) {
    const size_t from = w_.transitions().size();
    const int32_t rc = vykNetCtlScanJaq(ssids.data(), static_cast<int32_t>(ssids.size()), request);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return rc;
    int32_t state = -1;
    vykNetCtlGetStateJaq(&state);
    const int at = w_.waitFor(state, VYK_NET_CTL_EVENT_SCAN_DONE, from);
    EXPECT_GE(at, 0) << "no scan event";
    if (at < 0) return -1;
    const auto t = w_.transitions()[at];
    EXPECT_EQ(t.prev, t.next);
    return t.error;
  }

  netctltest::Watch w_;
  static inline vyk::test::NetNs* ns_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string* hostBefore_ = nullptr;
};

}  // namespace scantest
