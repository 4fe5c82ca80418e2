// Connection control's entries without a usable link: result codes,
// callback slots, connect requests that fail at the bring-up, caller
// records with bad fields, and the daemon's listener over scripted
// transitions.  The interface map names no existing interface, and the
// library's threads run in a namespace of their own (a tear-down deletes
// the default route of the namespace it runs in).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/netctl_internal.h"
#include "net/vyk_net.h"
#include "net/vyk_netctl.h"
#include "platform/vyk_registry.h"
#include "support/netns.h"
#include "support/registry_fixture.h"

namespace {

// One reported state change; the equality operator lets EXPECT_EQ compare whole transitions.
struct Transition {
  int32_t prev, next, event, error;
  bool operator==(const Transition& o) const {
    return prev == o.prev && next == o.next && event == o.event && error == o.error;
  }
};

// Prints the error in hex so failure messages match the codes' usual form.
std::ostream& operator<<(std::ostream& os, const Transition& t) {
  return os << "{" << t.prev << "->" << t.next << " ev " << t.event << " err 0x" << std::hex << t.error
            << std::dec << "}";
}

// Collects transitions and their arrival times under one lock and wakes anyone waiting in waitFor.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Transition> seen;
  std::vector<std::chrono::steady_clock::time_point> when;

  // arg is the Recorder given at registration; the fifth value is ignored.
  static void callback(int32_t prev, int32_t next, int32_t event, int32_t error, int32_t, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->seen.push_back({prev, next, event, error});
    self->when.push_back(std::chrono::steady_clock::now());
    self->changed.notify_all();
  }
  // Waits until n transitions were seen.
  std::vector<Transition> waitFor(size_t n, int seconds = 10) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::seconds(seconds), [&] { return seen.size() >= n; });
    return seen;
  }
};

class NetCtlEntries : public ::testing::Test {
 protected:
  // Entering a namespace of its own fails without root, and SetUp then skips.
  static void SetUpTestSuite() {
    ns_ = new vyk::test::NetNs();
    entered_ = ns_->ok() && ns_->enter();
  }
  static void TearDownTestSuite() {
    if (entered_) ns_->leave();
    delete ns_;
    ns_ = nullptr;
  }
  // The map names interfaces that do not exist, each tagged with the pid; the registry is loaded
  // before both library starts.
  void SetUp() override {
    if (!entered_) GTEST_SKIP() << "needs a network namespace of its own (root)";
    const std::string tag = std::to_string(::getpid());
    setenv("VYK_NET_IFMAP", ("lo0=nolo" + tag + ",eth0=noeth" + tag + ",wlan0=nowl" + tag).c_str(), 1);
    vyk::test::loadDefaultRegistry();
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
  }
  // Connection control is terminated before vykNetTerm.
  void TearDown() override {
    if (!entered_) return;
    EXPECT_EQ(vykNetCtlTermJaq(), 0);
    vykNetTerm();
    unsetenv("VYK_NET_IFMAP");
  }
  // Outlives the state-machine thread, which may still call back until
  // the termination in TearDown.
  Recorder r;
  static inline vyk::test::NetNs* ns_ = nullptr;
  static inline bool entered_ = false;
};

// Before any start, each entry answers NOT_INITIALIZED, except that termination answers 0.
TEST(NetCtlNotInitialised, EveryEntryAnswersNotInitialised) {
  const int32_t kNotInit = VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  int32_t v = 0;
  char buffer[256];
  VykNetCtlSetting s = {};
  EXPECT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, nullptr, &v), kNotInit);
  EXPECT_EQ(vykNetCtlUnregisterCallbackJaq(0), kNotInit);
  EXPECT_EQ(vykNetCtlGetStateJaq(&v), kNotInit);
  EXPECT_EQ(vykNetCtlGetState(&v), kNotInit);
  EXPECT_EQ(vykNetCtlGetInfoJaq(14, buffer), kNotInit);
  EXPECT_EQ(vykNetCtlGetNetFlagIntJaq(&v), kNotInit);
  EXPECT_EQ(vykNetCtlConnectJaq(), kNotInit);
  EXPECT_EQ(vykNetCtlConnectWithRetryJaq(), kNotInit);
  EXPECT_EQ(vykNetCtlConnectConfJaq(&s), kNotInit);
  EXPECT_EQ(vykNetCtlDisconnectJaq(), kNotInit);
  EXPECT_EQ(vykNetCtlTermJaq(), 0);
  // The listener registers with connection control, so it fails too.
  auto listener = [](VykNetCtlXomCallbackEvent, void*) {};
  EXPECT_EQ(vykNetCtlRegisterCallbackXom(listener, nullptr, &v), kNotInit);
}

