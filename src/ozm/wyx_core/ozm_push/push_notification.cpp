#include "ozm/wyx_core/ozm_push/push_notification.h"

#include "ozm/wyx_core/ozm_push/push_result.h"

// The push client is not part of this build yet: the service never starts.
int32_t vykOzmPushJaqRegisterNotificationPacketCallback(const char*, int32_t,
                                                        VykOzmPushNotificationPacketCallback, void*,
                                                        int32_t*) {
  return vyk::ozm::kPushErrorNotStarted;
}

int32_t vykOzmPushJaqUnregisterNotificationPacketCallback(int32_t) {
  return vyk::ozm::kPushErrorNotStarted;
}
