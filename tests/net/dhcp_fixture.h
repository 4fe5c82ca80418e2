// Test namespaces for the DHCP client: the daemon's side holds one veth
// end mapped as "eth0" (and the test thread, so the client's sockets and
// worker live there); a peer namespace holds the other end, 10.79.0.1/24,
// where the servers run.  Notifications are recorded with their times.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "net/vyk_net.h"
#include "support/data_root.h"
#include "support/netns.h"

namespace vyk::test {

struct DhcpNote {
  int32_t code;
  int32_t value;
  std::chrono::steady_clock::time_point at;
  VykNetDhcpInfo info;  // read from inside the callback
  int32_t infoRc;
};

class DhcpNotes {
 public:
  static void callback(void* arg, int32_t code, int32_t value) {
    auto* self = static_cast<DhcpNotes*>(arg);
    DhcpNote n{code, value, std::chrono::steady_clock::now(), {}, 0};
    n.infoRc = vykNetDhcpGetInfo(1, &n.info);
    std::lock_guard<std::mutex> g(self->m_);
    self->notes_.push_back(n);
    self->cv_.notify_all();
  }
  // Waits until a notification with this code arrives after the first
  // `from` ones; answers its position or -1.
  int waitFor(int32_t code, int seconds, size_t from = 0) {
    std::unique_lock<std::mutex> g(m_);
    int found = -1;
    cv_.wait_for(g, std::chrono::seconds(seconds), [&] {
      for (size_t i = from; i < notes_.size(); ++i)
        if (notes_[i].code == code) return (found = static_cast<int>(i)) >= 0;
      return false;
    });
    return found;
  }
  std::vector<DhcpNote> all() {
    std::lock_guard<std::mutex> g(m_);
    return notes_;
  }
  std::vector<int32_t> codes() {
    std::vector<int32_t> out;
    for (const auto& n : all()) out.push_back(n.code);
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<DhcpNote> notes_;
};

class DhcpNs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!isRoot()) return;
    ns_ = new NetNs();
    peer_ = new NetNs();
    ready_ = ns_->ok() && peer_->ok() && moveLink(*ns_, ns_->vethB(), *peer_) &&
             peer_->run("ip addr add 10.79.0.1/24 dev " + ns_->vethB() + " && ip link set " +
                        ns_->vethB() + " up && ip link set lo up") == 0 &&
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
    setenv("VYK_NET_IFMAP", ("eth0=" + va() + ",lo0=lo,eth1=nosuch" + std::to_string(::getpid())).c_str(), 1);
    ASSERT_EQ(vykNetInit(), 0);
  }
  void TearDown() override {
    while (vykNetDhcpStop(1) > 0) {
    }
    for (const auto& pid : pids_) ::kill(pid, SIGTERM);
    for (const auto& pid : pids_) waitGone(pid);
    pids_.clear();
    ns_->run("ip addr flush dev " + va());
    unsetenv("VYK_NET_IFMAP");
  }

  static const std::string& va() { return ns_->vethA(); }
  static const std::string& vb() { return ns_->vethB(); }
  static std::string here(const std::string& cmd) { return ns_->output(cmd); }
  static std::string there(const std::string& cmd) { return peer_->output(cmd); }
  // Starts a command in the peer namespace in the background, its output
  // going to a file; it is ended when the test ends.
  pid_t background(const std::string& cmd, const std::string& logFile) {
    std::string out;
    peer_->run("setsid " + cmd + " >" + logFile + " 2>&1 </dev/null & echo $!", &out);
    pid_t pid = static_cast<pid_t>(std::atol(out.c_str()));
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  void stopBackground(pid_t pid) {
    ::kill(pid, SIGTERM);
    waitGone(pid);
    std::erase(pids_, pid);
  }
  static void waitGone(pid_t pid) {
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(20000);
  }
  static VykNetDhcpSettings settings(uint32_t flags = VYK_NET_DHCP_NO_RELEASE) {
    VykNetDhcpSettings s{};
    s.flags = flags;
    return s;
  }
  static uint32_t hostAddr(const char* text) {
    uint32_t a = 0;
    vykNetInetPton(VYK_NET_AF_INET, text, &a);
    return vykNetNtohl(a);
  }
  std::string tmp(const std::string& name) const {
    return "/tmp/vyk-dhcp-" + std::to_string(::getpid()) + "-" + name;
  }
  // A callback argument for one client of a table test.  It belongs to the
  // fixture, so it outlives the stop in TearDown even when a case ends
  // early: a record on the case's stack would be gone by then, and the
  // stop's notification would lock a dead mutex.
  DhcpNotes& freshNotes() { return noteSets_.emplace_back(); }

  static inline NetNs* ns_ = nullptr;
  static inline NetNs* peer_ = nullptr;
  static inline bool ready_ = false;
  std::vector<pid_t> pids_;
  std::deque<DhcpNotes> noteSets_;
};

}  // namespace vyk::test

#include "net/dhcp_log.h"

namespace vyk::test {

// The fixture with the scripted server of the test tree.
class DhcpScripted : public DhcpNs {
 protected:
  // Starts the server in one mode; answers false when it did not come up.
  bool serve(const std::string& mode, const std::string& extra = "") {
    log_ = tmp(mode + std::to_string(logs_.size()) + ".log");
    logs_.push_back(log_);
    server_ = background("python3 -u " + sourceDir() + "/tests/net/dhcp_script_server.py --iface " + vb() +
                             " --server 10.79.0.1 --pool 10.79.0.50 --other 10.79.0.77 --dns1 10.79.0.3"
                             " --dns2 10.79.0.4 --mode " + mode + " " + extra,
                         log_);
    return server_ > 0 && waitDhcpLog(log_, "\"ready\"");
  }
  void TearDown() override {
    DhcpNs::TearDown();
    for (const auto& f : logs_) ::unlink(f.c_str());
  }
  std::vector<DhcpLogLine> got(const std::string& type) const { return dhcpLogMessages(log_, type); }
  std::string macOfEth0() const {
    std::string m = here("cat /sys/class/net/" + va() + "/address");
    std::erase(m, ':');
    std::erase(m, '\n');
    return m;
  }

  std::string log_;
  pid_t server_ = -1;
  std::vector<std::string> logs_;
  DhcpNotes notes_;
};

}  // namespace vyk::test
