/*
 * PowerControl keeps a table of named disk holders with reference counts, all in static state
 * guarded by one mutex that Init creates. AcquireHDD powers the disk on and mounts /user read-only
 * and /xom_user only when the total count across holders goes from 0 to 1. ReleaseHDD only counts
 * down; Update unmounts and powers the disk off once the total has stayed at zero for 31 seconds
 * of uptime, and it also prints a status report every 60 seconds and runs the standby test timer.
 * MillisecondsToNextUpdate tells the main loop how long it may sleep, and the HolderChange
 * listener wakes that loop when the first holder arrives or the last one leaves. AcquireHDD,
 * ReleaseHDD, Update and UnmountHddIfPossible do nothing until Init has created the mutex.
 */
#include "shell/xom_core/power/power_control.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common_lib/qib/mutex.h"
#include "platform/disk_holder.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"

namespace {

// Names are compared on 31 characters, the most an entry stores, so two names that share their
// first 31 characters share one entry.
constexpr int kNameCompare = PowerControl::kNameSize - 1;
constexpr int64_t kIdleUnmountSeconds = 31;
constexpr int64_t kStatusReportSeconds = 60;
constexpr int32_t kDefaultStandbyLimit = 90;
constexpr uint32_t kStandbyCauseMain = 0;
constexpr uint32_t kStandbyCauseDownload = 0x10;
const VykKernelMountOptions kMountOptions = {30000, 0};

// A failed clock read counts as uptime 0.
int64_t systemUptime() {
  struct timespec ts{};
  if (vykKernelClockGettime(VYK_KERNEL_CLOCK_UPTIME, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec);
}

PowerControl::UptimeClock gUptime = systemUptime;
// Atomic because SetHolderChange and the holder calls may run on different threads; each change
// loads it once.
std::atomic<PowerControl::HolderChange> gHolderChange{nullptr};

// Called only after the table mutex is released, so the listener may take its own locks.
void holderChanged(bool changed) {
  if (!changed) return;
  const PowerControl::HolderChange listener = gHolderChange.load();
  if (listener != nullptr) listener();
}

}  // namespace

qib::thread::Mutex* PowerControl::gMutex = nullptr;
PowerControl::ModuleEntry PowerControl::gModuleTable[PowerControl::kModuleCount] = {};
bool PowerControl::gIsUSBCharging = false;
bool PowerControl::gIsShutdownOnGoing = false;
int64_t PowerControl::gLastActivity = 0;
int64_t PowerControl::gLastStatusReport = 0;
int64_t PowerControl::gLastTestMessage = 0;

void PowerControl::SetUptimeClock(UptimeClock clock) { gUptime = clock ? clock : systemUptime; }

void PowerControl::SetHolderChange(HolderChange listener) { gHolderChange.store(listener); }

int32_t PowerControl::Init() {
  // The mutex is made once and kept; a repeated Init reuses it.
  if (gMutex == nullptr) gMutex = new qib::thread::Mutex("VykPowerControl", 0);
  // The libraries below the daemon hold the disk through these.
  static const VykDiskHolderCalls kHolders = {AcquireHDD, ReleaseHDD};
  vykDiskHolderInstall(&kHolders);
  int32_t usb = 0;
  // When the setting cannot be read, the USB power mode is left untouched and gIsUSBCharging stays
  // false.
  if (vykRegMgrGetInt(vyk::regkey::kUsbCharging, &usb) != 0) return 0;
  if (usb != 0) {
    const int32_t rc = vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_USB, VYK_KERNEL_POWER_MODE_ON);
    if (rc == 0)
      gIsUSBCharging = true;
    else
      std::printf("[VykPowerControl] vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_USB, "
                  "VYK_KERNEL_POWER_MODE_ON failed. ret = 0x%x\n",
                  static_cast<unsigned>(rc));
  } else {
    const int32_t rc = vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_USB, VYK_KERNEL_POWER_MODE_OFF);
    if (rc != 0)
      std::printf("[VykPowerControl] vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_USB, "
                  "VYK_KERNEL_POWER_MODE_OFF failed. ret = 0x%x\n",
                  static_cast<unsigned>(rc));
  }
  return 0;
}

int32_t PowerControl::Term() { return 0; }

// Slots with an empty name are free; nothing in this file clears a name, so a holder whose count
// has dropped to 0 keeps its slot and finds it again.
PowerControl::ModuleEntry* PowerControl::find_entry(const char* name) {
  for (ModuleEntry& e : gModuleTable)
    if (e.name[0] != '\0' && std::strncmp(e.name, name, kNameCompare) == 0) return &e;
  return nullptr;
}

int32_t PowerControl::get_sum_of_ref_count() {
  int32_t sum = 0;
  for (const ModuleEntry& e : gModuleTable)
    if (e.name[0] != '\0') sum += e.refCount;
  return sum;
}

