// Access-point control: runs the console's own access point on interface
// 5 ("wlan1") with its own subnet and the DHCP server, reports each state
// transition to registered callbacks, and offers connection control the
// subnet-clash check and the restart hooks.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"
#include "net/vyk_net_ctl.h"

// ---------------------------------------------------------------------------
// Result codes.
constexpr int32_t VYK_NET_APCTL_ERROR_NOT_INITIALIZED = static_cast<int32_t>(0x80412981);
// Every code in this group has its top bit set, so each one is negative as an int32_t and cannot
// be confused with a non-negative success value.
constexpr int32_t VYK_NET_APCTL_ERROR_ALREADY_INITIALIZED = static_cast<int32_t>(0x80412982);
constexpr int32_t VYK_NET_APCTL_ERROR_INVALID_ADDR = static_cast<int32_t>(0x80412983);
constexpr int32_t VYK_NET_APCTL_ERROR_CALLBACK_MAX = static_cast<int32_t>(0x80412984);
constexpr int32_t VYK_NET_APCTL_ERROR_ID_NOT_FOUND = static_cast<int32_t>(0x80412985);
constexpr int32_t VYK_NET_APCTL_ERROR_BUSY = static_cast<int32_t>(0x80412986);
constexpr int32_t VYK_NET_APCTL_ERROR_INVALID_SECURITY = static_cast<int32_t>(0x80412987);
constexpr int32_t VYK_NET_APCTL_ERROR_INVALID_KEY_LEN = static_cast<int32_t>(0x80412988);
constexpr int32_t VYK_NET_APCTL_ERROR_NO_SSID = static_cast<int32_t>(0x8041298b);
constexpr int32_t VYK_NET_APCTL_ERROR_AP_DISABLED = static_cast<int32_t>(0x8041298e);
constexpr int32_t VYK_NET_APCTL_ERROR_NOT_AVAIL = static_cast<int32_t>(0x8041298f);
constexpr int32_t VYK_NET_APCTL_ERROR_AP_ERROR = static_cast<int32_t>(0x80412992);
constexpr int32_t VYK_NET_APCTL_ERROR_INVALID_KEY_CHAR = static_cast<int32_t>(0x80412193);

// ---------------------------------------------------------------------------
// States and events.
constexpr int32_t VYK_NET_APCTL_STATE_STOPPED = 0;
// These values are what registered callbacks receive as prevState and newState, since
// vykNetApctlRegisterCallbackJaq takes the connection-control callback type.
constexpr int32_t VYK_NET_APCTL_STATE_STARTING = 1;
constexpr int32_t VYK_NET_APCTL_STATE_LAN_SETTING = 2;
constexpr int32_t VYK_NET_APCTL_STATE_STARTED = 3;

// Events 0 to 3 share numbers with the states above, while ERROR, AUTO_START and RESTART have no
// state of the same value.
constexpr int32_t VYK_NET_APCTL_EVENT_STOPPED = 0;
constexpr int32_t VYK_NET_APCTL_EVENT_START_REQ = 1;
constexpr int32_t VYK_NET_APCTL_EVENT_AP_UP = 2;
constexpr int32_t VYK_NET_APCTL_EVENT_SERVING = 3;
constexpr int32_t VYK_NET_APCTL_EVENT_ERROR = 4;
constexpr int32_t VYK_NET_APCTL_EVENT_AUTO_START = 5;
constexpr int32_t VYK_NET_APCTL_EVENT_RESTART = 6;

// ---------------------------------------------------------------------------
// Records.
struct VykNetApctlSetting {
  // Sized for 32 characters plus the terminating NUL; key below likewise holds up to 64 characters
  // plus NUL.
  char ssid[33];
  uint8_t channel;   // 0: the wireless layer chooses
  int32_t security;  // 0 none, 1 WEP, 3..6 WPA kinds
  char key[65];
  uint8_t dhcpServer;  // 0 off, else on
};

struct VykNetApctlInfo {
  // Six bytes, the length of an IEEE 802 hardware address.
  uint8_t bssid[6];
  char ssid[33];
  uint8_t channel;
  int32_t security;
  uint8_t dhcpServer;
  char address[16];
  char netmask[16];
};

// ---------------------------------------------------------------------------
// Entries.  The callback type is connection control's.
int32_t vykNetApctlInitJaq(int32_t stackSize, int32_t priority);
int32_t vykNetApctlTermJaq(void);
// The registration's number comes back through id, and that number is what
// vykNetApctlUnregisterCallbackJaq takes.
int32_t vykNetApctlRegisterCallbackJaq(VykNetCtlCallback callback, void* arg, int32_t* id);
int32_t vykNetApctlUnregisterCallbackJaq(int32_t id);
int32_t vykNetApctlGetStateJaq(int32_t* state);
int32_t vykNetApctlGetInfoJaq(VykNetApctlInfo* info);
int32_t vykNetApctlStartJaq(void);
int32_t vykNetApctlStartWithRetryJaq(void);
int32_t vykNetApctlStartConfJaq(const VykNetApctlSetting* setting);
int32_t vykNetApctlStopJaq(void);
// This entry and vykNetApctlCheckIpAddrConflictJaq have the same signatures as
// VykNetCtlApHooks::restart and checkIpAddrConflict, so they can be handed to vykNetCtlInitJaq as
// connection control's access-point hooks.
int32_t vykNetApctlRestartJaq(void);
// The answer comes back as a byte through conflict rather than as the return value, which stays
// free for the result code.
int32_t vykNetApctlCheckIpAddrConflictJaq(const VykNetInAddr* address, const VykNetInAddr* netmask,
                                          uint8_t* conflict);
