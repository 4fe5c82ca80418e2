// The system-check entries that the daemon hands the online-service
// manager for its check before every token refresh.
#include "updater/upsrv_update_check.h"

#include "updater/updater_result.h"
#include "updater/upsrv_instance.h"

using vyk::updater::entryInstance;

// Each entry asks entryInstance for the update-service core and forwards the call to it unchanged;
// when there is no core it answers kErrorNotExists and does not touch its out argument or the
// handler.
int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker** out) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckCreateHandler(out);
}

int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker* handler) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckDestroyHandler(handler);
}

// Handler, param and result go to the core's system check exactly as given; this entry makes no
// check of its own on any of them.
int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result) {
  vyk::Updater::UpsrvCore* core = entryInstance();
  return core == nullptr ? vyk::updater::kErrorNotExists : core->UpdateCheckDoCheckSystem(handler, param, result);
}
