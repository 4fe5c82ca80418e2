// Process information and start-up: IPC paths, thread naming, the system
// software version, the registry load row and reboot.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "platform/coproc_sim.h"
#include "platform/kernel_internal.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_registry.h"

namespace {

constexpr char kIpcPrefix[] = "/system_tmp/";
// Longer names are cut to 31 bytes. With the 12-byte prefix and the NUL, path needs room for 44
// bytes.
constexpr size_t kIpcNameMax = 31;
constexpr uint32_t kRegSystemSwVersion = 0xec5ae324;

}  // namespace

int32_t vykKernelReboot(int32_t how) {
  return vyk::coproc::reboot(how) != 0 ? vyk::kernel::lastError() : 0;
}

int32_t vykKernelGetIpcPath(const char* name, char* path) {
  if (name == nullptr || path == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // The name becomes part of a path: it must not leave /system_tmp/.
  if (std::strchr(name, '/') != nullptr || std::strstr(name, "..") != nullptr)
    return VYK_KERNEL_ERROR_EINVAL;
  size_t n = strnlen(name, kIpcNameMax);
  std::memcpy(path, kIpcPrefix, sizeof kIpcPrefix - 1);
  std::memcpy(path + sizeof kIpcPrefix - 1, name, n);
  path[sizeof kIpcPrefix - 1 + n] = '\0';
  return 0;
}

int32_t vykKernelSetProcessName(const char* name) {
  if (name == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  // One byte larger than the limit and zero-filled, so the text stays NUL-terminated after strncpy
  // cuts a long name.
  char cut[VYK_PTHREAD_NAME_MAX + 1] = {};
  std::strncpy(cut, name, VYK_PTHREAD_NAME_MAX);
  return ::prctl(PR_SET_NAME, cut, 0, 0, 0) < 0 ? vyk::kernel::lastError() : 0;
}

int32_t vykKernelGetSystemSwVersion(VykKernelSystemSwVersion* record) {
  if (record == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int32_t value = 0;
  // Any registry read failure is reported as ENXIO.
  if (vykRegMgrGetInt(kRegSystemSwVersion, &value) != 0) return VYK_KERNEL_ERROR_ENXIO;
  uint32_t number = static_cast<uint32_t>(value);
  record->number = number;
  std::memset(record->version, 0, sizeof record->version);
  // The top 8 bits print as two hex digits and the next two 12-bit fields as three digits each.
  // For example, 0x01002003 gives " 1.002.003".
  std::snprintf(record->version, sizeof record->version, "%2x.%03x.%03x", number >> 24,
                (number >> 12) & 0xfff, number & 0xfff);
  return 0;
}

int32_t vykKernelXomInit(void) {
  return vykRegMgrModuleStart() != 0 ? VYK_KERNEL_ERROR_EIO : 0;
}
