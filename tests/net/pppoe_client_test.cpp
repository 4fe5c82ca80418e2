// The PPPoE client against the scripted access concentrator: the client's
// namespace holds the veth end mapped as "eth0" and the TUN mapped as
// "pppoe0"; the concentrator runs on the other end in a peer namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_pppoe.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/wait.h"

namespace vyk::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kEther = 1, kPppoe = 9;
const char* const kUser = "alice";
const char* const kPassword = "pw-Zq81-secret";

struct Note {
  int32_t code, value;
  Clock::time_point at;
};

class Notes {
 public:
  static void callback(void* arg, int32_t code, int32_t value) {
    auto* self = static_cast<Notes*>(arg);
    std::lock_guard<std::mutex> g(self->m_);
    self->notes_.push_back({code, value, Clock::now()});
    self->cv_.notify_all();
  }
  // The first notification with this code, waiting up to `seconds`.
  bool waitFor(int32_t code, int seconds, Note* out = nullptr) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(seconds), [&] {
      for (const auto& n : notes_)
        if (n.code == code) {
          if (out != nullptr) *out = n;
          return true;
        }
      return false;
    });
  }
  std::vector<Note> all() {
    std::lock_guard<std::mutex> g(m_);
    return notes_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    notes_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

uint32_t addr(const char* text) {
  uint32_t a = 0;
  vykNetInetPton(VYK_NET_AF_INET, text, &a);
  return a;
}

std::string slurp(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

class PppoeClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!isRoot()) return;
    ns_ = new NetNs();
    peer_ = new NetNs();
    ready_ = ns_->ok() && peer_->ok() && moveLink(*ns_, ns_->vethB(), *peer_) &&
             peer_->run("ip link set " + ns_->vethB() + " up && ip link set lo up") == 0 &&
             ns_->run("ip link set " + ns_->vethA() + " up && ip link set lo up") == 0 && ns_->enter();
  }
  static void TearDownTestSuite() {
    if (ns_ != nullptr) ns_->leave();
    delete ns_;
    delete peer_;
    ns_ = peer_ = nullptr;
  }
  void SetUp() override {
    if (!isRoot()) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ready_) << "test namespaces could not be set up";
    tun_ = "vp" + std::to_string(::getpid());
    setenv("VYK_NET_IFMAP", ("eth0=" + ns_->vethA() + ",lo0=lo,pppoe0=" + tun_).c_str(), 1);
    ASSERT_EQ(vykNetInit(), 0);
  }
  void TearDown() override {
    vykNetPppoeStop(kPppoe);
    if (ac_ > 0) {
      ::kill(ac_, SIGTERM);
      for (int i = 0; i < 100 && ::kill(ac_, 0) == 0; ++i) ::usleep(20000);
    }
    ::unlink(log_.c_str());
    unsetenv("VYK_NET_IFMAP");
  }

  // Starts the concentrator in one mode; false when it did not come up.
  bool serve(const std::string& mode, const std::string& secret = kPassword) {
    log_ = "/tmp/vyk-pppoe-" + std::to_string(::getpid()) + "-" + mode + ".log";
    std::string out;
    peer_->run("AC_SECRET='" + secret + "' setsid python3 -u " + sourceDir() +
                   "/tests/net/pppoe_script_ac.py " + ns_->vethB() + " " + mode + " >" + log_ +
                   " 2>&1 </dev/null & echo $!",
               &out);
    ac_ = static_cast<pid_t>(std::atol(out.c_str()));
    return waitUntil([&] { return slurp(log_).find("\"ready\"") != std::string::npos; });
  }
  static VykNetPppoeSettings settings(const char* user = kUser, const char* password = kPassword) {
    VykNetPppoeSettings s{};
    std::snprintf(s.userName, sizeof(s.userName), "%s", user);
    std::snprintf(s.password, sizeof(s.password), "%s", password);
    return s;
  }
  int32_t start(const VykNetPppoeSettings& s) {
    return vykNetPppoeStart(kEther, kPppoe, Notes::callback, &notes_, 0x4000, 0, &s);
  }
  std::string here(const std::string& cmd) const { return ns_->output(cmd); }
  // The concentrator's log once it holds every one of `needles`, or as it is
  // after `seconds`.
  std::string logOnce(std::initializer_list<const char*> needles, int seconds = 20) const {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::string log = slurp(log_);
      bool all = true;
      for (const char* n : needles) all = all && log.find(n) != std::string::npos;
      if (all || Clock::now() > until) return log;
      ::usleep(20000);
    }
  }
  // Between the cases of one table: a fresh concentrator and client.
  void restart() {
    TearDown();
    notes_.clear();
    ac_ = -1;
    SetUp();
  }
  bool tunExists() const { return ns_->run("ip link show " + tun_ + " >/dev/null 2>&1") == 0; }
  // After a failure or a stop: nothing of the session is left.
  void expectCleared() {
    EXPECT_EQ(here("ip -4 addr show dev " + tun_), "");
    EXPECT_EQ(here("ip route show default"), "");
    EXPECT_EQ(here("ip route show 224.0.0.0/4"), "");
    EXPECT_EQ(here("ip link show " + tun_).find(",UP"), std::string::npos);
    VykNetInAddr dns[2] = {1, 1};
    EXPECT_GE(vykNetGetDnsInfo(dns, 0), 0);
    EXPECT_EQ(dns[0], 0u);
    EXPECT_EQ(dns[1], 0u);
  }

  static inline NetNs* ns_ = nullptr;
  static inline NetNs* peer_ = nullptr;
  static inline bool ready_ = false;
  std::string tun_, log_;
  pid_t ac_ = -1;
  Notes notes_;
};