// Argument checks, the 16 callback slots and the idle answers of the status queries.
TEST_F(NetCtlEntries, InitNullPointersAndCallbackSlots) {
  EXPECT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), VYK_NET_CTL_ERROR_ALREADY_INITIALIZED);
  int32_t id = -1;
  EXPECT_EQ(vykNetCtlRegisterCallbackJaq(nullptr, nullptr, &id), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, nullptr, nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlGetStateJaq(nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlGetInfoJaq(14, nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlConnectConfJaq(nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlGetNetFlagIntJaq(nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);

  // Registrations fill slots 0 to 15 in order.
  for (int32_t i = 0; i < 16; ++i) {
    ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), 0);
    EXPECT_EQ(id, i);
  }
  // A seventeenth registration gets CALLBACK_MAX; ids outside 0 to 15 get ID_NOT_FOUND.
  EXPECT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), VYK_NET_CTL_ERROR_CALLBACK_MAX);
  EXPECT_EQ(vykNetCtlUnregisterCallbackJaq(16), VYK_NET_CTL_ERROR_ID_NOT_FOUND);
  EXPECT_EQ(vykNetCtlUnregisterCallbackJaq(-1), VYK_NET_CTL_ERROR_ID_NOT_FOUND);
  EXPECT_EQ(vykNetCtlUnregisterCallbackJaq(5), 0);
  EXPECT_EQ(vykNetCtlUnregisterCallbackJaq(5), 0);  // a free slot is accepted
  // The next registration gets the lowest free slot, 5.
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), 0);
  EXPECT_EQ(id, 5);
  for (int32_t i = 0; i < 16; ++i) vykNetCtlUnregisterCallbackJaq(i);

  // Idle answers: state 0 and flag 1.
  int32_t state = -1, flag = -1;
  EXPECT_EQ(vykNetCtlGetStateJaq(&state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(vykNetCtlGetNetFlagIntJaq(&flag), 0);
  EXPECT_EQ(flag, 1);
  char buffer[16];
  // Code 14 is NOT_AVAIL while idle; codes 22 and 24 are INVALID_CODE.
  EXPECT_EQ(vykNetCtlGetInfoJaq(14, buffer), VYK_NET_CTL_ERROR_NOT_AVAIL);
  EXPECT_EQ(vykNetCtlGetInfoJaq(22, buffer), VYK_NET_CTL_ERROR_INVALID_CODE);
  EXPECT_EQ(vykNetCtlGetInfoJaq(24, buffer), VYK_NET_CTL_ERROR_INVALID_CODE);
}

// With no real interface, each connect goes 0 to 1 with event 2 and then back to 0 with event 5
// and a negative error.
TEST_F(NetCtlEntries, FailedBringUpReportsEventFiveAndTheErrorLineOnce) {
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  auto seen = r.waitFor(2);
  ASSERT_EQ(vykNetCtlConnectJaq(), 0);
  seen = r.waitFor(4);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (Transition{0, 1, 2, 0}));
  EXPECT_EQ(seen[1].next, 0);
  EXPECT_EQ(seen[1].event, 5);
  EXPECT_LT(seen[1].error, 0);
  EXPECT_EQ(seen[3].event, 5);
  char line[80];
  // Built from the first failure's error code.
  std::snprintf(line, sizeof(line), "\n*** network error happened: 0x%x ***\n", static_cast<unsigned>(seen[1].error));
  // Printed for the first event 5 in the life of the process only: a run
  // of this test again sees none.
  static bool printedInProcess = false;
  EXPECT_EQ(out, printedInProcess ? "" : line);
  printedInProcess = true;
}

// Retry mode refuses other connects with BUSY until a disconnect, keeps the device info available
// and stops reconnecting once it has ended with event 1.
TEST_F(NetCtlEntries, RetryModeRefusesConnectsUntilDisconnected) {
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), 0);
  ASSERT_EQ(vykNetCtlConnectWithRetryJaq(), 0);
  EXPECT_EQ(vykNetCtlConnectJaq(), VYK_NET_CTL_ERROR_BUSY);
  EXPECT_EQ(vykNetCtlConnectWithRetryJaq(), VYK_NET_CTL_ERROR_BUSY);
  // Failures are followed by reconnections with event 7.
  auto seen = r.waitFor(4);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[2], (Transition{0, 1, 7, 0}));
  char buffer[4];
  EXPECT_EQ(vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_DEVICE, buffer), 0);  // available in retry mode
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  // Ends with event 1 in state 0.
  for (int i = 0; i < 100; ++i) {
    seen = r.waitFor(seen.size() + 1, 1);
    if (!seen.empty() && seen.back().event == 1) break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().next, 0);
  EXPECT_EQ(seen.back().event, 1);
  const size_t count = seen.size();
  // With no reconnection in these 300 ms, a plain connect is accepted again and its two
  // transitions arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(r.waitFor(count, 0).size(), count);  // no further reconnection
  EXPECT_EQ(vykNetCtlConnectJaq(), 0);
  r.waitFor(count + 2);
}

