// The DHCP workers' time-out list (on a clock of the test's own) and the
// worker loop over a real event-wait set.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/dhcp_worker.h"
#include "net/sys/libnet_sys.h"
#include "net/sys/sys_packet.h"
#include "net/vyk_net.h"
#include "support/wait.h"

using namespace vyk::net;

namespace {

// A test-set time in microseconds. `SetUp` installs it as the list's clock, so expiries move only
// when a test adds to `g_nowUs`.
int64_t g_nowUs = 0;
int64_t fakeClock() { return g_nowUs; }
// Counts the wake callbacks that `dhcp_timeout` calls.
int g_wakes = 0;
void countWake() { ++g_wakes; }

struct Fired {
  std::vector<std::string>* log;
  std::string name;
};
void record(void* arg) {
  auto* f = static_cast<Fired*>(arg);
  f->log->push_back(f->name);
}

class DhcpTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    // A fresh list for each test; `TearDown` frees whatever is still armed.
    list_ = DhcpTimeoutList{};
    list_.clockUs = fakeClock;
    g_nowUs = 1000000;
    g_wakes = 0;
  }
  void TearDown() override { dhcp_timefree(&list_); }
  Fired* fired(const std::string& name) {
    names_.push_back(Fired{&log_, name});
    return &names_.back();
  }
  DhcpTimeout* arm(const std::string& name, int64_t ms) {
    return dhcp_timeout(&list_, record, fired(name), ms, countWake);
  }
  DhcpTimeoutList list_;
  std::vector<std::string> log_;
  std::deque<Fired> names_;
};

// At +50 ms all four are due. The -1 afterwards is the answer for an empty list.
TEST_F(DhcpTimeouts, EqualExpiriesFireInArmingOrder) {
  arm("b", 50);
  arm("a1", 20);
  arm("a2", 20);
  arm("a3", 20);
  g_nowUs += 50000;
  EXPECT_EQ(dhcp_timeprocess(&list_), -1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a1", "a2", "a3", "b"}));
}

TEST_F(DhcpTimeouts, WaitUntilTheNextExpiry) {
  EXPECT_EQ(dhcp_timeprocess(&list_), -1);  // empty: wait without limit
  arm("soon", 10);
  g_nowUs += 9000;  // 1 ms left: due in this run
  EXPECT_EQ(dhcp_timeprocess(&list_), -1);
  EXPECT_EQ(log_, std::vector<std::string>{"soon"});
  arm("later", 10);
  // Exactly 1000 µs left counts as due, as above, so the extra microsecond below makes "later"
  // fire.
  g_nowUs += 8999;  // 1.001 ms left: not yet, and the wait rounds down
  EXPECT_EQ(dhcp_timeprocess(&list_), 1);
  EXPECT_EQ(log_.size(), 1u);
  g_nowUs += 1;
  EXPECT_EQ(dhcp_timeprocess(&list_), -1);
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(DhcpTimeouts, FarExpiriesWaitAtMost2147483Ms) {
  struct Case {
    int64_t ms;
    int32_t wait;
  } cases[] = {
      {2147483, 2147483},                  // 2^31 - 648 µs away
      {2147484, 2147483},                  // just past 2^31 µs
      {int64_t{60} * 86400 * 1000, 2147483},  // a lease over 49.7 days
      {int64_t{0xFFFFFFFE} * 1000, 2147483},
  };
  // Each far entry is cancelled before the next is armed, so only one is ever on the list. The
  // clock never moves, so none fires.
  for (const auto& c : cases) {
    DhcpTimeout* h = arm("far", c.ms);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(dhcp_timeprocess(&list_), c.wait) << c.ms;
    dhcp_timecan(&list_, h);
  }
  EXPECT_TRUE(log_.empty());
}

// Globals let the routines, plain function pointers, reach the list and the log.
DhcpTimeoutList* g_list;
DhcpTimeout* g_victim;
std::vector<std::string>* g_log;
// Cancels the other 5 ms entry and keeps the answer, which the test expects to be nullptr. It also
// arms a 0 ms entry without a wake callback.
void armAndCancel(void*) {
  g_log->push_back("first");
  g_victim = dhcp_timecan(g_list, g_victim);
  dhcp_timeout(g_list, [](void*) { g_log->push_back("armed inside"); }, nullptr, 0, nullptr);
}

// Both entries expire at 5 ms; `armAndCancel` was armed first and so runs first. The victim never
// fires, and the entry armed inside still runs in the same pass.
TEST_F(DhcpTimeouts, RoutinesMayArmAndCancel) {
  g_list = &list_;
  g_log = &log_;
  dhcp_timeout(&list_, armAndCancel, nullptr, 5, countWake);
  g_victim = arm("cancelled", 5);
  g_nowUs += 5000;
  EXPECT_EQ(dhcp_timeprocess(&list_), -1);
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "armed inside"}));
  EXPECT_EQ(g_victim, nullptr);
}

