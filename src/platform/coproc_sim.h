// The simulated co-processor: what its kernel does off the console.
//
// It keeps the hard disk's and the USB power supply's power state, answers
// the co-processor kernel calls with the same records and results (0, or -1
// with errno set to the host equivalent of the co-processor errno), records
// boot requests in $VYK_ROOT/coproc/boot_requests and keeps the mount table.
// Nothing here touches the host's power, mounts or boot.
//
// Settings:
//   VYK_COPROC_FAIL="call=errno[,call=errno...]"  makes the named calls fail
//       with the co-processor errno given (decimal or 0x hex).  Call names:
//       xom_usb_get_status, xom_usb_get_mode, xom_usb_set_status,
//       xom_usb_set_mode, xom_usb_set_power, xom_hdd_req_smart,
//       xom_hdd_set_power, xom_sys_get_power_info, xom_reboot_alt_cpu,
//       reboot, nmount, unmount.
//   VYK_COPROC_BOOT_RETURNS=1  a recorded boot request returns 0 instead of
//       ending the process.
//   VYK_COPROC_NO_DEVICES=1    the disk's device nodes never appear.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Argument records of the co-processor kernel calls.
struct XomUsbCtrlArg {
  int32_t device;  // 0 the USB power supply, 1 the hard disk's USB link
  intptr_t value;  // the value to set, or a pointer to an int32_t answer
};
struct XomHddCtrlArg {
  int32_t value;  // 0 power off, 1 power on
};
struct XomSysPowerInfo {
  uint32_t word;
  uint8_t bytes[5];
};
struct XomSysCtrlArg {
  XomSysPowerInfo* info;
};

// USB control operations.
constexpr int32_t XOM_USB_SET_STATUS = 0;
constexpr int32_t XOM_USB_GET_STATUS = 1;
constexpr int32_t XOM_USB_SET_MODE = 2;
constexpr int32_t XOM_USB_GET_MODE = 3;
constexpr int32_t XOM_USB_SET_POWER = 4;
// Disk control operations.
constexpr int32_t XOM_HDD_SET_POWER = 0;
constexpr int32_t XOM_HDD_REQ_SMART = 1;
// System control operations.
constexpr int32_t XOM_SYS_GET_POWER_INFO = 0;

int xom_usb_ctrl(int32_t op, XomUsbCtrlArg* arg);
int xom_hdd_ctrl(int32_t op, XomHddCtrlArg* arg);
int xom_sys_ctrl(int32_t op, XomSysCtrlArg* arg);
// Records the hand-over to the main processor, then ends the process.
int xom_reboot_alt_cpu(uint32_t cause, uint16_t size, const void* data);

namespace vyk::coproc {

// reboot(2) of the co-processor: recorded as kind 0 (halt or power off)
// or kind 2 (reboot), then the process ends like a hand-over.
int reboot(int howto);
// nmount(2) / unmount(2): the partitions are folders under the data root.
int nmount(const struct iovec* iov, unsigned count, int flags);
int unmount(const char* mountPoint, int flags);
// Creates the disk's device nodes under $VYK_ROOT/dev unless
// VYK_COPROC_NO_DEVICES is set.
void ensureDeviceNodes();

// Seconds since the co-processor started (this process's start), plus any
// jump made with advanceUptime().
int uptime(struct timespec* ts);

// ---- Inspection and failure injection, for tests ----
struct PowerState {
  int32_t hddPower;      // disk control power (0/1)
  int32_t usbStatus[2];  // per device
  int32_t usbMode[2];
  int32_t usbPower[2];
};
PowerState powerState();
// Back to the start state: disk and USB off, nothing mounted, no failures,
// no recorded calls, no uptime jump.
void reset();
// Makes a call fail with a co-processor errno (0 removes the failure).
void setFailure(const std::string& call, int coprocErrno);
void clearFailures();
// The kernel calls made, in order ("xom_usb_set_power dev=0 value=1", ...).
std::vector<std::string> calls();
void clearCalls();
// Mount table.
bool isMounted(const std::string& mountPoint, bool* readOnly = nullptr);
// Makes the uptime clock jump forward (slow timers in tests).
void advanceUptime(int64_t seconds);

}  // namespace vyk::coproc
