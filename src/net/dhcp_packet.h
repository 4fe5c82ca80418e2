// DHCP client messages: building the BOOTP layout with its options, reading
// a server's reply, and the lease-time rules.
#pragma once

#include <cstdint>

namespace vyk::net {

constexpr uint8_t kDhcpDiscover = 1;
constexpr uint8_t kDhcpOffer = 2;
constexpr uint8_t kDhcpRequest = 3;
constexpr uint8_t kDhcpDecline = 4;
constexpr uint8_t kDhcpAck = 5;
constexpr uint8_t kDhcpNak = 6;
constexpr uint8_t kDhcpRelease = 7;

constexpr int32_t kDhcpMinReply = 244;
constexpr int32_t kDhcpMinMessage = 300;
constexpr int32_t kDhcpMaxMessage = 576;
constexpr uint32_t kDhcpInfinite = 0xFFFFFFFFu;

// What goes into one client message (addresses in host order).
struct DhcpOutMessage {
  uint8_t type;
  uint32_t xid;
  uint32_t ciaddr;
  uint32_t requested;  // option 50 when non-zero
  uint32_t serverId;   // option 54 when non-zero
  bool parameterList;  // option 55 {1, 3, 15, 6}
  const uint8_t* mac;
  const char* hostName;     // option 12 when non-null
  uint32_t hostNameLength;  // with the terminating zero
  const char* vendorClass;  // option 60 when non-null
  uint32_t vendorClassLength;
};

// Writes the message into out (kDhcpMaxMessage bytes); answers its length.
int32_t dhcpBuildMessage(const DhcpOutMessage& m, uint8_t* out);

// A server's reply, header words in host order.
struct DhcpReply {
  uint32_t xid;
  uint32_t yiaddr;
  uint32_t siaddr;
  uint8_t type;  // 0: none
  bool hasServerId;
  uint32_t serverId, netmask, router, dns1, dns2, lease, t1, t2;
};

// Header checks and the transaction id; false drops the datagram.
bool dhcpReadHeader(const uint8_t* p, int32_t len, DhcpReply* out);
// Cookie and options; false drops the datagram.
bool dhcpReadOptions(const uint8_t* p, int32_t len, DhcpReply* out);

// Lease, T1 and T2 from an ACK; false when one of them ends up 0.
bool dhcpLeaseTimes(uint32_t lease, uint32_t t1, uint32_t t2, uint32_t out[3]);
// The class netmask of an address (host order).
uint32_t dhcpClassNetmask(uint32_t address);

}  // namespace vyk::net
