// DHCP replies as the client reads a datagram from port 67: the BOOTP
// header, the magic cookie and the options (overload, pad and end, lengths
// running past the datagram), then the lease-time rules on what was read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/dhcp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  // Exactly the datagram's bytes: a read past them is caught.
  std::vector<uint8_t> datagram(data, data + size);
  vyk::net::DhcpReply r{};
  const int32_t len = static_cast<int32_t>(datagram.size());
  if (!vyk::net::dhcpReadHeader(datagram.data(), len, &r)) return 0;
  if (!vyk::net::dhcpReadOptions(datagram.data(), len, &r)) return 0;
  uint32_t times[3];
  vyk::net::dhcpLeaseTimes(r.lease, r.t1, r.t2, times);
  vyk::net::dhcpClassNetmask(r.yiaddr);
  return 0;
}