TEST_F(DhcpTimeouts, CancellingAFiredHandleDoesNothing) {
  DhcpTimeout* gone = arm("gone", 1);
  arm("kept", 5);
  g_nowUs += 1000;
  // At +1 ms "gone" fires, and "kept" has 4 ms left.
  EXPECT_EQ(dhcp_timeprocess(&list_), 4);
  EXPECT_EQ(dhcp_timecan(&list_, gone), nullptr);
  EXPECT_EQ(dhcp_timecan(&list_, nullptr), nullptr);
  g_nowUs += 4000;
  EXPECT_EQ(dhcp_timeprocess(&list_), -1);
  EXPECT_EQ(log_, (std::vector<std::string>{"gone", "kept"}));
}

// Without a clock of its own the list runs on the monotonic clock, never on
// the time of day, which a clock step would move under every armed timer.
TEST(DhcpTimeoutClock, ExpiriesAreOnTheMonotonicClock) {
  ASSERT_EQ(vykNetInit(), 0);
  DhcpTimeoutList list{};
  timespec mono{};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  // No `clockUs` is set here, so the list's own clock is used.
  DhcpTimeout* e = dhcp_timeout(&list, [](void*) {}, nullptr, 1000, nullptr);
  ASSERT_NE(e, nullptr);
  int64_t monoUs = int64_t{mono.tv_sec} * 1000000 + mono.tv_nsec / 1000;
  // The monotonic reading comes before arming, so the expiry is at least one second past it. A 5 s
  // margin allows for a slow machine.
  EXPECT_GE(e->expiryUs, monoUs + 1000000);
  EXPECT_LT(e->expiryUs, monoUs + 1000000 + 5000000);
  int32_t wait = dhcp_timeprocess(&list);
  EXPECT_GT(wait, 500);
  EXPECT_LE(wait, 1000);
  dhcp_timefree(&list);
}

// A wake happens only when the new entry becomes the head: "b" on the empty list, not the later
// "c", but the earlier "a".
TEST_F(DhcpTimeouts, OnlyANewFirstEntryWakesTheWorker) {
  arm("b", 100);
  EXPECT_EQ(g_wakes, 1);
  arm("c", 200);
  EXPECT_EQ(g_wakes, 1);
  arm("a", 50);
  EXPECT_EQ(g_wakes, 2);
}

// ---------------------------------------------------------------------------
// The loop itself on a UDP socket of this host (whose receive call brings
// no receive-interface message) and a wake event.
DhcpWorker g_worker;
// Globals, so the capture-free lambdas and `wakeWorker` can reach the worker.
std::atomic<int> g_received{0};
std::atomic<int> g_timerRuns{0};
void wakeWorker() { dhcp_worker_wake(&g_worker); }

