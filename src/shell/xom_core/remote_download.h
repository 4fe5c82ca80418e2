// Remote-download wake-up: a push notification under the data-type prefix
// "ozm:service:remoteDownload:" boots the main processor with wake cause 16
// and a record naming the user and the operation ("add" or "cancel").
#pragma once

#include <cstdint>

constexpr uint32_t kRemoteDownloadWakeCause = 16;

// The 36-byte record handed with the boot request.
struct RemoteDownloadBootRecord {
  int32_t userId;       // little-endian
  char operation[32];   // zero-filled
};
static_assert(sizeof(RemoteDownloadBootRecord) == 36);

// Called by the "VURU" module's init and term.
int32_t vykVuruRegisterPushNotificationCallback();
int32_t vykVuruUnregisterPushNotificationCallback();
