// Access-point control in test namespaces: the daemon's namespace holds a
// veth end mapped as "wlan1" (its other end in a client namespace where
// busybox udhcpc asks the access point's DHCP server for a lease) and one
// mapped as "eth0" (its other end in an uplink namespace, where dnsmasq
// serves the access point's own subnet for the clash case).  The simulated
// WLAN driver answers the access-point commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "net/dhcp_server.h"
#include "net/netctl_watch.h"
#include "net/vyk_net.h"
#include "net/vyk_net_apctl.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_ctl.h"
#include "platform/vyk_registry.h"
#include "platform/wlan_sim.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/program_wide.h"
#include "support/registry_fixture.h"

namespace {

namespace wlan = vyk::platform::wlan;
using netctltest::Clock;
using netctltest::Watch;
using vyk::test::NetNs;

// Driver command code of an access-point start. apStarts keeps only requests with this code.
constexpr uint32_t kApStartCommand = 0x50140001;
// Used only to compare with what the driver got and to check that the key is never printed.
constexpr const char* kApKey = "vykapkey0123";  // the default registry's

// Reads the default registry from the source tree. A file that cannot be opened yields "".
std::string defaultRegistryText() {
  std::ifstream in(vyk::test::sourceDir() + "/tools/registry/default.txt");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The default registry with the access point enabled; the first entry of
// a key is the one read, so `overrides` win.
std::string apRegistry(bool enabled, const std::string& overrides = "") {
  // The overrides and the enable entry go before the default text, so they are read first and win
  // over any later entry for the same key.
  return overrides + "0x33412cc4 int " + (enabled ? "1" : "0") + "\n" + defaultRegistryText();
}

// Gives each access-point start request's parameter block, in request order. Requests shorter than
// the 8-byte header plus the block are skipped. memcpy is used because the data buffer has no
// alignment for a cast.
std::vector<wlan::WlanApParam> apStarts() {
  std::vector<wlan::WlanApParam> out;
  for (const auto& r : wlan::requests()) {
    if (r.command != kApStartCommand || r.data.size() < 8 + sizeof(wlan::WlanApParam)) continue;
    wlan::WlanApParam p;
    std::memcpy(&p, r.data.data() + 8, sizeof(p));
    out.push_back(p);
  }
  return out;
}

// Zeroes the setting first, so unset fields are 0. snprintf truncates the SSID and key to their
// field sizes. Channel 11 and no DHCP server are the defaults.
VykNetApctlSetting setting(const char* ssid, int32_t security, const char* key, uint8_t channel = 11,
                           uint8_t dhcpServer = 0) {
  VykNetApctlSetting s;
  std::memset(&s, 0, sizeof(s));
  std::snprintf(s.ssid, sizeof(s.ssid), "%s", ssid);
  std::snprintf(s.key, sizeof(s.key), "%s", key);
  s.security = security;
  s.channel = channel;
  s.dhcpServer = dhcpServer;
  return s;
}

// The namespaces and their links, made once for the whole program and
// kept when its tests run again in the same process: the network
// library's interface listener stays in the namespace it first ran in.
// daemon: wlan1 = daemon.A, eth0 = uplink.A; client: daemon.B; uplink: uplink.B.
struct ApLinks {
  ApLinks() {
    if (::geteuid() != 0) return;
    ready = daemon.ok() && client.ok() && uplink.ok() && vyk::test::moveLink(daemon, daemon.vethB(), client) &&
            vyk::test::moveLink(uplink, uplink.vethA(), daemon) &&
            client.run("ip link set " + daemon.vethB() + " up") == 0 &&
            uplink.run("ip addr add 192.168.52.254/24 dev " + uplink.vethB() + " && ip link set " + uplink.vethB() +
                       " up") == 0 &&
            daemon.run("ip link set " + uplink.vethA() + " up") == 0;
  }
  ~ApLinks() {
    if (!ready) return;
    // The listener lives in the daemon's namespace until the process ends:
    // the links go after the program's last test, while it can still
    // handle their removal, not while the process is ending.
    daemon.run("ip link del " + daemon.vethA() + "; ip link del " + uplink.vethA());
    // The pause gives the listener time to see both removals before the destructor returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  NetNs daemon, client, uplink;
  bool ready = false;
};
using Links = vyk::test::ProgramWide<ApLinks>;
// Registered during static initialisation, which happens before main, so the environment exists
// before any suite starts.
testing::Environment* const kLinks = testing::AddGlobalTestEnvironment(new Links);

class Apctl : public ::testing::Test {
 protected:
  // The suite enters the daemon namespace once, and every test runs there. If entering fails,
  // ready_ stays false and each SetUp fails its ASSERT.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    ApLinks* links = Links::get();
    daemon_ = &links->daemon;
    client_ = &links->client;
    uplink_ = &links->uplink;
    ready_ = links->ready && daemon_->enter();
  }
  // Pointers and ready_ are cleared so a later run of the suite in the same process reads them
  // again from Links.
  static void TearDownTestSuite() {
    if (daemon_ != nullptr) daemon_->leave();
    daemon_ = client_ = uplink_ = nullptr;
    ready_ = false;
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ready_) << "test namespaces could not be set up";
    // Maps the library's interface names onto this run's veth ends. The value 1 overwrites a map
    // left by an earlier test.
    setenv("VYK_NET_IFMAP", ("wlan1=" + wlan1() + ",eth0=" + eth0() + ",lo0=lo").c_str(), 1);
    wlan::reset();
    // The registry is loaded before vykNetInit, with the access point enabled.
    vyk::test::loadRegistry(apRegistry(true));
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetApctlInitJaq(0x8000, 20), 0);
    inited_ = true;
    int32_t id = -1;
    // The fixture's callback takes slot 0. EntryCodes counts the other slots from 1 on.
    ASSERT_EQ(vykNetApctlRegisterCallbackJaq(Watch::callback, &w_, &id), 0);
  }
  // Skipped when SetUp failed before access-point control was initialised. Access-point control
  // ends before connection control and the network library. The flush and link down let the next
  // test start with no addresses on either veth end.
  void TearDown() override {
    if (!inited_) return;
    EXPECT_EQ(vykNetApctlTermJaq(), 0);
    vykNetCtlTermJaq();
    vykNetDhcpdStop(5);  // one a test started itself
    vykNetTerm();
    here("ip addr flush dev " + wlan1() + "; ip addr flush dev " + eth0() + "; ip link set " + wlan1() + " down");
    wlan::reset();
    unsetenv("VYK_NET_IFMAP");
  }

