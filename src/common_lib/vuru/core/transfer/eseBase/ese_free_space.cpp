// The real free-space reading of EseFileUT: the status of the file system
// holding the path, through the platform layer.
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/fs_status.h"
#include "platform/vyk_kernel.h"

namespace ese {

int32_t EseFileUT::readFreeSpace(const char* path, uint64_t* freeBytes) {
  if (path == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  struct statvfs st {};
  int32_t rc = vykKernelStatvfs(path, &st);
  if (rc != 0) return rc;
  if (freeBytes != nullptr)
    *freeBytes = static_cast<uint64_t>(st.f_frsize) * static_cast<uint64_t>(st.f_bavail);
  return 0;
}

}  // namespace ese
