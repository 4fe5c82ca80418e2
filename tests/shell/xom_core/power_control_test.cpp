// Hard-disk holders, idle unmount, status report, USB charging at start-up
// and kernel failures, against the simulated co-processor.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/coproc_clock.h"
#include "platform/disk_holder.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"
#include "power_fixture.h"
#include "support/child_run.h"

namespace {

using powertest::callsStartingWith;
using powertest::countOf;
using powertest::gNow;
using powertest::PowerControlTest;
using powertest::registryOf;

const std::string k40(40, 'n');

// "+hhmm" of a time-zone index's standard offset.
std::string offsetText(int32_t zone) {
  const int32_t offset = vykRtcUtilGetTimeZoneOffsetTime(zone);
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return text;
}
const std::string k40Other = std::string(31, 'n') + "DIFFERENT";

TEST_F(PowerControlTest, HolderCases) {
  enum Op { kAcquire, kRelease };
  const struct {
    Op op;
    const char* name;  // null: a null name
    int32_t result;
    size_t mounts;     // nmount calls made by this step
  } steps[] = {
      // Two holders: the disk stays mounted while B holds it.
      {kAcquire, "HolderA", 1, 2},
      {kAcquire, "HolderB", 1, 0},
      {kRelease, "HolderA", 0, 0},
      // Double hold: only the first acquire of the total mounts.
      {kAcquire, "HolderC", 1, 0},
      {kAcquire, "HolderC", 2, 0},
      {kRelease, "HolderC", 1, 0},
      {kRelease, "HolderC", 0, 0},
      // A 40-character name is kept as 31; one sharing them is the same holder.
      {kAcquire, k40.c_str(), 1, 0},
      {kAcquire, k40Other.c_str(), 2, 0},
      {kRelease, k40.c_str(), 1, 0},
      {kRelease, k40Other.c_str(), 0, 0},
      // Bad releases and bad names.
      {kRelease, "NeverSeen", -1, 0},
      {kRelease, "", -1, 0},
      {kRelease, nullptr, -1, 0},
      {kRelease, "HolderA", -1, 0},  // already 0
      {kAcquire, "", -1, 0},
      {kAcquire, nullptr, -1, 0},
      // A released name finds its old slot again.
      {kRelease, "HolderB", 0, 0},
      {kAcquire, "HolderA", 1, 0},  // total 1 again: the disk is still on, nothing to mount
      {kRelease, "HolderA", 0, 0},
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << i++ << " " << (s.name ? s.name : "(null)"));
    vyk::coproc::clearCalls();
    const int32_t rc =
        s.op == kAcquire ? PowerControl::AcquireHDD(s.name) : PowerControl::ReleaseHDD(s.name);
    EXPECT_EQ(rc, s.result);
    EXPECT_EQ(callsStartingWith("nmount"), s.mounts);
  }
  EXPECT_TRUE(vyk::coproc::isMounted("/user"));
  EXPECT_TRUE(vyk::coproc::isMounted("/xom_user"));
}

TEST_F(PowerControlTest, FirstHoldMountsBothPartitions) {
  // Start from an unmounted disk.
  gNow += 1000;
  powertest::PowerControlTest::updateAt(gNow);
  ASSERT_FALSE(vyk::coproc::isMounted("/user"));
  vyk::coproc::clearCalls();
  ASSERT_EQ(PowerControl::AcquireHDD("MountCheck"), 1);
  bool readOnly = false;
  EXPECT_TRUE(vyk::coproc::isMounted("/user", &readOnly));
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(vyk::coproc::isMounted("/xom_user", &readOnly));
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(vyk::coproc::powerState().hddPower, 1);
  ASSERT_EQ(PowerControl::AcquireHDD("MountCheck2"), 1);
  EXPECT_EQ(callsStartingWith("nmount"), 2u) << "only the first hold mounts";
  EXPECT_EQ(PowerControl::ReleaseHDD("MountCheck"), 0);
  EXPECT_EQ(PowerControl::ReleaseHDD("MountCheck2"), 0);
}

TEST_F(PowerControlTest, UnmountsAfter31IdleSeconds) {
  const int64_t t0 = gNow;
  ASSERT_EQ(PowerControl::AcquireHDD("IdleHolder"), 1);
  updateAt(t0);  // sees the hold
  ASSERT_EQ(PowerControl::ReleaseHDD("IdleHolder"), 0);
  EXPECT_TRUE(vyk::coproc::isMounted("/user")) << "releasing never unmounts";
  updateAt(t0 + 30);
  EXPECT_TRUE(vyk::coproc::isMounted("/user")) << "30 idle seconds";
  updateAt(t0 + 31);
  EXPECT_FALSE(vyk::coproc::isMounted("/user"));
  EXPECT_FALSE(vyk::coproc::isMounted("/xom_user"));
  EXPECT_EQ(vyk::coproc::powerState().hddPower, 0);
  // Further idle updates find the disk off and do nothing.
  vyk::coproc::clearCalls();
  updateAt(t0 + 40);
  EXPECT_EQ(callsStartingWith("unmount"), 0u);
}

