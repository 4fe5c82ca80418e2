// Test namespaces for the DHCP server: the daemon's side holds one veth end
// mapped as "wlan1" with 10.80.0.1/24 (and the test thread, so the server's
// socket and worker live there); a peer namespace holds the other end,
// where the clients run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "net/dhcp_log.h"
#include "net/dhcp_server.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "support/data_root.h"
#include "support/netns.h"

namespace vyk::test {

class DhcpdNs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!isRoot()) return;
    ns_ = new NetNs();
    peer_ = new NetNs();
    ready_ = ns_->ok() && peer_->ok() && moveLink(*ns_, ns_->vethB(), *peer_) &&
             peer_->run("ip link set " + ns_->vethB() + " up && ip link set lo up") == 0 &&
             ns_->run("ip addr add 10.80.0.1/24 dev " + ns_->vethA() + " && ip link set " + ns_->vethA() +
                      " up && ip link set lo up") == 0 &&
             ns_->enter();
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
    setenv("VYK_NET_IFMAP", ("wlan1=" + va() + ",eth0=nosuch" + std::to_string(::getpid())).c_str(), 1);
    ASSERT_EQ(vykNetInit(), 0);
    inited_ = true;
  }
  void TearDown() override {
    if (!inited_) return;  // skipped or not set up: nothing of the library to stop
    vykNetDhcpdStop(5);
    vyk::net::dhcpdSetClock(nullptr);
    ns_->run("ip neigh flush dev " + va() + " nud permanent");
    unsetenv("VYK_NET_IFMAP");
  }

  static const std::string& va() { return ns_->vethA(); }
  static const std::string& vb() { return ns_->vethB(); }
  static std::string here(const std::string& cmd) { return ns_->output(cmd); }
  static std::string there(const std::string& cmd) { return peer_->output(cmd); }
  static uint32_t addr(const char* text) {
    uint32_t a = 0;
    vykNetInetPton(VYK_NET_AF_INET, text, &a);
    return a;
  }
  static VykNetDhcpdSettings settings(uint32_t maxClients = 0, const char* dns1 = "0.0.0.0",
                                      const char* dns2 = "0.0.0.0") {
    VykNetDhcpdSettings s{};
    s.server = addr("10.80.0.1");
    s.netmask = addr("255.255.255.0");
    s.dns1 = addr(dns1);
    s.dns2 = addr(dns2);
    s.maxClients = maxClients;
    return s;
  }
  static int32_t start(const VykNetDhcpdSettings& s) { return vykNetDhcpdStart(5, nullptr, nullptr, 0x4000, 100, &s); }
  static std::string serverMac() {
    std::string m = here("cat /sys/class/net/" + va() + "/address");
    m.erase(m.find_last_not_of('\n') + 1);
    return m;
  }
  // Sends the messages (a JSON list) from the peer's side and answers every
  // reply seen there within the wait.
  static std::vector<DhcpLogLine> exchange(const std::string& messages, double wait = 0.8) {
    std::string out = there(scriptClientCommand(messages, "--iface " + vb() + " --wait " + std::to_string(wait)));
    std::vector<DhcpLogLine> lines;
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      std::string line = out.substr(at, nl - at);
      if (!line.empty() && line.front() == '{') lines.push_back({line});
      at = nl + 1;
    }
    return lines;
  }
  // Sends the messages over UDP from the server's own namespace (they
  // arrive on another interface than "wlan1").
  static void sendHere(const std::string& messages, const std::string& to) {
    here(scriptClientCommand(messages, "--iface lo --to " + to));
  }
  static std::string scriptClientCommand(const std::string& messages, const std::string& args) {
    const std::string file = "/tmp/vyk-dhcpd-" + std::to_string(::getpid()) + ".json";
    {
      std::ofstream f(file);
      f << messages;
    }
    std::string cmd = "/usr/bin/python3 " + sourceDir() + "/tests/net/dhcpd_script_client.py " + args +
                      " --messages @" + file + "; rm -f " + file;
    return cmd;
  }
  // The permanent neighbour entries the server made on "wlan1".
  static std::string neighbours() { return here("ip neigh show dev " + va() + " nud permanent"); }

  static inline NetNs* ns_ = nullptr;
  static inline NetNs* peer_ = nullptr;
  static inline bool ready_ = false;
  bool inited_ = false;
};

// Builders of the client's messages.
inline std::string msg(const std::string& mac, int type, const std::string& extra = "") {
  return "{\"mac\": \"" + mac + "\", \"type\": " + std::to_string(type) + (extra.empty() ? "" : ", " + extra) + "}";
}
inline std::string list(const std::vector<std::string>& messages) {
  std::string s = "[";
  for (size_t i = 0; i < messages.size(); ++i) s += (i ? ", " : "") + messages[i];
  return s + "]";
}
// Requested address and server identifier options.
inline std::string wants(const std::string& requestedHex, const std::string& serverHex = "") {
  std::string o = "\"options\": [[50, \"" + requestedHex + "\"]";
  if (!serverHex.empty()) o += ", [54, \"" + serverHex + "\"]";
  return o + "]";
}

}  // namespace vyk::test
