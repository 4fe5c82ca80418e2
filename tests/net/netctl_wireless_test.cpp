// Connection control on the wireless station: the simulated WLAN driver
// answers joins and reports association loss; "wlan0" is a veth whose
// peer end runs dnsmasq, so a join is followed by a real DHCP lease.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/netctl_watch.h"
#include "net/vyk_net.h"
#include "net/vyk_netctl.h"
#include "platform/wlan_sim.h"
#include "support/dhcp_peer_ns.h"
#include "support/program_wide.h"
#include "support/registry_fixture.h"

namespace {

namespace wlan = vyk::platform::wlan;

using netctltest::Watch;

// Builds the single scan record the simulator announces; the join test checks the fixed values set
// here, channel 11 and a bssid whose last byte is 0x55. The SSID is copied without a terminator,
// its length carried in ssidLength.
wlan::WlanScanRecord station(const char* ssid, uint16_t capability) {
  wlan::WlanScanRecord r{};
  r.length = sizeof(r);
  r.capability = capability;
  const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(r.bssid, bssid, 6);
  r.ssidLength = static_cast<uint8_t>(std::strlen(ssid));
  std::memcpy(r.ssid, ssid, r.ssidLength);
  r.channel = 11;
  r.rssi = -40;
  return r;
}

// The whole setting is zeroed first, so fields not set here (method, the aoss keys) are 0. The
// SSID is always "cafe" to match station("cafe"); the key is copied with truncation to the field's
// size.
VykNetCtlSetting wirelessSetting(int32_t security, const char* key) {
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  s.device = 1;
  s.security = security;
  std::snprintf(s.ssid, sizeof(s.ssid), "cafe");
  std::snprintf(s.key, sizeof(s.key), "%s", key);
  return s;
}

// Keeps, in recorded order, only the driver requests carrying this one command; the tests count
// and inspect these as join attempts.
std::vector<wlan::Request> joins() {
  std::vector<wlan::Request> out;
  for (const auto& r : wlan::requests()) {
    if (r.command == 0x50110001) out.push_back(r);
  }
  return out;
}

// The namespaces and their dnsmasq live as long as the program, however
// often it repeats its tests: the network library's interface listener
// stays in the namespace it first ran in.
using Uplink = vyk::test::ProgramWide<vyk::test::DhcpPeerNs>;
// Registered at static initialisation, so gtest sets the environment up before any suite runs; the
// pointer only keeps the registration.
testing::Environment* const kUplink = testing::AddGlobalTestEnvironment(new Uplink);

class NetCtlWireless : public ::testing::Test {
 protected:
  // ready_ stays false when the environment is unusable or entering its near namespace fails;
  // SetUp then skips or fails each test instead of running outside the namespace.
  static void SetUpTestSuite() {
    env_ = Uplink::get();
    ready_ = env_->ok() && env_->near().enter();
  }
  // Leaves only under the same condition that allowed entering.
  static void TearDownTestSuite() {
    if (env_->ok()) env_->near().leave();
    ready_ = false;
    env_ = nullptr;
  }
  // Order matters: the interface map must be set before vykNetInit so "wlan0" resolves to the veth
  // link, and the simulator is reset and given its one "cafe" record (bssid ending 0x55, channel
  // 11) before connection control starts and can scan. Both callbacks report into the same w_; the
  // second registration overwrites id.
  void SetUp() override {
    if (!env_->ok()) GTEST_SKIP() << "needs root and dnsmasq";
    ASSERT_TRUE(ready_);
    setenv("VYK_NET_IFMAP", ("wlan0=" + env_->link() + ",lo0=lo").c_str(), 1);
    wlan::reset();
    wlan::setScanRecords({station("cafe", wlan::kCapPrivacy)});
    vyk::test::loadDefaultRegistry();
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    int32_t id = -1;
    ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Watch::callback, &w_, &id), 0);
    ASSERT_EQ(vykNetCtlRegisterCallbackXom(Watch::listener, &w_, &id), 0);
  }
  // Returns early for skipped tests, since SetUp initialised nothing then.
  void TearDown() override {
    if (!env_->ok()) return;
    vykNetCtlUnregisterCallbackXom(1);
    EXPECT_EQ(vykNetCtlTermJaq(), 0);
    vykNetTerm();
    wlan::reset();
    unsetenv("VYK_NET_IFMAP");
  }

  // Created with each test but not by the repeated SetUp calls inside the security loop, so
  // transitions accumulate there.
  Watch w_;
  static inline vyk::test::DhcpPeerNs* env_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(NetCtlWireless, JoinThenDhcpLeaseAndAssociationLossKeepsTheAddress) {
  const VykNetCtlSetting s = wirelessSetting(2, "cafe-passphrase");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  // The index of the matching transition, negative on timeout; later waits pass the previous index
  // so they only match transitions after it.
  const int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0);
  char address[16] = {};
  ASSERT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, address), 0);
  EXPECT_EQ(std::string(address).rfind(env_->subnet() + ".1", 0), 0u) << address;
  uint8_t channel = 0;
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_CHANNEL, &channel), 0);
  EXPECT_EQ(channel, 11);
  uint8_t bssid[6] = {};
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_BSSID, bssid), 0);
  EXPECT_EQ(bssid[5], 0x55);
  int32_t security = -1;
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_WIFI_SECURITY, &security), 0);
  EXPECT_EQ(security, 1);  // privacy announced, no RSN or WPA element in the record
  // Exactly one join: the first attempt succeeded.
  ASSERT_EQ(joins().size(), 1u);
  ASSERT_TRUE(w_.waitHeard(3));
  // Counted after the listener heard the join, so the final comparison covers only the loss and
  // recovery.
  const size_t heard = w_.heardCount();

  wlan::loseAssociation(wlan::kEventAssocLost);
  const int lost = w_.waitFor(1, 6, obtained);
  ASSERT_GE(lost, 0);
  const int back = w_.waitFor(3, 3, lost);
  ASSERT_GE(back, 0);
  char again[16] = {};
  ASSERT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, again), 0);
  EXPECT_STREQ(again, address);  // no new address
  // No transition with event 5 may appear anywhere in the test.
  for (const auto& t : w_.transitions()) EXPECT_NE(t.event, 5);
  EXPECT_EQ(w_.heardCount(), heard);  // the listener hears nothing of it
}