TEST_F(PowerControlTest, StatusReportEverySixtySeconds) {
  // USB charging off: once on, the flag stays set for the process.
  if (!vyk::test::inFreshProcess()) return;
  const int32_t zone = 40;
  vyk::test::loadRegistry(
      registryOf({{vyk::regkey::kTimeZone, zone}, {vyk::regkey::kSummerTimeAuto, 1}}));
  // Daylight saving in force in the kernel: the report still ignores it.
  vykSimXomSetTimezone(vykRtcUtilGetTimeZoneOffsetTime(zone), 60);
  ASSERT_EQ(PowerControl::AcquireHDD("ReportFirst"), 1);
  ASSERT_EQ(PowerControl::AcquireHDD("ReportSecond"), 1);
  ASSERT_EQ(PowerControl::AcquireHDD("ReportSecond"), 2);

  const int64_t t0 = gNow;
  const std::string first = updateAt(t0);
  const std::string none = updateAt(t0 + 59);
  const std::string second = updateAt(t0 + 60);
  EXPECT_EQ(countOf(first, "Periodic Status Report"), 1u) << first;
  EXPECT_EQ(countOf(none, "Periodic Status Report"), 0u) << none;
  EXPECT_EQ(countOf(second, "Periodic Status Report"), 1u) << second;

  const std::regex date(R"(\[VykPowerControl\] Periodic Status Report: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} ([+-]\d{4})\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, date)) << first;
  // The zone's standard offset: daylight saving is not applied.
  EXPECT_EQ(m[1].str(), offsetText(zone));
  EXPECT_NE(first.find("[VykPowerControl]  USB Charging: off\n"), std::string::npos) << first;
  EXPECT_NE(first.find("[VykPowerControl]  HDD Mounting: on\n"), std::string::npos) << first;
  EXPECT_EQ(countOf(first, "module: "), 1u) << "one module line at most";
  EXPECT_NE(first.find("[VykPowerControl]   module: ReportFirst, refCount: 1\n"), std::string::npos) << first;

  // With the first holder gone, the next in table order is listed.
  ASSERT_EQ(PowerControl::ReleaseHDD("ReportFirst"), 0);
  const std::string third = updateAt(t0 + 120);
  EXPECT_NE(third.find("module: ReportSecond, refCount: 2"), std::string::npos) << third;
  ASSERT_EQ(PowerControl::ReleaseHDD("ReportSecond"), 1);
  ASSERT_EQ(PowerControl::ReleaseHDD("ReportSecond"), 0);
  vykSimXomSetTimezone(0, 0);
  const std::string fourth = updateAt(t0 + 180);
  EXPECT_NE(fourth.find("HDD Mounting: off"), std::string::npos) << fourth;
  EXPECT_EQ(countOf(fourth, "module: "), 0u) << fourth;
}

TEST_F(PowerControlTest, UsbChargingAtInit) {
  const struct {
    const char* name;
    bool present;
    int32_t value;
    const char* usbCall;  // last set-power call, or null for none
    const char* report;
  } cases[] = {
      {"absent", false, 0, nullptr, "USB Charging: off"},
      {"off", true, 0, "xom_usb_set_power dev=0 value=0", "USB Charging: off"},
      {"on", true, 1, "xom_usb_set_power dev=0 value=1", "USB Charging: on"},
  };
  // Last among the cases, in a fresh process: once on, the flag stays set
  // for the process.
  if (!vyk::test::inFreshProcess()) return;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.present)
      vyk::test::loadRegistry(registryOf({{vyk::regkey::kUsbCharging, c.value}}));
    else
      vyk::test::loadRegistry(registryOf({}));
    vyk::coproc::clearCalls();
    EXPECT_EQ(PowerControl::Init(), 0);
    std::string last;
    for (const auto& call : vyk::coproc::calls())
      if (call.rfind("xom_usb_set_power", 0) == 0) last = call;
    EXPECT_EQ(last, c.usbCall ? c.usbCall : "");
    gNow += 1000;
    const std::string out = updateAt(gNow);
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
  }
  EXPECT_EQ(vyk::coproc::powerState().usbPower[0], 1);
}

