// The update service as the rest of the daemon sees it: flat entry points
// over the update-service core.  Before vykUpsrvInitializeInt (and after
// vykUpsrvTerminateInt) every entry answers kErrorNotExists, except the
// reboot flag and the busy state, which answer 0.
#pragma once

#include <cstdint>

#include "platform/vyk_rtc.h"
#include "updater/upsrv_records.h"

struct VykUpsrvUpdateProgressParams;

int32_t vykUpsrvInitializeInt(void* param);
int32_t vykUpsrvTerminateInt();

// The one event listener slot.  The listener runs synchronously on the
// thread that raised the event, possibly on several threads at once.
int32_t vykUpsrvUpdateCheckRegisterCallbackInt(VykUpsrvUpdateCheckCallback callback, void* arg, int32_t* id);
int32_t vykUpsrvUpdateCheckUnregisterCallbackInt(int32_t id);
// Raises an event (the name is historical: it removes nothing).
int32_t _vykUpsrvUpdateCheckUnregisterCallbackInt(const VykUpsrvUpdateCheckCallbackEvent* event);

// Check handles: one caller at a time; only the cancel may come from
// another thread.  A null handle out of a successful create means that
// the handle could not be allocated.
int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker** out);
int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker* handler);
int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result);
int32_t vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(UpsrvUpdateChecker* handler,
                                                       const VykUpsrvUpdateCheckParam* param,
                                                       VykUpsrvUpdateCheckResult* result);
int32_t vykUpsrvUpdateCheckDoCheckGameInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckGameUpdateParam* param,
                                          VykUpsrvUpdateCheckGameUpdateResult* result);
int32_t vykUpsrvUpdateCheckRequestCheckGameInt(const VykUpsrvUpdateCheckGameUpdateParam* param);
int32_t vykUpsrvUpdateCheckGetPackageInfoInt(UpsrvUpdateChecker* handler, int32_t index,
                                             VykUpsrvUpdateCheckGameUpdatePackageInfo* info);
int32_t vykUpsrvUpdateCheckCancelInt(UpsrvUpdateChecker* handler);
int32_t vykUpsrvUpdateCheckGetUpdatelistURLInt(char* buffer, uint32_t size);

// Update tasks and requests.
int32_t vykUpsrvUpdateExternalDeviceUpdateCheckInt(uint32_t request, char* label);
int32_t vykUpsrvUpdateGetDownloadProgressInt(int32_t taskId, VykUpsrvUpdateTaskState state,
                                             VykUpsrvUpdateProgressParams* params);
int32_t vykUpsrvUpdateSetUpdateModeInt(int32_t mode);
int32_t vykUpsrvUpdateCreateUpdateTaskInt(int32_t* taskId);
int32_t vykUpsrvUpdateStartUpdateTaskInt(int32_t taskId);
int32_t vykUpsrvUpdateDestroyUpdateTaskInt(int32_t taskId);
int32_t vykUpsrvUpdateGetUpdateTaskMgrInfoInt(VykUpsrvUpdateTaskMgrInfo* info);
int32_t vykUpsrvUpdateGetUpdateTaskInfoInt(int32_t taskId, VykUpsrvUpdateTaskInfo* info);
int32_t vykUpsrvUpdateGetEulaDisplayInt(int32_t taskId, bool* display);
int32_t vykUpsrvUpdateSetEulaAcceptInt(int32_t taskId, bool accept);
int32_t vykUpsrvUpdateGetEulaStrLenInt(int32_t taskId, uint64_t* length);
int32_t vykUpsrvUpdateGetEulaStrInt(int32_t taskId, uint64_t size, char* buffer);
int32_t vykUpsrvUpdateGetFeatureListInt(int32_t taskId, uint32_t size, char* buffer);
int32_t vykUpsrvUpdateDoUpdate(VykUpsrvUpdateDownloadType type, uint32_t minimumVersion, int32_t* version);

int32_t vykUpsrvGetRebootFlagInt();
int32_t vykUpsrvIsBusyInt();
int32_t vykUpsrvUpdateAppdbForXomInt();
int32_t vykUpsrvGetNextUpdateDateTimeInt(VykRtcDateTime* dateTime);
