// Interface events from the host's links, in a network namespace of this
// test with veth ends named through the interface map.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/program_wide.h"

namespace {

// One delivery: key, bits and the thread that ran the callback.
struct Delivery {
  int32_t key;
  uint64_t bits;
  std::thread::id thread;
};

std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

// Always hands back 0, so no bit is ever delivered twice in these tests.
uint64_t record(int32_t key, uint64_t bits, void*, void*) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_deliveries.push_back({key, bits, std::this_thread::get_id()});
  return 0;
}

// One namespace for the whole program, however often it repeats its tests:
// the library's interface listener starts in the namespace of the first
// registering thread and stays there.
using Namespace = vyk::test::ProgramWide<vyk::test::NetNs>;
// gtest owns the environment once it is added. The pointer is held only so the registration runs
// at static initialization.
testing::Environment* const kNamespace = testing::AddGlobalTestEnvironment(new Namespace);

class NetIfEvents : public ::testing::Test {
 protected:
  // Enters the namespace only when running as root and the namespace is usable. entered_ records
  // the result so the suite's teardown leaves only a namespace it entered.
  static void SetUpTestSuite() {
    if (!vyk::test::isRoot()) return;
    ns_ = Namespace::get();
    if (ns_->ok()) entered_ = ns_->enter();
  }
  static void TearDownTestSuite() {
    if (entered_) ns_->leave();
    entered_ = false;
    ns_ = nullptr;
  }
  // The asserts stop a test when the namespace was not entered, since `ip` commands and the
  // library's listener would otherwise act on the host's links.
  void SetUp() override {
    if (!vyk::test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ns_->ok());
    ASSERT_TRUE(entered_);
    ASSERT_EQ(vykNetInit(), 0);
    std::lock_guard<std::mutex> g(g_mutex);
    g_deliveries.clear();
  }
  void TearDown() override {
    for (int key = -1; key < 10; ++key) vykNetEventCallbackDestroy(key, 0);
    unsetenv("VYK_NET_IFMAP");
  }
  // Runs `ip` inside the namespace and prints its output if the command fails.
  void ip(const std::string& args) {
    std::string out;
    ASSERT_EQ(ns_->run("ip " + args, &out), 0) << out;
  }
  // Dispatches until a delivery for `key` carries `bit`; answers the bits seen.
  uint64_t waitFor(int32_t key, uint64_t bit) {
    uint64_t seen = 0;
    for (int i = 0; i < 50 && (seen & bit) == 0; ++i) {
      vykNetEventCallbackWaitCB(100000, nullptr, 0);
      std::lock_guard<std::mutex> g(g_mutex);
      for (const auto& d : g_deliveries)
        if (d.key == key) seen |= d.bits;
    }
    return seen;
  }
  void clear() {
    std::lock_guard<std::mutex> g(g_mutex);
    g_deliveries.clear();
  }
  static vyk::test::NetNs* ns_;
  static bool entered_;
};

vyk::test::NetNs* NetIfEvents::ns_ = nullptr;
bool NetIfEvents::entered_ = false;

// vethA is mapped as eth0, which is key 1. vethB is brought up first, so the later change of vethA
// alone is what the UP delivery reports.
TEST_F(NetIfEvents, DownUpAndPeerLinkOfTheMappedInterface) {
  setenv("VYK_NET_IFMAP", ("eth0=" + ns_->vethA()).c_str(), 1);
  ip("link set " + ns_->vethB() + " up");
  ASSERT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);

  ip("link set " + ns_->vethA() + " up");
  EXPECT_TRUE(waitFor(1, VYK_NET_IFEVENT_UP) & VYK_NET_IFEVENT_UP);
  // Lets further events from bringing the link up arrive and drains them with a zero time-out. The
  // clear then leaves only the next change's deliveries.
  vykNetUsleep(200000);
  vykNetEventCallbackWaitCB(0, nullptr, 0);
  clear();

  ip("link set " + ns_->vethB() + " down");  // the peer: only the link changes
  uint64_t bits = waitFor(1, VYK_NET_IFEVENT_LINK_CHANGE);
  EXPECT_TRUE(bits & VYK_NET_IFEVENT_LINK_CHANGE);
  EXPECT_FALSE(bits & (VYK_NET_IFEVENT_UP | VYK_NET_IFEVENT_DOWN));
  clear();

  ip("link set " + ns_->vethA() + " down");
  EXPECT_TRUE(waitFor(1, VYK_NET_IFEVENT_DOWN) & VYK_NET_IFEVENT_DOWN);
  {
    std::lock_guard<std::mutex> g(g_mutex);
    for (const auto& d : g_deliveries) EXPECT_EQ(d.thread, std::this_thread::get_id());
  }
  clear();

  // The unmapped end is not followed.
  ip("link set " + ns_->vethB() + " up");
  ip("link set " + ns_->vethB() + " down");
  vykNetUsleep(200000);
  vykNetEventCallbackWaitCB(0, nullptr, 0);
  std::lock_guard<std::mutex> g(g_mutex);
  EXPECT_TRUE(g_deliveries.empty());
}

// The pid in the name keeps the new veth from clashing with another run's. Key 4 is wlan0, which
// is mapped to a link that does not exist yet, so the registration starts unbound. The ADDED event
// binds it, after which UP reaches key 4, and deleting the link gives a REMOVED to key -1.
TEST_F(NetIfEvents, InterfaceCreatedLaterIsBoundAfterTheTopologyEvent) {
  std::string later = "vl" + std::to_string(::getpid());
  setenv("VYK_NET_IFMAP", ("wlan0=" + later).c_str(), 1);
  ASSERT_EQ(vykNetEventCallbackCreate(-1, record, nullptr, 0), 0);
  ASSERT_EQ(vykNetEventCallbackCreate(4, record, nullptr, 0), 0);  // not there yet

  ip("link add " + later + " type veth peer name " + later + "p");
  EXPECT_TRUE(waitFor(-1, VYK_NET_IFEVENT_ADDED) & VYK_NET_IFEVENT_ADDED);
  clear();
  ip("link set " + later + " up");
  EXPECT_TRUE(waitFor(4, VYK_NET_IFEVENT_UP) & VYK_NET_IFEVENT_UP);
  clear();
  ip("link del " + later);
  EXPECT_TRUE(waitFor(-1, VYK_NET_IFEVENT_REMOVED) & VYK_NET_IFEVENT_REMOVED);
}

}  // namespace
