// rtnetlink transport of the system-call layer: one request with its
// acknowledgement, and dumps of links, addresses, routes and neighbours.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyk::net::sys {

// A request under construction: header, family record, attributes.
class NlRequest {
 public:
  NlRequest(uint16_t type, uint16_t flags, const void* body, size_t bodyLen);
  void attr(uint16_t type, const void* data, size_t len);
  void attr32(uint16_t type, uint32_t v) { attr(type, &v, sizeof(v)); }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }
  size_t size() const { return buf_.size(); }

 private:
  std::vector<uint8_t> buf_;
};

// Sends a request and waits for its acknowledgement: 0 or a negative
// co-processor errno.
int nlTransact(NlRequest& req);
// Dumps (RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE, RTM_GETNEIGH) for one
// family; every message is handed to fn.  0 or a negative errno.
int nlDump(uint16_t type, uint8_t family, const std::function<void(const nlmsghdr*)>& fn);

// Attribute table of one message (index = attribute type, null = absent).
std::vector<const rtattr*> nlAttrs(const rtattr* first, int len, int max);

struct NlLink {
  int index = 0;
  std::string name;
  unsigned flags = 0;
  unsigned type = 0;
  uint32_t mtu = 0, maxMtu = 0;
  uint8_t mac[6] = {};
  bool hasStats = false;
  uint64_t rxPackets = 0, txPackets = 0, rxBytes = 0, txBytes = 0, rxErrors = 0, txErrors = 0,
           rxDropped = 0, txDropped = 0, multicast = 0, collisions = 0;
};
struct NlAddr {
  int index = 0;
  uint8_t prefix = 0;
  uint32_t local = 0, peer = 0, broadcast = 0;  // network order
};
struct NlRoute {
  uint32_t dst = 0, gateway = 0, prefsrc = 0;  // network order
  uint8_t prefix = 0;
  uint8_t type = 0, protocol = 0, scope = 0;
  int oif = 0;
  uint32_t mtu = 0;
};
struct NlNeigh {
  uint32_t dst = 0;
  int index = 0;
  uint16_t state = 0;
  uint8_t mac[6] = {};
  bool hasMac = false;
};

int nlLinks(std::vector<NlLink>& out);
int nlAddrs(std::vector<NlAddr>& out);
// IPv4 routes of the main table.
int nlRoutes(std::vector<NlRoute>& out);
int nlNeighs(std::vector<NlNeigh>& out);

}  // namespace vyk::net::sys
