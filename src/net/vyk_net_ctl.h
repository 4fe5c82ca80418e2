// Connection control: keeps the uplink (wired or wireless; DHCP, static or
// PPPoE) up, reports each state transition to registered callbacks and
// answers state and information queries.  Also the control libraries'
// porting layer (threads, mutexes, semaphores, clock, event flags) and the
// registry getters used by the game-patch client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/vyk_net.h"
#include "platform/vyk_pthread.h"

// ---------------------------------------------------------------------------
// Result codes.
constexpr int32_t VYK_NET_CTL_ERROR_NOT_INITIALIZED = static_cast<int32_t>(0x80412181);
// Apart from VYK_NET_CTL_ERROR_IF_NO_REPORT, every code in this file lies in 0x804121xx, and all
// have the top bit set, so each is negative as an int32_t.
constexpr int32_t VYK_NET_CTL_ERROR_ALREADY_INITIALIZED = static_cast<int32_t>(0x80412182);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_ADDR = static_cast<int32_t>(0x80412184);
constexpr int32_t VYK_NET_CTL_ERROR_CALLBACK_MAX = static_cast<int32_t>(0x80412185);
constexpr int32_t VYK_NET_CTL_ERROR_ID_NOT_FOUND = static_cast<int32_t>(0x80412186);
constexpr int32_t VYK_NET_CTL_ERROR_BUSY = static_cast<int32_t>(0x80412187);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_CODE = static_cast<int32_t>(0x80412106);
constexpr int32_t VYK_NET_CTL_ERROR_NOT_AVAIL = static_cast<int32_t>(0x80412108);
constexpr int32_t VYK_NET_CTL_ERROR_NOT_APPLICABLE = static_cast<int32_t>(0x80412109);
constexpr int32_t VYK_NET_CTL_ERROR_NET_DISABLED = static_cast<int32_t>(0x8041210d);
// Unlike the argument-check codes around them, the codes from NET_DISABLED to WLAN_BEACON_LOST
// name conditions of the link itself, such as a pulled cable or lost beacons.
constexpr int32_t VYK_NET_CTL_ERROR_DISCONNECTED = static_cast<int32_t>(0x8041210e);
constexpr int32_t VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN = static_cast<int32_t>(0x80412115);
constexpr int32_t VYK_NET_CTL_ERROR_WLAN_DEAUTHED = static_cast<int32_t>(0x80412116);
constexpr int32_t VYK_NET_CTL_ERROR_WLAN_BEACON_LOST = static_cast<int32_t>(0x80412117);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_DEVICE = static_cast<int32_t>(0x80412188);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_MTU = static_cast<int32_t>(0x80412189);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_SECURITY = static_cast<int32_t>(0x8041218a);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_KEY_LEN = static_cast<int32_t>(0x8041218b);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_IP_CONFIG = static_cast<int32_t>(0x8041218c);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_DNS_MODE = static_cast<int32_t>(0x8041218d);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_PROXY_MODE = static_cast<int32_t>(0x8041218e);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_ADDR_TEXT = static_cast<int32_t>(0x8041218f);
constexpr int32_t VYK_NET_CTL_ERROR_NO_SSID = static_cast<int32_t>(0x80412190);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_KEY_CHAR = static_cast<int32_t>(0x80412193);
constexpr int32_t VYK_NET_CTL_ERROR_TOO_MANY_SSIDS = static_cast<int32_t>(0x80412191);
constexpr int32_t VYK_NET_CTL_ERROR_AOSS_NOT_FOUND = static_cast<int32_t>(0x80412197);
constexpr int32_t VYK_NET_CTL_ERROR_SCAN_WRITING = static_cast<int32_t>(0x80412199);
constexpr int32_t VYK_NET_CTL_ERROR_BSSID_NOT_FOUND = static_cast<int32_t>(0x8041219d);
constexpr int32_t VYK_NET_CTL_ERROR_INVALID_SCAN_SIZE = static_cast<int32_t>(0x8041219e);
constexpr int32_t VYK_NET_CTL_ERROR_SSID_SCAN_EMPTY = static_cast<int32_t>(0x8041219f);
constexpr int32_t VYK_NET_CTL_ERROR_DISCONNECT_REQ = static_cast<int32_t>(0x804121a0);
constexpr int32_t VYK_NET_CTL_ERROR_ETHER_CABLE_UP = static_cast<int32_t>(0x804121a4);
// Bring-up of an interface that never reported up.
constexpr int32_t VYK_NET_CTL_ERROR_IF_NO_REPORT = static_cast<int32_t>(0x80411302);

