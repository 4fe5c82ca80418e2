// Static helpers of the update service: version labels, download sources
// by path, file sizes and the reboot request.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/vyk_kernel.h"
#include "updater/core/upsrv_service.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Util {

// The platform records the request; nothing signals another process.
int32_t UpsrvUtil::Reboot() {
  const int32_t ret = vykKernelShutdown(VYK_KERNEL_SHUTDOWN_REBOOT, 0);
  if (ret < 0) std::printf("reboot request failed:%x\n", static_cast<unsigned>(ret));
  return ret;
}

int32_t UpsrvUtil::GetZubFileSize(const char* path, uint64_t* size) {
  if (path == nullptr || size == nullptr) return vyk::updater::kErrorInvalidParam;
  struct stat st {};
  if (vykKernelStat(path, &st) < 0) return vyk::updater::kErrorFileStatus;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int32_t UpsrvUtil::GetUsbMountState() { return vyk::updater::kErrorUsbState; }

VykUpsrvUpdateDownloadType UpsrvUtil::GetDownloadSourceTypebyPath(const char* path) {
  if (path == nullptr) return 3;
  if (std::strncmp(path, "http", 4) == 0) return 0;
  if (std::strncmp(path, "/mnt/usb", 8) == 0) return 2;
  if (std::strncmp(path, "/mnt/disc", 9) == 0) return 1;
  return 3;
}

int32_t UpsrvUtil::GetVersionLabel(uint32_t version, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return vyk::updater::kErrorInvalidParam;
  std::snprintf(buffer, size, "%0x.%02x", version >> 24, (version >> 16) & 0xffu);
  return 0;
}

}  // namespace vyk::Updater::Util
