/*
 * Builds a wired uplink from two NetNs objects: the B end of the near namespace's veth pair is
 * moved into the peer, given address .1 of a per-process subnet, and dnsmasq is started there. The
 * steps are joined with && so the first failure skips the rest, and ok_ is true only when all of
 * them succeed. The pid file written by dnsmasq lets the destructor stop it.
 */
#include "support/dhcp_peer_ns.h"

#include <unistd.h>

#include <cstdlib>

#include "support/data_root.h"

namespace vyk::test {

DhcpPeerNs::DhcpPeerNs(const std::vector<std::string>& dnsNames) {
  // An early return leaves ok_ false and pidFile_ empty, so the destructor then does nothing.
  if (::geteuid() != 0 || std::system("command -v dnsmasq >/dev/null 2>&1") != 0) return;
  // Example: pid 12345 gives 12345 % 200 = 145, plus 20 = 165, so "10.79.165"; the third part
  // stays within 20 to 219.
  subnet_ = "10.79." + std::to_string(::getpid() % 200 + 20);
  pidFile_ = "/tmp/vyk-dnsmasq-" + std::to_string(::getpid()) + ".pid";
  const std::string vb = ns_.vethB();
  // Port 0 turns dnsmasq's DNS off; names switch it to port 53 with one address mapping each.
  std::string dns = " --port=0";
  if (!dnsNames.empty()) {
    dns = " --port=53 --no-negcache";
    for (const auto& name : dnsNames) dns += " --address=/" + name + "/" + subnet_ + ".1";
  }
  ok_ = ns_.ok() && peer_.ok() && moveLink(ns_, vb, peer_) &&
        peer_.run("ip addr add " + subnet_ + ".1/24 dev " + vb + " && ip link set " + vb + " up") == 0 &&
        peer_.run("dnsmasq --conf-file=/dev/null --no-resolv --no-hosts" + dns + " --bind-interfaces"
                  " --interface=" + vb + " --dhcp-range=" + subnet_ + ".100," + subnet_ +
                  ".150,255.255.255.0,1h --dhcp-option=3," + subnet_ + ".1 --dhcp-option=6," + subnet_ +
                  ".1 --dhcp-leasefile=/dev/null --pid-file=" + pidFile_) == 0;
}

DhcpPeerNs::~DhcpPeerNs() {
  if (!pidFile_.empty()) runCommand("kill $(cat " + pidFile_ + " 2>/dev/null) 2>/dev/null; rm -f " + pidFile_);
}

void DhcpPeerNs::peerLink(bool up) { peer_.run("ip link set " + ns_.vethB() + (up ? " up" : " down")); }

std::string DhcpPeerNs::here(const std::string& command) const { return ns_.output(command); }

std::string hostNetworkState() {
  std::string addresses, routes;
  runCommand("ip -4 addr show 2>&1", &addresses);
  runCommand("ip -4 route show 2>&1", &routes);
  return addresses + routes;
}

}  // namespace vyk::test
