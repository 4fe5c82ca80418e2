// Driver commands against the simulated WLAN driver (which records every
// request), the Ethernet link mode from the veth carrier and the driver's
// events, in a test namespace whose veth ends are "eth0", "wlan0", "wlan1".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "net/net_config_errors.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "platform/wlan_sim.h"
#include "support/data_root.h"
#include "support/netns.h"
#include "support/wait.h"

namespace {

namespace wlan = vyk::platform::wlan;
using vyk::net::kNetConfigErrDriver;

// Guards g_events, which record appends to and the tests clear and scan.
std::mutex g_mutex;
// Each (key, bits) pair handed to record, in arrival order; it is cleared in SetUp and again
// before each wait whose result must not include earlier events.
std::vector<std::pair<int32_t, uint64_t>> g_events;

// Event callback registered per interface key through vykNetEventCallbackCreate: it stores the key
// and bits, ignores both pointers and answers 0.
uint64_t record(int32_t key, uint64_t bits, void*, void*) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_events.emplace_back(key, bits);
  return 0;
}

// Runs the driver tests inside a namespace entered once per suite; each test then gets a fresh
// interface map, a new vykNetInit and a reset simulated driver.
class NetDriver : public ::testing::Test {
 protected:
  // Without root this leaves ns_ null and ready_ false, and SetUp skips before touching them.
  // Otherwise it adds a second veth pair "vw<pid>"/"vw<pid>p", brings both ends up and enters the
  // namespace; ready_ is true only if every step succeeded.
  static void SetUpTestSuite() {
    if (!vyk::test::isRoot()) return;
    ns_ = new vyk::test::NetNs();
    // The pid suffix gives each process its own name; this end becomes "wlan1" in the map.
    ap_ = "vw" + std::to_string(::getpid());
    ready_ = ns_->ok() && ns_->run("ip link add " + ap_ + " type veth peer name " + ap_ + "p && ip link set " + ap_ +
                                   " up && ip link set " + ap_ + "p up") == 0 &&
             ns_->enter();
  }
  // Deleting a null ns_ when the suite was skipped does nothing.
  static void TearDownTestSuite() {
    delete ns_;
    ns_ = nullptr;
  }
  // A failed suite set-up fails every test here instead of running against the host's interfaces.
  void SetUp() override {
    if (!vyk::test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ready_);
    // Maps "eth0" to the namespace's first veth end, "wlan0" to its second and "wlan1" to ap_;
    // these are the interfaces numbered 1, 4 and 5 in the tests. The last argument overwrites a
    // value left by an earlier test.
    setenv("VYK_NET_IFMAP", ("eth0=" + ns_->vethA() + ",wlan0=" + ns_->vethB() + ",wlan1=" + ap_).c_str(), 1);
    ASSERT_EQ(vykNetInit(), 0);
    // Clears the recorded requests and scripted results, so each test starts with an empty request
    // list.
    wlan::reset();
    std::lock_guard<std::mutex> g(g_mutex);
    g_events.clear();
  }
  // Destroys callbacks on keys 0 to 9 without checking the results. This covers keys 1, 4 and 5,
  // whichever of them a test created.
  void TearDown() override {
    for (int key = 0; key < 10; ++key) vykNetEventCallbackDestroy(key, 0);
    unsetenv("VYK_NET_IFMAP");
  }
  // The newest recorded request, or a value-initialised Request when nothing was recorded.
  static wlan::Request last() {
    auto all = wlan::requests();
    return all.empty() ? wlan::Request{} : all.back();
  }
  // Reads 4 bytes at offset at in host byte order. It answers 0 when the data is shorter than at +
  // 4, so a short payload fails the comparison instead of being read past its end.
  static uint32_t word(const std::vector<uint8_t>& d, size_t at) {
    uint32_t v = 0;
    if (d.size() >= at + 4) std::memcpy(&v, d.data() + at, 4);
    return v;
  }
  // Dispatches until `key` has seen `bit`; answers the bits seen.
  static uint64_t waitFor(int32_t key, uint64_t bit) {
    uint64_t seen = 0;
    for (int i = 0; i < 30 && (seen & bit) == 0; ++i) {
      vykNetEventCallbackWaitCB(100000, nullptr, 0);
      std::lock_guard<std::mutex> g(g_mutex);
      for (const auto& e : g_events)
        if (e.first == key) seen |= e.second;
    }
    return seen;
  }
  static inline vyk::test::NetNs* ns_ = nullptr;
  static inline std::string ap_;
  static inline bool ready_ = false;
};

