// The DHCP server of the console's own access point: hands the addresses
// directly above its own to at most 16 clients for a 60-second lease, on
// its own worker thread "VykNetDhcpd".
#pragma once

#include <cstdint>

#include "net/dhcp_errors.h"
#include "net/vyk_net.h"

// Filled by the caller; addresses in network order.
struct VykNetDhcpdSettings {
  VykNetInAddr server;   // the interface's own address
  VykNetInAddr netmask;
  VykNetInAddr router;   // 0: sent as 0.0.0.0 when asked for
  VykNetInAddr dns1;     // 0: no option 6
  VykNetInAddr dns2;     // 0: option 6 carries only dns1
  uint32_t maxClients;   // 1 to 16; anything else means 16
};

// Called on the worker when a reply could not be sent: (argument, 0, error).
typedef void (*VykNetDhcpdCallback)(void* arg, int32_t code, int32_t error);

int32_t vykNetDhcpdStart(int32_t nameIndex, VykNetDhcpdCallback callback, void* arg,
                         int32_t stackSize, int32_t priority, const VykNetDhcpdSettings* settings);
int32_t vykNetDhcpdStop(int32_t nameIndex);

namespace vyk::net {

// The clock of the server's timers (null: the monotonic clock) and a nudge
// that makes the worker look at its timers again; for tests.
void dhcpdSetClock(int64_t (*clockUs)());
void dhcpdWake();

}  // namespace vyk::net
