// Power modes of the hard disk and the USB power supply, switched through
// the co-processor kernel's USB and disk control calls.  Each change runs
// one entry of a transition table indexed by target mode x 3 + current mode.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/coproc_sim.h"
#include "platform/kernel_internal.h"

namespace {

// The co-processor errno of the last failing kernel call.
int32_t callErrno() { return vyk::bsd::errnoFromHost(errno); }

// Packs the device and value into the xom_usb_ctrl argument. On failure it prints the call name
// and returns the co-processor errno, otherwise 0. Callers chain steps as `if (int32_t e = ...)
// return e;`, so the first failing step ends a transition and leaves the later steps undone.
int32_t usbSet(int32_t op, int32_t device, int32_t value, const char* call) {
  XomUsbCtrlArg arg{device, value};
  if (xom_usb_ctrl(op, &arg) != 0) {
    int32_t e = callErrno();
    std::printf("[pwrmgr] Error %s. (errno=0x%x)\n", call, e);
    return e;
  }
  return 0;
}

int32_t usbGet(int32_t op, int32_t device, int32_t* out, const char* call) {
  // The value field carries the output pointer as an integer, and the kernel call writes the
  // result through it.
  XomUsbCtrlArg arg{device, reinterpret_cast<intptr_t>(out)};
  int ret = xom_usb_ctrl(op, &arg);
  if (ret != 0) {
    int32_t e = callErrno();
    std::printf("[pwrmgr] Error %s. (ret=0x%x, errno=0x%x)\n", call, ret, e);
    return e;
  }
  return 0;
}

int32_t hddSetPower(int32_t value) {
  XomHddCtrlArg arg{value};
  if (xom_hdd_ctrl(XOM_HDD_SET_POWER, &arg) != 0) {
    int32_t e = callErrno();
    std::printf("[pwrmgr] Error xom_hdd_set_power. (errno=0x%x)\n", e);
    return e;
  }
  return 0;
}

// The SMART request takes no argument record, so a null pointer is passed.
int32_t hddReqSmart() {
  if (xom_hdd_ctrl(XOM_HDD_REQ_SMART, nullptr) != 0) {
    int32_t e = callErrno();
    std::printf("[pwrmgr] Error xom_hdd_req_smart. (errno=0x%x)\n", e);
    return e;
  }
  return 0;
}

// Device numbers for the USB control calls: the USB power supply is device 0 and the disk is
// device 1.
constexpr int32_t kDevUsbPower = 0;
constexpr int32_t kDevHdd = 1;

// ---- Disk transitions ----
int32_t vykKernelHddPowerModeTransNop() { return 0; }

// Used for the pairs the table refuses, which are direct moves between off and suspended. It
// touches no device and returns kEFAULT.
int32_t vykKernelHddPowerModeTransOut() {
  std::printf("[pwrmgr] Error can not transition hdd power mode.\n");
  return vyk::bsd::kEFAULT;
}

// From on to off, the steps run in this order: request SMART, clear the disk's USB status, then
// cut disk power.
int32_t vykKernelHddPowerModeTransRes_Off() {
  if (int32_t e = hddReqSmart()) return e;
  if (int32_t e = usbSet(XOM_USB_SET_STATUS, kDevHdd, 0, "xom_usb_set_status")) return e;
  return hddSetPower(0);
}

// Reverses the off sequence: the disk gets power before its USB status is set to 1.
int32_t vykKernelHddPowerModeTransOff_Res() {
  if (int32_t e = hddSetPower(1)) return e;
  return usbSet(XOM_USB_SET_STATUS, kDevHdd, 1, "xom_usb_set_status");
}

// Suspended to on clears USB mode to 0, and on to suspended (below) sets it to 1. This matches
// vykKernelGetPowerModeHdd, which reads mode 1 as suspended.
int32_t vykKernelHddPowerModeTransSus_Res() {
  return usbSet(XOM_USB_SET_MODE, kDevHdd, 0, "xom_usb_set_mode");
}

int32_t vykKernelHddPowerModeTransRes_Sus() {
  return usbSet(XOM_USB_SET_MODE, kDevHdd, 1, "xom_usb_set_mode");
}

using Transition = int32_t (*)();

// Row = target mode, column = current mode.
constexpr Transition kHddTransitions[9] = {
    vykKernelHddPowerModeTransNop,     vykKernelHddPowerModeTransRes_Off,
    vykKernelHddPowerModeTransOut,  // -> off
    vykKernelHddPowerModeTransOff_Res, vykKernelHddPowerModeTransNop,
    vykKernelHddPowerModeTransSus_Res,  // -> on
    vykKernelHddPowerModeTransOut,     vykKernelHddPowerModeTransRes_Sus,
    vykKernelHddPowerModeTransNop,  // -> suspended
};

// ---- USB power supply transitions ----
int32_t vykKernelUsbPowerModeTransOut() {
  std::printf("[pwrmgr] Error can not transition usb power mode.\n");
  return vyk::bsd::kEFAULT;
}

int32_t usbSetPower(int32_t value) {
  return usbSet(XOM_USB_SET_POWER, kDevUsbPower, value, "xom_usb_set_power");
}

// Unlike the disk's Nop entries, staying in the same mode here still sends the power value again.
int32_t vykKernelUsbPowerModeTransOff_Off() { return usbSetPower(0); }

// The USB status is cleared before the power is dropped, the reverse of the order in Off_On.
int32_t vykKernelUsbPowerModeTransOn_Off() {
  if (int32_t e = usbSet(XOM_USB_SET_STATUS, kDevUsbPower, 0, "xom_usb_set_status")) return e;
  return usbSetPower(0);
}

int32_t vykKernelUsbPowerModeTransOff_On() {
  if (int32_t e = usbSetPower(1)) return e;
  return usbSet(XOM_USB_SET_STATUS, kDevUsbPower, 1, "xom_usb_set_status");
}

int32_t vykKernelUsbPowerModeTransOn_On() { return usbSetPower(1); }

// The row for target 2 and the column for current 2 hold only refusals, so the supply has just the
// off and on modes.
constexpr Transition kUsbTransitions[9] = {
    vykKernelUsbPowerModeTransOff_Off, vykKernelUsbPowerModeTransOn_Off,
    vykKernelUsbPowerModeTransOut,  // -> off
    vykKernelUsbPowerModeTransOff_On,  vykKernelUsbPowerModeTransOn_On,
    vykKernelUsbPowerModeTransOut,  // -> on
    vykKernelUsbPowerModeTransOut,     vykKernelUsbPowerModeTransOut,
    vykKernelUsbPowerModeTransOut,  // -> 2
};

// Modes outside the tables' rows are refused like an impossible transition.
int32_t runTransition(const Transition (&table)[9], Transition refuse, int32_t target,
                      int32_t current) {
  // Checking both bounds keeps the index within 0..8. Without it, a target of 3 would read past
  // the end of the table.
  if (target < 0 || target > 2 || current < 0 || current > 2) return refuse();
  // Example: target on (row 1) with the current mode suspended (column 2) gives index 1*3+2 = 5,
  // which is Sus_Res for the disk.
  return table[target * 3 + current]();
}

void printBadSelector(int32_t selector) {
  std::printf("[pwrmgr] Invalid parameter. (sel=%d)\n", selector);
}

}  // namespace

