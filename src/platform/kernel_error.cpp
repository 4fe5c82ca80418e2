/*
 * Maps a co-processor errno to its result code; 0 stays 0.
 */
#include "platform/vyk_kernel.h"

int32_t vykKernelError(int32_t coprocErrno) {
  if (coprocErrno == 0) return 0;
  return static_cast<int32_t>(0x80020000u + static_cast<uint32_t>(coprocErrno));
}
