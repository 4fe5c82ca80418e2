// Wireless scans requested from connection control: request checks, the
// three result areas and their queries, what reaches the driver, the
// interface brought up only for the scan, and broken result chains.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "net/scan_fixture.h"
#include "support/data_root.h"
#include "support/wait.h"

namespace {

using namespace scantest;
using vyk::test::waitUntil;

const uint8_t* bssidOf(const wlan::ScanEntry& e) { return e.result.bssid; }

// Five networks whose BSSIDs differ only in the last byte, 1 to 5.
std::vector<wlan::ScanEntry> fiveNetworks() {
  return {network("net1", 1), network("net2", 2), network("net3", 3), network("net4", 4), network("net5", 5)};
}

class ScanResults : public ScanFixture {};

TEST_F(ScanResults, RequestChecks) {
  VykNetCtlScanRequest good{};
  // sizeof gives the 72 the first case refers to; 71 is the refused size.
  good.size = sizeof(good);
  VykNetCtlScanRequest shortSize = good;
  shortSize.size = 71;
  const std::string longSsid(40, 'x');  // only 32 characters count
  struct Case {
    const char* name;
    std::vector<const char*> ssids;
    const VykNetCtlScanRequest* request;
    int32_t expected;
  } cases[] = {
      {"size field not 72", {}, &shortSize, VYK_NET_CTL_ERROR_INVALID_SCAN_SIZE},
      {"eleven SSIDs", std::vector<const char*>(11, "a"), nullptr, VYK_NET_CTL_ERROR_TOO_MANY_SSIDS},
      {"an empty SSID", {"a", ""}, &good, VYK_NET_CTL_ERROR_NO_SSID},
      {"a null SSID", {"a", nullptr}, nullptr, VYK_NET_CTL_ERROR_INVALID_ADDR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vykNetCtlScanJaq(c.ssids.data(), static_cast<int32_t>(c.ssids.size()), c.request), c.expected)
        << c.name;
  }
  // A null SSID array with a non-zero count is refused.
  EXPECT_EQ(vykNetCtlScanJaq(nullptr, 2, nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  // Nothing was requested by the refused calls.
  EXPECT_TRUE(requestsOf(kScanCommand).empty());
  // The network has exactly 32 characters; the 40-character request matches it because only its
  // first 32 count.
  wlan::setScanResults({network(std::string(32, 'x').c_str(), 1)});
  EXPECT_EQ(scan({longSsid.c_str()}, &good), 0);
  VykNetCtlScanInfo info;
  ASSERT_EQ(vykNetCtlGetScanInfoForSsidScanJaq(&info, nullptr, nullptr), 0);
  // The reported length is 32, not 40.
  EXPECT_EQ(info.ssidLength, 32);

  ASSERT_EQ(vykNetCtlTermJaq(), 0);
  uint8_t buffer[6 * 4];
  uint32_t length = 0;
  // After termination every scan entry answers that the library is not initialized.
  EXPECT_EQ(vykNetCtlScanJaq(nullptr, 0, nullptr), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(buffer, 4), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlGetScanInfoByBssidJaq(buffer, &info, buffer, &length), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlGetScanInfoForSsidScanJaq(&info, nullptr, nullptr), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidForSsidListScanJaq(buffer, 4), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlGetScanInfoForSsidListScanJaq(buffer, &info, nullptr, nullptr),
            VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  // Initialized again because TearDown expects termination to succeed.
  ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
}

TEST_F(ScanResults, EachScanFillsOnlyItsOwnArea) {
  const auto nets = fiveNetworks();
  wlan::setScanResults(nets);
  VykNetCtlScanInfo info;
  // Nothing scanned yet.
  EXPECT_EQ(vykNetCtlGetScanInfoForSsidScanJaq(&info, nullptr, nullptr), VYK_NET_CTL_ERROR_SSID_SCAN_EMPTY);
  uint8_t bssids[6 * 8] = {};
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), 0);

  ASSERT_EQ(scan({}), 0);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 3), 3);  // the maximum, not the count
  // BSSIDs are packed 6 bytes each, so offset 12 holds the third one, nets[2].
  EXPECT_EQ(std::memcmp(bssids + 12, bssidOf(nets[2]), 6), 0);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), 5);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(nullptr, 8), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidForSsidListScanJaq(bssids, 8), 0);

  // One SSID: only the single-SSID area changes.
  wlan::setScanResults({nets[1]});
  ASSERT_EQ(scan({"net2"}), 0);
  ASSERT_EQ(vykNetCtlGetScanInfoForSsidScanJaq(&info, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(info.ssid, info.ssidLength), "net2");
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), 5);
  // The by-BSSID query reads the general area, which still holds net5 from the first scan although
  // the driver now returns only net2.
  ASSERT_EQ(vykNetCtlGetScanInfoByBssidJaq(bssidOf(nets[4]), &info, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(info.ssid, info.ssidLength), "net5");

  // An SSID list: the driver sees the list, the list area gets its answer.
  wlan::setScanResults(nets);
  ASSERT_EQ(scan({"net1", "net4", "absent"}), 0);
  // Two of the three listed SSIDs were found; "absent" adds nothing.
  EXPECT_EQ(vykNetCtlGetScanInfoBssidForSsidListScanJaq(bssids, 8), 2);
  ASSERT_EQ(vykNetCtlGetScanInfoForSsidListScanJaq(bssidOf(nets[3]), &info, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(info.ssid, info.ssidLength), "net4");
  // net2 is in the general area but not in the list area, so the list query does not find it.
  EXPECT_EQ(vykNetCtlGetScanInfoForSsidListScanJaq(bssidOf(nets[1]), &info, nullptr, nullptr),
            VYK_NET_CTL_ERROR_BSSID_NOT_FOUND);
  const uint8_t unknown[6] = {0x02, 0x5c, 0, 0, 0, 0x77};
  EXPECT_EQ(vykNetCtlGetScanInfoByBssidJaq(unknown, &info, nullptr, nullptr), VYK_NET_CTL_ERROR_BSSID_NOT_FOUND);
  // A null record pointer is refused even for a BSSID that is not found.
  EXPECT_EQ(vykNetCtlGetScanInfoByBssidJaq(unknown, nullptr, nullptr, nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), 5);  // general area untouched

  // A single-SSID scan that finds nothing empties that area.
  ASSERT_EQ(scan({"absent"}), 0);
  EXPECT_EQ(vykNetCtlGetScanInfoForSsidScanJaq(&info, nullptr, nullptr), VYK_NET_CTL_ERROR_SSID_SCAN_EMPTY);
}

TEST_F(ScanResults, RecordFieldsSecurityAndElements) {
  auto rsn = network("strong", 1, 0, 11);
  rsn.result.hasRsn = 1;
  rsn.result.rsnPairwise = 0x08;
  rsn.result.rsnKeyMgmt = 0x02;
  rsn.result.rssi = -71;
  rsn.result.quality = 42;
  rsn.elements = {0xdd, 0x05, 1, 2, 3, 4, 5, 0x30, 0x00};
  auto wpa = network("older", 2);
  wpa.result.hasWpa = 1;
  wpa.result.wpaPairwise = 0x04;
  wpa.result.wpaKeyMgmt = 0x02;
  auto open = network("open", 3);
  open.result.capability = 0;
  auto wep = network("wep", 4);
  wlan::setScanResults({rsn, wpa, open, wep});
  // Taken before the scan, so every record's scan time must be at least this value.
  const uint64_t before = vykNcGetSystemTimeWide();
  ASSERT_EQ(scan({}), 0);

  struct Case {
    const wlan::ScanEntry* entry;
    int32_t security;
  } cases[] = {{&rsn, 6}, {&wpa, 3}, {&open, 0}, {&wep, 1}};
  for (const auto& c : cases) {
    VykNetCtlScanInfo info;
    // Filled with 0xa5 so the terminator and reserved checks show that the library cleared the
    // record.
    std::memset(&info, 0xa5, sizeof(info));
    ASSERT_EQ(vykNetCtlGetScanInfoByBssidJaq(c.entry->result.bssid, &info, nullptr, nullptr), 0);
    const std::string ssid(c.entry->result.ssid, c.entry->result.ssidLength);
    EXPECT_EQ(info.security, c.security) << ssid;
    EXPECT_EQ(std::string(info.ssid, info.ssidLength), ssid);
    EXPECT_EQ(info.ssid[info.ssidLength], '\0') << "the record is cleared first";
    EXPECT_EQ(info.channel, c.entry->result.channel);
    EXPECT_EQ(info.rssi, c.entry->result.rssi);
    EXPECT_EQ(info.quality, c.entry->result.quality);
    EXPECT_EQ(std::memcmp(info.bssid, c.entry->result.bssid, 6), 0);
    EXPECT_GE(info.scanTime, before);
    EXPECT_NE(info.timeStamp, 0u);
    for (uint8_t b : info.reserved0) EXPECT_EQ(b, 0);
  }

  // Elements: at most the given length, the length set to what was copied.
  struct Elements {
    uint32_t room;
    uint32_t copied;
  } rooms[] = {{64, 9}, {4, 4}, {0, 0}};
  for (const auto& r : rooms) {
    uint8_t out[64] = {};
    uint32_t length = r.room;
    VykNetCtlScanInfo info;
    ASSERT_EQ(vykNetCtlGetScanInfoByBssidJaq(rsn.result.bssid, &info, out, &length), 0);
    EXPECT_EQ(length, r.copied);
    EXPECT_EQ(std::memcmp(out, rsn.elements.data(), r.copied), 0);
    // out starts zeroed, so a non-zero byte here would be one written past the room.
    EXPECT_EQ(out[r.copied], 0) << "nothing past the room";
  }
  VykNetCtlScanInfo info;
  uint32_t length = 64;
  ASSERT_EQ(vykNetCtlGetScanInfoByBssidJaq(wpa.result.bssid, &info, nullptr, &length), 0);
  EXPECT_EQ(length, 64u) << "a null element buffer skips the copy";
}

TEST_F(ScanResults, RequestReachesTheDriverAsItsScanParameter) {
  const char data[] = "block-of-data";
  VykNetCtlScanRequest request{};
  request.size = sizeof(request);
  request.flags = VYK_NET_CTL_SCAN_WORDS | VYK_NET_CTL_SCAN_DATA;
  // The words are 100 to 107, so words[7] must arrive as 107.
  for (uint32_t i = 0; i < 8; ++i) request.params[i] = 100 + i;
  request.data = data;
  request.dataLength = sizeof(data);
  ASSERT_EQ(scan({"one", "two"}, &request), 0);
  VykNetCtlScanRequest tooLong = request;
  // One byte over the limit: the driver request drops the data but keeps the words, as case 1
  // below shows.
  tooLong.dataLength = VYK_NET_CTL_DATA_BLOCK_MAX + 1;
  ASSERT_EQ(scan({}, &tooLong), 0);
  ASSERT_EQ(scan({}), 0);

  const auto sent = requestsOf(kScanCommand);
  ASSERT_EQ(sent.size(), 3u);
  struct Case {
    size_t index;
    uint32_t flags;
    uint32_t dataLength;
    uint8_t ssids;
  } cases[] = {{0, wlan::kScanFlagData | wlan::kScanFlagWords, sizeof(data), 2},
               {1, wlan::kScanFlagWords, 0, 0},
               {2, 0, 0, 0}};
  for (const auto& c : cases) {
    const auto& r = sent[c.index];
    // Each driver request holds a 4-byte input length, then the scan parameter from offset 8.
    ASSERT_GE(r.data.size(), 8 + sizeof(wlan::WlanScanRequest)) << c.index;
    uint32_t inputLength;
    std::memcpy(&inputLength, r.data.data(), 4);
    // For the first request this is the fixed size plus 14, the length of "block-of-data" with its
    // terminator.
    EXPECT_EQ(inputLength, wlan::kScanRequestSize + c.dataLength) << c.index;
    wlan::WlanScanRequest q;
    std::memcpy(&q, r.data.data() + 8, sizeof(q));
    EXPECT_EQ(q.type, 1);
    ASSERT_EQ(q.channelCount, 14);
    // Channels 1 to 14 in order.
    for (uint8_t ch = 0; ch < 14; ++ch) EXPECT_EQ(q.channels[ch], ch + 1);
    EXPECT_EQ(q.probes, 1);
    EXPECT_EQ(q.activeDwell, 100u);
    EXPECT_EQ(q.passiveDwell, 100u);
    EXPECT_EQ(q.flags, c.flags) << c.index;
    EXPECT_EQ(q.ssidCount, c.ssids) << c.index;
    if (c.flags & wlan::kScanFlagWords) {
      EXPECT_EQ(q.words[7], 107u);
    }
    if (c.flags & wlan::kScanFlagData) {
      EXPECT_EQ(q.dataLength, sizeof(data));
      EXPECT_EQ(std::memcmp(q.data, data, sizeof(data)), 0);
    }
  }
  wlan::WlanScanRequest first;
  std::memcpy(&first, sent[0].data.data() + 8, sizeof(first));
  // The SSIDs keep their order: "two" is in the second slot.
  EXPECT_EQ(std::string(first.ssids[1].ssid, first.ssids[1].length), "two");
}

// Holds the driver inside a scan until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::string link;
  // Atomic because it is written in the driver's thread and read by the test.
  std::atomic<bool> upDuringScan{false};
  // Runs for each driver request; for a scan it records whether the interface was up, signals that
  // the driver is inside, then blocks until release, capped at 10 s so a failing test cannot hang
  // for ever.
  static void observe(const wlan::Request& r, void* arg) {
    auto* g = static_cast<Gate*>(arg);
    if (r.command != kScanCommand) return;
    g->upDuringScan = linkUp(g->link);
    std::unique_lock<std::mutex> hold(g->m);
    g->inside = true;
    g->cv.notify_all();
    g->cv.wait_for(hold, std::chrono::seconds(10), [g] { return g->release; });
  }
};