TEST_F(PowerControlTest, UsbFailureIsLoggedAndInitSucceeds) {
  vyk::test::loadRegistry(registryOf({{vyk::regkey::kUsbCharging, 0}}));
  vyk::coproc::setFailure("xom_usb_set_power", 5);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PowerControl::Init(), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VykPowerControl] vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_USB, "
                     "VYK_KERNEL_POWER_MODE_OFF failed. ret = 0x80020005\n"),
            std::string::npos)
      << out;
}

TEST_F(PowerControlTest, MissingRegistryKeepsDefaults) {
  vyk::test::removeRegistryFile();
  EXPECT_EQ(vykRegMgrModuleStart(), 0);
  int32_t v = 0;
  ASSERT_EQ(static_cast<uint32_t>(vykRegMgrGetInt(vyk::regkey::kTimeZone, &v)), 0x800d8402u);
  vyk::coproc::clearCalls();
  EXPECT_EQ(PowerControl::Init(), 0);
  EXPECT_EQ(callsStartingWith("xom_usb_set_power"), 0u) << "USB power left unchanged";
  const std::string out = updateAt(gNow + 1000);
  EXPECT_NE(out.find("Periodic Status Report: "), std::string::npos) << out;
  EXPECT_NE(out.find(" " + offsetText(0) + "\n"), std::string::npos) << "zone 0 when absent: " << out;
  EXPECT_EQ(out.find("StandbyAcceleratedTest"), std::string::npos) << "no standby test: " << out;
  EXPECT_TRUE(powertest::bootRequests().empty());
}

