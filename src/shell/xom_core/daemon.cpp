#include "shell/xom_core/daemon.h"

#include <sys/time.h>

#include <cstdio>

#include "platform/bsd_abi.h"
#include "platform/signal_layer.h"
#include "platform/vyk_kernel.h"
#include "shell/xom_core/power/power_control.h"

namespace vyk::xomcore {
namespace {

constexpr const char* kStartupHolder = "VykXomCoreMain";
constexpr uint32_t kLoopStepMs = 1000;

// Each reading is cut to whole milliseconds before the subtraction.
uint64_t wallMilliseconds() {
  struct timeval tv{};
  vykKernelGettimeofday(&tv);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

VykPthread gLoopThread;

// Thread-directed: only the loop's thread takes the wake-up.
void wakeLoop() { vykKernelSignalThread(gLoopThread, vyk::bsd::kSignalLoopWake); }

}  // namespace

void initModules(const ModuleRecord* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ModuleRecord& m = table[i];
    if (m.init == nullptr) continue;
    const uint64_t start = wallMilliseconds();
    const int32_t rc = m.init();
    const uint64_t end = wallMilliseconds();
    std::printf("[VykXomCore] %s %llu msec\n", m.name, static_cast<unsigned long long>(end - start));
    if (rc != 0)
      std::printf("[VykXomCore] *CRITICAL ERROR* Failed to initialize %s (0x%x)\n", m.name,
                  static_cast<unsigned>(rc));
  }
}

int runDaemon(const ModuleRecord* table, size_t count) {
  std::printf("[VykXomCore] jaq/release_branches/release_01.500 r45697 (build#229752)\n");
  // Blocked before any module starts a thread, so every thread inherits the
  // mask and only the main loop's wait takes the signal.
  vykKernelBlockSignal(vyk::bsd::kSignalShutdown);
  vykKernelBlockSignal(vyk::bsd::kSignalLoopWake);

  initModules(table, count);

  PowerControl::ReleaseHDD(kStartupHolder);
  std::printf("[VykXomCore] Completed initialization\n");

  // The loop waits until power control next has work (or a holder change
  // wakes it), not a fixed step: an idle daemon sleeps.
  gLoopThread = vykPthreadSelf();
  PowerControl::SetHolderChange(wakeLoop);
  uint32_t waitMs = kLoopStepMs;
  while (vykKernelWaitSignals(vyk::bsd::kSignalShutdown, vyk::bsd::kSignalLoopWake, waitMs) !=
         vyk::bsd::kSignalShutdown) {
    PowerControl::Update();
    waitMs = PowerControl::MillisecondsToNextUpdate();
  }
  PowerControl::SetHolderChange(nullptr);

  std::printf("[VykXomCore] Start shutdown sequence\n");
  std::fflush(stdout);
  PowerControl::PrepareShutdown();
  vykKernelShutdown(1, 0);
  return 0;
}

}  // namespace vyk::xomcore
