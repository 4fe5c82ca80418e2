// Interface event callbacks: registration rules, delivery on the owning
// thread, pending bits, error words and re-binding after a topology event.
// Events are posted the way the simulated drivers post them; the real
// interface source is covered by the namespace test.
#include <gtest/gtest.h>

#include <net/if.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/sys/libnet_sys.h"
#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"

using namespace vyk::net;

namespace {

// One call of record: the key and bits the library delivered, the two pointers it passed through
// and the thread that ran the callback, so a test can check that delivery happens on the thread
// that waits.
struct Delivery {
  int32_t key;
  uint64_t bits;
  void* arg;
  void* waitArg;
  std::thread::id thread;
};

// Guards g_deliveries and g_leave, because registrations on other threads may run callbacks while
// the test thread reads the list.
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;
uint64_t g_leave = 0;  // bits the callback hands back

// Logs each delivery under the lock and hands back only the bits of g_leave that were delivered
// this time. For example, g_leave 0x4 with bits ERROR|0x4 returns 0x4, while g_leave 0x4 with bits
// UP alone returns 0.
uint64_t record(int32_t key, uint64_t bits, void* arg, void* waitArg) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_deliveries.push_back({key, bits, arg, waitArg, std::this_thread::get_id()});
  uint64_t leave = g_leave & bits;
  return leave;
}

// The host's index of "lo", which postInterfaceEvent takes to name the loopback; if_nametoindex
// gives 0 when there is no such interface.
int loIndex() { return static_cast<int>(if_nametoindex("lo")); }

class NetEventCallback : public ::testing::Test {
 protected:
  // The map is read by the library, so keys 0 (lo0) and 1 (eth0) both bind the loopback and key 3
  // (dbg0) binds nothing.
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    // lo0 and eth0 both name the loopback; dbg0 names nothing.
    setenv("VYK_NET_IFMAP", "lo0=lo,eth0=lo,dbg0=vyknone0", 1);
    g_deliveries.clear();
    g_leave = 0;
  }
  void TearDown() override {
    // Destroys every key from -1 to 9 and ignores errors for keys not registered, so a
    // registration left behind by a failed test cannot turn the next test's Create into
    // kNetErrExists.
    for (int key = -1; key < 10; ++key) vykNetEventCallbackDestroy(key, 0);
    unsetenv("VYK_NET_IFMAP");
  }
  // Returns a copy taken under the lock, so assertions never read the vector while a callback
  // appends to it.
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_deliveries;
  }
};

// A null callback, a nonzero last argument and a key outside -1..9 are all kNetErrInvalid. A
// second Create of a key on the same thread is kNetErrExists and sets the error slot to 17.
// Destroy and GetError of a key with no registration, and GetError with a null output, are also
// kNetErrInvalid. A fresh registration reads an error word of 0.
TEST_F(NetEventCallback, RegistrationRules) {
  EXPECT_EQ(vykNetEventCallbackCreate(1, nullptr, nullptr, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 1), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackCreate(10, record, nullptr, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackCreate(-2, record, nullptr, 0), kNetErrInvalid);
  ASSERT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);
  EXPECT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), kNetErrExists);
  EXPECT_EQ(*vykNetErrnoLoc(), 17);
  EXPECT_EQ(vykNetEventCallbackDestroy(1, 1), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackDestroy(2, 0), kNetErrInvalid);
  int32_t err = 0;
  EXPECT_EQ(vykNetEventCallbackGetError(1, nullptr, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackGetError(2, &err, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackGetError(1, &err, 0), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(vykNetEventCallbackDestroy(1, 0), 0);
  EXPECT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);  // again after destroy
}

// Each of the four threads keeps key 3 registered until the condition variable releases it. While
// all four hold it, the main thread's Create of key 3 is kNetErrExists but key 1 still succeeds.
// After the threads destroy and join, key 3 can be created once more.
TEST_F(NetEventCallback, AtMostFourThreadsPerKey) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // dbg0 does not exist: the registrations stay unbound.
      if (vykNetEventCallbackCreate(3, record, nullptr, 0) == 0) ++created;
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return release; });
      vykNetEventCallbackDestroy(3, 0);
    });
  }
  while (created.load() < 4) vykNetUsleep(1000);
  EXPECT_EQ(vykNetEventCallbackCreate(3, record, nullptr, 0), kNetErrExists);
  EXPECT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);  // other keys are free
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(vykNetEventCallbackCreate(3, record, nullptr, 0), 0);
}

// The time-out is in microseconds: 0 returns kNetErrNoEvent within 50 ms, and 200000 returns 0
// after at least 195 ms with nothing delivered. A wait with no registration, or with only unbound
// ones, is kNetErrNoEntry. A negative time-out or a nonzero last argument is kNetErrInvalid, and
// the negative case also prints a trace line.
TEST_F(NetEventCallback, WaitArgumentsAndTimeOuts) {
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEntry);  // empty registry
  ASSERT_EQ(vykNetEventCallbackCreate(3, record, nullptr, 0), 0);       // unbound only
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEntry);
  ASSERT_EQ(vykNetEventCallbackCreate(0, record, nullptr, 0), 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 1), kNetErrInvalid);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEvent);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykNetEventCallbackWaitCB(-1, nullptr, 0), kNetErrInvalid);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[LIBNET] wait cb -1\n"), std::string::npos);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vykNetEventCallbackWaitCB(200000, nullptr, 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(195));
  EXPECT_TRUE(deliveries().empty());
}