TEST_F(ScanResults, WhileTheScanRunsRequestsAreBusyAndItsAreaIsBeingWritten) {
  wlan::setScanResults(fiveNetworks());
  // The single-SSID area is filled first so that the check while scanning can tell it still
  // answers.
  ASSERT_EQ(scan({"net3"}), 0);  // the single-SSID area holds a result
  ASSERT_FALSE(linkUp(link())) << "disconnected: the interface is down";
  Gate gate;
  gate.link = link();
  wlan::setRequestObserver(Gate::observe, &gate);
  const size_t from = w_.transitions().size();
  ASSERT_EQ(vykNetCtlScanJaq(nullptr, 0, nullptr), 0);
  {
    std::unique_lock<std::mutex> hold(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(hold, std::chrono::seconds(10), [&] { return gate.inside; }));
  }
  EXPECT_TRUE(gate.upDuringScan) << "brought up for the scan";
  const char* one[] = {"net1"};
  // A second scan while one is in the driver is refused as busy.
  EXPECT_EQ(vykNetCtlScanJaq(one, 1, nullptr), VYK_NET_CTL_ERROR_BUSY);
  uint8_t bssids[6 * 8];
  VykNetCtlScanInfo info;
  // The general area is being rewritten by the running scan, so both its queries are refused.
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), VYK_NET_CTL_ERROR_SCAN_WRITING);
  EXPECT_EQ(vykNetCtlGetScanInfoByBssidJaq(bssids, &info, nullptr, nullptr), VYK_NET_CTL_ERROR_SCAN_WRITING);
  // The other areas answer meanwhile.
  EXPECT_EQ(vykNetCtlGetScanInfoForSsidScanJaq(&info, nullptr, nullptr), 0);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidForSsidListScanJaq(bssids, 8), 0);
  {
    std::lock_guard<std::mutex> hold(gate.m);
    gate.release = true;
    gate.cv.notify_all();
  }
  ASSERT_GE(w_.waitFor(0, VYK_NET_CTL_EVENT_SCAN_DONE, from), 0);
  // The observer holds a pointer to the local gate, so it is removed before the gate goes out of
  // scope.
  wlan::setRequestObserver(nullptr, nullptr);
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), 5);
  // The interface brought up only for the scan is taken down again.
  EXPECT_FALSE(linkUp(link())) << "taken down again after the scan";
}