  static const std::string& wlan1() { return daemon_->vethA(); }
  static const std::string& eth0() { return uplink_->vethA(); }
  static std::string here(const std::string& cmd) { return daemon_->output(cmd); }
  static std::string wlan1Address() { return here("ip -4 -o addr show dev " + wlan1()); }
  static std::string multicastRoute() { return here("ip -4 route show 224.0.0.0/4"); }
  // A real client in the client namespace; answers the leased address or "".
  static std::string udhcpcLease() {
    std::string out;
    client_->run("busybox udhcpc -i " + daemon_->vethB() + " -f -q -n -t 8 -T 1 -s /bin/true", &out);
    const std::string marker = "lease of ";
    const size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = at + marker.size();
    return out.substr(from, out.find(' ', from) - from);
  }

  // Waits for the transition and answers its index (fails the test when
  // it does not come).
  int expectTransition(int32_t prev, int32_t next, int32_t event, size_t from = 0, int seconds = 20) {
    const int at = w_.waitFor(next, event, from, seconds);
    EXPECT_GE(at, 0) << "no transition to " << next << " with event " << event << "; transitions:" << w_.describe();
    if (at >= 0) {
      EXPECT_EQ(w_.transitions()[at].prev, prev);
    }
    return at;
  }
  int32_t state() {
    int32_t s = -1;
    EXPECT_EQ(vykNetApctlGetStateJaq(&s), 0);
    return s;
  }
  // Runs a start to state 3 and answers the transition index.
  int startServing(const VykNetApctlSetting* s = nullptr) {
    // Counted before the start: a quick start can reach state 3 before the
    // call returns.
    const size_t from = w_.transitions().size();
    EXPECT_EQ(s == nullptr ? vykNetApctlStartJaq() : vykNetApctlStartConfJaq(s), 0);
    const int at = w_.waitFor(3, 3, from);
    if (at < 0) ADD_FAILURE() << "no start; transitions:" << w_.describe();
    return at;
  }
  // Stops the access point and waits, from index from, for state 0 with event 0.
  int stopped(size_t from) {
    EXPECT_EQ(vykNetApctlStopJaq(), 0);
    return w_.waitFor(0, 0, from);
  }

  // Filled by the callback registered in SetUp with each transition's states, event, error and
  // time.
  Watch w_;
  bool inited_ = false;
  // Shared by all tests of the suite, and set once in SetUpTestSuite.
  static inline NetNs* daemon_ = nullptr;
  static inline NetNs* client_ = nullptr;
  static inline NetNs* uplink_ = nullptr;
  static inline bool ready_ = false;
};

