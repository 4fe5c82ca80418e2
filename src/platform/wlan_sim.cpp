// The simulated WLAN driver: a small state (scan table, association,
// access point, ad hoc, wake-on-WLAN, PHY registers) behind the driver
// command set, with a record of every request.
#include "platform/wlan_sim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bsd_abi.h"

namespace vyk::platform::wlan {
namespace {

// All of the driver's state, guarded by g_mutex. scan and entries describe the same networks in
// two layouts; each scripting call that sets one rebuilds the other, so the short scan, the full
// scan and the join agree.
struct State {
  std::vector<Request> requests;
  std::vector<WlanScanRecord> scan;
  std::vector<ScanEntry> entries;  // the same networks, as the full request reports them
  bool rawSet = false;
  std::vector<uint8_t> raw;
  uint32_t rawCount = 0;
  RequestObserver observer = nullptr;
  void* observerArg = nullptr;
  int32_t joinResult = 0;
  int32_t apStartResult = 0;
  // -1 makes every access-point start answer apStartResult; a positive count is decremented per
  // failed start until 0 lets starts succeed.
  int apStartTimes = -1;
  // Reported as the RSSI of the RSSI query while associated; setRssi changes it.
  int32_t rssi = -50;
  bool associated = false;
  WlanApRecord joined{};
  bool apRunning = false;
  bool adhoc = false;
  bool backgroundScan = false;
  std::vector<uint8_t> wakeOnWlan, emuWakeOnWlan, extInfo;
  uint8_t deviceConfig[12] = {};
  uint8_t antenna[12] = {};
  bool mdioAttached = false;
  std::map<uint32_t, uint32_t> phyRegisters;
  EventSink sink = nullptr;
};

std::mutex g_mutex;
State g_state;

// Every request buffer starts with two 32-bit words, the input length at byte 0 and the output
// capacity at byte 4, and the payload starts at byte 8.
constexpr uint32_t kHeader = 8;

// memcpy lets the word be read at any offset without alignment trouble; the value is in host byte
// order.
uint32_t word(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

void putWord(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }

// Scan results from byte 12, count at byte 8, within the capacity.
int32_t scanResults(uint8_t* buf, uint32_t length, const WlanScanParam* filter) {
  // The capacity counts from byte 8, so the usable end is 8 + capacity, capped by the buffer. With
  // length 200 and capacity 100, end is 108: one 56-byte record fits at 12..68, the next would end
  // at 124, so the count is 1.
  uint32_t capacity = word(buf, 4);
  uint32_t end = std::min(length, kHeader + capacity);
  if (end < 12) return -vyk::bsd::kEINVAL;
  uint32_t at = 12, count = 0;
  for (const auto& r : g_state.scan) {
    // A filter SSID length of 0 matches any network; otherwise both length and bytes must be
    // equal. A channel of 0 likewise matches any channel.
    if (filter != nullptr && filter->ssidLength != 0 &&
        (filter->ssidLength != r.ssidLength || std::memcmp(filter->ssid, r.ssid, r.ssidLength) != 0))
      continue;
    if (filter != nullptr && filter->channel != 0 && filter->channel != r.channel) continue;
    // Stops at the first record that does not fit; the count written below covers only the records
    // copied.
    if (at + sizeof(r) > end) break;
    WlanScanRecord out = r;
    // The stored length is replaced by the record size, so the chain always steps by 56 bytes.
    out.length = sizeof(WlanScanRecord);
    std::memcpy(buf + at, &out, sizeof(out));
    at += sizeof(out);
    ++count;
  }
  putWord(buf, 8, count);
  return 0;
}

// A network qualifies only if its channel is in the list; a channelCount of 0 matches nothing.
// With no SSIDs any network on those channels qualifies; the counts are capped at the array sizes
// (14 and 10), and an SSID longer than 32 never matches.
bool listed(const WlanScanRequest& q, const WlanScanResult& r) {
  bool channel = false;
  for (uint32_t i = 0; i < std::min<uint32_t>(q.channelCount, 14); ++i) channel |= q.channels[i] == r.channel;
  if (!channel) return false;
  if (q.ssidCount == 0) return true;
  for (uint32_t i = 0; i < std::min<uint32_t>(q.ssidCount, 10); ++i) {
    const WlanScanSsid& s = q.ssids[i];
    if (s.length == r.ssidLength && s.length <= 32 && std::memcmp(s.ssid, r.ssid, s.length) == 0) return true;
  }
  return false;
}

// Answers to the full request: WlanScanResult records with their elements.
int32_t fullScan(uint8_t* buf, uint32_t length) {
  uint32_t end = std::min(length, kHeader + word(buf, 4));
  if (end < 12) return -vyk::bsd::kEINVAL;
  WlanScanRequest q{};
  // The request is copied from byte 8, limited by its own size, the input length and the buffer
  // room; anything not covered stays zero. handle has already rejected buffers shorter than
  // kHeader, so length - kHeader cannot wrap.
  std::memcpy(&q, buf + kHeader, std::min<size_t>(sizeof(q), std::min(word(buf, 0), length - kHeader)));
  // Scripted raw bytes take precedence and ignore the channel and SSID lists; they are cut to the
  // room from byte 12, yet the scripted count is reported unchanged.
  if (g_state.rawSet) {
    size_t n = std::min<size_t>(g_state.raw.size(), end - 12);
    std::memcpy(buf + 12, g_state.raw.data(), n);
    putWord(buf, 8, g_state.rawCount);
    return 0;
  }
  uint32_t at = 12, count = 0;
  for (const auto& e : g_state.entries) {
    if (!listed(q, e.result)) continue;
    // A record is the 84-byte fixed part plus its elements, e.g. 84 + 20 = 104. It must fit before
    // end, and its size must fit the 16-bit length field.
    const size_t size = sizeof(WlanScanResult) + e.elements.size();
    if (at + size > end || size > 0xffff) break;
    WlanScanResult out = e.result;
    // length and ieLength are rewritten from the actual sizes, so scripted values in these fields
    // never break the chain.
    out.length = static_cast<uint16_t>(size);
    out.ieLength = static_cast<uint16_t>(e.elements.size());
    std::memcpy(buf + at, &out, sizeof(out));
    if (!e.elements.empty()) std::memcpy(buf + at + sizeof(out), e.elements.data(), e.elements.size());
    at += static_cast<uint32_t>(size);
    ++count;
  }
  putWord(buf, 8, count);
  return 0;
}

WlanScanRecord shortRecord(const WlanScanResult& r) {
  WlanScanRecord out{};
  out.length = sizeof(out);
  out.capability = r.capability;
  std::memcpy(out.bssid, r.bssid, 6);
  out.ssidLength = r.ssidLength;
  std::memcpy(out.ssid, r.ssid, sizeof(out.ssid));
  out.channel = r.channel;
  // The 16-bit RSSI is clamped into the 8-bit field, e.g. -200 becomes -128.
  out.rssi = static_cast<int8_t>(std::clamp<int16_t>(r.rssi, -128, 127));
  // The AOSS bit is set only when aoss is exactly 1.
  out.security = (r.hasWpa ? kSecWpa : 0) | (r.hasRsn ? kSecRsn : 0) | (r.aoss == 1 ? kSecAoss : 0);
  return out;
}

// The reverse conversion has no elements, and the RSN/WPA suite words and the quality stay zero.
ScanEntry fullEntry(const WlanScanRecord& r) {
  ScanEntry e{};
  e.result.capability = r.capability;
  std::memcpy(e.result.bssid, r.bssid, 6);
  e.result.ssidLength = r.ssidLength;
  std::memcpy(e.result.ssid, r.ssid, sizeof(e.result.ssid));
  e.result.channel = r.channel;
  e.result.rssi = r.rssi;
  e.result.aoss = (r.security & kSecAoss) ? 1 : 0;
  e.result.hasRsn = (r.security & kSecRsn) ? 1 : 0;
  e.result.hasWpa = (r.security & kSecWpa) ? 1 : 0;
  return e;
}

// A scripted join result is returned before any lookup and leaves the association as it was.
// Networks match by SSID only, and since the loop does not stop, the last matching entry wins.
int32_t join(uint8_t* buf, uint32_t length) {
  if (length < kHeader + sizeof(WlanJoinParam)) return -vyk::bsd::kEINVAL;
  WlanJoinParam p;
  std::memcpy(&p, buf + kHeader, sizeof(p));
  if (g_state.joinResult != 0) return g_state.joinResult;
  const WlanScanResult* found = nullptr;
  for (const auto& e : g_state.entries)
    if (e.result.ssidLength == p.ssidLength && std::memcmp(e.result.ssid, p.ssid, p.ssidLength) == 0)
      found = &e.result;
  if (found == nullptr) return kErrNetworkNotFound;
  WlanApRecord ap{};
  ap.ssidLength = found->ssidLength;
  std::memcpy(ap.ssid, found->ssid, sizeof(ap.ssid));
  std::memcpy(ap.bssid, found->bssid, 6);
  ap.channel = found->channel;
  ap.capability = found->capability;
  ap.rssi = static_cast<int8_t>(std::clamp<int16_t>(found->rssi, -128, 127));
  ap.hasRsn = found->hasRsn;
  ap.hasWpa = found->hasWpa;
  ap.rsnPairwise = found->rsnPairwise;
  ap.rsnKeyMgmt = found->rsnKeyMgmt;
  ap.rsnGroup = found->rsnGroup;
  ap.wpaPairwise = found->wpaPairwise;
  ap.wpaKeyMgmt = found->wpaKeyMgmt;
  ap.wpaGroup = found->wpaGroup;
  g_state.associated = true;
  g_state.joined = ap;
  // The joined record is written back only when both the capacity word and the buffer have room
  // for its 132 bytes; the join succeeds either way.
  if (word(buf, 4) >= sizeof(ap) && length >= kHeader + sizeof(ap)) std::memcpy(buf + kHeader, &ap, sizeof(ap));
  return 0;
}

int32_t copyOut(uint8_t* buf, uint32_t length, const void* src, size_t n) {
  // Checks only the buffer length, not the capacity word at byte 4.
  if (length < kHeader + n) return -vyk::bsd::kEINVAL;
  std::memcpy(buf + kHeader, src, n);
  return 0;
}

int32_t store(std::vector<uint8_t>& to, const uint8_t* buf, uint32_t length) {
  // Takes the input length from byte 0, bounded by the buffer; a buffer shorter than the header
  // stores nothing.
  uint32_t in = length >= kHeader ? std::min(word(buf, 0), length - kHeader) : 0;
  to.assign(buf + kHeader, buf + kHeader + in);
  return 0;
}

// Called with g_mutex held. PHY commands are decided before the interface check, so they work on
// any interface name.
int32_t handle(const char* ifname, uint32_t command, uint8_t* buf, uint32_t length) {
  bool wlan0 = std::strcmp(ifname, "wlan0") == 0;
  bool wlan1 = std::strcmp(ifname, "wlan1") == 0;
  uint32_t group = (command >> 16) & 0xff;
  if (group == 0x28) {  // Ethernet PHY access
    switch (command) {
      case 0x50280001: g_state.mdioAttached = true; return 0;
      case 0x50280002: g_state.mdioAttached = false; return 0;
      case 0x40280001:
      case 0x60280001: {
        if (!g_state.mdioAttached) return -vyk::bsd::kENXIO;
        if (buf == nullptr || length < 12) return -vyk::bsd::kEINVAL;
        // The register key joins the low 16 bits of the first word, shifted up, with the low 16
        // bits of the second, e.g. words 1 and 0x12 give 0x10012. A register never written reads
        // 0, because map operator[] inserts it.
        uint32_t key = (word(buf, 0) << 16) | (word(buf, 4) & 0xffff);
        if (command == 0x60280001) g_state.phyRegisters[key] = word(buf, 8);
        else putWord(buf, 8, g_state.phyRegisters[key]);
        return 0;
      }
      default: return kErrNotSupported;
    }
  }
  if (!wlan0 && !wlan1) return -vyk::bsd::kEOPNOTSUPP;
  // driverRequest passes a null buffer whenever length is 0, so a zero length means no payload at
  // all.
  bool needsBuffer = length != 0;
  if (needsBuffer && (buf == nullptr || length < kHeader)) return -vyk::bsd::kEINVAL;
  switch (command) {
    case 0x40100001: return copyOut(buf, length, g_state.deviceConfig, sizeof(g_state.deviceConfig));
    case 0x60100001:
      if (length < kHeader + 12) return -vyk::bsd::kEINVAL;
      std::memcpy(g_state.deviceConfig, buf + kHeader, 12);
      return 0;
    case 0x50100001: {
      WlanScanParam f{};
      uint32_t in = word(buf, 0);
      // An input of 444 bytes or more selects the full request; 36 bytes or more applies the scan
      // filter; anything shorter scans unfiltered.
      if (in >= kScanRequestSize) return fullScan(buf, length);
      if (in >= sizeof(f) && length >= kHeader + sizeof(f)) std::memcpy(&f, buf + kHeader, sizeof(f));
      return scanResults(buf, length, in >= sizeof(f) ? &f : nullptr);
    }
    case 0x50100002: g_state.backgroundScan = true; return 0;
    case 0x50100004:
      if (!g_state.backgroundScan) return -vyk::bsd::kEINVAL;
      return scanResults(buf, length, nullptr);
    case 0x50100003: g_state.backgroundScan = false; return 0;
    case 0x50110001: return wlan0 ? join(buf, length) : kErrNotSupported;
    case 0x50110002: g_state.associated = false; return 0;
    case 0x40110001: {
      if (!g_state.associated) return kErrNetworkNotFound;
      // Only the RSSI is scripted; quality 100, rate 54000 kbit/s and noise -95 are fixed.
      WlanRssiInfo r{g_state.rssi, 100, 54000, -95};
      return copyOut(buf, length, &r, sizeof(r));
    }
    case 0x50120001:
    case 0x50120003:
    case 0x50120004: g_state.adhoc = true; return 0;
    case 0x50120002: g_state.adhoc = false; return 0;
    case 0x60120002: return store(g_state.extInfo, buf, length);
    // A request without a buffer clears the stored wake-on-WLAN data instead of storing it.
    case 0x60120003: return length == 0 ? (g_state.wakeOnWlan.clear(), 0) : store(g_state.wakeOnWlan, buf, length);
    case 0x60120004:
      return length == 0 ? (g_state.emuWakeOnWlan.clear(), 0) : store(g_state.emuWakeOnWlan, buf, length);
    case 0x40120003:
    case 0x40120004: {
      const auto& w = command == 0x40120003 ? g_state.wakeOnWlan : g_state.emuWakeOnWlan;
      // The output area is zeroed up to the smaller of the capacity and the room, then the stored
      // bytes are copied over it, so a shorter stored value leaves zero padding.
      uint32_t cap = std::min(word(buf, 4), length - kHeader);
      std::memset(buf + kHeader, 0, cap);
      std::memcpy(buf + kHeader, w.data(), std::min<size_t>(w.size(), cap));
      return 0;
    }
    case 0x50140001: {
      if (!wlan1) return kErrNotSupported;
      // setApStartResult(err, 2) fails the next two starts and lets the third through; the failure
      // comes before the parameter is checked.
      if (g_state.apStartResult != 0 && g_state.apStartTimes != 0) {
        if (g_state.apStartTimes > 0) --g_state.apStartTimes;
        return g_state.apStartResult;
      }
      if (length < kHeader + sizeof(WlanApParam)) return -vyk::bsd::kEINVAL;
      WlanApParam p;
      std::memcpy(&p, buf + kHeader, sizeof(p));
      WlanApRecord ap{};
      // The SSID length is clamped to the 32-byte field; the BSSID is fixed and the channel falls
      // back to kApDefaultChannel.
      ap.ssidLength = std::min<uint8_t>(p.ssidLength, 32);
      std::memcpy(ap.ssid, p.ssid, sizeof(ap.ssid));
      static const uint8_t kBssid[6] = {0x02, 0x00, 0x5e, 0x00, 0x01, 0x01};
      std::memcpy(ap.bssid, kBssid, 6);
      ap.channel = p.channel != 0 ? p.channel : kApDefaultChannel;
      ap.capability = p.security != kApSecNone ? kCapPrivacy : 0;
      g_state.apRunning = true;
      return copyOut(buf, length, &ap, sizeof(ap));
    }
    case 0x50140002:
      if (!wlan1) return kErrNotSupported;
      g_state.apRunning = false;
      return 0;
    case 0x40180001: {
      // A 56-byte information block with the name at its start and zeros after it.
      uint8_t info[56] = {};
      std::memcpy(info, "simulated wlan", 14);
      return copyOut(buf, length, info, sizeof(info));
    }
    case 0x60180002:
      if (length < kHeader + 12) return -vyk::bsd::kEINVAL;
      std::memcpy(g_state.antenna, buf + kHeader, 12);
      return 0;
    default: return kErrNotSupported;
  }
}

// The sink is copied under the lock but called outside it, so a sink that calls back into the
// driver does not deadlock on the non-recursive mutex.
void post(const char* ifname, uint64_t bits) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    sink = g_state.sink;
  }
  if (sink != nullptr) sink(ifname, bits);
}

}  // namespace

