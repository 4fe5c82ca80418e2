// The AOSS profile choice of connection control: the simulated driver
// announces access points, some with the one-touch set-up mark; the
// choice must join the highest stored profile announced with the mark,
// with that profile's security and key, and give up after three scans.
#include <atomic>
#include <mutex>

#include "net/scan_fixture.h"

namespace {

using namespace scantest;

// The test names the four profiles 1 to 4, while the cases and kSecurity index them 0 to 3:
// "profile 4" is index 3, "home-four".
const char* const kProfileSsid[4] = {"home-one", "home-two", "home-three", "home-four"};
// The second case expects this ten-digit hexadecimal key to reach the driver as the five bytes it
// spells. The other keys reach it as their own characters.
const char* const kProfileKey[4] = {"abcde", "0a1b2c3d4e", "profile-three-key", "profile-four-key"};

// The setting is zeroed first, so every field not set here, and the tail of each string, is zero.
// All four profiles are filled, so a network matches only when its SSID equals one of these names.
VykNetCtlSetting aossSetting() {
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  s.device = 1;
  s.method = 1;
  for (int p = 0; p < 4; ++p) {
    std::snprintf(s.aoss[p].ssid, sizeof(s.aoss[p].ssid), "%s", kProfileSsid[p]);
    std::snprintf(s.aoss[p].key, sizeof(s.aoss[p].key), "%s", kProfileKey[p]);
  }
  s.ipConfig = 1;
  std::snprintf(s.ipAddress, sizeof(s.ipAddress), "10.213.9.2");
  std::snprintf(s.netmask, sizeof(s.netmask), "255.255.255.0");
  return s;
}

// What connection control holds while it joins.
struct JoinSeen {
  std::mutex m;
  int32_t security = -1;
  std::string ssid;
  // Runs for each driver request. On the join it reads the security and SSID that connection
  // control holds at that moment, not after the join ends. The writes take m because the test
  // reads these fields later under the same mutex.
  static void observe(const wlan::Request& r, void* arg) {
    if (r.command != kJoinCommand) return;
    auto* self = static_cast<JoinSeen*>(arg);
    int32_t security = -1;
    char ssid[33] = {};
    vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_WIFI_SECURITY, &security);
    vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_SSID, ssid);
    std::lock_guard<std::mutex> hold(self->m);
    self->security = security;
    self->ssid = ssid;
  }
};

class AossChoice : public ScanFixture {};

// In case one, profiles 2 and 4 are both announced with the mark, so index 3 wins: security
// kSecurity[3] = 4 and key "profile-four-key". In case two, "home-four" lacks the mark, so index 1
// wins, with security 1 and the five hexadecimal bytes.
TEST_F(AossChoice, HighestMarkedProfileIsJoinedWithItsSecurityAndKey) {
  struct Case {
    const char* name;
    std::vector<wlan::ScanEntry> air;
    int profile;  // 0..3
    std::vector<uint8_t> key;  // as the driver receives it
  } cases[] = {
      {"profiles 2 and 4 in range",
       {network("home-two", 2, 1), network("unrelated", 7, 1), network("home-four", 4, 1)},
       3,
       std::vector<uint8_t>(kProfileKey[3], kProfileKey[3] + std::strlen(kProfileKey[3]))},
      {"profile 4 unmarked, profile 2 marked",
       {network("home-four", 4, 0), network("home-two", 2, 1)},
       1,
       {0x0a, 0x1b, 0x2c, 0x3d, 0x4e}},
      {"profile 3 and 1", {network("home-one", 1, 1), network("home-three", 3, 1)}, 2,
       std::vector<uint8_t>(kProfileKey[2], kProfileKey[2] + std::strlen(kProfileKey[2]))},
  };
  // Expected security, indexed like the profiles: profiles 1 and 2 give 1, profile 3 gives 3 and
  // profile 4 gives 4.
  const int32_t kSecurity[4] = {1, 1, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver is reset for each case. The one-join and one-scan checks below count only this
    // case's requests.
    wlan::reset();
    wlan::setScanResults(c.air);
    JoinSeen seen;
    wlan::setRequestObserver(JoinSeen::observe, &seen);
    const VykNetCtlSetting s = aossSetting();
    // Counted before the connect, so the waits below look only at this case's transitions.
    const size_t from = w_.transitions().size();
    // Both streams are captured to check, below, that no profile key is printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
    // Waits for a transition into state 3 with event 4 and gives its index, or a negative value
    // when none comes.
    const int obtained = w_.waitFor(3, 4, from);
    // Disconnects only after the connection came up. Otherwise down is -1, so the ASSERT below
    // fails instead of waiting.
    const int down = obtained >= 0 && vykNetCtlDisconnectJaq() == 0 ? w_.waitFor(0, 1, obtained) : -1;
    // The capture ends before any ASSERT. An ASSERT returns from the test, which would otherwise
    // leave stdout and stderr captured.
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Removed before the ASSERTs, because seen lives only for this loop pass and the observer
    // still points at it.
    wlan::setRequestObserver(nullptr, nullptr);
    ASSERT_GE(obtained, 0);
    ASSERT_GE(down, 0);
    {
      std::lock_guard<std::mutex> hold(seen.m);
      EXPECT_EQ(seen.ssid, kProfileSsid[c.profile]);
      EXPECT_EQ(seen.security, kSecurity[c.profile]);
    }
    const auto joins = requestsOf(kJoinCommand);
    ASSERT_EQ(joins.size(), 1u);
    wlan::WlanJoinParam p;
    ASSERT_GE(joins[0].data.size(), 8 + sizeof(p));
    // The join parameters start 8 bytes into the request data. memcpy is used because the byte
    // buffer gives no alignment for a cast.
    std::memcpy(&p, joins[0].data.data() + 8, sizeof(p));
    EXPECT_EQ(std::string(p.ssid, p.ssidLength), kProfileSsid[c.profile]);
    ASSERT_EQ(p.keyLength, c.key.size());
    EXPECT_EQ(std::vector<uint8_t>(p.key, p.key + p.keyLength), c.key);
    EXPECT_EQ(requestsOf(kScanCommand).size(), 1u) << "the first pass found it";
    // The keys reach the driver only.
    for (const char* key : kProfileKey) EXPECT_EQ(printed.find(key), std::string::npos) << key;
  }
}

