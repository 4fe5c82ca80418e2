/*
 * Reads the status of a daemon path with lstat after mapping it to a host path in a PATH_MAX
 * buffer; a failed mapping gives ENAMETOOLONG, and an lstat failure gives the host errno converted
 * to a kernel error code.
 */
#include "platform/link_stat.h"

#include <cerrno>
#include <climits>

#include "platform/bsd_abi.h"
#include "platform/data_root.h"
#include "platform/vyk_kernel.h"

int32_t vykKernelLinkStat(const char* path, struct stat* st) {
  if (path == nullptr || st == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  char host[PATH_MAX];
  if (!vyk::platform::hostPath(path, host, sizeof(host))) return VYK_KERNEL_ERROR_ENAMETOOLONG;
  if (lstat(host, st) != 0) return vykKernelError(vyk::bsd::errnoFromHost(errno));
  return 0;
}
