// The simulated WLAN (and Ethernet PHY) driver behind the driver-specific
// interface requests.  It answers the network library's driver commands
// for the wireless interfaces "wlan0" (infrastructure, ad hoc) and "wlan1"
// (the console's access point), whose traffic runs over veth ends mapped
// to those names, and records every request so that tests can check what
// reached the driver.  Tests script what the air would say: scan records,
// join and access-point results, association loss and errors.
//
// Payloads the driver defines (all integers little-endian, addresses in
// network order):
//  - scan parameter (WlanScanParam): SSID filter (empty: all), channel
//    (0: all); scan results: a count at byte 8 of the buffer and chained
//    WlanScanRecord entries from byte 12;
//  - join parameter (192 bytes, WlanJoinParam): BSSID, SSID, security bits,
//    key; byte 8 bits 0/1 announce extra data (after the 192 bytes) whose
//    lengths are the 32-bit words at 184/188; the join result, 8 bytes
//    into the buffer, is the joined WlanApRecord;
//  - access-point record (132 bytes, WlanApRecord): SSID, BSSID, channel,
//    capability, RSSI, RSN and WPA element properties;
//  - access-point / ad hoc parameter (276 bytes, WlanApParam);
//  - RSSI information (16 bytes after the header): RSSI in dBm, link
//    quality, rate in kbit/s, noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyk::platform::wlan {

// Result codes the driver reports.
constexpr int32_t kErrNetworkNotFound = static_cast<int32_t>(0x80411601);
constexpr int32_t kErrJoinRefused = static_cast<int32_t>(0x80411603);
constexpr int32_t kErrApFailed = static_cast<int32_t>(0x80411641);
constexpr int32_t kErrNotSupported = static_cast<int32_t>(0x80411600);

// Capability bits of a scan record.
constexpr uint16_t kCapPrivacy = 0x10;
// Security bits of a scan record and of the join parameter.
constexpr uint32_t kSecWpa = 0x1;
constexpr uint32_t kSecRsn = 0x2;
constexpr uint32_t kSecAoss = 0x100;  // the access point offers one-touch set-up

// Event bits the driver posts: on "wlan0" 0x01 (association lost) or 0x02
// (association lost by the peer); on "wlan1" 0x100 (access point error).
constexpr uint64_t kEventAssocLost = 0x01;
constexpr uint64_t kEventDeauth = 0x02;
constexpr uint64_t kEventApError = 0x100;

struct WlanScanParam {
  uint8_t ssidLength;
  char ssid[32];
  uint8_t channel;
  uint8_t reserved[2];
};
static_assert(sizeof(WlanScanParam) == 36);

// One chained scan result: `length` bytes from its start to the next.
struct WlanScanRecord {
  uint16_t length;
  uint16_t capability;  // kCapPrivacy
  uint8_t bssid[6];
  uint8_t ssidLength;
  char ssid[32];
  uint8_t channel;
  int8_t rssi;
  uint8_t reserved[7];
  uint32_t security;  // kSecWpa | kSecRsn | kSecAoss
};
static_assert(sizeof(WlanScanRecord) == 56);

// The full scan request (from kScanRequestSize bytes of input): channel
// list, up to ten SSIDs, dwell times, optional parameter words and a data
// block after the fixed part.  Its answers are WlanScanResult records.
constexpr uint32_t kScanRequestSize = 444;
constexpr uint32_t kScanDataMax = 1024;
constexpr uint32_t kScanFlagData = 0x01;   // dataLength bytes follow the fixed part
constexpr uint32_t kScanFlagWords = 0x02;  // words[] are set

struct WlanScanSsid {
  uint8_t length;
  char ssid[32];
};

struct WlanScanRequest {
  uint8_t type;  // 1 active
  uint8_t channelCount;
  uint8_t channels[14];
  uint8_t ssidCount;  // 0: every network
  WlanScanSsid ssids[10];
  uint8_t reserved0;
  uint16_t probes;
  uint16_t reserved1;
  uint32_t activeDwell;
  uint32_t passiveDwell;
  uint32_t flags;  // kScanFlagData | kScanFlagWords
  uint32_t words[8];
  uint32_t dataLength;
  uint8_t reserved2[44];
  uint8_t data[kScanDataMax];
  uint8_t reserved3[4];
};
static_assert(offsetof(WlanScanRequest, probes) == 348);
static_assert(offsetof(WlanScanRequest, data) == kScanRequestSize);
static_assert(sizeof(WlanScanRequest) == 1472);

// One chained answer to the full request: the fixed part, then ieLength
// bytes of information elements; `length` runs to the next record.
struct WlanScanResult {
  uint16_t length;
  uint16_t ieLength;
  uint8_t bssid[6];
  uint16_t capability;  // kCapPrivacy
  uint8_t ssidLength;
  char ssid[32];
  uint8_t channel;
  int16_t rssi;       // dBm
  uint16_t quality;   // link quality, 0..100
  uint8_t aoss;       // 1: the access point offers one-touch set-up
  uint8_t hasRsn;
  uint8_t hasWpa;
  uint8_t reserved0[3];
  uint32_t rsnPairwise, rsnKeyMgmt, rsnGroup;
  uint32_t wpaPairwise, wpaKeyMgmt, wpaGroup;
  uint8_t reserved1[4];
};
static_assert(offsetof(WlanScanResult, rssi) == 46);
static_assert(offsetof(WlanScanResult, rsnPairwise) == 56);
static_assert(sizeof(WlanScanResult) == 84);