TEST_F(NetCtlWireless, RefusedWepJoinIsRepeatedWithSharedKeyAuthentication) {
  wlan::setJoinResult(wlan::kErrJoinRefused);
  const VykNetCtlSetting s = wirelessSetting(1, "0a1b2c3d4e");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int failed = w_.waitFor(0, 5);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w_.transitions()[failed].error, wlan::kErrJoinRefused);
  auto all = joins();
  ASSERT_EQ(all.size(), 2u);
  // Each request's data starts with 8 bytes before the WlanJoinParam, so field offsets are shifted
  // by 8.
  const size_t header = 8;
  const size_t authByte = header + offsetof(wlan::WlanJoinParam, reserved1);
  ASSERT_GT(all[1].data.size(), authByte);
  EXPECT_EQ(all[0].data[authByte], 0);
  // The first join carries 0 in this byte, the repeat after the refusal carries 1.
  EXPECT_EQ(all[1].data[authByte], 1);
  // The 10 hex digits went over as 5 bytes.
  const size_t key = header + offsetof(wlan::WlanJoinParam, key);
  EXPECT_EQ(all[0].data[header + offsetof(wlan::WlanJoinParam, keyLength)], 5);
  EXPECT_EQ(all[0].data[key], 0x0a);
  EXPECT_EQ(all[0].data[key + 4], 0x4e);
}

TEST_F(NetCtlWireless, NetworkNotFoundIsTriedFourTimes) {
  wlan::setScanRecords({});
  const VykNetCtlSetting s = wirelessSetting(0, "");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int failed = w_.waitFor(0, 5);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w_.transitions()[failed].error, wlan::kErrNetworkNotFound);
  // With no network in the scan, four joins are sent before the failure is reported.
  EXPECT_EQ(joins().size(), 4u);
}

