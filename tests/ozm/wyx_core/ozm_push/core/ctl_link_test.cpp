// The push controller on a real uplink: connection control takes a DHCP
// lease on the mapped "eth0" (a veth whose far end lives in a namespace
// with dnsmasq, which also answers the servers' names), the controller
// hears the address through its callback and connects through the
// daemon's resolver to the discovery and push servers on the far end.  The
// far end's link then goes down and up three times, the server ending the
// session each time while it is down, as other threads change users'
// states in bursts: the controller reconnects each time and ends
// connected, every session and thread it made is gone after Stop, and an
// unmapped link called "eth0" beside the mapped one keeps its address,
// route and neighbour exactly as they were.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

#include "callout_clock_double.h"
#include "ctl_user_double.h"
#include "net/vyk_net.h"
#include "net/vyk_netctl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "support/data_root.h"
#include "support/dhcp_peer_ns.h"
#include "support/online_peer.h"
#include "support/ozm_token_doubles.h"
#include "support/push_peer.h"
#include "support/registry_fixture.h"
#include "support/tls_peer.h"

namespace vyk::test {
namespace {

using vyk::ozm::IntrusivePtr;
using vyk::ozm::push::Ctl;
using vyk::ozm::push::PushPacket;
using vyk::ozm::push::QueryCallback;
using vyk::ozm::push::Session;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The push client's threads other than its timer thread, by name.
int pushThreads() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string name = readFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    n += name.rfind("VykOzmPush", 0) == 0 && name.rfind("VykOzmPushCallo", 0) != 0;
  }
  ::closedir(dir);
  return n;
}

struct Events : Ctl::EventHandler {
  std::mutex lock;
  std::condition_variable changed;
  int connected = 0, disconnected = 0;
  void onSessionEvent(int, Session::Event event) override {
    std::lock_guard<std::mutex> g(lock);
    connected += event == Session::EVENT_CONNECTED;
    disconnected += event == Session::EVENT_DISCONNECTED;
    changed.notify_all();
  }
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryResponsePacket(int, QueryCallback, void*, int, IntrusivePtr<PushPacket>) override {}
  // Bounded only to catch a hang.
  bool waitConnected(int n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(90), [&] { return connected >= n; });
  }
};

