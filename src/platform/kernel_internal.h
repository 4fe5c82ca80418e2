// Helpers shared by the kernel-interface sources only.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/bsd_abi.h"
#include "platform/vyk_kernel.h"

namespace vyk::kernel {

// Result code of a host errno value.
inline int32_t hostError(int hostErrno) {
  return vykKernelError(vyk::bsd::errnoFromHost(hostErrno));
}

// Result code of the errno left by the last failing host call.
inline int32_t lastError() { return hostError(errno); }

// vykKernelOpen for VYK_KERNEL_O_NOFOLLOW_ANY (no_link_path.cpp): the flag
// itself is already taken out of `flags`.
int32_t openNoLinks(const char* path, int32_t flags, uint16_t mode);

// A count that fits the 32-bit result (larger requests are cut, the caller
// sees a short transfer as with any partial read or write).
inline size_t clampCount(size_t size) {
  return size > static_cast<size_t>(INT32_MAX) ? static_cast<size_t>(INT32_MAX) : size;
}

}  // namespace vyk::kernel

namespace vyk::kernel {

// Notice of a change of this process's wall clock or time-zone pair (or of
// anything else a thread that follows local time must see at once):
// posted by vykKernelSettimeofday, waited for by the time-zone refresher,
// which otherwise sleeps until the next moment its answer can change.
void clockNoticePost();
// Waits until a notice was posted since the last wait returned, or until
// timeoutUs passed (UINT64_MAX: no limit).  Holds no lock while it waits,
// so a thread cancelled in it leaves nothing behind.
void clockNoticeWait(uint64_t timeoutUs);

}  // namespace vyk::kernel
