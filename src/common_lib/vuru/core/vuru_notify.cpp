// The function interface's task-event listeners, external events and game
// notifications: the manager's locked entries behind the pointer checks.
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/vyk_vuru.h"

using ese::EseTaskManager;
using ese::kEseErrInvalidArgument;

// Only the callback is checked; a null arg is allowed and is passed to the manager together with
// the callback as one pair.
int32_t vykVuruDownloadRegisterEventCallback(VykVuruTaskEventCallback callback, void* arg) {
  if (callback == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::register_listener(callback, arg);
}

// Same check as registration, and the manager gets the same callback and arg pair that
// registration passed, so a caller removes a listener with the very pair it registered.
int32_t vykVuruDownloadUnregisterEventCallback(VykVuruTaskEventCallback callback, void* arg) {
  if (callback == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::unregister_listener(callback, arg);
}

// Nothing is checked here; the manager receives the task id first, then the event, then the value,
// and its answer is returned unchanged.
int32_t vykVuruNotifyEvent(VykVuruNotifyEvent event, int32_t taskId, int32_t value) {
  return EseTaskManager::notify_event(taskId, event, value);
}

// The manager fills a zero-initialised local; *param is written only when it answers 0, so on any
// failure the caller's value keeps what it held before.
int32_t vykVuruGetTaskParam(int32_t taskId, VykVuruTaskParam* param) {
  if (param == nullptr) return kEseErrInvalidArgument;
  VykVuruTaskParam own = 0;
  const int32_t rc = EseTaskManager::get_task_param(taskId, &own);
  if (rc == 0) *param = own;
  return rc;
}

// Each game notification passes the title id pointer to the manager without a null check here and
// returns the manager's answer as it is.
int32_t vykVuruNotifyGameDiscInserted(const char* titleId) {
  return EseTaskManager::notify_game_disc_inserted(titleId);
}
int32_t vykVuruNotifyGameDiscEjected(const char* titleId) {
  return EseTaskManager::notify_game_disc_ejected(titleId);
}
int32_t vykVuruNotifyGameStartBoot(const char* titleId, VykVuruGameBootType bootType) {
  return EseTaskManager::notify_game_start_boot(titleId, bootType);
}
int32_t vykVuruNotifyGameStopBoot(const char* titleId, VykVuruGameBootType bootType) {
  return EseTaskManager::notify_game_stop_boot(titleId, bootType);
}
int32_t vykVuruNotifyGameWillStart(const char* titleId, VykVuruGameBootType bootType) {
  return EseTaskManager::notify_game_will_start(titleId, bootType);
}
int32_t vykVuruNotifyGameStopped(const char* titleId, VykVuruGameBootType bootType) {
  return EseTaskManager::notify_game_stopped(titleId, bootType);
}
int32_t vykVuruNotifyGameWillResume(const char* titleId, VykVuruGameBootType bootType) {
  return EseTaskManager::notify_game_will_resume(titleId, bootType);
}
int32_t vykVuruNotifyGameSuspended(const char* titleId, VykVuruGameBootType bootType) {
  return EseTaskManager::notify_game_suspended(titleId, bootType);
}
int32_t vykVuruNotifyGameWillDelete(const char* titleId) {
  return EseTaskManager::notify_game_will_delete(titleId);
}
// Takes no arguments; the manager's code is the whole result.
int32_t vykVuruNotifySystemReady() { return EseTaskManager::notify_system_ready(); }