// ---------------------------------------------------------------------------
// States and events.
constexpr int32_t VYK_NET_CTL_STATE_DISCONNECTED = 0;
// The states follow the order of bring-up, from no link through connecting and address request to
// an obtained address, so a larger value means further along.
constexpr int32_t VYK_NET_CTL_STATE_CONNECTING = 1;
constexpr int32_t VYK_NET_CTL_STATE_IPOBTAINING = 2;
constexpr int32_t VYK_NET_CTL_STATE_IPOBTAINED = 3;

// These go in the event argument of VykNetCtlCallback and are numbered apart from the states, so
// EVENT_IP_OBTAINED is 4 while STATE_IPOBTAINED is 3.
constexpr int32_t VYK_NET_CTL_EVENT_SCAN_DONE = 0;
constexpr int32_t VYK_NET_CTL_EVENT_DISCONNECTED = 1;
constexpr int32_t VYK_NET_CTL_EVENT_CONNECT_REQ = 2;
constexpr int32_t VYK_NET_CTL_EVENT_LINK_UP = 3;
constexpr int32_t VYK_NET_CTL_EVENT_IP_OBTAINED = 4;
constexpr int32_t VYK_NET_CTL_EVENT_ERROR = 5;
constexpr int32_t VYK_NET_CTL_EVENT_LINK_LOST = 6;
constexpr int32_t VYK_NET_CTL_EVENT_RECONNECT = 7;

// (previous state, new state, event, error, reserved, argument)
typedef void (*VykNetCtlCallback)(int32_t prevState, int32_t newState, int32_t event,
                                  int32_t error, int32_t reserved, void* arg);

// Hooks of access-point control.
struct VykNetCtlApHooks {
  // Signature matches vykNetApctlCheckIpAddrConflictJaq, so access-point control's entry can be
  // stored here directly.
  int32_t (*checkIpAddrConflict)(const VykNetInAddr* address, const VykNetInAddr* netmask,
                                 uint8_t* conflict);
  // Same signature as vykNetApctlRestartJaq, which can fill this pointer.
  int32_t (*restart)(void);
};

// ---------------------------------------------------------------------------
// Connection settings.
struct VykNetCtlDataBlock {
  // The block refers to caller memory by pointer and length; VYK_NET_CTL_DATA_BLOCK_MAX below
  // gives 1024 as the size bound for such blocks.
  const void* data;
  uint32_t length;
};

// ssid and key hold 32 and 64 characters plus NUL, the same limits as the manual ssid and key of
// VykNetCtlSetting.
struct VykNetCtlAossProfile {
  char ssid[33];
  char key[65];
};

// One record covers every mode; the selector fields device, ipConfig, dnsMode and proxyMode each
// have an invalid-value code above: INVALID_DEVICE, INVALID_IP_CONFIG, INVALID_DNS_MODE and
// INVALID_PROXY_MODE.
struct VykNetCtlSetting {
  int32_t method;  // 0 manual, 1 AOSS
  int32_t device;  // 0 wired, 1 wireless
  int32_t mtu;     // 0: 1500
  // Up to 32 characters plus NUL.
  char ssid[33];
  uint8_t channel;
  int32_t security;  // 0 none, 1 WEP, 2..6 WPA kinds
  char key[65];
  int32_t ipConfig;  // 0 DHCP, 1 static, 2 PPPoE
  // A 256-byte buffer allows up to 255 characters before the NUL.
  char dhcpHostName[256];
  char pppoeUserName[128];
  char pppoePassword[128];
  char ipAddress[16];
  char netmask[16];
  char defaultRoute[16];
  // With dnsMode 1, primaryDns and secondaryDns use the same 16-byte dotted-quad text as the
  // addresses above.
  int32_t dnsMode;  // 0 from the address mode, 1 the two below
  char primaryDns[16];
  char secondaryDns[16];
  int32_t proxyMode;
  char proxyServer[256];
  // proxyPort is a plain int32_t, so the record itself does not restrict it to the 0..65535 port
  // range.
  int32_t proxyPort;
  VykNetCtlDataBlock block1;
  VykNetCtlDataBlock block2;
  // Index 0 holds profile 1 and index 3 holds profile 4.
  VykNetCtlAossProfile aoss[4];  // profiles 1..4
};