// Bounded only to catch a hang.
bool waitNetState(int32_t wanted) {
  for (int i = 0; i < 3000; ++i) {
    int32_t state = -1;
    if (vykNetCtlGetStateJaq(&state) == 0 && state == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class CtlLinkTest : public ::testing::Test {
 protected:
  // The namespaces live as long as the process: the network library's
  // link listener stays, once started, in the namespace it started in.
  static void SetUpTestSuite() {
    if (env_ == nullptr) {
      env_ = std::make_unique<DhcpPeerNs>(std::vector<std::string>{"ozm.test"});
      if (!env_->ok()) return;
      // The namesake: unmapped, with an address, a route and a neighbour.
      made_ = env_->near().run("ip link add eth0 type veth peer name vykq" + std::to_string(::getpid()) +
                               " && ip addr add 10.83.0.1/24 dev eth0 && ip link set eth0 up &&"
                               " ip neigh add 10.83.0.7 lladdr 02:00:00:00:00:07 dev eth0 nud permanent") == 0;
    }
    ready_ = env_->ok() && made_ && env_->near().enter();
  }
  static void TearDownTestSuite() {
    if (env_->ok()) env_->near().leave();
  }

  void SetUp() override {
    if (!env_->ok()) GTEST_SKIP() << "needs root and dnsmasq";
    ASSERT_TRUE(ready_) << "the test namespaces could not be set up";
    namesake_ = namesake();
    loadDefaultRegistry();  // environment "prod"
    tokendouble::reset();
    tokendouble::state().token = "tok-alice";
    userlist::set({{1, "alice", 3}});
    ctldouble::reset();
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", readHostFile(tlsTestFile("CA_LIST.cer")));
    dir_ = root_.path() + "/peer";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ + "/ws").c_str(), 0700), 0);
    TlsCertRequest req;
    req.commonName = "push.ozm.test";
    req.dnsNames = {"asm.prod.ozm.test", "base.ozm.test", "push.ozm.test"};
    const TlsCert cert = issueCert(dir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert.certPath.empty());
    // The servers on the far end, on every address there.
    const std::string url = peer::reply(200, {{"Content-Type", "application/json"}},
                                        R"({"url":"https://base.ozm.test:8443/push"})");
    const std::string fqdn =
        peer::reply(200, {{"Content-Type", "application/json"}}, R"({"fqdn":"push.ozm.test"})");
    PeerScript lookups;
    for (int i = 0; i < 12; ++i) {
      lookups.push_back(peer::answer(url));
      lookups.push_back(peer::answer(fqdn));
    }
    // The first three sessions end when the test says so (the first once
    // the user's bind has come); the rest stay.  The binds go unanswered:
    // a new session's bind then waits for the user's retry time, which
    // nothing here waits for.
    std::vector<PushPeerConnection> sessions(12);
    for (size_t i = 0; i < sessions.size(); ++i) {
      sessions[i].steps = {push::hold()};
      if (i < 3) sessions[i].steps = {push::gate(gate(static_cast<int>(i))), push::close()};
    }
    sessions[0].steps.insert(sessions[0].steps.begin(), push::recv());
    ASSERT_TRUE(env_->peer().enter());
    discovery_ = std::make_unique<OnlinePeer>(dir_, cert, lookups, 8443, "0.0.0.0");
    push_ = std::make_unique<PushPeer>(dir_ + "/ws", cert, sessions, 443, "0.0.0.0");
    ASSERT_TRUE(env_->peer().leave());
    ASSERT_TRUE(discovery_->ok());
    ASSERT_TRUE(push_->ok());

    setenv("VYK_NET_IFMAP", ("eth0=" + env_->link() + ",lo0=lo").c_str(), 1);
    setenv("VYK_OZM_ASM_HOST_PREFIX", "asm.", 1);
    setenv("VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test:8443", 1);
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    netCtl_ = true;
    ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0);
    _vykOzmPushInitProtocolConfig("prod");
    ASSERT_EQ(vyk::ozm::push::NetInit(), 0);
    ASSERT_EQ(vyk::ozm::push::InitCallout(), 0);
    push_up_ = true;
    heapBaseline_ = vykOzmPushMemoryInUse();
    threadBaseline_ = pushThreads();
    ASSERT_EQ(Ctl::InitInstance(), 0);
    ASSERT_EQ(Ctl::GetInstance()->RegisterHandler(&events_), 0);
  }
  void TearDown() override {
    if (!env_->ok() || !ready_) return;
    if (Ctl::GetInstance() != nullptr) {
      Ctl::GetInstance()->Stop();
      Ctl::DestroyInstance();
    }
    if (push_up_) {
      EXPECT_EQ(vykOzmPushMemoryInUse(), heapBaseline_) << "a session or context left memory on the push heap";
      vyk::ozm::push::TermCallout();
      vyk::ozm::push::NetTerm();
      vykOzmPushMemoryTerm();
    }
    if (netCtl_) {
      EXPECT_EQ(vykNetCtlTermJaq(), 0);
    }
    vykNetTerm();
    unsetenv("VYK_NET_IFMAP");
    unsetenv("VYK_OZM_ASM_HOST_PREFIX");
    unsetenv("VYK_OZM_ASM_HOST_DOMAIN");
    env_->peerLink(true);
    discovery_.reset();
    push_.reset();
    EXPECT_EQ(namesake(), namesake_) << "the unmapped link changed";
  }

  // What the daemon must never change on the unmapped link.
  static std::string namesake() {
    return env_->here("ip -o addr show dev eth0; ip route show dev eth0; ip neigh show dev eth0 nud permanent;"
                      " cat /sys/class/net/eth0/operstate");
  }
  std::string gate(int i) const { return dir_ + "/ws/close" + std::to_string(i); }
  void open(int i) const { std::ofstream(gate(i)) << "go"; }
  // The controller is connected once a barrier finds it so (bounded).
  static bool settlesEstablished() {
    for (int i = 0; i < 3000; ++i) {
      if (Ctl::GetInstance()->GetState() == Ctl::STATE_ESTABLISHED) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static inline std::unique_ptr<DhcpPeerNs> env_;
  static inline bool made_ = false, ready_ = false;
  TempRoot root_;
  std::string dir_, namesake_;
  std::unique_ptr<OnlinePeer> discovery_;
  std::unique_ptr<PushPeer> push_;
  bool netCtl_ = false, push_up_ = false;
  uint32_t heapBaseline_ = 0;
  int threadBaseline_ = 0;
  Events events_;
};

TEST_F(CtlLinkTest, ThreeLinkLossesWithUserBurstsEndConnectedWithNothingLeft) {
  ASSERT_EQ(Ctl::GetInstance()->Start(), 0);
  ASSERT_EQ(vykNetCtlConnectWithRetryJaq(), 0);
  ASSERT_TRUE(waitNetState(3)) << "no lease";
  ASSERT_TRUE(events_.waitConnected(1)) << "the address obtained did not connect";
  ASSERT_TRUE(push_->wait("MSG", 1)) << "the user was not bound";

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::vector<std::thread> burst;
    for (int t = 0; t < 3; ++t) {
      burst.emplace_back([&stop, t] {
        const VykOzmOnlineId alice = [] {
          VykOzmOnlineId id{};
          std::strncpy(id.data, "alice", sizeof id.data - 1);
          return id;
        }();
        for (int i = 0; !stop.load() || i < 50; ++i) {
          if (t == 0) userlist::set({{1, "alice", i % 2 == 0 ? 4 : 3}});
          ctldouble::state().userCallback(&alice, i % 2 == 0 ? 4 : 3, ctldouble::state().userArg);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    // While the link is down the server ends the session; its close
    // arrives once the link is back.
    env_->peerLink(false);
    open(round);
    ASSERT_TRUE(waitNetState(1)) << "the cable loss was not seen";
    env_->peerLink(true);
    ASSERT_TRUE(waitNetState(3)) << "no lease after the link came back";
    const bool reconnected = events_.waitConnected(round + 2);
    stop = true;
    for (std::thread& t : burst) t.join();
    ASSERT_TRUE(reconnected) << "no new session after the server ended the last one";
  }
  userlist::set({{1, "alice", 3}});
  ctldouble::state().userCallback(nullptr, 3, ctldouble::state().userArg);
  EXPECT_TRUE(settlesEstablished()) << "the controller did not end connected";
  {
    std::lock_guard<std::mutex> g(events_.lock);
    // Every session that connected and is not the current one was ended.
    EXPECT_EQ(events_.disconnected, events_.connected - 1);
  }
  EXPECT_EQ(push_->lines("CONN").size(), 4u) << "one session per loss and the first";

  Ctl::GetInstance()->Stop();
  Ctl::DestroyInstance();
  EXPECT_EQ(pushThreads(), threadBaseline_) << "a thread of the push client outlived the controller";
}

}  // namespace
}  // namespace vyk::test
