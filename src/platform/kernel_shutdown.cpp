// Requests that end the co-processor's watch: power off, reboot, or boot the
// main processor with a wake cause and a small data record.  One mutex
// makes requests from several threads one at a time.
#include <cerrno>
#include <cstdio>

#include "platform/coproc_sim.h"
#include "platform/kernel_internal.h"
#include "platform/vyk_pthread.h"

namespace {

VykPthreadOnce gShutdownOnce = VYK_PTHREAD_ONCE_INIT;
VykPthreadMutex gShutdownMutex = nullptr;

}  // namespace

void vykKernelShutdownInit(void) { vykPthreadMutexInit(&gShutdownMutex, nullptr, "VykKernelShutdown"); }

int32_t vykKernelShutdownInternal(int32_t kind, uint32_t cause, uint32_t size, const void* data) {
  // The once-call creates the mutex before the first lock, whichever thread calls first.
  vykPthreadOnce(&gShutdownOnce, vykKernelShutdownInit);
  vykPthreadMutexLock(&gShutdownMutex);
  // The size is cut to 16 bits, so 0x10005 is sent as 5.
  uint16_t size16 = static_cast<uint16_t>(size);
  int ret;
  switch (kind) {
    case VYK_KERNEL_SHUTDOWN_REBOOT:
      std::printf("[xom shutdown] reboot XOM.\n");
      ret = vyk::coproc::reboot(VYK_KERNEL_RB_AUTOBOOT);
      break;
    case VYK_KERNEL_SHUTDOWN_BOOT_MAIN:
      std::printf("[xom shutdown] boot MainSoC. (cause 0x%x, data 0x%08x %d byte)\n", cause,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), size16);
      ret = xom_reboot_alt_cpu(cause, size16, data);
      break;
    case VYK_KERNEL_SHUTDOWN_POWEROFF:
      std::printf("[xom shutdown] power-off XOM.\n");
      // Power-off passes the power-off and halt flags together to the same reboot call that the
      // reboot case uses.
      ret = vyk::coproc::reboot(VYK_KERNEL_RB_POWEROFF | VYK_KERNEL_RB_HALT);
      break;
    default:
      // An unknown kind sets errno to EINVAL and fails like a kernel call, so it takes the same
      // error report and lastError path below.
      errno = EINVAL;
      ret = -1;
      break;
  }
  int32_t result = 0;
  if (ret != 0) {
    result = vyk::kernel::lastError();
    std::printf("[xom shutdown] Error (howto=%d, wakeup_cause=0x%x, ret=0x%x)\n", kind, cause,
                result);
  }
  // The mutex is released on every path, including failures, before the result is returned.
  vykPthreadMutexUnlock(&gShutdownMutex);
  return result;
}

int32_t vykKernelShutdown(int32_t kind, uint32_t cause) {
  // A plain shutdown sends no data record: its size is 0 and its pointer is null.
  return vykKernelShutdownInternal(kind, cause, 0, nullptr);
}

int32_t vykKernelShutdownEx(int32_t kind, uint32_t cause, uint32_t size, const void* data) {
  return vykKernelShutdownInternal(kind, cause, size, data);
}