// Of 16 transitions, those at indices 2, 4 up to 14 carry event 7, which gives seven gaps.
TEST_F(NetCtlEntries, QuickReconnectionsArePacedAfterSix) {
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), 0);
  ASSERT_EQ(vykNetCtlConnectWithRetryJaq(), 0);
  // Every cycle is 0->1 then 1->0: reconnections 1..6 go at once, the
  // seventh waits a second.
  auto seen = r.waitFor(16);
  // Disconnects before the asserts, so a failure cannot leave retry running.
  vykNetCtlDisconnectJaq();
  ASSERT_GE(seen.size(), 16u);
  std::vector<double> gaps;  // time from the failure before each reconnection
  {
    // The callback thread may still be appending to when.
    std::lock_guard<std::mutex> hold(r.lock);
    for (size_t i = 1; i < 16; ++i) {
      if (seen[i].event != 7) continue;
      gaps.push_back(std::chrono::duration<double>(r.when[i] - r.when[i - 1]).count());
    }
  }
  ASSERT_GE(gaps.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_LT(gaps[i], 0.5) << "reconnection " << i + 1;
  EXPECT_GE(gaps[6], 0.9);
}

// The record's text fields carry no terminator, block1 holds 4096 bytes and block2 is null with
// length 100; the connect is still accepted.
TEST_F(NetCtlEntries, CallerRecordWithUnterminatedTextAndOversizedBlocks) {
  // peek is a non-capturing lambda passed as a function pointer, so everything it touches is
  // static.
  static VykNetCtlSetting s;
  std::memset(&s, 'A', sizeof(s));
  s.method = 0;
  s.device = 0;
  s.mtu = 0;
  s.security = 0;
  s.ipConfig = 0;
  s.dnsMode = 0;
  s.proxyMode = 0;
  s.proxyPort = 0;
  static uint8_t big[4096];
  s.block1 = {big, sizeof(big)};
  s.block2 = {nullptr, 100};
  // Read the copied texts while the connection is in state 1.
  static size_t hostLength, proxyLength;
  hostLength = proxyLength = 0;
  auto peek = [](int32_t, int32_t next, int32_t, int32_t, int32_t, void*) {
    if (next != 1) return;
    char text[256];
    if (vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_DHCP_HOSTNAME, text) == 0) hostLength = strnlen(text, sizeof(text));
    if (vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_HTTP_PROXY_SERVER, text) == 0) proxyLength = strnlen(text, sizeof(text));
  };
  int32_t peekId = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(peek, nullptr, &peekId), 0);
  int32_t id = -1;
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, &r, &id), 0);
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  auto seen = r.waitFor(2);
  // Both copied texts come back 255 characters long.
  EXPECT_EQ(hostLength, 255u);
  EXPECT_EQ(proxyLength, 255u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].event, 5);
  // A bad record is refused and leaves the library idle.
  s.mtu = 1501;
  EXPECT_EQ(vykNetCtlConnectConfJaq(&s), VYK_NET_CTL_ERROR_INVALID_MTU);
  s.mtu = 0;
  EXPECT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  r.waitFor(4);
}

// Without the registry file, the connect fails with a code other than BUSY, gives the same code
// twice and leaves state at 0.
TEST_F(NetCtlEntries, MissingRegistryFileRefusesTheConnectAndStaysIdle) {
  vyk::test::removeRegistryFile();
  vykRegMgrModuleStart();
  const int32_t rc = vykNetCtlConnectJaq();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, VYK_NET_CTL_ERROR_BUSY);
  EXPECT_EQ(vykNetCtlConnectJaq(), rc);  // still idle: the same answer, not busy
  int32_t state = -1;
  EXPECT_EQ(vykNetCtlGetStateJaq(&state), 0);
  EXPECT_EQ(state, 0);
}