int32_t PowerControl::AcquireHDD(const char* name) {
  if (gMutex == nullptr) return -1;  // Init has not run: there is nothing to guard the table
  gMutex->Lock();
  int32_t result = -1;
  bool first = false;
  if (name != nullptr && name[0] != '\0') {
    ModuleEntry* entry = find_entry(name);
    // A new name takes the first free slot; with all 64 slots named, the result stays -1.
    if (entry == nullptr) {
      for (ModuleEntry& e : gModuleTable) {
        if (e.name[0] == '\0') {
          std::strncpy(e.name, name, kNameSize);
          e.name[kNameSize - 1] = '\0';
          entry = &e;
          break;
        }
      }
    }
    if (entry != nullptr) {
      result = ++entry->refCount;
      std::printf("[VykPowerControl] %s acquires HDD (refCount %d)\n", name, result);
      // Mounting happens only when the total goes from 0 to 1: A acquires (sum 1, mount), then B
      // acquires (sum 2, no mount). The count rises even if mount_hdd fails.
      first = get_sum_of_ref_count() == 1;
      if (first) mount_hdd();
    }
  }
  gMutex->Unlock();
  holderChanged(first);
  return result;
}

int32_t PowerControl::ReleaseHDD(const char* name) {
  if (name == nullptr || name[0] == '\0' || gMutex == nullptr) return -1;
  gMutex->Lock();
  int32_t result = -1;
  ModuleEntry* entry = find_entry(name);
  bool last = false;
  // A count already at 0 answers -1, so counts never go below zero; the disk stays mounted until
  // Update finds it idle.
  if (entry != nullptr && entry->refCount > 0) {
    result = --entry->refCount;
    std::printf("[VykPowerControl] %s releases HDD (refCount %d)\n", name, result);
    last = get_sum_of_ref_count() == 0;
  }
  gMutex->Unlock();
  holderChanged(last);
  return result;
}

// Runs with the mutex held. A failing step is logged and the later steps are still tried; the
// result is the last failure.
int32_t PowerControl::mount_hdd() {
  int32_t result = 0;
  int32_t mode = 0;
  int32_t rc = vykKernelGetPowerMode(VYK_KERNEL_POWER_SEL_HDD, &mode);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelGetPowerMode(VYK_KERNEL_POWER_SEL_HDD) failed. "
                "ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  // A disk that is already powered on is taken as mounted, so no mount is attempted.
  if (mode == VYK_KERNEL_POWER_MODE_ON) return 0;  // already on counts as mounted
  rc = vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_HDD, VYK_KERNEL_POWER_MODE_ON);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_HDD, "
                "VYK_KERNEL_POWER_MODE_ON) failed. ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  rc = vykKernelMount("ufs", "/user", VYK_KERNEL_MNT_PART_USER, VYK_KERNEL_MNT_RDONLY,
                      &kMountOptions);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelMount(\"ufs\", \"/user\", VYK_KERNEL_MNT_PART_USER, "
                "MNT_RDONLY, NULL) failed. ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  rc = vykKernelMount("ufs", "/xom_user", VYK_KERNEL_MNT_PART_XOM_USER, 0, &kMountOptions);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelMount(\"ufs\", \"/xom_user\", "
                "VYK_KERNEL_MNT_PART_XOM_USER, 0, NULL) failed. ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  return result;
}