// The session comes up with either authentication, everything is applied,
// traffic crosses it, and a stop takes everything down again.
TEST_F(PppoeClient, SessionUpWithPapAndChapAppliesEverything) {
  struct Case {
    const char* mode;
    const char* wire;  // what the log must show of the authentication
    bool papOffered;
  } cases[] = {
      {"pap", "\"pap_user\": \"", true},
      {"chap", "\"chap_ok\": true", false},
      {"pap-or-chap", "\"chap_ok\": true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(serve(c.mode));
    ASSERT_EQ(start(settings()), 0);
    ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_UP, 20)) << slurp(log_);
    std::string log = slurp(log_);
    EXPECT_NE(log.find(c.wire), std::string::npos) << log;
    // The client asks for CHAP-MD5 when offered PAP.
    if (c.papOffered) { EXPECT_NE(log.find("\"naked_auth\": \"c22305\""), std::string::npos) << log; }
    if (std::string(c.mode) == "pap") {
      // Name and password go without their terminating zero.
      EXPECT_NE(log.find("\"pap_user\": \"" + hex(kUser) + "\", \"pap_password\": \"" + hex(kPassword) + "\""),
                std::string::npos)
          << log;
    }
    std::string a = here("ip -4 addr show dev " + tun_);
    EXPECT_NE(a.find("inet 10.88.0.2 peer 10.88.0.1/32"), std::string::npos) << a;
    EXPECT_NE(here("ip route show default").find("via 10.88.0.1"), std::string::npos);
    EXPECT_NE(here("ip route show 224.0.0.0/4"), "");
    VykNetInAddr dns[2] = {};
    EXPECT_GE(vykNetGetDnsInfo(dns, 0), 0);
    EXPECT_EQ(dns[0], addr("10.88.0.53"));
    EXPECT_EQ(dns[1], addr("10.88.0.54"));
    EXPECT_EQ(ns_->run("ping -c 1 -W 3 10.88.0.1 >/dev/null"), 0);
    EXPECT_NE(slurp(log_).find("\"ping\": true"), std::string::npos);
    EXPECT_EQ(vykNetPppoeStop(kPppoe), 0);
    auto all = notes_.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].code, VYK_NET_PPPOE_NOTIFY_DOWN);
    EXPECT_EQ(all[1].value, 0);
    EXPECT_FALSE(tunExists());
    // The stop ends the session at once: one Terminate-Request and the
    // PADT, never a retransmission waiting on the peer's answer.
    const char* const termReq = "\"proto\": 49185, \"code\": 5,";
    log = logOnce({"\"padt\": true", termReq});
    EXPECT_NE(log.find("\"padt\": true"), std::string::npos) << log;
    size_t termReqs = 0;
    for (size_t at = log.find(termReq); at != std::string::npos; at = log.find(termReq, at + 1)) ++termReqs;
    EXPECT_EQ(termReqs, 1u) << log;
    restart();
  }
}

