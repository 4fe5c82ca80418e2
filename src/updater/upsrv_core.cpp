#include "updater/upsrv_core.h"

#include "updater/updater_result.h"

// The update-service core is not part of this build yet: it never exists.
int32_t vykUpsrvInitializeInt(void*) { return vyk::updater::kErrorNotExists; }

int32_t vykUpsrvUpdateCheckRegisterCallbackInt(VykUpsrvUpdateCheckCallback, void*, int32_t*) {
  return vyk::updater::kErrorNotExists;
}

int32_t vykUpsrvUpdateCheckUnregisterCallbackInt(int32_t) { return vyk::updater::kErrorNotExists; }