// Standard output and error of the process while it lives.
struct CapturedOutput {
  // Capturing starts when the object is made and ends in text() or, at the latest, in the
  // destructor. An ASSERT that returns early therefore still ends the capture.
  CapturedOutput() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~CapturedOutput() { text(); }
  const std::string& text() {
    // taken_ makes text() end the capture only once. Later calls give the stored text.
    if (!taken_) {
      taken_ = true;
      text_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }
    return text_;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

// The expected path is 0→1 with event 1, 1→2 with event 2 and 2→3 with event 3. The registry's key
// reaches the driver as a passphrase (keyKind 1), while the information record reports security 6.
TEST_F(Apctl, RegistryStartServesALeaseAndStopUndoesIt) {
  CapturedOutput output;
  ASSERT_EQ(vykNetApctlStartJaq(), 0);
  const int up = expectTransition(0, 1, 1);
  const int lan = expectTransition(1, 2, 2, up);
  const int serving = expectTransition(2, 3, 3, lan);
  ASSERT_GE(serving, 0);

  // The driver got the registry's SSID, channel and key as security kind 4.
  const auto starts = apStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(std::string(starts[0].ssid, starts[0].ssidLength), "VYK-AP");
  EXPECT_EQ(starts[0].channel, 1);
  EXPECT_EQ(starts[0].security, wlan::kApSecWpa2);
  EXPECT_EQ(starts[0].keyKind, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(starts[0].key), starts[0].keyLength), kApKey);

  EXPECT_NE(wlan1Address().find("192.168.52.1/24"), std::string::npos) << wlan1Address();
  EXPECT_NE(multicastRoute().find("dev " + wlan1()), std::string::npos) << multicastRoute();
  VykNetApctlInfo info;
  ASSERT_EQ(vykNetApctlGetInfoJaq(&info), 0);
  EXPECT_EQ(std::string(info.ssid), "VYK-AP");
  EXPECT_EQ(info.channel, 1);
  EXPECT_EQ(info.security, 6);
  EXPECT_EQ(info.dhcpServer, 1);
  EXPECT_EQ(std::string(info.address), "192.168.52.1");
  EXPECT_EQ(std::string(info.netmask), "255.255.255.0");
  EXPECT_EQ(info.bssid[0], 0x02);

  // The first lease the access point's DHCP server hands out.
  EXPECT_EQ(udhcpcLease(), "192.168.52.2");

  const int end = stopped(serving);
  ASSERT_GE(end, 0);
  EXPECT_EQ(w_.transitions()[end].prev, 3);
  EXPECT_FALSE(wlan::apRunning());
  EXPECT_EQ(wlan1Address(), "");
  EXPECT_EQ(multicastRoute(), "");
  // Stopping server 5 again gives this code, because the access point's server is already gone.
  EXPECT_EQ(vykNetDhcpdStop(5), static_cast<int32_t>(0x8041150a));  // the server is gone
  EXPECT_EQ(vykNetApctlGetInfoJaq(&info), VYK_NET_APCTL_ERROR_NOT_AVAIL);

  // The key reaches the driver and nothing else.
  EXPECT_EQ(output.text().find(kApKey), std::string::npos);
  // One line tells the user the access point serves.
  EXPECT_NE(output.text().find("\n*** access point ready. myaddr: 192.168.52.1 ***\n"), std::string::npos)
      << output.text();
}

// In the rows, security 2, 7 and -1 are refused. "short" (5 characters) is too short for kind 6,
// and "abcdef" (6 characters) does not fit kind 1. A "g" in 64 hex digits, a control byte and "zz"
// in a 26-character kind-1 key are bad characters. Only the 64-hex-digit row passes.
TEST_F(Apctl, StartChecksAnswerTheirCodesAndLeaveTheLibraryIdle) {
  const std::string hex64(64, 'a');
  const std::string badHex64 = std::string(63, 'a') + "g";
  struct Row {
    const char* ssid;
    int32_t security;
    std::string key;
    int32_t code;
  };
  const Row rows[] = {
      {"ap", 2, "passphrase", VYK_NET_APCTL_ERROR_INVALID_SECURITY},
      {"ap", 7, "passphrase", VYK_NET_APCTL_ERROR_INVALID_SECURITY},
      {"ap", -1, "", VYK_NET_APCTL_ERROR_INVALID_SECURITY},
      {"ap", 6, "short", VYK_NET_APCTL_ERROR_INVALID_KEY_LEN},
      {"ap", 6, hex64, 0},  // 64 hexadecimal digits pass
      {"ap", 1, "abcdef", VYK_NET_APCTL_ERROR_INVALID_KEY_LEN},
      {"ap", 6, badHex64, VYK_NET_APCTL_ERROR_INVALID_KEY_CHAR},
      {"ap", 4, "pass\x01word", VYK_NET_APCTL_ERROR_INVALID_KEY_CHAR},
      {"ap", 1, "0123456789zz01234567890123", VYK_NET_APCTL_ERROR_INVALID_KEY_CHAR},
      {"", 6, "passphrase", VYK_NET_APCTL_ERROR_NO_SSID},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ssid) + "/" + std::to_string(row.security) + "/" + row.key);
    const VykNetApctlSetting s = setting(row.ssid, row.security, row.key.c_str());
    const size_t from = w_.transitions().size();
    ASSERT_EQ(vykNetApctlStartConfJaq(&s), row.code);
    // The one valid row really starts. Stopping it returns the library to idle for the next row.
    if (row.code == 0) {
      ASSERT_GE(w_.waitFor(3, 3, from), 0);
      ASSERT_GE(stopped(from), 0);
    }
  }
  // Registry starts are checked alike.
  vyk::test::loadRegistry(apRegistry(true, "0x47ce261d string:33 \"\"\n"));
  EXPECT_EQ(vykNetApctlStartJaq(), VYK_NET_APCTL_ERROR_NO_SSID);
  EXPECT_EQ(vykNetApctlStartWithRetryJaq(), VYK_NET_APCTL_ERROR_NO_SSID);
  // No reset in the loop, so this counts the whole test. Only the 64-hex-digit row's start is
  // there.
  EXPECT_EQ(apStarts().size(), 1u);  // only the valid row reached the driver
  EXPECT_EQ(state(), 0);
}