// The listener over scripted transitions.
struct Heard {
  std::vector<VykNetCtlXomCallbackEvent> events;
  static void listener(VykNetCtlXomCallbackEvent event, void* arg) {
    static_cast<Heard*>(arg)->events.push_back(event);
  }
};

// The listener has a single id, 1: a second registration is XOM_BUSY, and unregistering an id that
// is not registered is XOM_ID.
TEST_F(NetCtlEntries, ListenerRegistration) {
  Heard h;
  int32_t id = 0;
  EXPECT_EQ(vykNetCtlRegisterCallbackXom(nullptr, &h, &id), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlRegisterCallbackXom(Heard::listener, &h, nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  ASSERT_EQ(vykNetCtlRegisterCallbackXom(Heard::listener, &h, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(vykNetCtlRegisterCallbackXom(Heard::listener, &h, &id), VYK_NET_CTL_ERROR_XOM_BUSY);
  EXPECT_EQ(vykNetCtlUnregisterCallbackXom(2), VYK_NET_CTL_ERROR_XOM_ID);
  EXPECT_EQ(vykNetCtlUnregisterCallbackXom(1), 0);
  EXPECT_EQ(vykNetCtlUnregisterCallbackXom(1), VYK_NET_CTL_ERROR_XOM_ID);
  id = 0;
  ASSERT_EQ(vykNetCtlRegisterCallbackXom(Heard::listener, &h, &id), 0);
  EXPECT_EQ(id, 1);
  // Its own registration was removed: all 16 slots minus one are free.
  int32_t slot = -1;
  // The listener takes one of the 16 slots, so only 15 more fit.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, nullptr, &slot), 0);
  EXPECT_EQ(vykNetCtlRegisterCallbackJaq(Recorder::callback, nullptr, &slot), VYK_NET_CTL_ERROR_CALLBACK_MAX);
  for (int i = 0; i < 16; ++i) vykNetCtlUnregisterCallbackJaq(i);
  EXPECT_EQ(vykNetCtlUnregisterCallbackXom(1), 0);
}

// Feeds scripted transitions straight into _libnetctlCallback and compares the listener's (type,
// code) pairs with each case's list.
TEST_F(NetCtlEntries, ListenerTurnsTransitionsIntoItsThreeEvents) {
  struct Step {
    int32_t prev, next, event, error;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<int32_t, int32_t>> heard;  // type, code
  };
  const int32_t kDisc = VYK_NET_CTL_ERROR_DISCONNECTED;
  const int32_t kCable = VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN;
  const Case cases[] = {
      {"fails before state 3", {{0, 1, 2, 0}, {1, 2, 3, 0}, {2, 0, 5, -5}}, {{2, 0}}},
      {"fails in state 1", {{0, 1, 2, 0}, {1, 0, 5, -5}}, {}},
      {"up then disconnect", {{0, 1, 2, 0}, {1, 2, 3, 0}, {2, 3, 4, 0}, {3, 0, 1, 0}}, {{2, 0}, {3, 0}, {1, kDisc}}},
      {"up then cable", {{0, 1, 2, 0}, {1, 2, 3, 0}, {2, 3, 4, 0}, {3, 0, 5, kCable}}, {{2, 0}, {3, 0}, {1, kCable}}},
      {"wireless reconnection", {{3, 1, 6, 0}, {1, 3, 3, 0}}, {}},
      {"reconnection through state 2", {{2, 1, 6, 0}, {1, 2, 3, 0}}, {{2, 0}}},
      {"down only once", {{2, 3, 4, 0}, {3, 0, 1, 0}, {0, 0, 1, 0}}, {{3, 0}, {1, kDisc}}},
  };
  for (const Case& c : cases) {
    Heard h;
    int32_t id = 0;
    ASSERT_EQ(vykNetCtlRegisterCallbackXom(Heard::listener, &h, &id), 0);
    for (const Step& s : c.steps) _libnetctlCallback(s.prev, s.next, s.event, s.error, 0, nullptr);
    // Leave the up marker clear for the next case: this always ends in
    // one type-1 event, which is dropped.
    _libnetctlCallback(1, 3, 3, 0, 0, nullptr);
    _libnetctlCallback(3, 0, 1, 0, 0, nullptr);
    ASSERT_FALSE(h.events.empty());
    EXPECT_EQ(h.events.back().eventType, 1);
    h.events.pop_back();
    ASSERT_EQ(vykNetCtlUnregisterCallbackXom(id), 0);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& e : h.events) got.emplace_back(e.eventType, e.errorCode);
    EXPECT_EQ(got, c.heard) << c.name;
  }
}

}  // namespace