TEST(DhcpWorkerLoop, DropsDatagramsWithoutInterfaceAndWakesForNewTimeouts) {
  ASSERT_EQ(vykNetInit(), 0);
  VykNetSyncObject lock;
  ASSERT_EQ(vykNetSyncCreate(&lock, 1, "VykTestDhcpSync"), 0);
  g_worker = DhcpWorker{};
  g_worker.lock = &lock;
  g_worker.set = vykNetEpollCreate("VykTestDhcp", 0);
  ASSERT_GE(g_worker.set, 0);
  g_worker.wakeEvent = vyk::net::sys::wakeEventOpen("VykTestDhcpWake");
  ASSERT_GE(g_worker.wakeEvent, 0);
  g_worker.rxbuf = dhcp_mb_alloc(nullptr, 2048);
  g_worker.recvmsg = [](int32_t s, VykNetMsghdr* msg) { return vykNetRecvmsg(s, msg, 0); };
  g_worker.receive = [](int32_t, DhcpMb*, int32_t) { ++g_received; };
  int32_t s = vykNetSocket("VykTestDhcpUdp", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  VykNetSockaddrIn a{sizeof(a), VYK_NET_AF_INET, 0, vykNetHtonl(0x7f000001), {}};
  ASSERT_EQ(vykNetBind(s, reinterpret_cast<VykNetSockaddr*>(&a), sizeof(a)), 0);
  VykNetSocklen len = sizeof(a);
  ASSERT_EQ(vykNetGetsockname(s, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
  for (int32_t fd : {s, g_worker.wakeEvent}) {
    // The event data holds the descriptor.
    VykNetEpollEvent ev{VYK_NET_EPOLLIN, 0, 0, static_cast<uint64_t>(fd)};
    ASSERT_EQ(vykNetEpollControl(g_worker.set, VYK_NET_EPOLL_CTL_ADD, fd, &ev), 0);
  }
  // `dhcp_dispatch` runs until it sees `kDhcpFlagStop`.
  std::thread t([] { dhcp_dispatch(&g_worker); });

  ASSERT_EQ(vykNetSendto(s, "x", 1, 0, reinterpret_cast<VykNetSockaddr*>(&a), sizeof(a)), 1);
  // Once the worker waits with an empty list, only a wake can make it run
  // a time-out.  The lock is held from the moment it is seen waiting.
  const bool waiting = vyk::test::waitUntil([] {
    dhcp_worker_lock(&g_worker);
    const bool w = (g_worker.flags & kDhcpFlagWaiting) != 0;
    if (!w) dhcp_worker_unlock(&g_worker);
    return w;
  });
  // When waiting was never seen, the lock is taken anyway, so the unlock after arming stays
  // balanced.
  if (!waiting) dhcp_worker_lock(&g_worker);
  EXPECT_TRUE(waiting);
  auto start = std::chrono::steady_clock::now();
  // Armed under the lock on an empty list, so this entry is the head and `wakeWorker` is called.
  dhcp_timeout(&g_worker.timeouts, [](void*) { ++g_timerRuns; }, nullptr, 20, wakeWorker);
  dhcp_worker_unlock(&g_worker);
  while (g_timerRuns == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    vykNetUsleep(5000);
  EXPECT_EQ(g_timerRuns.load(), 1);
  // The timer ran within 1 s of a 20 ms arming, which shows the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(g_received.load(), 0);

  // The flag is set under the lock, and the abort ends the wait so the loop sees it. The thread is
  // joined before anything it uses is freed.
  dhcp_worker_lock(&g_worker);
  g_worker.flags |= kDhcpFlagStop;
  vykNetEpollAbort(g_worker.set, 0);
  dhcp_worker_unlock(&g_worker);
  t.join();
  dhcp_timefree(&g_worker.timeouts);
  dhcp_mb_free(g_worker.rxbuf);
  vykNetEpollDestroy(g_worker.set);
  vykNetSocketClose(g_worker.wakeEvent);
  vykNetSocketClose(s);
  vykNetSyncDestroy(&lock);
}

TEST(DhcpWorkerLoop, InterfaceIndexFromTheControlData) {
  // {length 32, level 0, type 20} and a link-level address with index 7.
  uint8_t c[64] = {};
  // The 12-byte header is read as three 32-bit values. The address at byte 12 has length 20 and
  // family 18, and its 16-bit index 7 is at byte 14.
  uint32_t head[3] = {32, 0, 20};
  std::memcpy(c, head, 12);
  c[12] = 20;
  c[13] = 18;
  uint16_t index = 7;
  std::memcpy(c + 14, &index, 2);
  EXPECT_EQ(dhcp_recv_ifindex(c, 32), 7);
  // 11 bytes cannot hold even the 12-byte header.
  EXPECT_EQ(dhcp_recv_ifindex(c, 11), -1);
  uint8_t two[64] = {};
  uint32_t other[3] = {16, 0, 7};
  std::memcpy(two, other, 12);
  // The first entry has length 16 and type 7, so the walk steps to byte 16 and finds the address
  // there.
  std::memcpy(two + 16, c, 32);
  EXPECT_EQ(dhcp_recv_ifindex(two, 48), 7);
  uint32_t bogus[3] = {200, 0, 20};  // a length past the data
  std::memcpy(two, bogus, 12);
  // The first entry's length of 200 runs past the 48 bytes given, so no index is found.
  EXPECT_EQ(dhcp_recv_ifindex(two, 48), -1);
}

}  // namespace