// Security 6 and 5 map to WPA2, 4 and 3 to WPA, 1 to WEP and 0 to none. Passphrases go as keyKind
// 1 and hex keys as keyKind 2, decoded. The 64 digits give 32 bytes and the 26 give 13.
TEST_F(Apctl, DriverGetsTheSecurityKindAndKeyOfEachSetting) {
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string hex26 = "000102030405060708090a0b0c";
  struct Row {
    int32_t security;
    std::string key;
    uint32_t kind;
    uint8_t keyKind;
    std::string keyBytes;
  };
  const Row rows[] = {
      {6, "passphrase8", wlan::kApSecWpa2, 1, "passphrase8"},
      {5, "passphrase8", wlan::kApSecWpa2, 1, "passphrase8"},
      {4, "passphrase8", wlan::kApSecWpa, 1, "passphrase8"},
      {3, "passphrase8", wlan::kApSecWpa, 1, "passphrase8"},
      {6, hex64, wlan::kApSecWpa2, 2, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16) +
                                          std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)},
      {1, "abcde", wlan::kApSecWep, 1, "abcde"},
      {1, hex26, wlan::kApSecWep, 2, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 13)},
      {0, "ignored", wlan::kApSecNone, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.security) + "/" + row.key);
    // Reset per row, so apStarts sees only this row's start.
    wlan::reset();
    const VykNetApctlSetting s = setting("secure-ap", row.security, row.key.c_str());
    const int serving = startServing(&s);
    ASSERT_GE(serving, 0);
    const auto starts = apStarts();
    ASSERT_EQ(starts.size(), 1u);
    const wlan::WlanApParam& p = starts[0];
    EXPECT_EQ(p.security, row.kind);
    EXPECT_EQ(p.keyKind, row.keyKind);
    EXPECT_EQ(p.keyLength, row.keyBytes.size());
    EXPECT_EQ(p.channel, 11);
    // A WEP key is written into every wepKeys slot with authMode 0. Other kinds use the key field.
    if (row.kind == wlan::kApSecWep) {
      EXPECT_EQ(p.authMode, 0);
      for (const auto& slot : p.wepKeys) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot), row.keyBytes.size()), row.keyBytes);
      }
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.key), p.keyLength), row.keyBytes);
    }
    // DHCP server off in this setting: the info says so in state 3.
    VykNetApctlInfo info;
    ASSERT_EQ(vykNetApctlGetInfoJaq(&info), 0);
    EXPECT_EQ(info.dhcpServer, 0);
    EXPECT_EQ(info.security, row.security);
    ASSERT_GE(stopped(serving), 0);
  }
}