// Under flag 0x1 the record's servers are applied and none are asked for.
TEST_F(PppoeClient, OwnNameServersAreNotAskedFor) {
  ASSERT_TRUE(serve("chap"));
  auto s = settings();
  s.flags = VYK_NET_PPPOE_OWN_DNS;
  s.dns1 = addr("192.0.2.7");
  s.dns2 = addr("192.0.2.8");
  ASSERT_EQ(start(s), 0);
  ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_UP, 20)) << slurp(log_);
  VykNetInAddr dns[2] = {};
  EXPECT_GE(vykNetGetDnsInfo(dns, 0), 0);
  EXPECT_EQ(dns[0], addr("192.0.2.7"));
  EXPECT_EQ(dns[1], addr("192.0.2.8"));
  EXPECT_NE(slurp(log_).find("\"ipcp_request\": [3]"), std::string::npos) << slurp(log_);
}

// An empty name and password configure nothing: the response carries no
// name and is made with an empty secret.
TEST_F(PppoeClient, EmptyNameAndPasswordConfigureNothing) {
  ASSERT_TRUE(serve("chap", ""));
  ASSERT_EQ(start(settings("", "")), 0);
  ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_UP, 20)) << slurp(log_);
  EXPECT_NE(slurp(log_).find("\"chap_ok\": true, \"chap_name\": \"\""), std::string::npos) << slurp(log_);
}

// Broken and foreign frames around every good one are dropped or rejected.
TEST_F(PppoeClient, BadFramesAreSurvived) {
  ASSERT_TRUE(serve("noise"));
  ASSERT_EQ(start(settings()), 0);
  ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_UP, 20)) << slurp(log_);
  std::string log = slurp(log_);
  EXPECT_NE(log.find("\"code_reject\": \"4"), std::string::npos) << log;  // the unknown code 0x42
  EXPECT_NE(here("ip -4 addr show dev " + tun_).find("10.88.0.2"), std::string::npos);
}

TEST_F(PppoeClient, MtuOnlyBelow1492IsApplied) {
  struct Case {
    int32_t mtu;
    const char* applied;
  } cases[] = {{1491, "1491\n"}, {0, "1492\n"}, {1492, "1492\n"}, {9000, "1492\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtu);
    auto s = settings();
    s.mtu = c.mtu;
    ASSERT_EQ(start(s), 0);
    EXPECT_EQ(here("cat /sys/class/net/" + tun_ + "/mtu"), c.applied);
    EXPECT_EQ(vykNetPppoeStop(kPppoe), 0);
  }
}

// Each failure is reported with its analysed code, then cleaned up and
// reported again with the same code.
TEST_F(PppoeClient, FailuresEndWithTheirCodeAndCleanUp) {
  struct Case {
    const char* mode;
    int32_t code;
    int seconds;
  } cases[] = {
      {"pads-0201", VYK_NET_PPPOE_ERROR_SERVICE_NAME, 10},
      {"pads-0202", VYK_NET_PPPOE_ERROR_AC_SYSTEM, 10},
      {"pads-0203", VYK_NET_PPPOE_ERROR_GENERIC, 10},
      {"refuse", VYK_NET_PPPOE_ERROR_AUTH_FAILED, 10},
      {"padt-generic", VYK_NET_PPPOE_ERROR_GENERIC, 15},
      // A PADT without an error tag is still a failure, never 0.
      {"padt-plain", VYK_NET_PPPOE_ERROR_UNKNOWN, 15},
      {"silent", VYK_NET_PPPOE_ERROR_DISCOVERY_1, 25},
      // Configure loops end after the Max-Failure count; 0.0.0.0 is no address.
      {"lcp-nak", VYK_NET_PPPOE_ERROR_LCP_FAILED, 15},
      {"ipcp-zero", VYK_NET_PPPOE_ERROR_IPCP_FAILED, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(serve(c.mode));
    ASSERT_EQ(start(settings()), 0);
    Note failed{}, down{};
    ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_DOWN, c.seconds)) << slurp(log_);
    ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_ERROR, 0, &failed));
    notes_.waitFor(VYK_NET_PPPOE_NOTIFY_DOWN, 0, &down);
    EXPECT_EQ(failed.value, c.code);
    EXPECT_EQ(down.value, c.code);
    expectCleared();
    EXPECT_EQ(vykNetPppoeStop(kPppoe), 0);
    EXPECT_FALSE(tunExists());
    restart();
  }
}

