// Connection control's context and the internal functions shared by its
// state machine, settings, links and address modes.
#pragma once

#include <cstdint>

#include "net/vyk_net_ctl.h"

// Flags of the context.
constexpr uint32_t kNetCtlFlagIdle = 0x01;
constexpr uint32_t kNetCtlFlagQuit = 0x02;
constexpr uint32_t kNetCtlFlagLink = 0x04;
constexpr uint32_t kNetCtlFlagAddress = 0x08;
constexpr uint32_t kNetCtlFlagReconnecting = 0x10;
constexpr uint32_t kNetCtlFlagRetry = 0x20;
constexpr uint32_t kNetCtlFlagApClash = 0x40;

// Wait bits.
constexpr uint64_t kNetCtlBitConnect = 0x01;
constexpr uint64_t kNetCtlBitDisconnect = 0x02;
constexpr uint64_t kNetCtlBitScan = 0x04;
constexpr uint64_t kNetCtlBitError = 0x08;
constexpr uint64_t kNetCtlBitObtained = 0x10;
constexpr uint64_t kNetCtlBitQuit = 0x20;
constexpr uint64_t kNetCtlBitNetOff = 0x80;
constexpr uint64_t kNetCtlBitWlanUp = 0x100;
constexpr uint64_t kNetCtlBitWlanDown = 0x200;
constexpr uint64_t kNetCtlBitWlanError = 0x400;
constexpr uint64_t kNetCtlBitEtherUp = 0x800;
constexpr uint64_t kNetCtlBitEtherDown = 0x1000;
constexpr uint64_t kNetCtlBitEtherError = 0x2000;
// Set by the network library when an interface event reaches the thread's
// registrations and by a registry load: the wait dispatches and reads the
// setting again.  Never part of a handler's mask or result.
constexpr uint64_t kNetCtlBitWake = 0x4000;

// Interfaces (name index).
constexpr int32_t kNetCtlIfLoopback = 0;
constexpr int32_t kNetCtlIfEther = 1;
constexpr int32_t kNetCtlIfWlan = 4;
constexpr int32_t kNetCtlIfPppoe = 9;

// Connect types.
constexpr int32_t kNetCtlConnectRegistry = 0;
constexpr int32_t kNetCtlConnectRetry = 1;
constexpr int32_t kNetCtlConnectConf = 2;

struct VykNetCtlContext {
  int32_t family;  // 0 IPv4, 1 IPv6
  VykPthread thread;
  int32_t subPriority;
  int32_t eventFlagId;
  int32_t interface;  // -1, 1 or 4
  int32_t state;
  int32_t event;
  int32_t error;
  int32_t scanResult;
  int32_t savedError;
  uint32_t flags;
  int32_t connectType;
  int32_t netFlagCache;
  uint32_t reconnectCount;
  uint64_t lastReconnect;
  uint8_t block1[VYK_NET_CTL_DATA_BLOCK_MAX];
  uint8_t block2[VYK_NET_CTL_DATA_BLOCK_MAX];
  VykNetCtlApHooks hooks;
  VykNetCtlSetting setting;
  int32_t apSecurity;  // found at association
  uint8_t wifiKey[64];
  uint32_t wifiKeyLength;
  uint8_t wifiKeyHex;
  uint8_t etherAddr[6];
  uint8_t apRecord[132];
  uint32_t mtu;
  VykNetInAddr address;
  VykNetInAddr netmask;
  VykNetInAddr defaultRoute;
  VykNetInAddr primaryDns;
  VykNetInAddr secondaryDns;
  char addressText[16];
};

// The flags are changed by the control thread and by request and query
// calls of other threads: every change is one atomic operation, so none is
// lost.
inline uint32_t netCtlFlags(const VykNetCtlContext* ctx) { return __atomic_load_n(&ctx->flags, __ATOMIC_ACQUIRE); }
inline void netCtlFlagsSet(VykNetCtlContext* ctx, uint32_t bits) {
  __atomic_fetch_or(&ctx->flags, bits, __ATOMIC_ACQ_REL);
}
inline void netCtlFlagsClear(VykNetCtlContext* ctx, uint32_t bits) {
  __atomic_fetch_and(&ctx->flags, ~bits, __ATOMIC_ACQ_REL);
}