// failures counts refused starts before one succeeds. The first row gives 2 starts: channel 13,
// then a repeat on channel 0. With every start refused, the 4 starts show that at most three
// repeats follow the first. A success after repeats reports kApDefaultChannel.
TEST_F(Apctl, RefusedChannelIsRepeatedWithChannelZeroABoundedNumberOfTimes) {
  struct Row {
    int32_t answer;  // of the driver's refused starts
    int failures;    // -1: every start
    size_t starts;
    int32_t event;
    int32_t error;
    uint8_t channel;  // in the information record
  };
  const Row rows[] = {
      {wlan::kErrApFailed, 1, 2, VYK_NET_APCTL_EVENT_AP_UP, 0, wlan::kApDefaultChannel},
      {wlan::kErrApFailed, 3, 4, VYK_NET_APCTL_EVENT_AP_UP, 0, wlan::kApDefaultChannel},
      {wlan::kErrApFailed, -1, 4, VYK_NET_APCTL_EVENT_ERROR, wlan::kErrApFailed, 0},
      // Any other refusal ends the start at once, unchanged.
      {wlan::kErrNotSupported, 1, 1, VYK_NET_APCTL_EVENT_ERROR, wlan::kErrNotSupported, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.answer) + " x " + std::to_string(row.failures));
    wlan::reset();
    wlan::setApStartResult(row.answer, row.failures);
    const VykNetApctlSetting s = setting("busy-air", 6, "passphrase8", 13, 1);
    const size_t from = w_.transitions().size();
    ASSERT_EQ(vykNetApctlStartConfJaq(&s), 0);
    // A start that comes up reaches state 2 with AP_UP. A start that fails falls back to state 0.
    const int32_t next = row.event == VYK_NET_APCTL_EVENT_AP_UP ? 2 : 0;
    const int at = w_.waitFor(next, row.event, from);
    ASSERT_GE(at, 0);
    EXPECT_EQ(w_.transitions()[at].error, row.error);
    const auto starts = apStarts();
    ASSERT_EQ(starts.size(), row.starts);
    EXPECT_EQ(starts[0].channel, 13);
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i].channel, 0) << i;
    if (row.event == VYK_NET_APCTL_EVENT_AP_UP) {
      ASSERT_GE(w_.waitFor(3, 3, from), 0);
      VykNetApctlInfo info;
      ASSERT_EQ(vykNetApctlGetInfoJaq(&info), 0);
      EXPECT_EQ(info.channel, row.channel);
      ASSERT_GE(stopped(from), 0);
    } else {
      EXPECT_FALSE(wlan::apRunning());
      EXPECT_EQ(wlan1Address(), "");
      EXPECT_EQ(state(), 0);
    }
  }
}

TEST_F(Apctl, EnableKeysStopAndRestartTheAccessPointInRetryMode) {
  ASSERT_EQ(vykNetApctlStartWithRetryJaq(), 0);
  const int serving = expectTransition(2, 3, 3);
  ASSERT_GE(serving, 0);
  // Running or in retry mode, a start is refused.
  const VykNetApctlSetting s = setting("other", 6, "passphrase8");
  EXPECT_EQ(vykNetApctlStartJaq(), VYK_NET_APCTL_ERROR_BUSY);
  EXPECT_EQ(vykNetApctlStartConfJaq(&s), VYK_NET_APCTL_ERROR_BUSY);

  // Taken before the switch, so the check below bounds how long the disabling takes: under 5
  // seconds.
  const auto switchedOff = Clock::now();
  vyk::test::loadRegistry(apRegistry(false));
  const int off = expectTransition(3, 0, 4, serving);
  ASSERT_GE(off, 0);
  EXPECT_EQ(w_.transitions()[off].error, VYK_NET_APCTL_ERROR_AP_DISABLED);
  EXPECT_LT(std::chrono::duration<double>(w_.transitions()[off].at - switchedOff).count(), 5.0);
  EXPECT_EQ(wlan1Address(), "");
  EXPECT_FALSE(wlan::apRunning());
  // Still in retry mode while the setting is off: starts stay refused and
  // nothing starts by itself.
  EXPECT_EQ(vykNetApctlStartJaq(), VYK_NET_APCTL_ERROR_BUSY);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(state(), 0);
  // No transition follows the switch-off within 400 ms, so retry mode does not start while the
  // setting is off.
  EXPECT_EQ(w_.transitions().size(), static_cast<size_t>(off) + 1);

  vyk::test::loadRegistry(apRegistry(true));
  // Turning the setting back on starts automatically, from state 0 with event 5.
  const int again = expectTransition(0, 1, 5, off);
  ASSERT_GE(again, 0);
  const int back = expectTransition(2, 3, 3, again);
  ASSERT_GE(back, 0);
  EXPECT_NE(wlan1Address().find("192.168.52.1/24"), std::string::npos);

  // A stop leaves retry mode: nothing starts again.
  const int end = stopped(back);
  ASSERT_GE(end, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Nothing starts in the 400 ms after the stop, because the stop left retry mode.
  EXPECT_EQ(w_.transitions().size(), static_cast<size_t>(end) + 1);
  EXPECT_EQ(vykNetApctlStartJaq(), 0);  // idle again
  ASSERT_GE(w_.waitFor(3, 3, end), 0);
}

// With the setting off, a plain start fails 1→0 with AP_DISABLED and never reaches the driver.
TEST_F(Apctl, StartWithTheSettingOffFailsAndRetryModeWaitsForIt) {
  vyk::test::loadRegistry(apRegistry(false));
  ASSERT_EQ(vykNetApctlStartJaq(), 0);
  const int requested = expectTransition(0, 1, 1);
  ASSERT_GE(requested, 0);
  const int failed = expectTransition(1, 0, 4, requested);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w_.transitions()[failed].error, VYK_NET_APCTL_ERROR_AP_DISABLED);
  EXPECT_TRUE(apStarts().empty());

  ASSERT_EQ(vykNetApctlStartWithRetryJaq(), 0);
  // Searching from failed + 1 skips the first failure, so this finds the retry's own 1→0 failure.
  const int retried = expectTransition(1, 0, 4, failed + 1);
  ASSERT_GE(retried, 0);
  vyk::test::loadRegistry(apRegistry(true));
  const int automatic = expectTransition(0, 1, 5, retried);
  ASSERT_GE(automatic, 0);
  EXPECT_GE(expectTransition(2, 3, 3, automatic), 0);
}