// Key 1 (eth0) is bound to the loopback, so the posted event is held for this thread's
// registration together with its error word.
TEST_F(NetEventCallback, DeliveredOnTheOwnerWithErrorWordAndPendingBits) {
  int arg = 0, waitArg = 0;
  ASSERT_EQ(vykNetEventCallbackCreate(1, record, &arg, 0), 0);
  // Another thread's wait does not deliver this thread's events.
  sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_ERROR | 0x4, static_cast<int32_t>(0x80412115));
  // The other thread owns no registration, so its wait is kNetErrNoEntry and the event stays
  // pending for this thread.
  std::thread other([] { EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEntry); });
  other.join();
  EXPECT_TRUE(deliveries().empty());

  // The callback gets the arg from Create and the waitArg from this wait, and it runs on this
  // thread. It hands back 0x4, and GetError then reads the posted error word.
  g_leave = 0x4;
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, &waitArg, 0), 0);
  auto d = deliveries();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].key, 1);
  EXPECT_EQ(d[0].bits, VYK_NET_IFEVENT_ERROR | 0x4);
  EXPECT_EQ(d[0].arg, &arg);
  EXPECT_EQ(d[0].waitArg, &waitArg);
  EXPECT_EQ(d[0].thread, std::this_thread::get_id());
  int32_t err = 0;
  EXPECT_EQ(vykNetEventCallbackGetError(1, &err, 0), 0);
  EXPECT_EQ(err, static_cast<int32_t>(0x80412115));

  // The bit handed back is delivered again by the next wait, at once.
  g_leave = 0;
  // Only the handed-back 0x4 comes again; the ERROR bit does not. Because record hands back
  // nothing this time, the wait after it finds nothing.
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), 0);
  d = deliveries();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].bits, 0x4u);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEvent);
  EXPECT_EQ(deliveries().size(), 2u);
}

// Inside its own delivery the callback destroys its key once with success, and a second Destroy is
// refused. The bits it hands back are not delivered again, since the count after the DOWN post is
// exactly four: two from UP and two from DOWN.
TEST_F(NetEventCallback, CallbackMayDestroyItsRegistration) {
  auto destroyOwn = [](int32_t key, uint64_t bits, void* arg, void* waitArg) -> uint64_t {
    record(key, bits, arg, waitArg);
    EXPECT_EQ(vykNetEventCallbackDestroy(key, 0), 0);
    EXPECT_EQ(vykNetEventCallbackDestroy(key, 0), kNetErrInvalid);  // already gone
    return bits;
  };
  ASSERT_EQ(vykNetEventCallbackCreate(0, destroyOwn, nullptr, 0), 0);
  ASSERT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);
  sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_UP, 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), 0);
  EXPECT_EQ(deliveries().size(), 2u);  // both keys name the loopback
  EXPECT_EQ(vykNetEventCallbackDestroy(0, 0), kNetErrInvalid);
  EXPECT_EQ(vykNetEventCallbackCreate(0, record, nullptr, 0), 0);
  sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_DOWN, 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(100000, nullptr, 0), 0);
  EXPECT_EQ(deliveries().size(), 4u);
}

// The poster waits about 100 ms before posting, so the wait is already blocked when the event
// arrives and must wake for it rather than for its 60 s time-out.
TEST_F(NetEventCallback, BlockedWaitWakesForAPost) {
  ASSERT_EQ(vykNetEventCallbackCreate(0, record, nullptr, 0), 0);
  std::thread poster([] {
    vykNetUsleep(100000);
    sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_UP, 0);
  });
  auto t0 = std::chrono::steady_clock::now();
  // A time-out far beyond the post, so a wait that only ends with it shows
  // however busy the machine is.
  EXPECT_EQ(vykNetEventCallbackWaitCB(60000000, nullptr, 0), 0);
  poster.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  auto d = deliveries();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].bits, VYK_NET_IFEVENT_UP);
  EXPECT_EQ(d[0].key, 0);
}

// The all-interfaces key -1 gets no delivery for a per-interface UP, and key 3 is unbound, so the
// first wait finds nothing. After the map changes, the ADDED topology event reaches key -1 and
// rebinds key 3 to the loopback, so the next DOWN is delivered to key 3. Mapping dbg0 away again
// and posting REMOVED unbinds key 3, so the last UP reaches no one.
TEST_F(NetEventCallback, TopologyEventBindsALaterInterface) {
  ASSERT_EQ(vykNetEventCallbackCreate(-1, record, nullptr, 0), 0);
  ASSERT_EQ(vykNetEventCallbackCreate(3, record, nullptr, 0), 0);  // dbg0: absent, unbound
  sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_UP, 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEvent);
  EXPECT_TRUE(deliveries().empty());
  // dbg0 appears (as the loopback) and the all-interfaces event reports it.
  setenv("VYK_NET_IFMAP", "dbg0=lo", 1);
  sys::postInterfaceEvent(-1, VYK_NET_IFEVENT_ADDED, 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), 0);
  auto d = deliveries();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].key, -1);
  sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_DOWN, 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), 0);
  d = deliveries();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].key, 3);
  EXPECT_EQ(d[1].bits, VYK_NET_IFEVENT_DOWN);
  // It goes away again: the registration is unbound by the next topology event.
  setenv("VYK_NET_IFMAP", "dbg0=vyknone0", 1);
  sys::postInterfaceEvent(-1, VYK_NET_IFEVENT_REMOVED, 0);
  vykNetEventCallbackWaitCB(0, nullptr, 0);  // answers the last registration's delivery
  ASSERT_EQ(deliveries().size(), 3u);
  EXPECT_EQ(deliveries()[2].bits, VYK_NET_IFEVENT_REMOVED);
  sys::postInterfaceEvent(loIndex(), VYK_NET_IFEVENT_UP, 0);
  EXPECT_EQ(vykNetEventCallbackWaitCB(0, nullptr, 0), kNetErrNoEvent);
  EXPECT_EQ(deliveries().size(), 3u);
}

}  // namespace