// *mode is set to off first, so an early failure leaves off there. A status other than 1 means
// off; with status 1, a USB mode of 1 means suspended and any other value means on. Both queries
// run whatever the status is.
int32_t vykKernelGetPowerModeHdd(int32_t* mode) {
  if (mode == nullptr) return vyk::bsd::kEFAULT;
  *mode = VYK_KERNEL_POWER_MODE_OFF;
  int32_t status = 0, usbMode = 0;
  if (int32_t e = usbGet(XOM_USB_GET_STATUS, kDevHdd, &status, "xom_usb_get_status")) return e;
  if (int32_t e = usbGet(XOM_USB_GET_MODE, kDevHdd, &usbMode, "xom_usb_get_mode")) return e;
  if (status == 1)
    *mode = usbMode == 1 ? VYK_KERNEL_POWER_MODE_SUSPEND : VYK_KERNEL_POWER_MODE_ON;
  return 0;
}

// Only the status is read here: 1 means on, and anything else means off.
int32_t vykKernelGetPowerModeUsb(int32_t* mode) {
  if (mode == nullptr) return vyk::bsd::kEFAULT;
  *mode = VYK_KERNEL_POWER_MODE_OFF;
  int32_t status = 0;
  if (int32_t e = usbGet(XOM_USB_GET_STATUS, kDevUsbPower, &status, "xom_usb_get_status")) return e;
  *mode = status == 1 ? VYK_KERNEL_POWER_MODE_ON : VYK_KERNEL_POWER_MODE_OFF;
  return 0;
}

