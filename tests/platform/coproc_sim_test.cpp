/*
 * Tests a simulated co-processor control interface. Bad xom_usb_ctrl, xom_hdd_ctrl, xom_sys_ctrl
 * and xom_reboot_alt_cpu calls return -1 and set errno, the simulated power state starts with
 * everything off, and failures can be injected through the VYK_COPROC_FAIL setting or setFailure.
 * The fixture clears both before and after each test so no injected failure carries over.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/coproc_sim.h"
#include "support/data_root.h"

namespace {

class CoprocSim : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VYK_COPROC_FAIL");
    vyk::coproc::reset();
  }
  void TearDown() override {
    unsetenv("VYK_COPROC_FAIL");
    vyk::coproc::reset();
  }
};

TEST_F(CoprocSim, StartsWithEverythingOff) {
  vyk::coproc::PowerState p = vyk::coproc::powerState();
  EXPECT_EQ(p.hddPower, 0);
  for (int dev : {0, 1}) {
    EXPECT_EQ(p.usbStatus[dev], 0);
    EXPECT_EQ(p.usbMode[dev], 0);
    EXPECT_EQ(p.usbPower[dev], 0);
  }
  int32_t status = 7;
  // The record's second field carries the answer's address as an integer. status starts at 7 so
  // the call is seen to write 0.
  XomUsbCtrlArg get{1, reinterpret_cast<intptr_t>(&status)};
  EXPECT_EQ(xom_usb_ctrl(XOM_USB_GET_STATUS, &get), 0);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(vyk::coproc::isMounted("/user"));
}

TEST_F(CoprocSim, BadCallsFailLikeTheKernel) {
  // Static so that the capture-free lambdas below can refer to them.
  static XomUsbCtrlArg noDevice{2, 1};
  static XomUsbCtrlArg nullAnswer{0, 0};
  struct {
    const char* what;
    int (*call)();
    int err;
  } cases[] = {
      {"usb op 9", [] { return xom_usb_ctrl(9, &noDevice); }, EINVAL},
      {"usb device 2", [] { return xom_usb_ctrl(XOM_USB_SET_POWER, &noDevice); }, EINVAL},
      {"usb null record", [] { return xom_usb_ctrl(XOM_USB_SET_POWER, nullptr); }, EFAULT},
      {"usb null answer", [] { return xom_usb_ctrl(XOM_USB_GET_MODE, &nullAnswer); }, EFAULT},
      {"hdd null record", [] { return xom_hdd_ctrl(XOM_HDD_SET_POWER, nullptr); }, EFAULT},
      {"hdd op 7", [] { return xom_hdd_ctrl(7, nullptr); }, EINVAL},
      {"sys op 1", [] { return xom_sys_ctrl(1, nullptr); }, EINVAL},
      {"sys null record", [] { return xom_sys_ctrl(XOM_SYS_GET_POWER_INFO, nullptr); }, EFAULT},
      {"boot data missing", [] { return xom_reboot_alt_cpu(1, 4, nullptr); }, EFAULT},
  };
  for (const auto& c : cases) {
    // errno is cleared before each call so a value left by an earlier case cannot pass.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.err) << c.what;
  }
  vyk::coproc::PowerState p = vyk::coproc::powerState();
  EXPECT_EQ(p.usbPower[0], 0);  // nothing changed
}

// The setting is a comma-separated list of call=number pairs. The number may be decimal or hex and
// is read in BSD numbering, then turned into a host errno: 5 gives EIO and 60 gives ETIMEDOUT.
TEST_F(CoprocSim, FailureSettingNamesCallsAndErrnoValues) {
  struct {
    const char* setting;
    int hostErrno;  // what a xom_hdd_req_smart call then fails with
  } cases[] = {
      {"xom_hdd_req_smart=5", EIO},
      {"xom_usb_set_mode=16,xom_hdd_req_smart=0x23", EAGAIN},  // 35 is EAGAIN there
      {"xom_hdd_req_smart=60", ETIMEDOUT},
      {"xom_hdd_req_smart=junk", EIO},  // unreadable numbers fail with EIO
      {"xom_hdd_req_smart_other=5", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    setenv("VYK_COPROC_FAIL", c.setting, 1);
    errno = 0;
    int ret = xom_hdd_ctrl(XOM_HDD_REQ_SMART, nullptr);
    EXPECT_EQ(ret, c.hostErrno == 0 ? 0 : -1) << c.setting;
    if (c.hostErrno != 0) {
      EXPECT_EQ(errno, c.hostErrno) << c.setting;
    }
  }
  // The in-process switch takes precedence over the setting.
  setenv("VYK_COPROC_FAIL", "xom_hdd_req_smart=5", 1);
  // setFailure takes BSD numbering too, so 16 fails the call with EBUSY.
  vyk::coproc::setFailure("xom_hdd_req_smart", 16);
  EXPECT_EQ(xom_hdd_ctrl(XOM_HDD_REQ_SMART, nullptr), -1);
  EXPECT_EQ(errno, EBUSY);
}

}  // namespace