// The security type reported after a join is the joined network's, as its
// security elements tell it: privacy alone does not make a WPA network WEP.
struct SecurityCase {
  const char* what;
  uint16_t capability;
  // rsn decides whose three fields get pairwise, keyMgmt and group; with rsn false the WPA fields
  // get them even when wpa is false, as in the open case where all are 0.
  bool rsn, wpa;
  uint32_t pairwise, keyMgmt, group;
  int32_t setting;
  const char* key;
  int32_t reported;
};

TEST_F(NetCtlWireless, SecurityReportedAfterJoinComesFromTheSecurityElements) {
  // The last two rows differ only in the pairwise value: 0x08 expects 6, 0x04 expects 5.
  const SecurityCase cases[] = {
      {"open", 0, false, false, 0, 0, 0, 0, "", 0},
      {"WEP", wlan::kCapPrivacy, false, false, 0, 0, 0, 1, "0a1b2c3d4e", 1},
      {"WPA with TKIP", wlan::kCapPrivacy, false, true, 0x04, 0x02, 0x04, 2, "cafe-passphrase", 3},
      {"WPA2 with CCMP", wlan::kCapPrivacy, true, false, 0x08, 0x02, 0x08, 2, "cafe-passphrase", 6},
      {"WPA2 with TKIP", wlan::kCapPrivacy, true, false, 0x04, 0x02, 0x04, 2, "cafe-passphrase", 5},
  };
  for (const SecurityCase& c : cases) {
    // The first pass tears down the fixture's own SetUp; the state of the last pass is torn down
    // by gtest afterwards.
    TearDown();  // each network is joined by a fresh connection control
    SetUp();
    const wlan::WlanScanRecord r = station("cafe", c.capability);
    wlan::ScanEntry e{};
    e.result.capability = r.capability;
    std::memcpy(e.result.bssid, r.bssid, 6);
    e.result.ssidLength = r.ssidLength;
    std::memcpy(e.result.ssid, r.ssid, sizeof(r.ssid));
    e.result.channel = r.channel;
    e.result.rssi = r.rssi;
    e.result.hasRsn = c.rsn;
    e.result.hasWpa = c.wpa;
    (c.rsn ? e.result.rsnPairwise : e.result.wpaPairwise) = c.pairwise;
    (c.rsn ? e.result.rsnKeyMgmt : e.result.wpaKeyMgmt) = c.keyMgmt;
    (c.rsn ? e.result.rsnGroup : e.result.wpaGroup) = c.group;
    wlan::setScanResults({e});
    // Marks where this pass's transitions begin in the shared w_.
    const size_t from = w_.transitions().size();
    const VykNetCtlSetting s = wirelessSetting(c.setting, c.key);
    ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0) << c.what;
    ASSERT_GE(w_.waitFor(2, 3, from), 0) << c.what;
    int32_t security = -1;
    EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_WIFI_SECURITY, &security), 0) << c.what;
    EXPECT_EQ(security, c.reported) << c.what;
  }
}

}  // namespace

namespace {

// The profile choice is not available yet: an AOSS connection ends with
// its not-found code.
TEST_F(NetCtlWireless, AossMethodEndsWithNoProfileFound) {
  VykNetCtlSetting s = wirelessSetting(0, "");
  s.method = 1;
  std::strcpy(s.aoss[0].key, "abcde");
  std::strcpy(s.aoss[1].key, "fghij");
  std::strcpy(s.aoss[2].key, "passphrase3");
  std::strcpy(s.aoss[3].key, "passphrase4");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int failed = w_.waitFor(0, 5);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w_.transitions()[failed].error, VYK_NET_CTL_ERROR_AOSS_NOT_FOUND);
  // The connection fails before any join request reaches the driver.
  EXPECT_TRUE(joins().empty());
}

}  // namespace
