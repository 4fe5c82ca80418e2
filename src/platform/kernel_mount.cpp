// Mounts of the hard disk's partitions.  The device wait looks for the node
// under the data root; the mount itself goes to the simulated co-processor,
// which keeps the partitions as folders under the data root.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/coproc_sim.h"
#include "platform/data_root.h"
#include "platform/kernel_internal.h"

// Polls stat on the mapped path until it exists; each failed check sleeps periodUs and deducts it,
// so waitUs 1000000 with period 100000 gives 11 checks before -1, and waitUs below 1 checks once.
int32_t vykKerneWaitUntilExistDev(const char* path, int64_t waitUs, int64_t periodUs) {
  if (path == nullptr) return -1;
  std::string host = vyk::platform::hostPath(path);
  for (;;) {
    struct stat st;
    if (::stat(host.c_str(), &st) == 0) return 0;
    if (waitUs < 1) return -1;
    vykKernelUsleep(periodUs > 0 ? static_cast<uint32_t>(periodUs) : 0);
    // A period of 0 still ends the wait: count at least one microsecond.
    waitUs -= periodUs > 0 ? periodUs : 1;
  }
}

// Appends a name/value pair as two entries: the name is duplicated and owned by the vector, the
// value only pointed to; length SIZE_MAX means a NUL-terminated value whose length includes the
// terminator.
void vykKerneBuildIovec(struct iovec** vector, int32_t* count, const char* name,
                        const void* value, size_t length) {
  // A negative count marks an earlier failure, so later calls do nothing and the caller checks
  // count once at the end.
  if (vector == nullptr || count == nullptr || *count < 0) return;
  auto* grown = static_cast<struct iovec*>(
      std::realloc(*vector, sizeof(struct iovec) * (static_cast<size_t>(*count) + 2)));
  // On realloc failure *vector is unchanged and still the caller's to free.
  if (grown == nullptr) {
    *count = -1;
    return;
  }
  *vector = grown;
  char* nameCopy = name != nullptr ? strdup(name) : nullptr;
  if (name != nullptr && nameCopy == nullptr) {
    *count = -1;
    return;
  }
  struct iovec& n = grown[*count];
  n.iov_base = nameCopy;
  n.iov_len = nameCopy != nullptr ? std::strlen(nameCopy) + 1 : 0;
  struct iovec& v = grown[*count + 1];
  v.iov_base = const_cast<void*>(value);
  if (length == SIZE_MAX)
    v.iov_len = value != nullptr ? std::strlen(static_cast<const char*>(value)) + 1 : 0;
  else
    v.iov_len = length;
  *count += 2;
}

void vykKerneFreeIovec(struct iovec* vector, int32_t count) {
  if (vector == nullptr) return;
  // Only even entries hold owned names; pairs are freed up to count, and count 0 frees just the
  // array.
  for (int32_t i = 0; i + 1 < count; i += 2) std::free(vector[i].iov_base);
  std::free(vector);
}

int32_t vykKernelNmountWrapper(const char* fsType, const char* mountPoint, const char* device,
                               int32_t flags) {
  struct iovec* iov = nullptr;
  int32_t count = 0;
  vykKerneBuildIovec(&iov, &count, "fstype", fsType, SIZE_MAX);
  vykKerneBuildIovec(&iov, &count, "fspath", mountPoint, SIZE_MAX);
  vykKerneBuildIovec(&iov, &count, "from", device, SIZE_MAX);
  if (count < 0) {
    vykKerneFreeIovec(iov, 0);
    return vyk::bsd::kENOMEM;
  }
  int ret = vyk::coproc::nmount(iov, static_cast<unsigned>(count), flags);
  // errno is read right after nmount, before the frees.
  int32_t e = ret != 0 ? vyk::bsd::errnoFromHost(errno) : 0;
  vykKerneFreeIovec(iov, count);
  return e;
}

int32_t vykKernelMount(const char* fsType, const char* mountPoint, const char* device,
                       int32_t flags, const VykKernelMountOptions* options) {
  if (fsType == nullptr || mountPoint == nullptr || device == nullptr) {
    std::printf("[mount] Invalid parameter. (null pointer)\n");
    return VYK_KERNEL_ERROR_EINVAL;
  }
  vyk::coproc::ensureDeviceNodes();
  if (options != nullptr && options->waitMs != 0) {
    // waitMs becomes microseconds and the device node is checked every 100000 us.
    if (vykKerneWaitUntilExistDev(device, static_cast<int64_t>(options->waitMs) * 1000, 100000) != 0)
      return VYK_KERNEL_ERROR_ETIMEDOUT;
  }
  // Both the nmount error and kENOMEM pass through vykKernelError here.
  return vykKernelError(vykKernelNmountWrapper(fsType, mountPoint, device, flags));
}

int32_t vykKernelUmount(const char* mountPoint, int32_t flags) {
  return vyk::coproc::unmount(mountPoint, flags) != 0 ? vyk::kernel::lastError() : 0;
}
