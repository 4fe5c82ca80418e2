// A network namespace for name-resolution tests: the calling thread works
// in it, and DNS servers (a scripted one or dnsmasq) run inside it on its
// loopback; the scripted server's query log can be read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_root.h"
#include "support/netns.h"
#include "support/wait.h"

namespace vyk::test {

struct LoggedQuery {
  std::string transport;  // "udp" or "tcp"
  std::string server;
  std::vector<uint8_t> bytes;
  double at = 0;  // server's monotonic seconds

  uint16_t id() const { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }
  uint16_t word(size_t off) const { return static_cast<uint16_t>(bytes[off] << 8 | bytes[off + 1]); }
  // The question name as dotted text.
  std::string qname() const {
    std::string out;
    size_t off = 12;
    while (off < bytes.size() && bytes[off] != 0) {
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char*>(&bytes[off + 1]), bytes[off]);
      off += 1 + bytes[off];
    }
    return out;
  }
};

// The namespace with the servers; the calling thread is moved into it (and
// threads it starts afterwards begin there).
class DnsNamespace {
 public:
  DnsNamespace() {
    static int counter = 0;
    std::string root = std::getenv("VYK_ROOT") ? std::getenv("VYK_ROOT") : "/tmp";
    base_ = root + "/dns" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  }
  ~DnsNamespace() {
    for (const std::string& pid : pids_) runCommand("kill " + pid + " 2>/dev/null");
    ns_.leave();
  }

  bool ok() const { return ns_.ok(); }
  bool enter() { return ns_.enter(); }
  NetNs& ns() { return ns_; }
  const std::string& logPath() const { return log_; }
  std::string dnsmasqLogPath() const { return base_ + ".dnsmasq"; }

  // Starts the scripted server on UDP (and TCP) port 53 of the addresses.
  bool startScripted(const std::vector<std::string>& udp, const std::vector<std::string>& tcp) {
    log_ = base_ + ".log";
    std::string ready = base_ + ".ready";
    std::string cmd = "/usr/bin/python3 " + sourceDir() + "/tests/net/dns_script_server.py";
    for (const auto& a : udp) cmd += " --udp " + a;
    for (const auto& a : tcp) cmd += " --tcp " + a;
    cmd += " --log " + log_ + " --ready " + ready;
    return launch(cmd, ready);
  }

  // Starts dnsmasq on 127.0.0.4 with the given extra options.
  bool startDnsmasq(const std::string& options) {
    std::string cmd =
        "dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts --pid-file= --user=root "
        "--listen-address=127.0.0.4 --bind-interfaces --port=53 --log-facility=" + base_ +
        ".dnsmasq " + options;
    if (!launch(cmd, "")) return false;
    // Ready once its port is bound.
    return waitUntil([&] { return ns_.run("ss -lun | grep -q 127.0.0.4:53") == 0; });
  }

  std::vector<LoggedQuery> queries() const {
    std::vector<LoggedQuery> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      LoggedQuery q;
      std::string hex;
      fields >> q.transport >> q.server >> hex >> q.at;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        q.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      out.push_back(q);
    }
    return out;
  }

  void clearLog() const { std::ofstream(log_, std::ios::trunc); }

 private:
  bool launch(const std::string& cmd, const std::string& ready) {
    std::string out;
    if (ns_.run(cmd + " >" + base_ + ".out 2>&1 & echo $!", &out) != 0) return false;
    std::string pid = out.substr(0, out.find_first_not_of("0123456789"));
    if (pid.empty()) return false;
    pids_.push_back(pid);
    return ready.empty() || waitUntil([&] { return std::ifstream(ready).good(); });
  }

  NetNs ns_;
  std::string base_, log_;
  std::vector<std::string> pids_;
};

// Makes a namespace for a test suite, enters it and starts its servers;
// null when this host cannot (not root, a tool missing).
template <typename Start>
DnsNamespace* openDnsNamespace(Start start) {
  if (!isRoot()) return nullptr;
  auto* env = new DnsNamespace();
  if (env->ok() && env->enter() && start(*env)) return env;
  delete env;
  return nullptr;
}

}  // namespace vyk::test