// Every driver start is refused. In the 3.5 seconds, at least 6 automatic starts must come and at
// most 10. From the seventh on, starts are at least 0.95 s apart.
TEST_F(Apctl, AutomaticStartsAfterQuickFailuresArePaced) {
  wlan::setApStartResult(wlan::kErrApFailed);
  ASSERT_EQ(vykNetApctlStartWithRetryJaq(), 0);
  ASSERT_GE(expectTransition(0, 1, 1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const auto seen = w_.transitions();
  std::vector<Clock::time_point> automatic;
  for (const auto& t : seen) {
    if (t.event == VYK_NET_APCTL_EVENT_AUTO_START) automatic.push_back(t.at);
    if (t.event == VYK_NET_APCTL_EVENT_ERROR) {
      EXPECT_EQ(t.error, wlan::kErrApFailed);
    }
  }
  // Five quick ones, then one a second at the most.
  ASSERT_GE(automatic.size(), 6u);
  EXPECT_LE(automatic.size(), 10u);
  for (size_t i = 6; i < automatic.size(); ++i) {
    EXPECT_GE(std::chrono::duration<double>(automatic[i] - automatic[i - 1]).count(), 0.95) << i;
  }
  EXPECT_EQ(vykNetApctlStopJaq(), 0);
  const int end = w_.waitFor(0, 0, seen.size());
  ASSERT_GE(end, 0);
  EXPECT_FALSE(wlan::apRunning());
}

TEST_F(Apctl, RestartInStateZeroReportsSixAndStays) {
  ASSERT_EQ(vykNetApctlRestartJaq(), 0);
  // A restart in state 0 gives a single 0→0 transition with event 6, and nothing starts
  // afterwards.
  const int restart = expectTransition(0, 0, 6);
  ASSERT_GE(restart, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(w_.transitions().size(), 1u);

  // Outside retry mode a restart from state 3 only stops.
  const int serving = startServing();
  ASSERT_GE(serving, 0);
  ASSERT_EQ(vykNetApctlRestartJaq(), 0);
  const int down = expectTransition(3, 0, 6, serving);
  ASSERT_GE(down, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(wlan1Address(), "");
}

TEST_F(Apctl, DriverErrorEndsTheAccessPointWithItsCode) {
  const int serving = startServing();
  ASSERT_GE(serving, 0);
  // Makes the driver report an error on the running access point. That ends state 3 with AP_ERROR
  // and removes the DHCP server and address.
  wlan::failAccessPoint();
  const int failed = expectTransition(3, 0, 4, serving);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w_.transitions()[failed].error, VYK_NET_APCTL_ERROR_AP_ERROR);
  EXPECT_EQ(wlan1Address(), "");
  EXPECT_EQ(vykNetDhcpdStop(5), static_cast<int32_t>(0x8041150a));
}

TEST_F(Apctl, DhcpServerFailureEndsTheStartWithTheServersCode) {
  // A server already running on "wlan1" makes the access point's own
  // server start fail.
  VykNetDhcpdSettings other{};
  // A server started first as server 5 makes the access point's own server start fail. The failure
  // comes from state 2 with the server's code.
  vykNetInetPton(VYK_NET_AF_INET, "10.99.0.1", &other.server);
  vykNetInetPton(VYK_NET_AF_INET, "255.255.255.0", &other.netmask);
  ASSERT_EQ(vykNetDhcpdStart(5, nullptr, nullptr, 0x4000, 20, &other), 0);
  ASSERT_EQ(vykNetApctlStartJaq(), 0);
  const int failed = expectTransition(2, 0, 4);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(w_.transitions()[failed].error, static_cast<int32_t>(0x8041150c));
  EXPECT_EQ(wlan1Address(), "");
  EXPECT_EQ(multicastRoute(), "");
  EXPECT_FALSE(wlan::apRunning());
  // The other server is not the access point's to stop.
  EXPECT_EQ(vykNetDhcpdStop(5), 0);
}

TEST_F(Apctl, UplinkSubnetDecidesTheLanAddress) {
  struct Row {
    const char* uplink;  // on "eth0"
    const char* ap;
  };
  const Row rows[] = {
      {"192.168.52.20/24", "192.168.53.1/24"},
      {"192.168.0.5/16", "192.168.52.1/24"},
      {"", "192.168.52.1/24"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uplink);
    // Flushed first, so each row has only its own uplink address.
    here("ip addr flush dev " + eth0());
    if (*row.uplink) {
      ASSERT_EQ(here(std::string("ip addr add ") + row.uplink + " dev " + eth0() + " && echo ok"), "ok\n");
    }
    const int serving = startServing();
    ASSERT_GE(serving, 0);
    EXPECT_NE(wlan1Address().find(row.ap), std::string::npos) << wlan1Address();
    ASSERT_GE(stopped(serving), 0);
  }
}

TEST_F(Apctl, EntryCodes) {
  int32_t id = -1;
  EXPECT_EQ(vykNetApctlRegisterCallbackJaq(nullptr, nullptr, &id), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetApctlRegisterCallbackJaq(Watch::callback, &w_, nullptr), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  // Slot 0 is the fixture's.
  for (int i = 1; i < 16; ++i) {
    ASSERT_EQ(vykNetApctlRegisterCallbackJaq(Watch::callback, nullptr, &id), 0);
    EXPECT_EQ(id, i);
  }
  EXPECT_EQ(vykNetApctlRegisterCallbackJaq(Watch::callback, nullptr, &id), VYK_NET_APCTL_ERROR_CALLBACK_MAX);
  EXPECT_EQ(vykNetApctlUnregisterCallbackJaq(16), VYK_NET_APCTL_ERROR_ID_NOT_FOUND);
  EXPECT_EQ(vykNetApctlUnregisterCallbackJaq(-1), VYK_NET_APCTL_ERROR_ID_NOT_FOUND);
  // Freeing id 7 makes 7 the id of the next registration.
  EXPECT_EQ(vykNetApctlUnregisterCallbackJaq(7), 0);
  EXPECT_EQ(vykNetApctlRegisterCallbackJaq(Watch::callback, nullptr, &id), 0);
  EXPECT_EQ(id, 7);
  // Unregisters 1 to 15, leaving only the fixture's slot 0.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(vykNetApctlUnregisterCallbackJaq(i), 0);

  EXPECT_EQ(vykNetApctlGetStateJaq(nullptr), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetApctlGetInfoJaq(nullptr), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetApctlStartConfJaq(nullptr), VYK_NET_APCTL_ERROR_INVALID_ADDR);
  VykNetApctlInfo info;
  EXPECT_EQ(vykNetApctlGetInfoJaq(&info), VYK_NET_APCTL_ERROR_NOT_AVAIL);
  EXPECT_EQ(vykNetApctlInitJaq(0x8000, 20), VYK_NET_APCTL_ERROR_ALREADY_INITIALIZED);

  EXPECT_EQ(vykNetApctlTermJaq(), 0);
  EXPECT_EQ(vykNetApctlTermJaq(), 0);
  const VykNetApctlSetting s = setting("ap", 6, "passphrase8");
  const int32_t notInited = VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  // Once terminated, every entry answers NOT_INITIALIZED, including a term that was already
  // called.
  EXPECT_EQ(vykNetApctlRegisterCallbackJaq(Watch::callback, nullptr, &id), notInited);
  EXPECT_EQ(vykNetApctlUnregisterCallbackJaq(0), notInited);
  EXPECT_EQ(vykNetApctlGetStateJaq(&id), notInited);
  EXPECT_EQ(vykNetApctlGetInfoJaq(&info), notInited);
  EXPECT_EQ(vykNetApctlStartJaq(), notInited);
  EXPECT_EQ(vykNetApctlStartWithRetryJaq(), notInited);
  EXPECT_EQ(vykNetApctlStartConfJaq(&s), notInited);
  EXPECT_EQ(vykNetApctlStopJaq(), notInited);
  EXPECT_EQ(vykNetApctlRestartJaq(), notInited);
  // Initialised again, it starts clean.
  ASSERT_EQ(vykNetApctlInitJaq(0x8000, 20), 0);
  // The state is read into id, and it shows the re-initialised library in state 0.
  EXPECT_EQ(vykNetApctlGetStateJaq(&id), 0);
  EXPECT_EQ(id, 0);
}

// Connection control's two hooks, passed through so that the test sees
// when each ran and what the clash check found.
struct HookLog {
  std::atomic<int> checks{0};
  std::atomic<int> clashes{0};
  std::atomic<int> restarts{0};
  std::atomic<bool> addressGoneAtCheck{false};
  std::atomic<bool> restartAfterClash{false};
  // Each run of the test counts from none (the hooks run only while it
  // has connection control up).
  void reset() {
    checks = clashes = restarts = 0;
    addressGoneAtCheck = restartAfterClash = false;
  }
};
HookLog g_hooks;

// Passes the check through unchanged. On a clash it records whether interface 5's first address
// already reads 0, meaning the check itself removed the access point's address.
int32_t checkHook(const VykNetInAddr* address, const VykNetInAddr* netmask, uint8_t* conflict) {
  const int32_t rc = vykNetApctlCheckIpAddrConflictJaq(address, netmask, conflict);
  ++g_hooks.checks;
  if (*conflict) {
    ++g_hooks.clashes;
    VykNetIfAddrEntry own{};
    g_hooks.addressGoneAtCheck = vykNetConfigGetIfaddr(5, &own, 1) == 0 && own.address == 0;
  }
  return rc;
}

// Records whether a clash was counted before this restart, then restarts the access point.
int32_t restartHook() {
  g_hooks.restartAfterClash = g_hooks.clashes > 0;
  ++g_hooks.restarts;
  return vykNetApctlRestartJaq();
}

TEST_F(Apctl, UplinkLeaseInsideTheApSubnetMovesTheAccessPoint) {
  g_hooks.reset();
  // The process id in the name keeps runs in separate processes apart.
  const std::string pidFile = "/tmp/vyk-apctl-dnsmasq-" + std::to_string(::getpid()) + ".pid";
  ASSERT_EQ(uplink_->run("dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --port=0 --bind-interfaces"
                         " --interface=" + uplink_->vethB() +
                         " --dhcp-range=192.168.52.100,192.168.52.150,255.255.255.0,1h"
                         " --dhcp-option=3,192.168.52.254 --dhcp-option=6,192.168.52.254"
                         " --dhcp-leasefile=/dev/null --pid-file=" + pidFile),
            0);
  struct StopDnsmasq {
    std::string file;
    // Stops dnsmasq through its pid file and removes the file, even when an ASSERT ends the test
    // early.
    ~StopDnsmasq() {
      std::ifstream in(file);
      long pid = 0;
      if (in >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
      ::unlink(file.c_str());
    }
  } stopDnsmasq{pidFile};

  ASSERT_EQ(vykNetApctlStartWithRetryJaq(), 0);
  const int serving = expectTransition(2, 3, 3);
  ASSERT_GE(serving, 0);
  ASSERT_NE(wlan1Address().find("192.168.52.1/24"), std::string::npos);

  const VykNetCtlApHooks hooks = {checkHook, restartHook};
  // Connection control gets the two hooks. It is terminated at the end of this test, before
  // TearDown.
  ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, &hooks), 0);
  Watch uplinkWatch;
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Watch::callback, &uplinkWatch, &id), 0);
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  const int obtained = uplinkWatch.waitFor(3, 4, 0, 30);
  EXPECT_GE(obtained, 0);
  char uplinkAddress[16] = {};
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, uplinkAddress), 0);
  EXPECT_EQ(std::string(uplinkAddress).rfind("192.168.52.1", 0), 0u) << uplinkAddress;

  // Dropped at the check, moved by the restart: events 6, then 5.
  const int restarted = expectTransition(3, 0, 6, serving);
  // When an earlier wait failed, the search falls back to serving. Every later step is still
  // checked and reported.
  const int automatic = expectTransition(0, 1, 5, restarted < 0 ? serving : restarted);
  const int moved = expectTransition(2, 3, 3, automatic < 0 ? serving : automatic);
  EXPECT_EQ(g_hooks.clashes.load(), 1);
  EXPECT_TRUE(g_hooks.addressGoneAtCheck.load());
  EXPECT_EQ(g_hooks.restarts.load(), 1);
  EXPECT_TRUE(g_hooks.restartAfterClash.load());
  if (moved >= 0) {
    EXPECT_NE(wlan1Address().find("192.168.53.1/24"), std::string::npos) << wlan1Address();
    VykNetApctlInfo info;
    ASSERT_EQ(vykNetApctlGetInfoJaq(&info), 0);
    EXPECT_EQ(std::string(info.address), "192.168.53.1");
    // The moved access point's DHCP server leases its first address in the new subnet.
    EXPECT_EQ(udhcpcLease(), "192.168.53.2");
  }
  EXPECT_EQ(vykNetCtlTermJaq(), 0);
}

}  // namespace