// Also the upper bound on VykNetCtlScanRequest::dataLength, as the SCAN_DATA flag comment states.
constexpr uint32_t VYK_NET_CTL_DATA_BLOCK_MAX = 1024;

// ---------------------------------------------------------------------------
// Entries.
int32_t vykNetCtlInitJaq(int32_t inetStackSize, int32_t inetPriority, int32_t inet6StackSize,
                         int32_t inet6Priority, const VykNetCtlApHooks* hooks);
int32_t vykNetCtlTermJaq(void);
int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback callback, void* arg, int32_t* id);
int32_t vykNetCtlUnregisterCallbackJaq(int32_t id);
int32_t vykNetCtlGetStateJaq(int32_t* state);
int32_t vykNetCtlGetState(int32_t* state);
// buffer is untyped, so the caller must size it for the value that code yields; the codes are
// listed below as VYK_NET_CTL_INFO_*.
int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer);
int32_t vykNetCtlGetNetFlagIntJaq(int32_t* flag);
int32_t vykNetCtlConnectJaq(void);
int32_t vykNetCtlConnectWithRetryJaq(void);
// Takes the whole setting record, unlike vykNetCtlConnectJaq and its retrying form, which take no
// arguments.
int32_t vykNetCtlConnectConfJaq(const VykNetCtlSetting* setting);
int32_t vykNetCtlDisconnectJaq(void);

// Wireless scan.  A request's size field must be sizeof(VykNetCtlScanRequest).
constexpr uint32_t VYK_NET_CTL_SCAN_SSIDS_MAX = 10;
// The two flags are separate bits and can be combined in VykNetCtlScanRequest::flags.
constexpr uint32_t VYK_NET_CTL_SCAN_WORDS = 0x01;  // params are handed to the driver
constexpr uint32_t VYK_NET_CTL_SCAN_DATA = 0x02;   // data/dataLength (at most 1024) are handed over

// On a 64-bit target the layout is size at 0, flags at 4, params from 8 to 40, the data pointer at
// 40, dataLength at 48 and reserved from 52 to 72; the assertion below holds only with 8-byte
// pointers.
struct VykNetCtlScanRequest {
  uint32_t size;  // 72
  uint32_t flags;
  uint32_t params[8];
  const void* data;
  uint32_t dataLength;
  uint8_t reserved[20];
};
static_assert(sizeof(VykNetCtlScanRequest) == 72);

// The layout sums to 104: scanTime at 8, bssid at 16, ssid from 24 to 56, ssidLength at 64,
// security, rssi, quality and channel from 68 to 84, timeStamp at 88 and the last reserved bytes
// from 96.
struct VykNetCtlScanInfo {
  uint8_t reserved0[8];
  uint64_t scanTime;  // monotonic microseconds of the scan
  uint8_t bssid[6];
  uint8_t reserved1[2];
  // A 32-character SSID fills every byte with no NUL, so read ssidLength bytes rather than
  // treating this as a C string.
  char ssid[32];  // not terminated
  uint8_t reserved2[8];
  int32_t ssidLength;
  int32_t security;
  int32_t rssi;
  uint32_t quality;
  int32_t channel;
  uint8_t reserved3[4];
  uint64_t timeStamp;  // accumulated clock of the scan
  uint8_t reserved4[8];
};
static_assert(sizeof(VykNetCtlScanInfo) == 104);

// first and ninth carry the same quantities as slots 0 and 8 of VykNetIfRecord::counters, received
// and sent packets.
struct VykNetCtlIfStat {
  int32_t device;
  int32_t reserved;
  uint64_t first;  // received packets
  uint64_t ninth;  // sent packets
};