// Wait record handed to the interface-event callback through a dispatch.
struct VykNetCtlWaitRecord {
  int32_t kind;  // 0 wait, 1 discard all, 2 discard up, 3 discard down
  int32_t scanVariant;
  VykNetCtlContext* context;
  uint64_t mask;
  uint64_t result;
  int32_t interface;  // kinds 2 and 3
};

// Library-wide state shared with the link code.
extern VykPthreadMutex g_netCtlIntMutex;

// Settings (netctl_setting.cpp).
int32_t _vyk_net_ctl_get_setting_registry(VykNetCtlSetting* setting);
int32_t _vyk_net_ctl_check_setting(const VykNetCtlSetting* setting);
int32_t _vyk_net_ctl_check_ssid_and_wifi_security(const char* ssid, int32_t security, const char* key,
                                                  bool allowEmptySsid);
int32_t _vyk_net_ctl_set_wifi_setting(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_get_net_flag_registry(int32_t* flag);
// Security type found at association from the access point's properties.
struct VykNetCtlApSecurityInfo {
  bool privacy;
  bool hasRsn;
  uint32_t rsnPairwise;
  uint32_t rsnKeyMgmt;
  uint32_t rsnGroup;
  bool hasWpa;
  uint32_t wpaPairwise;
  uint32_t wpaKeyMgmt;
  uint32_t wpaGroup;
};
int32_t _vyk_net_ctl_classify_ap_security(const VykNetCtlApSecurityInfo& info);

// Links and address modes (netctl_link.cpp).
void _vyk_net_ctl_link_init(void);
int32_t _vyk_net_ctl_connect(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_disconnect(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_start_dhcp(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_start_static(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_start_poeclient(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_stop_all_submodules(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_get_ip_info(VykNetCtlContext* ctx);
int32_t _vyk_net_ctl_get_ether_addr(VykNetCtlContext* ctx);
// Family that brought the interface up, -1 none.
int32_t _vyk_net_ctl_if_owner(int32_t interface);
// Raises / lowers an interface's use count; the first user brings it up
// and the last takes it down, waiting for the report (scan: errors go to
// the scan result).
int32_t _vyk_net_ctl_raise_if(VykNetCtlContext* ctx, int32_t interface, bool scan);
void _vyk_net_ctl_lower_if(VykNetCtlContext* ctx, int32_t interface, bool scan);
// Wireless association (netctl_wlan.cpp).
int32_t _vyk_net_ctl_join_wlan(VykNetCtlContext* ctx);

// Wireless scan and the AOSS choice (netctl_scan.cpp, netctl_aoss.cpp).
void _vyk_net_ctl_scan_init(void);
int32_t _vyk_net_ctl_scan(VykNetCtlContext* ctx);
bool _vyk_net_ctl_scan_busy(void);
// Forgets the requested SSIDs, so the next scan fills the general area.
void _vyk_net_ctl_scan_clear_ssids(void);
// Walks the general area's records (stops when fn answers true).
struct VykNetCtlScanRecordView {
  const uint8_t* bssid;
  const char* ssid;
  uint32_t ssidLength;  // at most 32
  uint8_t aoss;
};
void _vyk_net_ctl_scan_walk_general(bool (*fn)(const VykNetCtlScanRecordView& record, void* arg), void* arg);
int32_t _vyk_net_ctl_choose_aoss(VykNetCtlContext* ctx);

// State machine (netctl_state.cpp).
bool _vyk_net_ctl_inited(void);
VykNetCtlContext* _vyk_net_ctl_inet(void);
uint64_t _vyk_net_ctl_wait_event(VykNetCtlContext* ctx, uint64_t mask, bool noWait);
uint64_t _vyk_net_ctl_poll_event(VykNetCtlContext* ctx, uint64_t mask);
// Dispatches interface events for up to timeoutUs with a wait record.
int32_t _vyk_net_ctl_wait_if_event(VykNetCtlWaitRecord* record, int32_t timeoutUs);

// The listener's callback on connection control (netctl_listener.cpp).
void _libnetctlCallback(int32_t prevState, int32_t newState, int32_t event, int32_t error,
                        int32_t reserved, void* arg);
