/*
 * Reports statvfs figures for a daemon path mapped under the data root; an overlong mapped path
 * gives ENAMETOOLONG, host failures a translated code.
 */
#include "platform/fs_status.h"

#include <cerrno>
#include <climits>

#include "platform/bsd_abi.h"
#include "platform/data_root.h"
#include "platform/vyk_kernel.h"

int32_t vykKernelStatvfs(const char* path, struct statvfs* st) {
  if (path == nullptr || st == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  char host[PATH_MAX];
  if (!vyk::platform::hostPath(path, host, sizeof(host))) return VYK_KERNEL_ERROR_ENAMETOOLONG;
  if (::statvfs(host, st) != 0) return vykKernelError(vyk::bsd::errnoFromHost(errno));
  return 0;
}