int32_t vykNetCtlScanJaq(const char* const* ssids, int32_t count, const VykNetCtlScanRequest* request);
// BSSIDs (6 bytes each) of the last general scan; answers the number copied.
int32_t vykNetCtlGetScanInfoBssidJaq(uint8_t* buffer, int32_t max);
// bssid is one 6-byte entry of the kind vykNetCtlGetScanInfoBssidJaq returns; elements is untyped,
// and its length is passed by pointer through elementLength.
int32_t vykNetCtlGetScanInfoByBssidJaq(const uint8_t* bssid, VykNetCtlScanInfo* info, void* elements,
                                       uint32_t* elementLength);
int32_t vykNetCtlGetScanInfoForSsidScanJaq(VykNetCtlScanInfo* info, void* elements, uint32_t* elementLength);
// The SSID-list scan has its own pair of readers, kept apart from the general scan's BSSID list
// above.
int32_t vykNetCtlGetScanInfoBssidForSsidListScanJaq(uint8_t* buffer, int32_t max);
int32_t vykNetCtlGetScanInfoForSsidListScanJaq(const uint8_t* bssid, VykNetCtlScanInfo* info, void* elements,
                                               uint32_t* elementLength);
int32_t vykNetCtlGetIfStatJaq(VykNetCtlIfStat* stat);
int32_t vykNetCtlFreezeLibnetctlJaq(int32_t pid);
int32_t vykNetCtlUnfreezeLibnetctlJaq(void);
int32_t vykNetCtlNotifyProcessExitJaq(int32_t pid);

// Information codes of vykNetCtlGetInfoJaq.
constexpr int32_t VYK_NET_CTL_INFO_DEVICE = 1;
// Codes run from 1 to 21 and then 23; most name a field of VykNetCtlSetting, such as
// INFO_IP_CONFIG for ipConfig.
constexpr int32_t VYK_NET_CTL_INFO_ETHER_ADDR = 2;
constexpr int32_t VYK_NET_CTL_INFO_MTU = 3;
constexpr int32_t VYK_NET_CTL_INFO_LINK = 4;
constexpr int32_t VYK_NET_CTL_INFO_BSSID = 5;
constexpr int32_t VYK_NET_CTL_INFO_SSID = 6;
constexpr int32_t VYK_NET_CTL_INFO_WIFI_SECURITY = 7;
constexpr int32_t VYK_NET_CTL_INFO_RSSI_DBM = 8;
constexpr int32_t VYK_NET_CTL_INFO_RSSI_PERCENTAGE = 9;
constexpr int32_t VYK_NET_CTL_INFO_CHANNEL = 10;
constexpr int32_t VYK_NET_CTL_INFO_IP_CONFIG = 11;
constexpr int32_t VYK_NET_CTL_INFO_DHCP_HOSTNAME = 12;
constexpr int32_t VYK_NET_CTL_INFO_PPPOE_AUTH_NAME = 13;
constexpr int32_t VYK_NET_CTL_INFO_IP_ADDRESS = 14;
constexpr int32_t VYK_NET_CTL_INFO_NETMASK = 15;
constexpr int32_t VYK_NET_CTL_INFO_DEFAULT_ROUTE = 16;
constexpr int32_t VYK_NET_CTL_INFO_PRIMARY_DNS = 17;
constexpr int32_t VYK_NET_CTL_INFO_SECONDARY_DNS = 18;
constexpr int32_t VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG = 19;
constexpr int32_t VYK_NET_CTL_INFO_HTTP_PROXY_SERVER = 20;
constexpr int32_t VYK_NET_CTL_INFO_HTTP_PROXY_PORT = 21;
constexpr int32_t VYK_NET_CTL_INFO_WIFI_CONFIG_METHOD = 23;

// ---------------------------------------------------------------------------
// Porting layer of the control libraries: connection control (vykNc) and
// access-point control (vykNac).  Each has its own event-flag table of two
// flags sharing one semaphore; a wait clears the bits it returns.
struct VykNcSemaObject;
// The handle points to an incomplete type, so callers can hold and pass it, but only code that
// defines VykNcSemaObject can look inside.
typedef VykNcSemaObject* VykNcSema;

