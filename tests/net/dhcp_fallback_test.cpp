// No DHCP server: the DISCOVER pace, the link-local fallback on real time,
// a server that appears later, and a link-local probe answered by another
// host.
#include <atomic>
#include <cstring>
#include <mutex>

#include "net/dhcp_client_internal.h"
#include "net/dhcp_fixture.h"

using namespace vyk::test;

namespace {

double seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string dotted(uint32_t hostOrder) {
  VykNetInAddr a = vykNetHtonl(hostOrder);
  char text[16];
  vykNetInetNtop(VYK_NET_AF_INET, &a, text, sizeof(text));
  return text;
}

uint32_t seedAddress(const std::string& macHex) {
  uint8_t mac[6];
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoul(macHex.substr(i * 2, 2), nullptr, 16));
  return 0xA9FE0000u + vyk::net::linkLocalSeed(mac);
}

TEST_F(DhcpScripted, NoServerFallsBackToLinkLocalAndALateServerStillLeases) {
  ASSERT_TRUE(serve("silent"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  int applied = notes_.waitFor(VYK_NET_DHCP_NOTIFY_LINK_LOCAL, 50);
  ASSERT_GE(applied, 0);
  auto notes = notes_.all();
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 6}));
  auto discover = got("1");
  ASSERT_EQ(discover.size(), 16u);
  for (size_t i = 1; i < discover.size(); ++i) {
    EXPECT_EQ(discover[i].get("xid"), discover[0].get("xid"));
    EXPECT_GE(discover[i].t() - discover[i - 1].t(), 1.4) << i;
    EXPECT_LE(discover[i].t() - discover[i - 1].t(), 2.6) << i;
  }
  double afterLast = seconds(notes[applied].at) - discover.back().t();
  EXPECT_GE(afterLast, 2.8);
  EXPECT_LE(afterLast, 3.5);

  // Three probes one second apart, for the candidate from the hardware address.
  uint32_t candidate = seedAddress(macOfEth0());
  auto probes = got("arp");
  ASSERT_EQ(probes.size(), 3u);
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i].get("spa"), dotted(candidate));
    EXPECT_EQ(probes[i].get("tpa"), dotted(candidate));
    if (i > 0) {
      EXPECT_NEAR(probes[i].t() - probes[i - 1].t(), 1.0, 0.3);
    }
  }
  VykNetDhcpAutoipInfo ll;
  ASSERT_EQ(vykNetDhcpGetAutoipInfo(1, &ll), 0);
  EXPECT_EQ(ll.state, 2);
  EXPECT_EQ(ll.address, candidate);
  EXPECT_EQ(ll.netmask, 0xFFFF0000u);
  EXPECT_NE(here("ip -4 addr show dev " + va()).find(dotted(candidate) + "/16"), std::string::npos);

  // A server that appears now answers the next DISCOVER, 20 s after the 16th.
  stopBackground(server_);
  ASSERT_TRUE(serve("plain"));
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 30), 0);
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 6, 7, 0}));
  auto late = got("1");
  ASSERT_FALSE(late.empty());
  EXPECT_GE(late[0].t() - discover.back().t(), 19.5);
  EXPECT_EQ(late[0].get("xid"), discover[0].get("xid"));
  std::string addrs = here("ip -4 addr show dev " + va());
  EXPECT_NE(addrs.find("10.79.0.50/24"), std::string::npos) << addrs;
  EXPECT_EQ(addrs.find("169.254."), std::string::npos) << addrs;
  ASSERT_EQ(vykNetDhcpGetAutoipInfo(1, &ll), 0);
  EXPECT_EQ(ll.state, 3);
}

TEST_F(DhcpScripted, LinkLocalProbeAnsweredByAnotherHostDrawsANewCandidate) {
  ASSERT_TRUE(serve("claim-ll"));
  VykNetDhcpSettings s = settings(VYK_NET_DHCP_NO_RELEASE | VYK_NET_DHCP_LINK_LOCAL_ONLY);
  ASSERT_EQ(vykNetDhcpStart(1, DhcpNotes::callback, &notes_, 0, 0, &s), 0);
  ASSERT_GE(notes_.waitFor(VYK_NET_DHCP_NOTIFY_BOUND, 10), 0);
  EXPECT_EQ(notes_.codes(), (std::vector<int32_t>{7, 0}));  // link-local only: 0, not 6
  EXPECT_TRUE(got("1").empty());                             // and no DHCP at all
  uint32_t first = seedAddress(macOfEth0());
  auto probes = got("arp");
  ASSERT_EQ(probes.size(), 4u);  // the answered one, then three for the new candidate
  EXPECT_EQ(probes[0].get("spa"), dotted(first));
  std::string second = probes[1].get("spa");
  EXPECT_NE(second, dotted(first));
  EXPECT_EQ(second.rfind("169.254.", 0), 0u);
  EXPECT_EQ(probes[3].get("spa"), second);
  VykNetDhcpAutoipInfo ll;
  ASSERT_EQ(vykNetDhcpGetAutoipInfo(1, &ll), 0);
  EXPECT_EQ(ll.state, 2);
  EXPECT_EQ(dotted(ll.address), second);
  EXPECT_NE(here("ip -4 addr show dev " + va()).find(second + "/16"), std::string::npos);
}

}  // namespace