TEST_F(ScanResults, ConnectionKeepsTheInterfaceUpAcrossAScan) {
  wlan::setScanResults({network("cafe", 9)});
  const VykNetCtlSetting s = staticWireless("10.213.7.2");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0);
  ASSERT_TRUE(linkUp(link()));
  EXPECT_EQ(scan({}), 0);
  EXPECT_TRUE(linkUp(link())) << "the connection still holds the interface";
  int32_t state = -1;
  ASSERT_EQ(vykNetCtlGetStateJaq(&state), 0);
  // The scan left the connection in state 3, the state whose event was awaited.
  EXPECT_EQ(state, 3);
  uint8_t bssids[6];
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 1), 1);
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  ASSERT_GE(w_.waitFor(0, 1, obtained), 0);
  EXPECT_FALSE(linkUp(link()));
}

TEST_F(ScanResults, CableLossDuringAScanReachesTheConnection) {
  // A wired connection on this namespace's veth, "wlan0" on a second pair.
  const std::string wlanEnd = "sw" + std::to_string(getpid());
  ASSERT_EQ(ns_->run("ip link add " + wlanEnd + " type veth peer name sx" + std::to_string(getpid())), 0);
  struct Remove {
    std::string link;
    // Runs even when a fatal check returns early: the extra pair is deleted and the peer end is
    // downed.
    ~Remove() { ns_->run("ip link del " + link + " 2>/dev/null; ip link set " + ns_->vethB() + " down"); }
  } remove{wlanEnd};
  // The library is restarted after the map changes, with eth0 on the fixture's veth and wlan0 on
  // the new pair.
  ASSERT_EQ(vykNetCtlTermJaq(), 0);
  vykNetTerm();
  setenv("VYK_NET_IFMAP", ("eth0=" + link() + ",wlan0=" + wlanEnd + ",lo0=lo").c_str(), 1);
  ASSERT_EQ(vykNetInit(), 0);
  ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
  int32_t id = -1;
  // Registered again on the restarted library.
  ASSERT_EQ(vykNetCtlRegisterCallbackJaq(netctltest::Watch::callback, &w_, &id), 0);
  // The peer end comes up so the wired link has carrier.
  ASSERT_EQ(ns_->run("ip link set " + ns_->vethB() + " up"), 0);
  VykNetCtlSetting s = staticWireless("10.213.8.2");
  // Device 0 is the wired connection.
  s.device = 0;
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  const int obtained = w_.waitFor(3, 4);
  ASSERT_GE(obtained, 0);

  // The cable goes while the scan is in the driver; its event is still
  // pending when the scan takes "wlan0" down again.
  wlan::setScanResults(fiveNetworks());
  Gate gate;
  gate.link = wlanEnd;
  wlan::setRequestObserver(Gate::observe, &gate);
  ASSERT_EQ(vykNetCtlScanJaq(nullptr, 0, nullptr), 0);
  {
    std::unique_lock<std::mutex> hold(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(hold, std::chrono::seconds(10), [&] { return gate.inside; }));
  }
  EXPECT_TRUE(gate.upDuringScan);
  ASSERT_EQ(ns_->run("ip link set " + ns_->vethB() + " down"), 0);
  // The kernel sets the operational state as it sends the link message:
  // once it is no longer up, the cable loss is on its way to the library
  // while the scan still holds the driver.
  const std::string operstate = "cat /sys/class/net/" + link() + "/operstate";
  waitUntil([&] { return ns_->output(operstate) != "up\n"; });
  ASSERT_NE(ns_->output(operstate), "up\n");
  {
    std::lock_guard<std::mutex> hold(gate.m);
    gate.release = true;
    gate.cv.notify_all();
  }
  // The scan completes without error while the connection is still in state 3.
  const int scanned = w_.waitFor(3, VYK_NET_CTL_EVENT_SCAN_DONE, obtained);
  ASSERT_GE(scanned, 0);
  EXPECT_EQ(w_.transitions()[scanned].error, 0);
  // The cable loss must still arrive after the scan, taking the connection to state 0 with an
  // error event.
  const int lost = w_.waitFor(0, VYK_NET_CTL_EVENT_ERROR, scanned, 5);
  ASSERT_GE(lost, 0) << "the cable loss was swallowed by the scan";
  EXPECT_EQ(w_.transitions()[lost].error, VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN);
  wlan::setRequestObserver(nullptr, nullptr);
}

