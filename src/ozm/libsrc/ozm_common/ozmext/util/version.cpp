/*
 * Writes version text into caller buffers of kVykOzmSdkVersionSize bytes: one derived from the
 * software version number the kernel reports, the other a fixed string.
 */
#include <cstdio>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_kernel.h"

int32_t vykOzmGetSdkVersion(char* buffer) {
  if (buffer == nullptr) return vyk::ozm::kErrorInvalidValue;
  std::memset(buffer, 0, kVykOzmSdkVersionSize);
  VykKernelSystemSwVersion record{};
  record.size = sizeof record;
  int32_t ret = vykKernelGetSystemSwVersion(&record);
  if (ret < 0) return ret;
  uint32_t n = record.number;
  // Each part comes from two nibbles: for number 0x03500000, major is 0 + 3 = 3 and minor is 10 *
  // 5 + 0 = 50, giving "3.50".
  unsigned major = ((n >> 28) & 6) + ((n >> 24) & 0xf);
  unsigned minor = 10 * ((n >> 20) & 0xf) + ((n >> 16) & 0xf);
  std::snprintf(buffer, kVykOzmSdkVersionSize, "%u.%02u", major, minor);
  return 0;
}

int32_t vykOzmGetNavSdkVersion(char* buffer) {
  if (buffer == nullptr) return vyk::ozm::kErrorInvalidValue;
  std::memset(buffer, 0, kVykOzmSdkVersionSize);
  std::memcpy(buffer, "00.82", 5);
  return 0;
}