// A null interface name fails before anything is recorded; every other request is recorded before
// it is handled.
int32_t driverRequest(const char* ifname, uint32_t command, bool write, void* data, uint32_t length) {
  if (ifname == nullptr) return -vyk::bsd::kEINVAL;
  auto* buf = static_cast<uint8_t*>(data);
  RequestObserver observer;
  void* observerArg;
  Request r{ifname, command, write, length, {}};
  int32_t rc;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    // The copy is taken before handle writes its output, so requests() shows each buffer as it
    // arrived.
    if (buf != nullptr) r.data.assign(buf, buf + length);
    g_state.requests.push_back(r);
    rc = handle(ifname, command, length == 0 ? nullptr : buf, buf == nullptr ? 0 : length);
    observer = g_state.observer;
    observerArg = g_state.observerArg;
  }
  // The observer runs after the lock is released, with the recorded request (its input data, not
  // the output).
  if (observer != nullptr) observer(r, observerArg);
  return rc;
}

void setEventSink(EventSink sink) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.sink = sink;
}

void reset() {
  std::lock_guard<std::mutex> g(g_mutex);
  EventSink sink = g_state.sink;
  // Everything returns to its default, including the observer, the records and the scripted
  // results; only the event sink survives.
  g_state = State{};
  g_state.sink = sink;
}