TEST_F(ScanResults, NetworkDisabledRefusesTheScan) {
  wlan::setScanResults(fiveNetworks());
  ASSERT_EQ(scan({}), 0);
  std::ifstream in(vyk::test::sourceDir() + "/tools/registry/default.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first entry of a key is the one read.
  vyk::test::loadRegistry("0x3004216c int 0\n" + text);
  EXPECT_EQ(scan({"net1"}), VYK_NET_CTL_ERROR_NET_DISABLED);
  // Only the first scan reached the driver.
  EXPECT_EQ(requestsOf(kScanCommand).size(), 1u) << "the driver was not asked";
  EXPECT_FALSE(linkUp(link()));
  uint8_t bssids[6 * 8];
  EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), 5) << "the earlier result stays";
}

std::vector<uint8_t> chain(const std::vector<wlan::WlanScanResult>& records) {
  std::vector<uint8_t> out;
  for (const auto& r : records) {
    const size_t at = out.size();
    // Each record takes the slot its length field names, but never less than a full record, and a
    // length of 0 or of 0x1000 and above gets just a full record; a length of size + 4 thus leaves
    // 4 zero bytes after that record.
    out.resize(at + std::max<size_t>(sizeof(r), r.length > 0 && r.length < 0x1000 ? r.length : sizeof(r)));
    std::memcpy(out.data() + at, &r, sizeof(r));
  }
  return out;
}