// One table row: a trace name, the library call (given a shared scratch buffer) and the request
// the simulated driver must record for it.
struct CommandCase {
  const char* name;
  std::function<int32_t(uint8_t*)> call;
  const char* ifname;
  uint32_t command;
  bool write;
  // The header words are compared with the first two words of the request data.
  uint32_t in, out;  // header words; (0, 0) when the command carries no buffer
  // Total bytes of request data. In every row it is 8 plus the larger header word: 184 in and 300
  // out give 308, and 276 and 276 give 284.
  uint32_t length;
};

// Each row must add exactly one request with the listed interface, command, write flag, length and
// header words, except the link mode set.
TEST_F(NetDriver, CommandNumbersKindsAndHeaders) {
  const CommandCase cases[] = {
      {"device config get", [](uint8_t* b) { return vykNetConfigWlanGetDeviceConfig(4, b); }, "wlan0", 0x40100001, false, 0, 12, 20},
      {"device config set", [](uint8_t* b) { return vykNetConfigWlanSetDeviceConfig(4, b); }, "wlan0", 0x60100001, true, 12, 0, 20},
      {"background scan start", [](uint8_t* b) { return vykNetConfigWlanBackgroundScanStart(4, b, 36); }, "wlan0", 0x50100002, false, 36, 0, 44},
      {"background scan query", [](uint8_t* b) { return vykNetConfigWlanBackgroundScanQuery(4, b, 200, nullptr, nullptr); }, "wlan0", 0x50100004, false, 0, 200, 208},
      {"background scan stop", [](uint8_t*) { return vykNetConfigWlanBackgroundScanStop(4); }, "wlan0", 0x50100003, false, 0, 0, 0},
      {"infrastructure leave", [](uint8_t*) { return vykNetConfigWlanInfraLeave(4); }, "wlan0", 0x50110002, false, 0, 0, 0},
      {"ad hoc create", [](uint8_t* b) { return vykNetConfigWlanAdhocCreate(4, b); }, "wlan0", 0x50120003, false, 276, 0, 284},
      {"ad hoc join", [](uint8_t* b) { return vykNetConfigWlanAdhocJoin(4, b); }, "wlan0", 0x50120001, false, 276, 0, 284},
      {"ad hoc leave", [](uint8_t*) { return vykNetConfigWlanAdhocLeave(4); }, "wlan0", 0x50120002, false, 0, 0, 0},
      {"ad hoc scan join", [](uint8_t* b) { return vykNetConfigWlanAdhocScanJoin(4, b + 2000, b, 300, nullptr); }, "wlan0", 0x50120004, false, 184, 300, 308},
      {"ext info element", [](uint8_t* b) { return vykNetConfigWlanAdhocSetExtInfoElement(4, b, 10); }, "wlan0", 0x60120002, true, 10, 0, 18},
      {"wake-on-WLAN set", [](uint8_t* b) { return vykNetConfigWlanAdhocSetWakeOnWlan(4, b, 40); }, "wlan0", 0x60120003, true, 40, 0, 48},
      {"wake-on-WLAN clear", [](uint8_t*) { return vykNetConfigWlanAdhocClearWakeOnWlan(4); }, "wlan0", 0x60120003, true, 0, 0, 0},
      {"wake-on-WLAN info", [](uint8_t* b) { return vykNetConfigWlanAdhocGetWakeOnWlanInfo(4, b); }, "wlan0", 0x40120003, false, 0, 4236, 4244},
      {"emulated wake-on-WLAN set", [](uint8_t* b) { return vykNetConfigWlanAdhocQzvEmuSetWakeOnWlan(4, b); }, "wlan0", 0x60120004, true, 92, 0, 100},
      {"emulated wake-on-WLAN clear", [](uint8_t*) { return vykNetConfigWlanAdhocQzvEmuClearWakeOnWlan(4); }, "wlan0", 0x60120004, true, 0, 0, 0},
      {"emulated wake-on-WLAN info", [](uint8_t* b) { return vykNetConfigWlanAdhocQzvEmuGetWakeOnWlanInfo(4, b); }, "wlan0", 0x40120004, false, 0, 372, 380},
      {"access point start", [](uint8_t* b) { return vykNetConfigWlanApStart(5, b); }, "wlan1", 0x50140001, false, 276, 276, 284},
      {"access point stop", [](uint8_t*) { return vykNetConfigWlanApStop(5); }, "wlan1", 0x50140002, false, 0, 0, 0},
      {"diagnostic device info", [](uint8_t* b) { return vykNetConfigWlanDiagGetDeviceInfo(4, b); }, "wlan0", 0x40180001, false, 0, 56, 64},
      {"diagnostic antenna", [](uint8_t* b) { return vykNetConfigWlanDiagSetAntenna(4, b); }, "wlan0", 0x60180002, true, 12, 0, 20},
      {"MDIO attach", [](uint8_t*) { return vykNetConfigEtherDiagMdioAttach(1); }, "eth0", 0x50280001, false, 0, 0, 0},
      {"MDIO write", [](uint8_t*) { return vykNetConfigEtherDiagMdioWriteReg(1, 1, 4, 0x1e1); }, "eth0", 0x60280001, true, 1, 4, 12},
      {"MDIO detach", [](uint8_t*) { return vykNetConfigEtherDiagMdioDetach(1); }, "eth0", 0x50280002, false, 0, 0, 0},
      {"link mode set", [](uint8_t*) { return vykNetConfigEtherSetLinkMode(1, 0x23); }, "eth0", 0x60200001, true, 0, 0, 0},
  };
  // 8192 bytes also cover the ad hoc scan join, which reads its parameters from b + 2000, and the
  // largest request, 4244 bytes.
  std::vector<uint8_t> buffer(8192);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = wlan::requests().size();
    // The call's result is ignored; only the recorded request is checked.
    c.call(buffer.data());
    auto all = wlan::requests();
    // The link mode set must add no WLAN request.
    if (c.command == 0x60200001) {  // the Ethernet driver's own: not the WLAN driver's
      EXPECT_EQ(all.size(), before);
      continue;
    }
    ASSERT_EQ(all.size(), before + 1);
    const auto& r = all.back();
    EXPECT_EQ(r.ifname, c.ifname);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.write, c.write);
    EXPECT_EQ(r.length, c.length);
    // Rows with length 0 carry no data, so there are no header words to read.
    if (c.length != 0) {
      EXPECT_EQ(word(r.data, 0), c.in);
      EXPECT_EQ(word(r.data, 4), c.out);
    }
  }
  // After the table, attach, write and read back the same register: the read returns the written
  // 0x1e1 and is recorded as a non-write request with its own command number.
  uint32_t value = 0;
  ASSERT_EQ(vykNetConfigEtherDiagMdioAttach(1), 0);
  ASSERT_EQ(vykNetConfigEtherDiagMdioWriteReg(1, 1, 4, 0x1e1), 0);
  ASSERT_EQ(vykNetConfigEtherDiagMdioReadReg(1, 1, 4, &value), 0);
  EXPECT_EQ(value, 0x1e1u);
  EXPECT_EQ(last().command, 0x40280001u);
  EXPECT_FALSE(last().write);
}