// A concentrator that never answers the authentication: the attempt fails
// at the 11th poll, about 10 s after the start.
TEST_F(PppoeClient, UnansweredAuthenticationFailsAfterElevenPolls) {
  ASSERT_TRUE(serve("auth-silent"));
  auto t0 = Clock::now();
  ASSERT_EQ(start(settings()), 0);
  Note failed{};
  ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_ERROR, 20, &failed)) << slurp(log_);
  auto took = failed.at - t0;
  EXPECT_GT(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(14));
  EXPECT_EQ(failed.value, VYK_NET_PPPOE_ERROR_DISCOVERY_3);
  ASSERT_TRUE(notes_.waitFor(VYK_NET_PPPOE_NOTIFY_DOWN, 5));
}

TEST_F(PppoeClient, StopWhileWaitingSendsOnlyTheEnd) {
  ASSERT_TRUE(serve("silent"));
  ASSERT_EQ(start(settings()), 0);
  // Stopped while the client is waiting for an answer to its discovery.
  ASSERT_NE(logOnce({"\"disc\": 9"}).find("\"disc\": 9"), std::string::npos) << slurp(log_);
  auto t0 = Clock::now();
  EXPECT_EQ(vykNetPppoeStop(kPppoe), 0);
  // The stop is taken at the worker's next poll (about 2 s with the cleanup's
  // pause), not once the unanswered discovery gives up after about 15 s.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(12));
  auto all = notes_.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, VYK_NET_PPPOE_NOTIFY_DOWN);
  EXPECT_EQ(all[0].value, 0);
  EXPECT_FALSE(tunExists());
}

TEST_F(PppoeClient, StartAndStopCodes) {
  EXPECT_EQ(vykNetPppoeStop(kPppoe), VYK_NET_PPPOE_ERROR_NOT_STARTED);
  // A failure once the interface exists takes it away again.
  setenv("VYK_NET_IFMAP", ("eth0=nosuch" + std::to_string(::getpid()) + ",pppoe0=" + tun_).c_str(), 1);
  EXPECT_EQ(start(settings()), VYK_NET_PPPOE_ERROR_PARAMS);
  EXPECT_FALSE(tunExists());
  setenv("VYK_NET_IFMAP", ("eth0=" + ns_->vethA() + ",pppoe0=" + tun_).c_str(), 1);
  ASSERT_EQ(start(settings()), 0);
  EXPECT_TRUE(tunExists());
  EXPECT_EQ(start(settings()), VYK_NET_PPPOE_ERROR_ALREADY_STARTED);
  EXPECT_EQ(vykNetPppoeStop(kPppoe), 0);
  EXPECT_EQ(vykNetPppoeStop(kPppoe), VYK_NET_PPPOE_ERROR_NOT_STARTED);
}

}  // namespace
}  // namespace vyk::test
