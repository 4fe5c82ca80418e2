// The PPPoE client: a session over an Ethernet interface on the PPPoE
// interface 9 ("pppoe0"); its outcome reaches the caller through the
// notification callback on the client's worker thread.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"

// The codes run one after another from 0x80411401 to 0x80411416 in the order listed, so a code
// cannot be put between two others without renumbering the rest.
constexpr int32_t VYK_NET_PPPOE_ERROR_ALREADY_STARTED = static_cast<int32_t>(0x80411401);
constexpr int32_t VYK_NET_PPPOE_ERROR_SOCKET = static_cast<int32_t>(0x80411402);
constexpr int32_t VYK_NET_PPPOE_ERROR_CREATE_IF = static_cast<int32_t>(0x80411403);
constexpr int32_t VYK_NET_PPPOE_ERROR_AUTH = static_cast<int32_t>(0x80411404);
constexpr int32_t VYK_NET_PPPOE_ERROR_DNS_QUERY = static_cast<int32_t>(0x80411405);
constexpr int32_t VYK_NET_PPPOE_ERROR_NOT_STARTED = static_cast<int32_t>(0x80411406);
constexpr int32_t VYK_NET_PPPOE_ERROR_PHASE = static_cast<int32_t>(0x80411407);
constexpr int32_t VYK_NET_PPPOE_ERROR_DISCOVERY_STATE = static_cast<int32_t>(0x80411408);
// The number after DISCOVERY_ does not follow the value: DISCOVERY_0, _1 and _3 take 0x80411409 to
// 0x8041140b, and DISCOVERY_6 comes after UNKNOWN at 0x8041140d.
constexpr int32_t VYK_NET_PPPOE_ERROR_DISCOVERY_0 = static_cast<int32_t>(0x80411409);
constexpr int32_t VYK_NET_PPPOE_ERROR_DISCOVERY_1 = static_cast<int32_t>(0x8041140a);
constexpr int32_t VYK_NET_PPPOE_ERROR_DISCOVERY_3 = static_cast<int32_t>(0x8041140b);
// A failure the analysis cannot place (a terminated session without an
// error tag, say): still a failure, never 0.
constexpr int32_t VYK_NET_PPPOE_ERROR_UNKNOWN = static_cast<int32_t>(0x8041140c);
constexpr int32_t VYK_NET_PPPOE_ERROR_DISCOVERY_6 = static_cast<int32_t>(0x8041140d);
constexpr int32_t VYK_NET_PPPOE_ERROR_TAG = static_cast<int32_t>(0x8041140e);
constexpr int32_t VYK_NET_PPPOE_ERROR_SERVICE_NAME = static_cast<int32_t>(0x8041140f);
constexpr int32_t VYK_NET_PPPOE_ERROR_AC_SYSTEM = static_cast<int32_t>(0x80411410);
constexpr int32_t VYK_NET_PPPOE_ERROR_GENERIC = static_cast<int32_t>(0x80411411);
constexpr int32_t VYK_NET_PPPOE_ERROR_AUTH_FAILED = static_cast<int32_t>(0x80411412);
constexpr int32_t VYK_NET_PPPOE_ERROR_IPCP_FAILED = static_cast<int32_t>(0x80411413);
constexpr int32_t VYK_NET_PPPOE_ERROR_LCP_FAILED = static_cast<int32_t>(0x80411414);
constexpr int32_t VYK_NET_PPPOE_ERROR_PEER_DNS = static_cast<int32_t>(0x80411415);
constexpr int32_t VYK_NET_PPPOE_ERROR_PARAMS = static_cast<int32_t>(0x80411416);

// Notification codes.
constexpr int32_t VYK_NET_PPPOE_NOTIFY_UP = 1;
// These codes start at 1, unlike the DHCP client's notifications, which start at 0 with BOUND.
constexpr int32_t VYK_NET_PPPOE_NOTIFY_DOWN = 2;
constexpr int32_t VYK_NET_PPPOE_NOTIFY_ERROR = 3;

// Bit for VykNetPppoeSettings::flags; it is the only flag defined for this client.
constexpr uint32_t VYK_NET_PPPOE_OWN_DNS = 0x1;

// Passed by pointer to vykNetPppoeStart; the credentials are held inline in fixed 128-byte arrays,
// not behind pointers.
struct VykNetPppoeSettings {
  uint32_t flags;
  VykNetInAddr dns1;  // network order
  VykNetInAddr dns2;
  char userName[128];
  char password[128];
  int32_t mtu;
};

// Receives the arg given to vykNetPppoeStart, one of the notification codes above and a value.
typedef void (*VykNetPppoeCallback)(void* arg, int32_t code, int32_t value);

// Runs a session of the Ethernet interface etherIf on the PPPoE interface pppoeIf; stackSize and
// priority are for the client's worker thread.
int32_t vykNetPppoeStart(int32_t etherIf, int32_t pppoeIf, VykNetPppoeCallback callback, void* arg,
                         int32_t stackSize, int32_t priority, const VykNetPppoeSettings* settings);
// Takes the PPPoE interface, not the Ethernet one, so it must match the pppoeIf given at start.
int32_t vykNetPppoeStop(int32_t pppoeIf);
