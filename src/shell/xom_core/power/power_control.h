// Hard-disk power and mounts by named holders, USB charging at start-up,
// the periodic status report and the standby test timer.  Init installs
// AcquireHDD and ReleaseHDD as the disk holder of the libraries below the
// daemon (platform/disk_holder.h).
#pragma once

#include <cstdint>

namespace qib::thread {
class Mutex;
}

class PowerControl {
 public:
  static constexpr int kModuleCount = 64;
  static constexpr int kNameSize = 32;

  struct ModuleEntry {
    char name[kNameSize];  // at most 31 significant characters, always terminated
    int32_t refCount;
  };

  static int32_t Init();
  static int32_t Term();
  // New count of the holder, or -1 (null or empty name, table full).
  static int32_t AcquireHDD(const char* name);
  // New count of the holder, or -1 (null or empty name, unknown, count 0).
  static int32_t ReleaseHDD(const char* name);
  // Periodic update, once per main-loop step.
  static int32_t Update();
  // How long the main loop may wait before the next Update has work: a
  // second while a holder keeps the disk or the standby test runs (the
  // times those count are sampled once a second), else until the idle
  // unmount or the next status report is due.
  static uint32_t MillisecondsToNextUpdate();
  // Called (outside the table lock) when the disk gets its first holder or
  // loses its last one, so that a loop waiting for the next due time runs
  // Update at once; null: nobody.  The daemon's main loop installs it.
  using HolderChange = void (*)();
  static void SetHolderChange(HolderChange listener);
  static int32_t UnmountHddIfPossible();
  static int32_t PrepareShutdown();

  // Source of the uptime clock in whole seconds; null restores the
  // system's uptime clock.  Unit tests drive the timers with it.
  using UptimeClock = int64_t (*)();
  static void SetUptimeClock(UptimeClock clock);

 private:
  static int32_t mount_hdd();
  static int32_t unmount_hdd();
  static int32_t ReportStatus();
  static void uptest_accelerated_test(int64_t now);
  static int32_t get_sum_of_ref_count();
  static ModuleEntry* find_entry(const char* name);

  static qib::thread::Mutex* gMutex;
  static ModuleEntry gModuleTable[kModuleCount];
  static bool gIsUSBCharging;
  static bool gIsShutdownOnGoing;
  static int64_t gLastActivity;
  static int64_t gLastStatusReport;
  static int64_t gLastTestMessage;
};