int32_t PowerControl::unmount_hdd() {
  // Once shutdown has begun, the disk is left as it is.
  if (gIsShutdownOnGoing) return 0;
  int32_t mode = 0;
  // A disk that is off has nothing mounted; if the power mode cannot be read, the unmounts are
  // tried anyway.
  if (vykKernelGetPowerMode(VYK_KERNEL_POWER_SEL_HDD, &mode) == 0 &&
      mode == VYK_KERNEL_POWER_MODE_OFF)
    return 0;
  int32_t result = 0;
  int32_t rc = vykKernelUmount("/user", 0);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelUmount(\"/user\", 0) failed. ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  rc = vykKernelUmount("/xom_user", 0);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelUmount(\"/xom_user\", 0) failed. ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  rc = vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_HDD, VYK_KERNEL_POWER_MODE_OFF);
  if (rc != 0) {
    std::printf("[VykPowerControl] vykKernelSetPowerMode(VYK_KERNEL_POWER_SEL_HDD, "
                "VYK_KERNEL_POWER_MODE_OFF) failed. ret = 0x%x\n",
                static_cast<unsigned>(rc));
    result = rc;
  }
  return result;
}

// gLastActivity is refreshed by every Update that sees a holder, so the idle time counts from the
// last such Update. Example: a holder was last seen at 100 and the total is 0 at 131, so 131 - 100
// = 31 and the disk is unmounted.
int32_t PowerControl::Update() {
  if (gMutex == nullptr) return 0;
  gMutex->Lock();
  const int32_t total = get_sum_of_ref_count();
  const int64_t now = gUptime();
  if (total > 0) gLastActivity = now;
  if (total == 0 && now - gLastActivity >= kIdleUnmountSeconds) unmount_hdd();
  // gLastStatusReport starts at 0, so the first report comes at the first Update with uptime 60 or
  // more.
  if (now - gLastStatusReport >= kStatusReportSeconds) {
    ReportStatus();
    gLastStatusReport = now;
  }
  uptest_accelerated_test(now);
  gMutex->Unlock();
  return 0;
}

// Example: now 100 and the last report at 80 give due 140; with the disk on and last activity at
// 95, due becomes min(140, 126) = 126, so the answer is 26000 ms. A due time within a second
// answers 1000.
uint32_t PowerControl::MillisecondsToNextUpdate() {
  constexpr uint32_t kStepMs = 1000;
  if (gMutex == nullptr) return kStepMs;
  gMutex->Lock();
  const int64_t now = gUptime();
  int64_t due = gLastStatusReport + kStatusReportSeconds;
  int32_t pattern = 0;
  int32_t mode = 0;
  bool step = get_sum_of_ref_count() > 0 ||
              (vykRegMgrGetInt(vyk::regkey::kStandbyTestPattern, &pattern) == 0 && pattern != 0);
  if (!step && !gIsShutdownOnGoing) {
    // A disk still on is unmounted once idle long enough (and tried again
    // every step when that fails).
    const int32_t rc = vykKernelGetPowerMode(VYK_KERNEL_POWER_SEL_HDD, &mode);
    if (rc != 0) step = true;
    else if (mode != VYK_KERNEL_POWER_MODE_OFF) due = std::min(due, gLastActivity + kIdleUnmountSeconds);
  }
  gMutex->Unlock();
  if (step || due <= now + 1) return kStepMs;
  return static_cast<uint32_t>(due - now) * kStepMs;
}

// Unmounts at once when no holder remains, without waiting out the idle delay.
int32_t PowerControl::UnmountHddIfPossible() {
  if (gMutex == nullptr) return 0;
  gMutex->Lock();
  const int32_t result = get_sum_of_ref_count() == 0 ? unmount_hdd() : 0;
  gMutex->Unlock();
  return result;
}

// Works before Init too; the flag then makes every later unmount_hdd a no-op.
int32_t PowerControl::PrepareShutdown() {
  if (gMutex == nullptr) {
    gIsShutdownOnGoing = true;
    return 0;
  }
  gMutex->Lock();
  gIsShutdownOnGoing = true;
  gMutex->Unlock();
  return 0;
}

// Runs from Update with the mutex held. The HDD line reflects the holder counts, not the disk's
// power state.
int32_t PowerControl::ReportStatus() {
  int32_t zone = 0;
  if (vykRegMgrGetInt(vyk::regkey::kTimeZone, &zone) != 0) zone = 0;
  VykRtcTick tick{};
  vykRtcGetCurrentTick(&tick);
  char date[64] = {};
  vykRtcFormatRFC2822(date, &tick, vykRtcUtilGetTimeZoneOffsetTime(zone));
  std::printf("[VykPowerControl] Periodic Status Report: %s\n", date);
  std::printf("[VykPowerControl]  USB Charging: %s\n", gIsUSBCharging ? "on" : "off");
  std::printf("[VykPowerControl]  HDD Mounting: %s\n", get_sum_of_ref_count() > 0 ? "on" : "off");
  for (const ModuleEntry& e : gModuleTable) {
    if (e.refCount >= 1) {
      std::printf("[VykPowerControl]   module: %s, refCount: %d\n", e.name, e.refCount);
      break;
    }
  }
  return 0;
}

// The registry limit is compared with uptime itself, so it is a deadline in uptime seconds.
// Example: limit 90 at uptime 60 prints "in 30 seconds"; after 90, pattern 4 boots with cause 0,
// patterns 2 and 3 with cause 0x10, and pattern 1 only prints. The message appears at most once
// per uptime second.
void PowerControl::uptest_accelerated_test(int64_t now) {
  int32_t pattern = 0;
  if (vykRegMgrGetInt(vyk::regkey::kStandbyTestPattern, &pattern) != 0 || pattern == 0) return;
  int32_t limit = kDefaultStandbyLimit;
  if (vykRegMgrGetInt(vyk::regkey::kStandbyTestSeconds, &limit) != 0 || limit < 0)
    limit = kDefaultStandbyLimit;
  if (pattern >= 1 && now > gLastTestMessage) {
    const uint64_t left = limit > now ? static_cast<uint64_t>(limit - now) : 0;
    std::printf("[StandbyAcceleratedTest] State transition in %llu seconds (Pattern#%d)\n",
                static_cast<unsigned long long>(left), pattern);
    gLastTestMessage = now;
  }
  if (now <= limit) return;
  if (pattern == 4)
    vykKernelShutdown(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, kStandbyCauseMain);
  else if (pattern == 2 || pattern == 3)
    vykKernelShutdown(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, kStandbyCauseDownload);
}
