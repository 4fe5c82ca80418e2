// The update-service core is not part of this build yet: there is no
// handler to check with.
#include "updater/upsrv_update_check.h"

#include "updater/updater_result.h"

int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker**) { return vyk::updater::kErrorNotExists; }

int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker*) { return vyk::updater::kErrorNotExists; }

int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker*, const VykUpsrvUpdateCheckParam*,
                                            VykUpsrvUpdateCheckResult*) {
  return vyk::updater::kErrorNotExists;
}
