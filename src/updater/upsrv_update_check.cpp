// The system-check entries the online-service manager calls before every
// token refresh.  Kept apart from the other entries so that a test may
// link doubles of exactly these three.
#include "updater/upsrv_update_check.h"

#include "updater/updater_result.h"
#include "updater/upsrv_instance.h"

using vyk::updater::entryInstance;

int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker** out) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckCreateHandler(out);
}

int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker* handler) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckDestroyHandler(handler);
}

int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckDoCheckSystem(handler, param, result);
}