// A scripted network as the full request reports it.
struct ScanEntry {
  WlanScanResult result;
  std::vector<uint8_t> elements;
};

struct WlanJoinParam {
  uint8_t bssid[6];  // all zero: any access point with the SSID
  uint8_t reserved0[2];
  uint8_t extraFlags;  // bits 0/1: extra data of extraLength0/1 bytes follows
  uint8_t ssidLength;
  char ssid[32];
  uint8_t reserved1[2];
  uint32_t security;
  uint8_t keyLength;
  uint8_t key[64];
  uint8_t reserved2[71];
  uint32_t extraLength0;  // at 184, counted when bit 0 of byte 8 is set
  uint32_t extraLength1;  // at 188, counted when bit 1 of byte 8 is set
};
static_assert(sizeof(WlanJoinParam) == 192);
static_assert(offsetof(WlanJoinParam, extraFlags) == 8);
static_assert(offsetof(WlanJoinParam, extraLength0) == 184);

struct WlanApRecord {
  uint8_t ssidLength;
  char ssid[32];
  uint8_t bssid[6];
  uint8_t channel;
  uint16_t capability;
  int8_t rssi;
  // The joined network's security elements, as its scan result has them.
  uint8_t hasRsn;
  uint8_t hasWpa;
  uint8_t reserved0[3];
  uint32_t rsnPairwise, rsnKeyMgmt, rsnGroup;
  uint32_t wpaPairwise, wpaKeyMgmt, wpaGroup;
  uint8_t reserved1[60];
};
static_assert(offsetof(WlanApRecord, rsnPairwise) == 48);
static_assert(sizeof(WlanApRecord) == 132);

// Security kinds of the access-point parameter.
constexpr uint32_t kApSecNone = 0;
constexpr uint32_t kApSecWep = 1;
constexpr uint32_t kApSecWpa = 2;
constexpr uint32_t kApSecWpa2 = 4;

struct WlanApParam {
  uint8_t ssidLength;
  char ssid[32];
  uint8_t channel;  // 0: the driver chooses (kApDefaultChannel)
  uint16_t reserved0;
  uint32_t security;  // kApSec...
  uint8_t keyLength;
  uint8_t key[64];   // WPA kinds
  uint8_t keyKind;   // WPA: 1 passphrase, 2 64 hexadecimal digits; WEP: 1 5 bytes, 2 13 bytes
  uint8_t authMode;  // WEP: 0 open
  uint8_t wepKeys[4][13];
  uint8_t reserved1[117];
};
static_assert(sizeof(WlanApParam) == 276);
static_assert(offsetof(WlanApParam, security) == 36);
constexpr uint8_t kApDefaultChannel = 6;

struct WlanRssiInfo {
  int32_t rssi;
  int32_t quality;
  int32_t rateKbps;
  int32_t noise;
};

// One request as the driver received it.
struct Request {
  std::string ifname;
  uint32_t command;
  bool write;  // sent as a set request (command bit 0x20000000)
  uint32_t length;
  std::vector<uint8_t> data;  // the buffer as it arrived
};

// Handles one driver command for the daemon's interface name; data holds
// length bytes (input and room for the output).  Answers 0, a driver
// result code, or a negative co-processor errno.
int32_t driverRequest(const char* ifname, uint32_t command, bool write, void* data, uint32_t length);

// Where the driver posts its events (installed by the network library).
typedef void (*EventSink)(const char* ifname, uint64_t bits);
void setEventSink(EventSink sink);

// Scripting and inspection (tests).
void reset();
std::vector<Request> requests();
void setScanRecords(const std::vector<WlanScanRecord>& records);
// Networks in the air with what the full request reports of them (the
// short scan and the join see them too).
void setScanResults(const std::vector<ScanEntry>& entries);
// The full request answers these bytes and count as they are (a broken
// chain); an empty vector ends it.
void setRawScanResults(const std::vector<uint8_t>& bytes, uint32_t count);
// Called after each request is handled, outside the driver's lock (null: none).
typedef void (*RequestObserver)(const Request& request, void* arg);
void setRequestObserver(RequestObserver observer, void* arg);
void setJoinResult(int32_t result);
// The next `times` access-point starts (every one when negative) answer
// `result`; 0 lets them succeed.
void setApStartResult(int32_t result, int times = -1);
void setRssi(int32_t rssi);
bool associated();
bool apRunning();
// Association lost on "wlan0" (kEventAssocLost or kEventDeauth).
void loseAssociation(uint64_t bits);
// The access point on "wlan1" fails (kEventApError).
void failAccessPoint();

}  // namespace vyk::platform::wlan
