// The system-call wrapper every socket, event-wait-set and control entry
// goes through: initialisation check, repeat on interruption, mapping of
// the kernel's error numbers into result codes and the error slot.
#pragma once

#include <cstdint>

#include "net/libnet_internal.h"
#include "net/sys/libnet_sys.h"
#include "net/vyk_net_errors.h"

namespace vyk::net {

// Maps a negative result of a kernel call (a negative errno, or a complete
// result code) as the library's entries answer it.
inline int32_t libnetMapKernelError(int32_t r) {
  uint32_t number0 = 0u - static_cast<uint32_t>(r);
  if (number0 & 0x0fff0000u) {  // a complete result code, not an error number
    libnetSetErrno(kNetNumNotKernel);
    return r;
  }
  int number = -r;
  if (number == 38) number = 9;                    // not a socket -> bad descriptor
  if (number == kNetKernAborted) number = 4;       // aborted -> interrupted
  libnetSetErrno(number);
  return netError(number);
}

// Runs one kernel call: before initialisation 0x804101c8 without touching
// the slot; an interrupted call is repeated.
template <typename Call>
int32_t libnetSyscall(Call call) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  for (;;) {
    int32_t r = call();
    if (r >= 0) return r;
    if (r == -4) continue;
    return libnetMapKernelError(r);
  }
}

}  // namespace vyk::net
