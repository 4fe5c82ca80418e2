/*
 * Registers one callback with the push client for every data type that begins with the
 * remoteDownload prefix. For each notification, the callback maps the recipient's online id to a
 * local user id, builds the 36-byte record with "add" or "cancel", and asks the kernel to boot the
 * main processor with wake cause 16 and that record. gRegistrationId holds the client's id between
 * register and unregister and is -1 when nothing is registered.
 */
#include "shell/xom_core/remote_download.h"

#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"
#include "platform/vyk_kernel.h"

namespace {

constexpr char kPrefix[] = "ozm:service:remoteDownload:";
constexpr char kNew[] = "ozm:service:remoteDownload:new";
constexpr char kCancel[] = "ozm:service:remoteDownload:cancel";

int32_t gRegistrationId = -1;

bool beginsWith(const char* text, const char* prefix) {
  // A prefix match, so "…:new" followed by any suffix also counts as new.
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Runs in the push client's thread with the dispatcher's mutex held.
void callback(const VykOzmPushAddress* to, const VykOzmPushAddress*, const char* dataType,
              const char*, size_t, void*) {
  if (to == nullptr || dataType == nullptr) return;
  VykOzmOnlineId onlineId;
  // The recipient's online id is copied whole into the manager's type.
  std::memcpy(onlineId.data, to->onlineId, sizeof onlineId.data);
  int32_t userId = -1;
  const int32_t rc = vykOzmManagerJaqOnlineId2UserId(&onlineId, &userId);
  if (rc < 0) {
    std::printf("[VykXomCore] vykOzmManagerJaqOnlineId2UserId: 0x%x\n", static_cast<unsigned>(rc));
    return;
  }
  RemoteDownloadBootRecord record;
  // Zeroing first gives the zero padding after the operation name that the record promises.
  std::memset(&record, 0, sizeof record);
  record.userId = userId;
  // Other types under the prefix are dropped without a boot request.
  if (beginsWith(dataType, kNew))
    std::strcpy(record.operation, "add");
  else if (beginsWith(dataType, kCancel))
    std::strcpy(record.operation, "cancel");
  else
    return;
  const int32_t boot = vykKernelShutdownEx(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, kRemoteDownloadWakeCause,
                                           sizeof record, &record);
  // A failed boot request is only logged; the callback has no way to report it.
  if (boot < 0) std::printf("[VykXomCore] vykKernelShutdownEx: 0x%x\n", static_cast<unsigned>(boot));
}

}  // namespace

int32_t vykVuruRegisterPushNotificationCallback() {
  int32_t id = -1;
  const int32_t rc = vykOzmPushJaqRegisterNotificationPacketCallback(kPrefix, kVykOzmPushMatchPrefix,
                                                                     callback, nullptr, &id);
  if (rc < 0) {
    std::printf("[VykXomCore] vykOzmPushJaqRegisterNotificationPacketCallback: 0x%x\n",
                static_cast<unsigned>(rc));
    return rc;
  }
  // The id is kept only when registration succeeds.
  gRegistrationId = id;
  return 0;
}

int32_t vykVuruUnregisterPushNotificationCallback() {
  // The stored id is passed even when it is -1, and it is reset only on success.
  const int32_t rc = vykOzmPushJaqUnregisterNotificationPacketCallback(gRegistrationId);
  if (rc < 0) {
    std::printf("[VykXomCore] vykOzmPushJaqUnregisterNotificationPacketCallback: 0x%x\n",
                static_cast<unsigned>(rc));
    return rc;
  }
  gRegistrationId = -1;
  return 0;
}