// Each call in the list must answer kNetConfigErrDriver without adding a request; then the limits
// are probed from the accepting side.
TEST_F(NetDriver, SizeAndPresenceChecksRefuseBeforeTheDriver) {
  std::vector<uint8_t> buffer(4096), params(2048);
  // The join parameters followed by their extra data.
  wlan::WlanJoinParam join{};
  // Room for the join parameters followed by 2048 bytes of extra data.
  std::vector<uint8_t> joinData(sizeof(join) + 2048);
  // Rewrites the shared join with these flags and lengths and copies it to the front of joinData.
  // It runs when the lambda holding it is called, so each call sees only its own values.
  auto joinWith = [&](uint8_t flags, uint32_t extra0, uint32_t extra1) {
    join.extraFlags = flags;
    join.extraLength0 = extra0;
    join.extraLength1 = extra1;
    std::memcpy(joinData.data(), &join, sizeof(join));
    return joinData.data();
  };
  // From these rows and the accepted joins below: flag bit 1 counts extraLength0 and bit 2 counts
  // extraLength1, a counted length over 1024 is refused, and the buffer must hold 192 plus the
  // counted lengths. With flags 3 and 100 + 100 that is 392, so 391 is refused; with flags 0 it is
  // 192, so 191 is refused. Interfaces 10, -1 and 12 are refused too.
  const std::function<int32_t()> refused[] = {
      [&] { return vykNetConfigWlanScan(4, params.data(), 100, buffer.data(), 99, nullptr, nullptr); },
      [&] { return vykNetConfigWlanInfraScanJoin(4, joinWith(1, 1025, 0), buffer.data(), 4000, nullptr); },
      [&] { return vykNetConfigWlanInfraScanJoin(4, joinWith(2, 0, 1025), buffer.data(), 4000, nullptr); },
      [&] { return vykNetConfigWlanInfraScanJoin(4, joinWith(3, 100, 100), buffer.data(), 391, nullptr); },
      [&] { return vykNetConfigWlanInfraScanJoin(4, joinWith(0, 0, 0), buffer.data(), 191, nullptr); },
      [&] { return vykNetConfigWlanAdhocScanJoin(4, params.data(), buffer.data(), 183, nullptr); },
      [&] { return vykNetConfigWlanAdhocSetWakeOnWlan(4, nullptr, 10); },
      [&] { return vykNetConfigWlanAdhocSetWakeOnWlan(4, buffer.data(), 0); },
      [&] { return vykNetConfigWlanAdhocGetWakeOnWlanInfo(4, nullptr); },
      [&] { return vykNetConfigWlanAdhocQzvEmuSetWakeOnWlan(4, nullptr); },
      [&] { return vykNetConfigWlanAdhocQzvEmuGetWakeOnWlanInfo(4, nullptr); },
      [&] { return vykNetConfigWlanInfraLeave(10); },
      [&] { return vykNetConfigWlanApStop(-1); },
      [&] { return vykNetConfigEtherDiagMdioAttach(12); },
  };
  int i = 0;
  for (const auto& call : refused) {
    // The index names the failing row.
    SCOPED_TRACE(i++);
    EXPECT_EQ(call(), kNetConfigErrDriver);
  }
  // None of the refused calls reached the simulated driver.
  EXPECT_TRUE(wlan::requests().empty());
  // Within the limits the join goes through; unset bits do not count.
  EXPECT_EQ(vykNetConfigWlanInfraScanJoin(4, joinWith(2, 5000, 100), buffer.data(), 292, nullptr),
            wlan::kErrNetworkNotFound);
  ASSERT_EQ(wlan::requests().size(), 1u);
  EXPECT_EQ(word(last().data, 0), 292u);
  // Both lengths at the 1024 limit need 192 + 2048 = 2240 bytes.
  EXPECT_EQ(vykNetConfigWlanInfraScanJoin(4, joinWith(3, 1024, 1024), buffer.data(), 2240, nullptr),
            wlan::kErrNetworkNotFound);
  EXPECT_EQ(word(last().data, 0), 2240u);
  // A mapped name whose host interface is absent is the kernel's error.
  EXPECT_EQ(vykNetConfigWlanInfraLeave(2), static_cast<int32_t>(0x80410106));
}

