// The entries the daemon's updater adapter calls: creation of the core and
// its listener slot.  Kept apart from the other entries so that a test may
// link doubles of exactly these three.
#include "updater/upsrv_core.h"

#include "updater/updater_result.h"
#include "updater/upsrv_instance.h"

using vyk::updater::entryInstance;

int32_t vykUpsrvInitializeInt(void*) {
  if (entryInstance() != nullptr) return vyk::updater::kErrorAlreadyExists;
  // Creation publishes the core to the entries before the scheduler starts.
  vyk::Updater::UpsrvCore* core = vyk::Updater::UpsrvCore::GetInstance();
  return core == nullptr ? vyk::updater::kErrorCannotCreate : 0;
}

int32_t vykUpsrvUpdateCheckRegisterCallbackInt(VykUpsrvUpdateCheckCallback callback, void* arg, int32_t* id) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckRegisterCallback(callback, arg, id);
}

int32_t vykUpsrvUpdateCheckUnregisterCallbackInt(int32_t id) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckUnregisterCallback(id);
}
