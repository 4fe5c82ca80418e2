// Wireless scan of connection control: the scan request, the scan run on
// the IPv4 state-machine thread and the queries of its three result areas
// (general, single SSID, SSID list).  The areas are written only while
// their in-progress byte is set, and both that byte and every query hold
// "VykNetCtlInt", so a query never reads a half-written area.
#include <algorithm>
#include <cstring>

#include "net/netctl_internal.h"
#include "net/vyk_net_config.h"
#include "platform/wlan_sim.h"

namespace {

namespace wlan = vyk::platform::wlan;

// One byte more than kSsidMax, so a full 32-byte SSID in a gScan.ssids row still ends in the zero
// that the memset before each copy leaves.
constexpr size_t kSsidSlot = 33;
constexpr size_t kSsidMax = 32;
// Byte sizes of the three static result buffers; each ResultArea below carries its own size, and
// walk bounds every record by it.
constexpr size_t kGeneralAreaSize = 35008;
constexpr size_t kSingleAreaSize = 4288;
constexpr size_t kListAreaSize = 35008;
// The driver command's header, then the result count; records follow.
constexpr size_t kResultsAt = 12;
// Request constants for buildRequest: an active scan over channels 1 to 14, one probe, and a 100
// ms dwell both active and passive.
constexpr uint8_t kScanActive = 1;
constexpr uint8_t kChannels = 14;
constexpr uint16_t kProbes = 1;
constexpr uint32_t kDwellMs = 100;

// One result area: count is the record count the driver reported, inProgress is 1 only while the
// driver may be writing buffer, and both times are taken after a successful scan.
struct ResultArea {
  uint8_t* buffer;
  size_t size;
  int32_t count;
  uint8_t inProgress;
  uint64_t scanTime;
  uint64_t timeStamp;
};

uint8_t gGeneral[kGeneralAreaSize];
uint8_t gSingle[kSingleAreaSize];
uint8_t gList[kListAreaSize];

// ssids, ssidCount, flags, params and the data block are written by vykNetCtlScanJaq and read by
// buildRequest on the thread. busy spans a whole _vyk_net_ctl_scan run, from the request build to
// the interface being lowered.
struct ScanState {
  uint8_t busy;
  char ssids[VYK_NET_CTL_SCAN_SSIDS_MAX][kSsidSlot];
  uint32_t ssidCount;
  uint32_t flags;
  uint32_t params[8];
  uint32_t dataLength;  // of dataBlock, valid with VYK_NET_CTL_SCAN_DATA
  uint8_t dataBlock[VYK_NET_CTL_DATA_BLOCK_MAX];
  ResultArea general{gGeneral, sizeof(gGeneral), 0, 0, 0, 0};
  ResultArea single{gSingle, sizeof(gSingle), 0, 0, 0, 0};
  ResultArea list{gList, sizeof(gList), 0, 0, 0, 0};
};
ScanState gScan;  // guarded by "VykNetCtlInt"

wlan::WlanScanRequest gRequest;  // built on the state-machine thread only

// Scoped hold of "VykNetCtlInt": the unlock runs on every return from the enclosing block,
// including the early error returns below.
struct Lock {
  Lock() { vykNcPthreadMutexLock(&g_netCtlIntMutex); }
  ~Lock() { vykNcPthreadMutexUnlock(&g_netCtlIntMutex); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// The SSID count of the request picks the area, so each scan kind keeps its own last results. 0
// selects general, 1 selects single, and 2 or more, for example 3, selects list.
ResultArea* areaFor(uint32_t ssidCount) {
  if (ssidCount == 0) return &gScan.general;
  if (ssidCount == 1) return &gScan.single;
  return &gScan.list;
}

// The records of an area, as far as the chain holds: a record whose length
// is zero, shorter than its fixed part or past the area ends the walk.
template <typename Fn>
void walk(const ResultArea& area, Fn fn) {
  // The first record starts at kResultsAt, and each record advances by its own length. With
  // lengths 100 and 120 the records sit at 12, 112 and 232. Each fixed part is copied out by
  // memcpy, so the buffer needs no alignment, and fn returning true stops the walk.
  size_t at = kResultsAt;
  for (int32_t i = 0; i < area.count; ++i) {
    if (at + sizeof(wlan::WlanScanResult) > area.size) return;
    wlan::WlanScanResult r;
    std::memcpy(&r, area.buffer + at, sizeof(r));
    if (r.length < sizeof(r) || at + r.length > area.size) return;
    const uint8_t* elements = area.buffer + at + sizeof(r);
    // The element length is clamped to the bytes the record holds after its fixed part, so an
    // ieLength larger than the record never reaches into the next record.
    const size_t elementLength = std::min<size_t>(r.ieLength, r.length - sizeof(r));
    if (fn(r, elements, elementLength)) return;
    at += r.length;
  }
}

void fillInfo(const ResultArea& area, const wlan::WlanScanResult& r, const uint8_t* elements,
              size_t elementLength, VykNetCtlScanInfo* info, void* out, uint32_t* outLength) {
  // Zeroing info first leaves the SSID bytes past the copied length at zero and any unset field at
  // zero.
  std::memset(info, 0, sizeof(*info));
  info->scanTime = area.scanTime;
  std::memcpy(info->bssid, r.bssid, sizeof(info->bssid));
  std::memcpy(info->ssid, r.ssid, std::min<size_t>(r.ssidLength, kSsidMax));
  info->ssidLength = std::min<int32_t>(r.ssidLength, static_cast<int32_t>(kSsidSlot));
  // The capability privacy bit and the RSN and WPA fields of the record are handed to
  // _vyk_net_ctl_classify_ap_security, and the code it returns becomes info->security.
  VykNetCtlApSecurityInfo security = {};
  security.privacy = (r.capability & wlan::kCapPrivacy) != 0;
  security.hasRsn = r.hasRsn != 0;
  security.rsnPairwise = r.rsnPairwise;
  security.rsnKeyMgmt = r.rsnKeyMgmt;
  security.rsnGroup = r.rsnGroup;
  security.hasWpa = r.hasWpa != 0;
  security.wpaPairwise = r.wpaPairwise;
  security.wpaKeyMgmt = r.wpaKeyMgmt;
  security.wpaGroup = r.wpaGroup;
  info->security = _vyk_net_ctl_classify_ap_security(security);
  info->rssi = r.rssi;
  info->quality = r.quality;
  info->channel = r.channel;
  info->timeStamp = area.timeStamp;
  // Elements are copied only when both pointers are given. *outLength is the capacity on entry and
  // the copied count on return, so a capacity of 64 with 200 element bytes copies 64.
  if (out != nullptr && outLength != nullptr) {
    const size_t n = std::min<size_t>(*outLength, elementLength);
    std::memcpy(out, elements, n);
    *outLength = static_cast<uint32_t>(n);
  }
}

// Copies the BSSIDs of an area packed at 6 bytes each, so buffer needs 6 * max bytes. It returns
// how many were copied, and a max of 0 or less copies none and returns 0.
int32_t bssidList(const ResultArea& area, uint8_t* buffer, int32_t max) {
  if (!_vyk_net_ctl_inited()) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (buffer == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  Lock hold;
  // While the thread is writing this area the query fails with SCAN_WRITING at once; it does not
  // wait for the scan to end.
  if (area.inProgress) return VYK_NET_CTL_ERROR_SCAN_WRITING;
  int32_t copied = 0;
  walk(area, [&](const wlan::WlanScanResult& r, const uint8_t*, size_t) {
    if (copied >= max) return true;
    std::memcpy(buffer + 6 * copied, r.bssid, 6);
    ++copied;
    return false;
  });
  return copied;
}

// The first record whose BSSID matches fills info. An empty area or no match leaves rc at
// BSSID_NOT_FOUND and info untouched.
int32_t byBssid(const ResultArea& area, const uint8_t* bssid, VykNetCtlScanInfo* info, void* elements,
                uint32_t* elementLength) {
  if (!_vyk_net_ctl_inited()) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (bssid == nullptr || info == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  Lock hold;
  if (area.inProgress) return VYK_NET_CTL_ERROR_SCAN_WRITING;
  int32_t rc = VYK_NET_CTL_ERROR_BSSID_NOT_FOUND;
  walk(area, [&](const wlan::WlanScanResult& r, const uint8_t* ie, size_t ieLength) {
    if (std::memcmp(r.bssid, bssid, 6) != 0) return false;
    fillInfo(area, r, ie, ieLength, info, elements, elementLength);
    rc = 0;
    return true;
  });
  return rc;
}

// Builds the driver command in gRequest from the stored scan state and returns its length: the
// fixed request size, plus the data length when a data block goes along. With 40 data bytes it
// returns kScanRequestSize + 40. It is called under the lock.
size_t buildRequest(const ScanState& s) {
  wlan::WlanScanRequest& q = gRequest;
  std::memset(&q, 0, sizeof(q));
  q.type = kScanActive;
  q.channelCount = kChannels;
  for (uint8_t c = 0; c < kChannels; ++c) q.channels[c] = static_cast<uint8_t>(c + 1);
  q.ssidCount = static_cast<uint8_t>(s.ssidCount);
  for (uint32_t i = 0; i < s.ssidCount; ++i) {
    // strnlen caps each SSID at 32 bytes, so a full 32-byte SSID with no terminator still copies
    // exactly 32.
    const size_t length = strnlen(s.ssids[i], kSsidMax);
    q.ssids[i].length = static_cast<uint8_t>(length);
    std::memcpy(q.ssids[i].ssid, s.ssids[i], length);
  }
  q.probes = kProbes;
  q.activeDwell = kDwellMs;
  q.passiveDwell = kDwellMs;
  size_t length = wlan::kScanRequestSize;
  // The length test repeats the one made when the block was stored, so a block is only ever copied
  // when it fits q.data by that bound.
  if ((s.flags & VYK_NET_CTL_SCAN_DATA) && s.dataLength <= VYK_NET_CTL_DATA_BLOCK_MAX) {
    q.flags |= wlan::kScanFlagData;
    q.dataLength = s.dataLength;
    std::memcpy(q.data, s.dataBlock, s.dataLength);
    length += s.dataLength;
  }
  // With the words flag, all eight stored params are copied as the request's word array.
  if (s.flags & VYK_NET_CTL_SCAN_WORDS) {
    q.flags |= wlan::kScanFlagWords;
    std::memcpy(q.words, s.params, sizeof(q.words));
  }
  return length;
}

}  // namespace

// Resets the flags and the counts, times and in-progress bytes of the three areas. The buffers
// keep their old bytes, but a count of 0 makes every query see them as empty.
void _vyk_net_ctl_scan_init(void) {
  gScan.busy = 0;
  gScan.ssidCount = 0;
  gScan.flags = 0;
  for (ResultArea* a : {&gScan.general, &gScan.single, &gScan.list}) {
    a->count = 0;
    a->inProgress = 0;
    a->scanTime = a->timeStamp = 0;
  }
}

// busy is read under the lock because the scan run and vykNetCtlScanJaq change it from other
// threads.
bool _vyk_net_ctl_scan_busy(void) {
  Lock hold;
  return gScan.busy != 0;
}

void _vyk_net_ctl_scan_clear_ssids(void) {
  Lock hold;
  std::memset(gScan.ssids, 0, sizeof(gScan.ssids));
  gScan.ssidCount = 0;
}

// Gives fn a view of each general-area record, with the SSID length clamped to 32; fn returning
// true ends the walk. It returns without calling fn while the general area is being written, and
// fn runs with the lock held.
void _vyk_net_ctl_scan_walk_general(bool (*fn)(const VykNetCtlScanRecordView& record, void* arg), void* arg) {
  Lock hold;
  if (gScan.general.inProgress) return;
  walk(gScan.general, [&](const wlan::WlanScanResult& r, const uint8_t*, size_t) {
    const VykNetCtlScanRecordView view = {r.bssid, r.ssid, std::min<uint32_t>(r.ssidLength, kSsidMax), r.aoss};
    return fn(view, arg);
  });
}

// The steps run in this order: net flag, busy claim and request build under the lock, raise the
// wireless interface, mark the area in progress, driver call without the lock, record the outcome
// under the lock. Then the request is cleared, the interface lowered and busy released.
int32_t _vyk_net_ctl_scan(VykNetCtlContext* ctx) {
  int32_t flag = 0;
  _vyk_net_ctl_get_net_flag_registry(&flag);
  // The net-disabled return comes before busy is set, so nothing is left to undo.
  if (flag == 0) return VYK_NET_CTL_ERROR_NET_DISABLED;
  ResultArea* area;
  size_t requestLength;
  {
    Lock hold;
    // A second scan while one runs returns BUSY and leaves the running scan's area alone.
    if (gScan.busy) return VYK_NET_CTL_ERROR_BUSY;
    gScan.busy = 1;
    area = areaFor(gScan.ssidCount);
    requestLength = buildRequest(gScan);
  }
  // Reset before the run because the interface-event callback may store an error code into
  // scanResult while this scan waits on the interface.
  ctx->scanResult = 0;
  int32_t rc = _vyk_net_ctl_raise_if(ctx, kNetCtlIfWlan, true);
  if (rc == 0) {
    {
      Lock hold;
      // The area is marked only once the interface is up, so queries go on reading the previous
      // results during the raise.
      area->inProgress = 1;
    }
    void* results = nullptr;
    uint32_t count = 0;
    rc = vykNetConfigWlanScan(kNetCtlIfWlan, &gRequest, static_cast<uint32_t>(requestLength), area->buffer,
                              static_cast<uint32_t>(area->size - sizeof(VykNetWlanHeader)), &results, &count);
    Lock hold;
    if (rc < 0) {
      // A failed driver call makes the area read as empty. The old bytes stay in the buffer, but
      // count 0 stops walk before them.
      area->count = 0;
    } else {
      rc = 0;
      // count is clamped to INT32_MAX so it fits the signed field.
      area->count = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
      area->scanTime = vykNcGetSystemTimeWide();
      area->timeStamp = vykNcRtcGetAccumulativeTime();
    }
    area->inProgress = 0;
  }
  // The request may carry a caller's data block: it stays with the driver.
  std::memset(&gRequest, 0, sizeof(gRequest));
  // The interface is lowered and busy cleared whether the raise or the driver call failed, so a
  // failed scan never blocks the next request.
  _vyk_net_ctl_lower_if(ctx, kNetCtlIfWlan, true);
  Lock hold;
  gScan.busy = 0;
  return rc;
}

// Only stores the request and sets the scan bit. A return of 0 means the scan is queued, and its
// result comes later to the callbacks as the scan-done event with scanResult as its error.
int32_t vykNetCtlScanJaq(const char* const* ssids, int32_t count, const VykNetCtlScanRequest* request) {
  if (!_vyk_net_ctl_inited()) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  // With a request given, its size field must equal the structure size exactly; a null request
  // means no flags, words or data.
  if (request != nullptr && request->size != sizeof(VykNetCtlScanRequest)) {
    return VYK_NET_CTL_ERROR_INVALID_SCAN_SIZE;
  }
  if (count > static_cast<int32_t>(VYK_NET_CTL_SCAN_SSIDS_MAX)) return VYK_NET_CTL_ERROR_TOO_MANY_SSIDS;
  // Count is clamped only after the too-many test, so any negative count becomes a general scan
  // with no SSIDs.
  if (count < 0) count = 0;
  if (count > 0 && ssids == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  for (int32_t i = 0; i < count; ++i) {
    if (ssids[i] == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
    // An empty SSID fails with NO_SSID. A longer one is not rejected but cut to 32 bytes when
    // copied below.
    if (strnlen(ssids[i], kSsidMax) == 0) return VYK_NET_CTL_ERROR_NO_SSID;
  }
  Lock hold;
  // A scan that is running keeps the stored SSIDs and flags unchanged, and the new request returns
  // BUSY.
  if (gScan.busy) return VYK_NET_CTL_ERROR_BUSY;
  std::memset(gScan.ssids, 0, sizeof(gScan.ssids));
  for (int32_t i = 0; i < count; ++i) std::memcpy(gScan.ssids[i], ssids[i], strnlen(ssids[i], kSsidMax));
  gScan.ssidCount = static_cast<uint32_t>(count);
  gScan.flags = 0;
  gScan.dataLength = 0;
  if (request != nullptr) {
    // Only the words flag is taken from the caller here. The data flag is set below only once a
    // block has actually been copied.
    gScan.flags = request->flags & VYK_NET_CTL_SCAN_WORDS;
    std::memcpy(gScan.params, request->params, sizeof(gScan.params));
    // A data block with a null pointer or a length over VYK_NET_CTL_DATA_BLOCK_MAX is dropped
    // without an error, and the scan goes on without it.
    if ((request->flags & VYK_NET_CTL_SCAN_DATA) && request->data != nullptr &&
        request->dataLength <= VYK_NET_CTL_DATA_BLOCK_MAX) {
      std::memcpy(gScan.dataBlock, request->data, request->dataLength);
      gScan.dataLength = request->dataLength;
      gScan.flags |= VYK_NET_CTL_SCAN_DATA;
    }
  }
  // The bit goes to the IPv4 context's event flag. Its thread runs the scan inside its waits or
  // after a state handler returns.
  vykNcSetEventFlag(_vyk_net_ctl_inet()->eventFlagId, kNetCtlBitScan);
  return 0;
}

// The general-area queries cover scans requested with no SSIDs.
int32_t vykNetCtlGetScanInfoBssidJaq(uint8_t* buffer, int32_t max) { return bssidList(gScan.general, buffer, max); }

int32_t vykNetCtlGetScanInfoByBssidJaq(const uint8_t* bssid, VykNetCtlScanInfo* info, void* elements,
                                       uint32_t* elementLength) {
  return byBssid(gScan.general, bssid, info, elements, elementLength);
}

// The single-SSID area answers with its first record only. An empty area gives SSID_SCAN_EMPTY and
// leaves info untouched.
int32_t vykNetCtlGetScanInfoForSsidScanJaq(VykNetCtlScanInfo* info, void* elements, uint32_t* elementLength) {
  if (!_vyk_net_ctl_inited()) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (info == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  Lock hold;
  const ResultArea& area = gScan.single;
  if (area.inProgress) return VYK_NET_CTL_ERROR_SCAN_WRITING;
  int32_t rc = VYK_NET_CTL_ERROR_SSID_SCAN_EMPTY;
  walk(area, [&](const wlan::WlanScanResult& r, const uint8_t* ie, size_t ieLength) {
    fillInfo(area, r, ie, ieLength, info, elements, elementLength);
    rc = 0;
    return true;
  });
  return rc;
}

// The list-area queries cover scans requested with two or more SSIDs.
int32_t vykNetCtlGetScanInfoBssidForSsidListScanJaq(uint8_t* buffer, int32_t max) {
  return bssidList(gScan.list, buffer, max);
}

int32_t vykNetCtlGetScanInfoForSsidListScanJaq(const uint8_t* bssid, VykNetCtlScanInfo* info, void* elements,
                                               uint32_t* elementLength) {
  return byBssid(gScan.list, bssid, info, elements, elementLength);
}