// Builds a scan record for the simulated driver. The SSID length comes from strlen, so the text
// must fit r.ssid; the BSSID's last byte is the channel, which keeps the three records here
// distinct.
wlan::WlanScanRecord scanRecord(const char* ssid, uint8_t channel, uint16_t cap, uint32_t security) {
  wlan::WlanScanRecord r{};
  r.ssidLength = static_cast<uint8_t>(std::strlen(ssid));
  std::memcpy(r.ssid, ssid, r.ssidLength);
  r.channel = channel;
  r.capability = cap;
  r.security = security;
  r.rssi = -40;
  const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, channel};
  std::memcpy(r.bssid, bssid, 6);
  return r;
}

// Scan filtering and result layout, scripted join results, then RSSI while associated and after
// leaving.
TEST_F(NetDriver, ScanJoinAndSignal) {
  wlan::setScanRecords({scanRecord("home", 6, wlan::kCapPrivacy, wlan::kSecRsn),
                        scanRecord("open", 11, 0, 0),
                        scanRecord("setup", 1, wlan::kCapPrivacy, wlan::kSecWpa | wlan::kSecAoss)});
  std::vector<uint8_t> buffer(2048);
  wlan::WlanScanParam all{};
  void* results = nullptr;
  uint32_t count = 0;
  // A zeroed parameter block names no SSID and returns all three records. They start 12 bytes into
  // the caller's buffer, after the reply header.
  ASSERT_EQ(vykNetConfigWlanScan(4, &all, sizeof(all), buffer.data(), 2000, &results, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(results, buffer.data() + 12);
  auto* first = static_cast<const wlan::WlanScanRecord*>(results);
  EXPECT_EQ(std::string(first->ssid, first->ssidLength), "home");
  EXPECT_EQ(first->capability & wlan::kCapPrivacy, wlan::kCapPrivacy);
  // Steps over two records by the first record's own length field to reach the "setup" record.
  auto* third = reinterpret_cast<const wlan::WlanScanRecord*>(static_cast<const uint8_t*>(results) + 2 * first->length);
  EXPECT_EQ(third->security, wlan::kSecWpa | wlan::kSecAoss);
  EXPECT_EQ(third->channel, 1);

  wlan::WlanScanParam one{};
  one.ssidLength = 4;
  std::memcpy(one.ssid, "open", 4);
  // An SSID in the parameters narrows the result to the one matching record.
  ASSERT_EQ(vykNetConfigWlanScan(4, &one, sizeof(one), buffer.data(), 2000, &results, &count), 0);
  EXPECT_EQ(count, 1u);
  // Room for one record only.
  ASSERT_EQ(vykNetConfigWlanScan(4, &all, sizeof(all), buffer.data(), 4 + 56, &results, &count), 0);
  EXPECT_EQ(count, 1u);

  wlan::WlanJoinParam join{};
  join.ssidLength = 4;
  std::memcpy(join.ssid, "home", 4);
  void* joined = nullptr;
  // The result scripted into the simulated driver and the value the join must pass back. The last
  // row succeeds, so the association still holds after the loop.
  struct Case {
    int32_t scripted;
    int32_t expected;
  } cases[] = {{static_cast<int32_t>(0x80411603), static_cast<int32_t>(0x80411603)},
               {wlan::kErrNetworkNotFound, wlan::kErrNetworkNotFound},
               {0, 0}};
  for (const auto& c : cases) {
    wlan::setJoinResult(c.scripted);
    EXPECT_EQ(vykNetConfigWlanInfraScanJoin(4, &join, buffer.data(), 1024, &joined), c.expected);
  }
  ASSERT_TRUE(wlan::associated());
  // The joined access point's record is written 8 bytes into the caller's buffer.
  EXPECT_EQ(joined, buffer.data() + 8);
  auto* ap = static_cast<const wlan::WlanApRecord*>(joined);
  EXPECT_EQ(std::string(ap->ssid, ap->ssidLength), "home");
  EXPECT_EQ(ap->channel, 6);

  wlan::setRssi(-61);
  // The RSSI reply puts the dBm value 8 bytes in.
  uint8_t rssi[8 + 16] = {};
  ASSERT_EQ(vykNetConfigWlanInfraGetRssiInfo(4, rssi), 0);
  int32_t dbm;
  std::memcpy(&dbm, rssi + 8, 4);
  EXPECT_EQ(dbm, -61);
  ASSERT_EQ(vykNetConfigWlanInfraLeave(4), 0);
  EXPECT_FALSE(wlan::associated());
  // After leaving, the RSSI query answers kErrNetworkNotFound.
  EXPECT_EQ(vykNetConfigWlanInfraGetRssiInfo(4, rssi), wlan::kErrNetworkNotFound);
}

TEST_F(NetDriver, LinkModeFollowsTheCarrierAndThePlugEventReachesInterfaceOne) {
  // With ";" the second command runs even if the first fails.
  ASSERT_EQ(ns_->run("ip link set " + ns_->vethA() + " down; ip link set " + ns_->vethB() + " down"), 0);
  // Starts at 0xffff, so a call that wrote nothing would not pass as mode 0.
  uint32_t mode = 0xffff;
  ASSERT_EQ(vykNetConfigEtherGetLinkMode(1, &mode), 0);
  EXPECT_EQ(mode, 0u);
  ASSERT_EQ(ns_->run("ip link set " + ns_->vethA() + " up && ip link set " + ns_->vethB() + " up"), 0);
  // The carrier follows the links a little later.
  vyk::test::waitUntil([&] { return vykNetConfigEtherGetLinkMode(1, &mode) == 0 && mode == 0x43; });
  EXPECT_EQ(mode, 0x43u);
  // A null output pointer is refused.
  EXPECT_EQ(vykNetConfigEtherGetLinkMode(1, nullptr), kNetConfigErrDriver);

  // After registering on interface 1, wait, dispatch once with timeout 0 and clear, so events
  // queued by the link changes above do not count as the plug event.
  ASSERT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);
  vykNetUsleep(100000);
  vykNetEventCallbackWaitCB(0, nullptr, 0);
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_events.clear();
  }
  // Posting on interface 1 delivers LINK_CHANGE; posting on interface 2 answers kNetErrNoEvent.
  ASSERT_EQ(vykNetConfigEtherPostPlugInOutEvent(1), 0);
  EXPECT_TRUE(waitFor(1, VYK_NET_IFEVENT_LINK_CHANGE) & VYK_NET_IFEVENT_LINK_CHANGE);
  EXPECT_EQ(vykNetConfigEtherPostPlugInOutEvent(2), vyk::net::kNetErrNoEvent);
}

