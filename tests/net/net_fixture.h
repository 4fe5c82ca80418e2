// A test namespace for the configuration tests: the daemon's side holds
// one veth end mapped as "eth0" (and the thread that runs the library
// calls lives there); a peer namespace holds the other end with its own
// stack, so neighbours, pings and captures are real.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/wait.h"

namespace vyk::test {

class NetConfigNs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!isRoot()) return;
    ns_ = new NetNs();
    peer_ = new NetNs();
    ready_ = ns_->ok() && peer_->ok() && moveLink(*ns_, ns_->vethB(), *peer_) &&
             peer_->run("ip addr add 10.77.0.2/24 dev " + ns_->vethB() + " && ip link set " + ns_->vethB() + " up") == 0 &&
             ns_->enter();
  }
  static void TearDownTestSuite() {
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
  void TearDown() override { unsetenv("VYK_NET_IFMAP"); }

  static const std::string& va() { return ns_->vethA(); }
  static const std::string& vb() { return ns_->vethB(); }
  // Output of a command in the daemon's / the peer's namespace.
  static std::string here(const std::string& cmd) { return ns_->output(cmd); }
  static std::string there(const std::string& cmd) { return peer_->output(cmd); }
  static uint32_t addr(const char* text) {
    uint32_t a = 0;
    EXPECT_EQ(vykNetInetPton(VYK_NET_AF_INET, text, &a), 1) << text;
    return a;
  }
  static std::string mac(const std::string& link, bool peer) {
    std::string out = peer ? there("cat /sys/class/net/" + link + "/address")
                           : here("cat /sys/class/net/" + link + "/address");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The kernel reports the carrier up to a second after a link comes up;
  // flags and link records read before then miss it.
  static void waitCarrier() {
    waitUntil([] { return here("cat /sys/class/net/" + va() + "/operstate").rfind("up", 0) == 0; });
  }
  static int ifindex(const std::string& link) {
    return std::stoi(here("cat /sys/class/net/" + link + "/ifindex"));
  }

  static inline NetNs* ns_ = nullptr;
  static inline NetNs* peer_ = nullptr;
  static inline bool ready_ = false;
};

}  // namespace vyk::test
