// A wired uplink for tests: a namespace holding one veth end (to be mapped
// as "eth0") and a peer namespace holding the other end, where dnsmasq
// serves DHCP on a per-process /24 (address .1, leases .100 to .150,
// router and name server .1).  Everything is removed on destruction.
// Given host names, dnsmasq also answers DNS on .1 port 53, mapping each
// name (and its subdomains) to .1, where the test's servers listen; other
// names get no address.
#pragma once

#include <string>
#include <vector>

#include "support/netns.h"

namespace vyk::test {

class DhcpPeerNs {
 public:
  explicit DhcpPeerNs(const std::vector<std::string>& dnsNames = {});
  ~DhcpPeerNs();
  DhcpPeerNs(const DhcpPeerNs&) = delete;
  DhcpPeerNs& operator=(const DhcpPeerNs&) = delete;

  // False without root or dnsmasq, or when set-up failed.
  bool ok() const { return ok_; }
  NetNs& near() { return ns_; }
  NetNs& peer() { return peer_; }
  // The near end, to be mapped as "eth0".
  const std::string& link() const { return ns_.vethA(); }
  // "10.79.N": the first three parts of the subnet.
  const std::string& subnet() const { return subnet_; }
  // Brings the peer's end down or up (the near end loses its carrier).
  void peerLink(bool up);
  // Output of a command in the near namespace.
  std::string here(const std::string& command) const;

 private:
  NetNs ns_;
  NetNs peer_;
  std::string subnet_;
  std::string pidFile_;
  bool ok_ = false;
};

// The host namespace's IPv4 addresses and routes as text.
std::string hostNetworkState();

}  // namespace vyk::test