// The current mode is read first to pick the table column. If that read fails, its errno is
// returned and no transition runs.
int32_t vykKernelSetPowerModeHdd(int32_t mode) {
  int32_t current = 0;
  if (int32_t e = vykKernelGetPowerModeHdd(&current)) return e;
  return runTransition(kHddTransitions, vykKernelHddPowerModeTransOut, mode, current);
}

int32_t vykKernelSetPowerModeUsb(int32_t mode) {
  int32_t current = 0;
  if (int32_t e = vykKernelGetPowerModeUsb(&current)) return e;
  return runTransition(kUsbTransitions, vykKernelUsbPowerModeTransOut, mode, current);
}

int32_t vykKernelSetPowerMode(int32_t selector, int32_t mode) {
  int32_t e;
  switch (selector) {
    case VYK_KERNEL_POWER_SEL_HDD: e = vykKernelSetPowerModeHdd(mode); break;
    case VYK_KERNEL_POWER_SEL_USB: e = vykKernelSetPowerModeUsb(mode); break;
    // An unknown selector returns the kernel EINVAL code directly, without going through
    // vykKernelError.
    default: printBadSelector(selector); return VYK_KERNEL_ERROR_EINVAL;
  }
  return vykKernelError(e);
}

int32_t vykKernelGetPowerMode(int32_t selector, int32_t* mode) {
  // The null check here returns a kernel error code. The per-device getters return the bare
  // kEFAULT errno for the same case.
  if (mode == nullptr) {
    std::printf("[pwrmgr] Invalid parameter. (pwrmode=null)\n");
    return VYK_KERNEL_ERROR_EFAULT;
  }
  int32_t e;
  switch (selector) {
    case VYK_KERNEL_POWER_SEL_HDD: e = vykKernelGetPowerModeHdd(mode); break;
    case VYK_KERNEL_POWER_SEL_USB: e = vykKernelGetPowerModeUsb(mode); break;
    default: printBadSelector(selector); return VYK_KERNEL_ERROR_EINVAL;
  }
  return vykKernelError(e);
}

int32_t vykKernelGetPowerInfo(VykKernelPowerInfo* info) {
  if (info == nullptr) {
    std::printf("[pwrmgr] Invalid parameter. (info=null)\n");
    return VYK_KERNEL_ERROR_EFAULT;
  }
  // The answer is zero-initialised, so any part the kernel call leaves unset reaches the caller as
  // zeros.
  XomSysPowerInfo answer{};
  XomSysCtrlArg arg{&answer};
  if (xom_sys_ctrl(XOM_SYS_GET_POWER_INFO, &arg) != 0) {
    int32_t e = callErrno();
    std::printf("[pwrmgr] Error xom_sys_get_power_info. (errno=0x%x)\n", e);
    return vykKernelError(e);
  }
  info->word = answer.word;
  // Only the word and the bytes array are copied into the caller's record.
  std::memcpy(info->bytes, answer.bytes, sizeof info->bytes);
  return 0;
}