TEST_F(PowerControlTest, KernelFailuresWhileMounting) {
  const std::string getMode =
      "vykKernelGetPowerMode(VYK_KERNEL_POWER_SEL_HDD) failed. ret = 0x80020005";
  const std::string setOn =
      "vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_HDD, VYK_KERNEL_POWER_MODE_ON) failed. ret = 0x80020005";
  const std::string mountUser =
      "vykKernelMount(\"ufs\", \"/user\", VYK_KERNEL_MNT_PART_USER, MNT_RDONLY, NULL) failed. ret = 0x80020005";
  const std::string mountXom =
      "vykKernelMount(\"ufs\", \"/xom_user\", VYK_KERNEL_MNT_PART_XOM_USER, 0, NULL) failed. ret = 0x80020005";
  const struct {
    const char* failing;
    std::vector<std::string> lines;
    bool mounted;
  } cases[] = {
      // The mode query fails: taken as off, so power on and both mounts still run.
      {"xom_usb_get_status", {getMode, setOn}, true},
      {"xom_hdd_set_power", {setOn}, true},
      {"nmount", {mountUser, mountXom}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    vyk::coproc::reset();  // disk off and unmounted
    vyk::coproc::setFailure(c.failing, 5);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(PowerControl::AcquireHDD("FailingMount"), 1) << "the holder still gets its count";
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const auto& line : c.lines)
      EXPECT_NE(out.find("[VykPowerControl] " + line + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(countOf(out, "failed. ret ="), c.lines.size()) << out;
    EXPECT_EQ(callsStartingWith("nmount"), 2u) << "every step runs";
    EXPECT_EQ(vyk::coproc::isMounted("/user"), c.mounted);
    EXPECT_EQ(vyk::coproc::isMounted("/xom_user"), c.mounted);
    vyk::coproc::clearFailures();
    EXPECT_EQ(PowerControl::ReleaseHDD("FailingMount"), 0);
  }
}

TEST_F(PowerControlTest, KernelFailuresWhileUnmounting) {
  // Mount the disk, then let the unmounts fail.
  ASSERT_EQ(PowerControl::AcquireHDD("FailingMount"), 1);
  const int64_t t0 = gNow + 10;
  updateAt(t0);
  ASSERT_EQ(PowerControl::ReleaseHDD("FailingMount"), 0);
  vyk::coproc::setFailure("unmount", 16);
  vyk::coproc::clearCalls();
  const std::string out = updateAt(t0 + 31);
  for (const char* line : {"vykKernelUmount(\"/user\", 0) failed. ret = 0x80020010",
                           "vykKernelUmount(\"/xom_user\", 0) failed. ret = 0x80020010"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(callsStartingWith("unmount"), 2u);
  EXPECT_EQ(vyk::coproc::powerState().hddPower, 0) << "power goes off after failed unmounts";
}

}  // namespace

namespace {
std::atomic<int> gHolderChanges{0};
void countHolderChange() { ++gHolderChanges; }
}  // namespace

// The main loop sleeps until power control has work: a second while the
// disk is held (its idle time is sampled once a second), else until the
// idle unmount or the next status report; the first hold and the last
// release wake it, other changes do not.
TEST_F(PowerControlTest, LoopWaitFollowsTheNextDueWork) {
  PowerControl::SetHolderChange(countHolderChange);
  gHolderChanges = 0;
  const int64_t t0 = gNow;
  ASSERT_EQ(PowerControl::AcquireHDD("WaitFirst"), 1);
  EXPECT_EQ(gHolderChanges.load(), 1);
  ASSERT_EQ(PowerControl::AcquireHDD("WaitSecond"), 1);
  ASSERT_EQ(PowerControl::AcquireHDD("WaitFirst"), 2);
  EXPECT_EQ(gHolderChanges.load(), 1);
  updateAt(t0);  // the report and the hold are seen at t0
  EXPECT_EQ(PowerControl::MillisecondsToNextUpdate(), 1000u);

  ASSERT_EQ(PowerControl::ReleaseHDD("WaitFirst"), 1);
  ASSERT_EQ(PowerControl::ReleaseHDD("WaitSecond"), 0);
  EXPECT_EQ(gHolderChanges.load(), 1);
  ASSERT_EQ(PowerControl::ReleaseHDD("WaitFirst"), 0);
  EXPECT_EQ(gHolderChanges.load(), 2);
  EXPECT_EQ(PowerControl::ReleaseHDD("WaitFirst"), -1);  // nothing held: no change
  EXPECT_EQ(gHolderChanges.load(), 2);

  struct Case {
    int64_t at;
    uint32_t waitMs;
  };
  // Disk on, idle since t0: unmount due at t0 + 31, report at t0 + 60.
  for (const Case& c : {Case{t0, 31000}, Case{t0 + 10, 21000}, Case{t0 + 30, 1000}}) {
    gNow = c.at;
    EXPECT_EQ(PowerControl::MillisecondsToNextUpdate(), c.waitMs) << "at t0+" << c.at - t0;
  }
  updateAt(t0 + 31);
  ASSERT_FALSE(vyk::coproc::isMounted("/user"));
  // Disk off: only the report is due.
  for (const Case& c : {Case{t0 + 31, 29000}, Case{t0 + 59, 1000}}) {
    gNow = c.at;
    EXPECT_EQ(PowerControl::MillisecondsToNextUpdate(), c.waitMs) << "at t0+" << c.at - t0;
  }
  // The standby test counts its seconds one by one.
  vyk::test::loadRegistry(registryOf({{vyk::regkey::kStandbyTestPattern, 1}}));
  gNow = t0 + 31;
  EXPECT_EQ(PowerControl::MillisecondsToNextUpdate(), 1000u);
  PowerControl::SetHolderChange(nullptr);
}

// The libraries below the daemon hold the disk through the holder calls
// that Init installs: the same counts and log lines as the
// daemon's own holds, in the one holder table; none before Init.
TEST_F(PowerControlTest, LibrariesHoldTheDiskThroughTheInstalledCalls) {
  vykDiskHolderInstall(nullptr);
  EXPECT_EQ(vykDiskAcquire("Updater"), -1) << "nothing installed";
  EXPECT_EQ(vykDiskRelease("Updater"), -1);
  ASSERT_EQ(PowerControl::Init(), 0);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(vykDiskAcquire("Updater"), 1);
  EXPECT_EQ(PowerControl::AcquireHDD("Updater"), 2) << "one table for both";
  EXPECT_EQ(vykDiskRelease("Updater"), 1);
  EXPECT_EQ(PowerControl::ReleaseHDD("Updater"), 0);
  EXPECT_EQ(vykDiskRelease("Updater"), -1) << "already 0";
  EXPECT_EQ(vykDiskAcquire(""), -1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "[VykPowerControl] Updater acquires HDD (refCount 1)\n"), 1u) << out;
  EXPECT_EQ(countOf(out, "[VykPowerControl] Updater releases HDD (refCount 1)\n"), 1u) << out;
}

// Holds and releases from two threads at once: each first hold and each
// last release is told, never more (the count stays consistent).
TEST_F(PowerControlTest, HolderChangesFromTwoThreadsAreEachTold) {
  PowerControl::SetHolderChange(countHolderChange);
  gHolderChanges = 0;
  auto holder = [](const char* name) {
    for (int i = 0; i < 50; ++i) {
      PowerControl::AcquireHDD(name);
      PowerControl::ReleaseHDD(name);
    }
  };
  std::thread a(holder, "RaceA"), b(holder, "RaceB");
  a.join();
  b.join();
  PowerControl::SetHolderChange(nullptr);
  const int told = gHolderChanges.load();
  EXPECT_EQ(told % 2, 0) << "every first hold has its last release";
  EXPECT_GE(told, 2);
  EXPECT_LE(told, 200);
}