std::vector<Request> requests() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_state.requests;
}

void setScanRecords(const std::vector<WlanScanRecord>& records) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.scan = records;
  // entries is rebuilt from the records, so earlier full-scan entries and their elements are
  // dropped; raw scan bytes are left as set and still take precedence.
  g_state.entries.clear();
  for (const auto& r : records) g_state.entries.push_back(fullEntry(r));
}

void setScanResults(const std::vector<ScanEntry>& entries) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.entries = entries;
  g_state.scan.clear();
  for (const auto& e : entries) g_state.scan.push_back(shortRecord(e.result));
}

void setRawScanResults(const std::vector<uint8_t>& bytes, uint32_t count) {
  std::lock_guard<std::mutex> g(g_mutex);
  // An empty byte vector turns raw answers off, whatever the count.
  g_state.rawSet = !bytes.empty();
  g_state.raw = bytes;
  g_state.rawCount = count;
}

void setRequestObserver(RequestObserver observer, void* arg) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.observer = observer;
  g_state.observerArg = arg;
}

void setJoinResult(int32_t result) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.joinResult = result;
}

void setApStartResult(int32_t result, int times) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.apStartResult = result;
  g_state.apStartTimes = times;
}

void setRssi(int32_t rssi) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_state.rssi = rssi;
}

bool associated() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_state.associated;
}

bool apRunning() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_state.apRunning;
}

void loseAssociation(uint64_t bits) {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    // The association is cleared before the event is posted, so a sink that queries associated()
    // sees false.
    g_state.associated = false;
  }
  post("wlan0", bits);
}

void failAccessPoint() {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_state.apRunning = false;
  }
  post("wlan1", kEventApError);
}

}  // namespace vyk::platform::wlan
