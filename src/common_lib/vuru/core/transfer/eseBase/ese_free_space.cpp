// The real free-space reading of EseFileUT.  The platform layer has no
// file-system status call yet, so the statvfs of the mapped path is made
// here, in this one place.
#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/bsd_abi.h"
#include "platform/data_root.h"
#include "platform/vyk_kernel.h"

namespace ese {

int32_t EseFileUT::readFreeSpace(const char* path, uint64_t* freeBytes) {
  if (path == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  std::string host = vyk::platform::hostPath(path);
  struct statvfs st {};
  if (::statvfs(host.c_str(), &st) != 0) return vykKernelError(vyk::bsd::errnoFromHost(errno));
  if (freeBytes != nullptr)
    *freeBytes = static_cast<uint64_t>(st.f_frsize) * static_cast<uint64_t>(st.f_bavail);
  return 0;
}

}  // namespace ese