// The macro declares the same 24 functions under a given prefix, so both libraries get one
// identical porting interface; the semaphore calls of both take VykNcSema, and the macro is
// undefined right after its two uses.
#define VYK_NET_PORTING_DECLARE(P)                                                              \
  int32_t P##PthreadCreate(VykPthread* thread, const VykPthreadAttr* attr, VykPthreadEntry entry, \
                           void* arg, const char* name);                                        \
  int32_t P##PthreadJoin(VykPthread thread, void** value);                                      \
  [[noreturn]] void P##PthreadExit(void* value);                                                \
  int32_t P##PthreadAttrInit(VykPthreadAttr* attr);                                             \
  int32_t P##PthreadAttrSetstacksize(VykPthreadAttr* attr, size_t size);                        \
  int32_t P##PthreadAttrSetschedparam(VykPthreadAttr* attr, const struct sched_param* param);   \
  int32_t P##PthreadAttrDestroy(VykPthreadAttr* attr);                                          \
  int32_t P##PthreadMutexInit(VykPthreadMutex* mutex, const char* name);                        \
  int32_t P##PthreadMutexDestroy(VykPthreadMutex* mutex);                                       \
  int32_t P##PthreadMutexLock(VykPthreadMutex* mutex);                                          \
  int32_t P##PthreadMutexUnlock(VykPthreadMutex* mutex);                                        \
  int32_t P##CreateSema(VykNcSema* sema);                                                       \
  int32_t P##DeleteSema(VykNcSema* sema);                                                       \
  int32_t P##WaitSema(VykNcSema* sema, const uint32_t* timeoutUs);                              \
  int32_t P##PollSema(VykNcSema* sema);                                                         \
  int32_t P##SignalSema(VykNcSema* sema);                                                       \
  uint64_t P##GetSystemTimeWide(void);                                                          \
  uint64_t P##RtcGetAccumulativeTime(void);                                                     \
  int32_t P##CreateEventFlag(int32_t* id, const char* name);                                    \
  int32_t P##DeleteEventFlag(int32_t id);                                                       \
  int32_t P##ClearEventFlag(int32_t id, uint64_t mask);                                         \
  int32_t P##SetEventFlag(int32_t id, uint64_t bits);                                           \
  int32_t P##WaitEventFlag(int32_t id, int32_t mode, uint64_t mask, uint64_t* bits,             \
                           const uint32_t* timeoutUs);                                          \
  int32_t P##PollEventFlag(int32_t id, uint64_t mask, uint64_t* bits);

// Expands to vykNcPthreadCreate and the rest for connection control; the next line does the same
// with vykNac for access-point control.
VYK_NET_PORTING_DECLARE(vykNc)
VYK_NET_PORTING_DECLARE(vykNac)
#undef VYK_NET_PORTING_DECLARE

// Starts and stops a library's event-flag table.
int32_t _vyk_net_ctl_porting_init(void);
int32_t _vyk_net_ctl_porting_term(void);
int32_t _vyk_net_apctl_porting_init(void);
int32_t _vyk_net_apctl_porting_term(void);

// ---------------------------------------------------------------------------
// Glue for the game-patch client: recursive mutexes and registry getters.
int32_t vykNetPthreadMutexInit(VykPthreadMutex* mutex, const char* name = nullptr);
int32_t vykNetPthreadMutexDestroy(VykPthreadMutex* mutex);
int32_t vykNetPthreadMutexLock(VykPthreadMutex* mutex);
int32_t vykNetPthreadMutexUnlock(VykPthreadMutex* mutex);
int32_t vykNetRegMgrGetSystemLanguage(int32_t* value);
// The string getters take no length, so the caller's buffer must be at least the size noted beside
// each: 17, 256 or 65 bytes.
int32_t vykNetRegMgrGetOzmEnv(char* buffer);            // 17 bytes
int32_t vykNetRegMgrGetOzmTestPatch(int32_t* value);
int32_t vykNetRegMgrGetOzmTppsProxyFlag(int32_t* value);
int32_t vykNetRegMgrGetOzmTppsProxySvr(char* buffer);   // 256 bytes
int32_t vykNetRegMgrGetOzmTppsProxyPort(int32_t* value);
int32_t vykNetRegMgrGetOzmTppsProxyUser(char* buffer);  // 65 bytes
int32_t vykNetRegMgrGetOzmTppsProxyPwd(char* buffer);   // 65 bytes
int32_t vykNetRegMgrGetFakeFinalized(int32_t* value);