TEST_F(AossChoice, NoMarkedProfileAfterThreePassesIsEvent5) {
  struct Case {
    const char* name;
    std::vector<wlan::ScanEntry> air;
    bool emptyProfile4;
  } cases[] = {
      {"profile networks without the mark", {network("home-four", 4, 0), network("home-one", 1, 0)}, false},
      {"marked networks of no profile", {network("home-fourth", 4, 1), network("home-tw", 2, 1)}, false},
      {"nothing in range", {}, false},
      // An unset profile is no profile, even for a network hiding its SSID.
      {"hidden marked network, profile 4 unset", {network("", 9, 1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wlan::reset();
    wlan::setScanResults(c.air);
    VykNetCtlSetting s = aossSetting();
    // A zeroed SSID makes profile 4 unset. The case's network also has an empty SSID, and it must
    // match no profile.
    if (c.emptyProfile4) std::memset(s.aoss[3].ssid, 0, sizeof(s.aoss[3].ssid));
    const size_t from = w_.transitions().size();
    ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
    // Failure ends in state 0 with the error event. The checks below expect it to come from state
    // 1, after three scans and no join.
    const int failed = w_.waitFor(0, VYK_NET_CTL_EVENT_ERROR, from);
    ASSERT_GE(failed, 0);
    const auto t = w_.transitions()[failed];
    EXPECT_EQ(t.prev, 1);
    EXPECT_EQ(t.error, VYK_NET_CTL_ERROR_AOSS_NOT_FOUND);
    EXPECT_EQ(requestsOf(kScanCommand).size(), 3u);
    EXPECT_TRUE(requestsOf(kJoinCommand).empty());
    EXPECT_FALSE(linkUp(link()));
    int32_t state = -1;
    ASSERT_EQ(vykNetCtlGetStateJaq(&state), 0);
    EXPECT_EQ(state, 0);
  }
}

TEST_F(AossChoice, ChoiceWaitsForARequestedScanToEnd) {
  // A requested scan is held in the driver while the connection starts.
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    // Blocks each scan request until release is set. Once release is set, later scans, including
    // the choice's own scan, pass straight through. The 10-second bound keeps a failed test from
    // hanging.
    static void observe(const wlan::Request& r, void* arg) {
      auto* h = static_cast<Hold*>(arg);
      if (r.command != kScanCommand) return;
      std::unique_lock<std::mutex> lock(h->m);
      if (h->release) return;
      h->inside = true;
      h->cv.notify_all();
      h->cv.wait_for(lock, std::chrono::seconds(10), [h] { return h->release; });
    }
  } hold;
  wlan::setScanResults({network("home-four", 4, 1)});
  wlan::setRequestObserver(Hold::observe, &hold);
  ASSERT_EQ(vykNetCtlScanJaq(nullptr, 0, nullptr), 0);
  {
    std::unique_lock<std::mutex> lock(hold.m);
    // Waits until the requested scan is held inside the driver, so the connect below arrives while
    // the state machine is busy.
    ASSERT_TRUE(hold.cv.wait_for(lock, std::chrono::seconds(10), [&] { return hold.inside; }));
  }
  // The state machine is busy in the scan: the request waits for it.
  const VykNetCtlSetting s = aossSetting();
  // Answers 0 at once even though a scan is held. The tracking below shows the choice runs only
  // after SCAN_DONE.
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  {
    std::lock_guard<std::mutex> lock(hold.m);
    hold.release = true;
    hold.cv.notify_all();
  }
  ASSERT_GE(w_.waitFor(0, VYK_NET_CTL_EVENT_SCAN_DONE), 0);
  ASSERT_GE(w_.waitFor(3, 4), 0) << "the choice runs once the scan has ended";
  wlan::setRequestObserver(nullptr, nullptr);
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  ASSERT_GE(w_.waitFor(0, 1), 0);
}

}  // namespace