namespace {

using vyk::net::DhcpClient;
using vyk::net::g_dhcpc;

std::atomic<int64_t> g_fakeUs{0};
int64_t fakeClock() { return g_fakeUs.load(); }

struct Step {
  std::string timer;  // "state", "probe", or "" when none was armed or it never ran
  double at;          // seconds on the test's clock
};

struct FakeNotes {
  std::mutex m;
  std::vector<std::pair<int32_t, double>> notes;
  static void callback(void* arg, int32_t code, int32_t) {
    auto* self = static_cast<FakeNotes*>(arg);
    std::lock_guard<std::mutex> g(self->m);
    self->notes.push_back({code, static_cast<double>(g_fakeUs.load()) / 1e6});
  }
};

void lockClient() { vykNetSyncWait(vykNetSyncGet(0), nullptr); }
void unlockClient() { vykNetSyncSignal(vykNetSyncGet(0), 1); }

// The client's clock is the test's from the start until the client has
// stopped; the notes outlive that stop, whose notification reaches them.
class DhcpTestClock : public DhcpScripted {
 protected:
  void SetUp() override {
    DhcpScripted::SetUp();
    g_fakeUs = 1000000000;
    vyk::net::g_dhcpcClockUs = fakeClock;
  }
  void TearDown() override {
    DhcpScripted::TearDown();
    vyk::net::g_dhcpcClockUs = nullptr;
  }

  // Moves the test's clock to the client's next timer and waits until the
  // worker has run it (on a loaded machine that may take a while).
  static Step nextStep() {
    lockClient();
    const DhcpClient* c = g_dhcpc.first;
    const vyk::net::DhcpTimeout* next = c != nullptr ? c->stateTimer : nullptr;
    std::string name = "state";
    if (c != nullptr && c->probeTimer != nullptr && (next == nullptr || c->probeTimer->expiryUs < next->expiryUs)) {
      next = c->probeTimer;
      name = "probe";
    }
    if (next == nullptr) {
      unlockClient();
      return {"", 0};
    }
    int64_t at = next->expiryUs;
    g_fakeUs = at;
    vyk::net::dhcp_worker_wake(&g_dhcpc.worker);
    unlockClient();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
      ::usleep(5000);
      lockClient();
      bool done = g_dhcpc.worker.timeouts.first == nullptr || g_dhcpc.worker.timeouts.first->expiryUs > at + 1000;
      unlockClient();
      if (done) return {name, static_cast<double>(at) / 1e6};
    }
    return {"", static_cast<double>(at) / 1e6};
  }

  FakeNotes fakeNotes_;
};

TEST_F(DhcpTestClock, DiscoverPaceAndFallbackOnTheTestsClock) {
  ASSERT_TRUE(serve("silent"));
  VykNetDhcpSettings s = settings();
  ASSERT_EQ(vykNetDhcpStart(1, FakeNotes::callback, &fakeNotes_, 0, 0, &s), 0);
  double start = static_cast<double>(g_fakeUs.load()) / 1e6;
  std::vector<Step> steps;
  while (steps.size() < 21) {
    steps.push_back(nextStep());
    ASSERT_NE(steps.back().timer, "") << "step " << steps.size() << " was not run";
  }

  // 15 restarts 1.5 to 2.5 s apart (DISCOVERs 2 to 16), three probes a
  // second apart from the 16th, the address a second after the third, then
  // DISCOVERs every 20 s.
  std::vector<std::string> kinds;
  for (const auto& st : steps) kinds.push_back(st.timer);
  std::vector<std::string> want(15, "state");
  want.insert(want.end(), {"probe", "probe", "probe", "state", "state", "state"});
  ASSERT_EQ(kinds, want);
  double previous = start;
  for (int i = 0; i < 15; ++i) {
    EXPECT_GE(steps[i].at - previous, 1.5) << i;
    EXPECT_LT(steps[i].at - previous, 2.5) << i;
    previous = steps[i].at;
  }
  double sixteenth = steps[14].at;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(steps[15 + i].at - sixteenth, i + 1, 0.002) << i;
  EXPECT_NEAR(steps[18].at - sixteenth, 20, 0.002);
  EXPECT_NEAR(steps[19].at - steps[18].at, 20, 0.002);
  EXPECT_NEAR(steps[20].at - steps[19].at, 20, 0.002);
  {
    std::lock_guard<std::mutex> g(fakeNotes_.m);
    ASSERT_EQ(fakeNotes_.notes.size(), 2u);
    EXPECT_EQ(fakeNotes_.notes[0].first, 7);
    EXPECT_EQ(fakeNotes_.notes[1].first, 6);
    EXPECT_NEAR(fakeNotes_.notes[1].second - sixteenth, 3, 0.002);
  }
  // On the wire: 19 DISCOVERs of one transaction id and three probes.
  waitUntil([&] { return got("1").size() >= 19 && got("arp").size() >= 3; });
  auto discover = got("1");
  ASSERT_EQ(discover.size(), 19u);
  for (const auto& d : discover) EXPECT_EQ(d.get("xid"), discover[0].get("xid"));
  EXPECT_EQ(got("arp").size(), 3u);
}

}  // namespace