// Association loss events on "wlan0" (key 4), then starting and stopping the access point on
// "wlan1" (key 5) and its error event.
TEST_F(NetDriver, AssociationLossAndAccessPointEvents) {
  ASSERT_EQ(vykNetEventCallbackCreate(4, record, nullptr, 0), 0);
  ASSERT_EQ(vykNetEventCallbackCreate(5, record, nullptr, 0), 0);
  // For each kind of loss, events are cleared first so that only this loss's bits are counted.
  for (uint64_t bits : {wlan::kEventDeauth, wlan::kEventAssocLost}) {
    {
      std::lock_guard<std::mutex> g(g_mutex);
      g_events.clear();
    }
    wlan::loseAssociation(bits);
    EXPECT_EQ(waitFor(4, bits) & bits, bits);
  }

  // The start reads its parameters 8 bytes in and writes the access point record back over the
  // same place, which the checks below read.
  std::vector<uint8_t> buffer(8 + 276);
  wlan::WlanApParam p{};
  p.ssidLength = 5;
  std::memcpy(p.ssid, "vykap", 5);
  p.channel = 11;
  p.security = wlan::kSecRsn;
  std::memcpy(buffer.data() + 8, &p, sizeof(p));
  ASSERT_EQ(vykNetConfigWlanApStart(5, buffer.data()), 0);
  EXPECT_TRUE(wlan::apRunning());
  wlan::WlanApRecord ap;
  std::memcpy(&ap, buffer.data() + 8, sizeof(ap));
  EXPECT_EQ(std::string(ap.ssid, ap.ssidLength), "vykap");
  EXPECT_EQ(ap.channel, 11);
  ASSERT_EQ(vykNetConfigWlanApStop(5), 0);
  EXPECT_FALSE(wlan::apRunning());

  wlan::setApStartResult(wlan::kErrApFailed);
  // Copies the parameters in again, because the successful start overwrote them with its record.
  std::memcpy(buffer.data() + 8, &p, sizeof(p));
  EXPECT_EQ(vykNetConfigWlanApStart(5, buffer.data()), wlan::kErrApFailed);
  EXPECT_FALSE(wlan::apRunning());
  // The access point belongs to "wlan1" only.
  EXPECT_EQ(vykNetConfigWlanApStop(4), wlan::kErrNotSupported);

  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_events.clear();
  }
  // A simulated access point failure must reach the callback on key 5.
  wlan::failAccessPoint();
  EXPECT_TRUE(waitFor(5, wlan::kEventApError) & wlan::kEventApError);
}

