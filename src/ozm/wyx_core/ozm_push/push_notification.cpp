// The registration entries, in a file of their own so that a program may
// supply its own.
#include "ozm/wyx_core/ozm_push/push_notification.h"

#include "ozm/wyx_core/ozm_push/core/ozm_push_dispatcher.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

using vyk::ozm::push::Dispatcher;

int32_t vykOzmPushJaqRegisterNotificationPacketCallback(const char* dataType, int32_t matchMode,
                                                        VykOzmPushNotificationPacketCallback callback, void* arg,
                                                        int32_t* id) {
  // Without the dispatcher, that is before vykOzmPushServiceInit, every registration answers
  // kPushErrorNotStarted.
  Dispatcher* dispatcher = Dispatcher::GetInstance();
  if (dispatcher == nullptr) return vyk::ozm::kPushErrorNotStarted;
  const int32_t result = dispatcher->RegisterJaqNotificationPacketCallback(
      dataType, static_cast<uint32_t>(matchMode), callback, arg, id);
  // Any non-negative answer from the dispatcher is reported as 0, so callers see only 0 or a
  // failure code.
  return result < 0 ? result : 0;
}

int32_t vykOzmPushJaqUnregisterNotificationPacketCallback(int32_t id) {
  Dispatcher* dispatcher = Dispatcher::GetInstance();
  if (dispatcher == nullptr) return vyk::ozm::kPushErrorNotStarted;
  const int32_t result = dispatcher->UnregisterJaqNotificationPacketCallback(id);
  // As with registration, the caller gets 0 or a negative failure code and nothing else.
  return result < 0 ? result : 0;
}
