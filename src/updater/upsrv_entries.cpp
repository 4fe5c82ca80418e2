// The update service's flat entry points beyond the adapter's and the
// manager's: each tests the core first and forwards to it.
#include "updater/core/upsrv_service.h"
#include "updater/updater_result.h"
#include "updater/upsrv_core.h"
#include "updater/upsrv_instance.h"

using vyk::updater::entryInstance;
using vyk::updater::kErrorNotExists;

// Only the first call after an initialization does any work; later calls find the slot empty and
// return kErrorNotExists.
int32_t vykUpsrvTerminateInt() {
  if (entryInstance() == nullptr) return kErrorNotExists;
  // The core is released before the slot is cleared.
  vyk::Updater::UpsrvCore::ReleaseInstance();
  // Once the slot is null, every entry except the reboot flag and busy state answers
  // kErrorNotExists, and vykUpsrvInitializeInt may create a core again.
  vyk::updater::setEntryInstance(nullptr);
  return 0;
}

int32_t _vykUpsrvUpdateCheckUnregisterCallbackInt(const VykUpsrvUpdateCheckCallbackEvent* event) {
  // The slot is loaded once, so the null test and the forwarded call use the same pointer even if
  // another thread changes the slot between them.
  vyk::Updater::UpsrvCore* core = entryInstance();
  // The event pointer goes to the core's dispatcher unchanged; nothing is unregistered here.
  return core == nullptr ? kErrorNotExists : core->UpdateCheckCallCallbackFunction(event);
}

// Same guard as the other entries, forwarding to the core's settings-screen system check.
int32_t vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                                       VykUpsrvUpdateCheckResult* result) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateCheckDoCheckSystemForSettings(handler, param, result);
}

int32_t vykUpsrvUpdateCheckDoCheckGameInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckGameUpdateParam* param,
                                          VykUpsrvUpdateCheckGameUpdateResult* result) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateCheckDoCheckGame(handler, param, result);
}

// Takes no handle, so unlike the other check entries it needs only the core to exist.
int32_t vykUpsrvUpdateCheckRequestCheckGameInt(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateCheckRequestCheckGame(param);
}

int32_t vykUpsrvUpdateCheckGetPackageInfoInt(UpsrvUpdateChecker* handler, int32_t index,
                                             VykUpsrvUpdateCheckGameUpdatePackageInfo* info) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateCheckGetPackageInfo(handler, index, info);
}

// May run on a thread other than the one using the handle; the single load keeps its null test and
// its forwarded call on one pointer.
int32_t vykUpsrvUpdateCheckCancelInt(UpsrvUpdateChecker* handler) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateCheckCancel(handler);
}

// The buffer and its size go to the core unchanged; any truncation happens there.
int32_t vykUpsrvUpdateCheckGetUpdatelistURLInt(char* buffer, uint32_t size) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateCheckGetUpdatelistURL(buffer, size);
}

// The request code and label pass through; the core runs the external-device update.
int32_t vykUpsrvUpdateExternalDeviceUpdateCheckInt(uint32_t request, char* label) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->DoExternalDeviceUpdate(request, label);
}

int32_t vykUpsrvUpdateGetDownloadProgressInt(int32_t taskId, VykUpsrvUpdateTaskState state,
                                             VykUpsrvUpdateProgressParams* params) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetDownloadProgress(taskId, state, params);
}

// The mode value is passed on unchecked.
int32_t vykUpsrvUpdateSetUpdateModeInt(int32_t mode) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->SetUpdateMode(mode);
}

// *taskId is written, if at all, by the core; with no core it is left untouched.
int32_t vykUpsrvUpdateCreateUpdateTaskInt(int32_t* taskId) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->CreateUpdateTask(taskId);
}

int32_t vykUpsrvUpdateStartUpdateTaskInt(int32_t taskId) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->StartUpdateTask(taskId);
}

// The task id is forwarded as given.
int32_t vykUpsrvUpdateDestroyUpdateTaskInt(int32_t taskId) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->DestroyUpdateTask(taskId);
}

int32_t vykUpsrvUpdateGetUpdateTaskMgrInfoInt(VykUpsrvUpdateTaskMgrInfo* info) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetUpdateTaskMgrInfo(info);
}

int32_t vykUpsrvUpdateGetUpdateTaskInfoInt(int32_t taskId, VykUpsrvUpdateTaskInfo* info) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetUpdateTaskInfo(taskId, info);
}

int32_t vykUpsrvUpdateGetEulaDisplayInt(int32_t taskId, bool* display) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetEulaDisplay(taskId, display);
}

int32_t vykUpsrvUpdateSetEulaAcceptInt(int32_t taskId, bool accept) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->SetEulaAccept(taskId, accept);
}

int32_t vykUpsrvUpdateGetEulaStrLenInt(int32_t taskId, uint64_t* length) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetEulaStrLen(taskId, length);
}

// Size comes before buffer here, while the feature-list entry takes the size first too but as
// uint32_t.
int32_t vykUpsrvUpdateGetEulaStrInt(int32_t taskId, uint64_t size, char* buffer) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetEulaStr(taskId, size, buffer);
}

int32_t vykUpsrvUpdateGetFeatureListInt(int32_t taskId, uint32_t size, char* buffer) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->GetFeatureList(taskId, size, buffer);
}

// The type, minimum version and output pointer all go to the core's DoUpdate unchanged.
int32_t vykUpsrvUpdateDoUpdate(VykUpsrvUpdateDownloadType type, uint32_t minimumVersion, int32_t* version) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->DoUpdate(type, minimumVersion, version);
}

// Answers 0 with no core, so a caller cannot tell a missing core from a clear flag.
int32_t vykUpsrvGetRebootFlagInt() {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? 0 : core->GetRebootFlag();
}

// Answers 0 with no core, so a missing core reads as not busy.
int32_t vykUpsrvIsBusyInt() {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? 0 : core->IsBusy();
}

int32_t vykUpsrvUpdateAppdbForXomInt() {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? kErrorNotExists : core->UpdateAppdbForXom();
}

int32_t vykUpsrvGetNextUpdateDateTimeInt(VykRtcDateTime* dateTime) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  // Forwards to the core's next update-check time.
  return core == nullptr ? kErrorNotExists : core->GetNextUpdateCheckDateTime(dateTime);
}