// The link is already in the requested state when the library call is made, and the call must
// still post the matching UP or DOWN event.
TEST_F(NetDriver, UpOrDownOnAnInterfaceAlreadyThereStillPostsTheEvent) {
  ASSERT_EQ(ns_->run("ip link set " + ns_->vethA() + " up"), 0);
  ASSERT_EQ(vykNetEventCallbackCreate(1, record, nullptr, 0), 0);
  // A wait and a zero-timeout dispatch drain the events the link change queued before the events
  // are cleared.
  vykNetUsleep(100000);
  vykNetEventCallbackWaitCB(0, nullptr, 0);
  for (bool up : {true, false}) {
    if (!up) {
      // The link goes down and its events are drained, so the DOWN bit that follows can only come
      // from vykNetConfigDownInterface.
      ASSERT_EQ(ns_->run("ip link set " + ns_->vethA() + " down"), 0);
      vykNetUsleep(100000);
      vykNetEventCallbackWaitCB(0, nullptr, 0);
    }
    {
      std::lock_guard<std::mutex> g(g_mutex);
      g_events.clear();
    }
    ASSERT_EQ(up ? vykNetConfigUpInterface(1) : vykNetConfigDownInterface(1), 0);
    uint64_t bit = up ? VYK_NET_IFEVENT_UP : VYK_NET_IFEVENT_DOWN;
    EXPECT_TRUE(waitFor(1, bit) & bit) << (up ? "up" : "down");
  }
}

}  // namespace