TEST_F(ScanResults, BrokenRecordChainEndsTheWalk) {
  auto record = [](uint8_t last, uint16_t length, uint16_t ieLength) {
    wlan::WlanScanResult r = network("x", last).result;
    r.length = length;
    r.ieLength = ieLength;
    return r;
  };
  const uint16_t size = sizeof(wlan::WlanScanResult);
  struct Case {
    const char* name;
    std::vector<wlan::WlanScanResult> records;
    uint32_t count;
    // How many BSSIDs the general area lists after the walk stops.
    int32_t listed;
    // Element bytes reported for the first record: 4 where its declared 5000 would run past its
    // slot.
    uint32_t elements;  // of the first record
  } cases[] = {
      {"zero length", {record(1, size, 0), record(2, 0, 0), record(3, size, 0)}, 3, 1, 0},
      {"longer than the area", {record(1, size, 0), record(2, 60000, 0)}, 2, 1, 0},
      {"shorter than a record", {record(1, 10, 0), record(2, size, 0)}, 2, 0, 0},
      {"count past the chain", {record(1, size, 0)}, 1000, 1, 0},
      {"elements past the record", {record(1, size + 4, 5000), record(2, size, 0)}, 2, 2, 4},
  };
  for (const auto& c : cases) {
    // The count passed may exceed the records present, as the 1000 case does.
    wlan::setRawScanResults(chain(c.records), c.count);
    ASSERT_EQ(scan({}), 0) << c.name;
    uint8_t bssids[6 * 8];
    EXPECT_EQ(vykNetCtlGetScanInfoBssidJaq(bssids, 8), c.listed) << c.name;
    if (c.listed > 0) {
      VykNetCtlScanInfo info;
      uint8_t out[64];
      uint32_t length = sizeof(out);
      EXPECT_EQ(vykNetCtlGetScanInfoByBssidJaq(c.records[0].bssid, &info, out, &length), 0) << c.name;
      EXPECT_EQ(length, c.elements) << c.name;
    }
    // The BSSID ending in 3 is never listed in any case, including after a zero-length record.
    const uint8_t third[6] = {0x02, 0x5c, 0, 0, 0, 3};
    VykNetCtlScanInfo info;
    EXPECT_EQ(vykNetCtlGetScanInfoByBssidJaq(third, &info, nullptr, nullptr), VYK_NET_CTL_ERROR_BSSID_NOT_FOUND)
        << c.name;
  }
}

}  // namespace
