/*
 * Checks the power-mode calls for the disk and USB selectors against the co-processor simulator.
 * The simulator records each call it receives as a string and can be told to fail a named call
 * with a given errno. Each table row resets the simulator and walks the device into its starting
 * mode through real transitions. It then clears the recorded calls and performs one set, comparing
 * the return value, the exact stdout, the state-changing calls in order and the mode read back.
 * Failures come either from setFailure or from the VYK_COPROC_FAIL environment variable, which the
 * fixture clears before and after every test so no injected failure reaches another test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/coproc_sim.h"
#include "platform/vyk_kernel.h"

namespace {

using Calls = std::vector<std::string>;

// The calls that change something (queries left out).
Calls changes() {
  // Keeps only calls whose text lacks "_get_", so the mode queries made around a transition never
  // disturb the expected call lists; a failed query still shows in the return value and the
  // printed line.
  Calls out;
  for (const auto& c : vyk::coproc::calls())
    if (c.find("_get_") == std::string::npos) out.push_back(c);
  return out;
}

class KernelPower : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VYK_COPROC_FAIL");
    vyk::coproc::reset();
  }
  void TearDown() override {
    unsetenv("VYK_COPROC_FAIL");
    vyk::coproc::reset();
  }

  // Brings the disk from off into a mode through the transitions themselves.
  static void diskTo(int32_t mode) {
    // Disk modes are reached in order: raw mode 1 is set from off, and 2 only from 1, since the
    // table shows a direct move from 0 to 2 refused. Raw selector 0 is the disk.
    if (mode >= VYK_KERNEL_POWER_MODE_ON) {
      ASSERT_EQ(vykKernelSetPowerMode(0, 1), 0);
    }
    if (mode == VYK_KERNEL_POWER_MODE_SUSPEND) {
      ASSERT_EQ(vykKernelSetPowerMode(0, 2), 0);
    }
    // Drops the calls made by the setup transitions so the next comparison sees only the
    // transition under test.
    vyk::coproc::clearCalls();
  }
  static void usbTo(int32_t mode) {
    if (mode == VYK_KERNEL_POWER_MODE_ON) {
      ASSERT_EQ(vykKernelSetPowerMode(1, 1), 0);
    }
    vyk::coproc::clearCalls();
  }
  static int32_t modeOf(int32_t selector) {
    // Starts at -1 so a failed query that leaves the output untouched shows as a mode no table
    // uses.
    int32_t mode = -1;
    EXPECT_EQ(vykKernelGetPowerMode(selector, &mode), 0);
    return mode;
  }
};

// One row: starting mode, requested mode, expected return of the set, mode read back afterwards,
// the changing calls in the order made, and the exact stdout, empty when nothing is printed.
struct Transition {
  int32_t from;
  int32_t to;
  int32_t result;
  int32_t after;
  Calls calls;
  const char* line;
};

const char kHddRefused[] = "[pwrmgr] Error can not transition hdd power mode.\n";
const char kUsbRefused[] = "[pwrmgr] Error can not transition usb power mode.\n";

TEST_F(KernelPower, DiskTransitionTable) {
  // Turning the disk off from on takes three steps in fixed order: SMART request, USB status of
  // device 1 off, then disk power off; turning it on is the reverse pair. Moving between 1 and 2
  // only changes the USB mode of device 1. A refused row makes no call and keeps the old mode.
  const Transition cases[] = {
      {0, 0, 0, 0, {}, ""},
      {0, 1, 0, 1, {"xom_hdd_set_power value=1", "xom_usb_set_status dev=1 value=1"}, ""},
      {0, 2, VYK_KERNEL_ERROR_EFAULT, 0, {}, kHddRefused},
      {1, 0, 0, 0,
       {"xom_hdd_req_smart", "xom_usb_set_status dev=1 value=0", "xom_hdd_set_power value=0"},
       ""},
      {1, 1, 0, 1, {}, ""},
      {1, 2, 0, 2, {"xom_usb_set_mode dev=1 value=1"}, ""},
      {2, 0, VYK_KERNEL_ERROR_EFAULT, 2, {}, kHddRefused},
      {2, 1, 0, 1, {"xom_usb_set_mode dev=1 value=0"}, ""},
      {2, 2, 0, 2, {}, ""},
      {1, 3, VYK_KERNEL_ERROR_EFAULT, 1, {}, kHddRefused},  // no row for larger modes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disk " << c.from << " -> " << c.to);
    // A fresh simulator per row, so no row inherits the mode or calls of the one before.
    vyk::coproc::reset();
    diskTo(c.from);
    // Capture covers only the set, so lines printed while reaching the starting mode are not
    // compared.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_HDD, c.to), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(changes(), c.calls);
    EXPECT_EQ(modeOf(VYK_KERNEL_POWER_SEL_HDD), c.after);
  }
}

TEST_F(KernelPower, UsbTransitionTable) {
  // Unlike the disk, USB device 0 gets a set-power call even when the requested mode equals the
  // current one; mode 2 is refused from both states with no call.
  const Transition cases[] = {
      {0, 0, 0, 0, {"xom_usb_set_power dev=0 value=0"}, ""},
      {1, 0, 0, 0, {"xom_usb_set_status dev=0 value=0", "xom_usb_set_power dev=0 value=0"}, ""},
      {0, 1, 0, 1, {"xom_usb_set_power dev=0 value=1", "xom_usb_set_status dev=0 value=1"}, ""},
      // Switching on while on repeats set power.
      {1, 1, 0, 1, {"xom_usb_set_power dev=0 value=1"}, ""},
      {0, 2, VYK_KERNEL_ERROR_EFAULT, 0, {}, kUsbRefused},
      {1, 2, VYK_KERNEL_ERROR_EFAULT, 1, {}, kUsbRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "usb " << c.from << " -> " << c.to);
    vyk::coproc::reset();
    usbTo(c.from);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_USB, c.to), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(changes(), c.calls);
    EXPECT_EQ(modeOf(VYK_KERNEL_POWER_SEL_USB), c.after);
  }
}

TEST_F(KernelPower, KernelFailuresStopTheChangeWithTheirLine) {
  // In each row the failing call is the last one recorded and nothing after it runs, so the
  // transition stops part way. The errno is printed in hex, 16 as 0x10 and 35 as 0x23, while the
  // return is its mapped kernel error; a failed query also prints its -1 return as 0xffffffff.
  struct Case {
    int32_t selector;
    int32_t from;
    int32_t to;
    const char* call;
    int errnoValue;
    int32_t result;
    Calls calls;
    const char* line;
  } cases[] = {
      {0, 1, 0, "xom_hdd_req_smart", 5, VYK_KERNEL_ERROR_EIO, {"xom_hdd_req_smart"},
       "[pwrmgr] Error xom_hdd_req_smart. (errno=0x5)\n"},
      {0, 1, 0, "xom_usb_set_status", 16, VYK_KERNEL_ERROR_EBUSY,
       {"xom_hdd_req_smart", "xom_usb_set_status dev=1 value=0"},
       "[pwrmgr] Error xom_usb_set_status. (errno=0x10)\n"},
      {0, 1, 0, "xom_hdd_set_power", 5, VYK_KERNEL_ERROR_EIO,
       {"xom_hdd_req_smart", "xom_usb_set_status dev=1 value=0", "xom_hdd_set_power value=0"},
       "[pwrmgr] Error xom_hdd_set_power. (errno=0x5)\n"},
      {0, 0, 1, "xom_hdd_set_power", 6, VYK_KERNEL_ERROR_ENXIO, {"xom_hdd_set_power value=1"},
       "[pwrmgr] Error xom_hdd_set_power. (errno=0x6)\n"},
      {0, 2, 1, "xom_usb_set_mode", 35, VYK_KERNEL_ERROR_EAGAIN,
       {"xom_usb_set_mode dev=1 value=0"}, "[pwrmgr] Error xom_usb_set_mode. (errno=0x23)\n"},
      // A failing query stops the change before any call.
      {0, 0, 1, "xom_usb_get_status", 5, VYK_KERNEL_ERROR_EIO, {},
       "[pwrmgr] Error xom_usb_get_status. (ret=0xffffffff, errno=0x5)\n"},
      {0, 1, 0, "xom_usb_get_mode", 5, VYK_KERNEL_ERROR_EIO, {},
       "[pwrmgr] Error xom_usb_get_mode. (ret=0xffffffff, errno=0x5)\n"},
      {1, 0, 1, "xom_usb_set_power", 5, VYK_KERNEL_ERROR_EIO, {"xom_usb_set_power dev=0 value=1"},
       "[pwrmgr] Error xom_usb_set_power. (errno=0x5)\n"},
      {1, 0, 1, "xom_usb_set_status", 5, VYK_KERNEL_ERROR_EIO,
       {"xom_usb_set_power dev=0 value=1", "xom_usb_set_status dev=0 value=1"},
       "[pwrmgr] Error xom_usb_set_status. (errno=0x5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sel " << c.selector << " " << c.from << " -> " << c.to
                                    << " failing " << c.call);
    vyk::coproc::reset();
    if (c.selector == 0)
      diskTo(c.from);
    else
      usbTo(c.from);
    // Armed only after the starting mode is reached, so the setup transitions still succeed.
    vyk::coproc::setFailure(c.call, c.errnoValue);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykKernelSetPowerMode(c.selector, c.to), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    // A failed query stops before any changing call, so its expected list is empty even though the
    // query itself was made.
    EXPECT_EQ(changes(), c.calls);
  }
}

TEST_F(KernelPower, BadSelectorsAndOutputs) {
  int32_t mode = 7;
  for (int32_t sel : {2, -1}) {
    testing::internal::CaptureStdout();
    // A selector just past the last one and a negative one are refused by set and get alike, each
    // printing one line, so the captured text holds that line twice.
    EXPECT_EQ(vykKernelSetPowerMode(sel, 1), VYK_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(vykKernelGetPowerMode(sel, &mode), VYK_KERNEL_ERROR_EINVAL);
    std::string line = "[pwrmgr] Invalid parameter. (sel=" + std::to_string(sel) + ")\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelGetPowerMode(0, nullptr), VYK_KERNEL_ERROR_EFAULT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[pwrmgr] Invalid parameter. (pwrmode=null)\n");
  // calls(), not changes(): the null output is refused before even a query reaches the
  // co-processor.
  EXPECT_TRUE(vyk::coproc::calls().empty());
}

TEST_F(KernelPower, QueriesClearTheOutputFirst) {
  // The disk getter fails here because it queries the USB status, the call armed to fail.
  vyk::coproc::setFailure("xom_usb_get_status", 5);
  int32_t mode = 7;
  testing::internal::CaptureStdout();
  // The Hdd getter returns the raw errno 5 while the selector-based getter returns the mapped
  // error; both write 0 into the output, replacing the 7, before failing.
  EXPECT_EQ(vykKernelGetPowerModeHdd(&mode), 5);
  EXPECT_EQ(mode, 0);
  mode = 7;
  EXPECT_EQ(vykKernelGetPowerMode(1, &mode), VYK_KERNEL_ERROR_EIO);
  EXPECT_EQ(mode, 0);
  // Captured only to keep the error lines off the test log.
  testing::internal::GetCapturedStdout();
}

TEST_F(KernelPower, PowerInfo) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelGetPowerInfo(nullptr), VYK_KERNEL_ERROR_EFAULT);
  VykKernelPowerInfo info;
  // A nonzero pattern shows the getter writes the whole word, 0 from the simulator here.
  info.word = 0xdeadbeef;
  EXPECT_EQ(vykKernelGetPowerInfo(&info), 0);
  EXPECT_EQ(info.word, 0u);
  vyk::coproc::setFailure("xom_sys_get_power_info", 5);
  EXPECT_EQ(vykKernelGetPowerInfo(&info), VYK_KERNEL_ERROR_EIO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[pwrmgr] Invalid parameter. (info=null)\n"
            "[pwrmgr] Error xom_sys_get_power_info. (errno=0x5)\n");
}

TEST_F(KernelPower, FailuresCanBeInjectedBySetting) {
  diskTo(1);
  // The value lists name=errno pairs split by commas, in hex or decimal. It is read at call time:
  // it is set after diskTo, and removing it takes effect without a reset.
  setenv("VYK_COPROC_FAIL", "xom_usb_set_mode=0x10,xom_hdd_req_smart=5", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelSetPowerMode(0, 2), VYK_KERNEL_ERROR_EBUSY);
  // After the refused move to 2 the off sequence still starts and fails at its first step, the
  // SMART request.
  EXPECT_EQ(vykKernelSetPowerMode(0, 0), VYK_KERNEL_ERROR_EIO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[pwrmgr] Error xom_usb_set_mode. (errno=0x10)\n"
            "[pwrmgr] Error xom_hdd_req_smart. (errno=0x5)\n");
  unsetenv("VYK_COPROC_FAIL");
  EXPECT_EQ(vykKernelSetPowerMode(0, 0), 0);
}

}  // namespace
