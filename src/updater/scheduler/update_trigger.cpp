// The checks a trigger runs: the system software, then each recently played
// title, each on a check handle kept while it runs so that another thread
// can stop it.
#include <cstring>
#include <new>

#include "platform/disk_holder.h"
#include "updater/scheduler/update_scheduler.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Scheduler {

using vyk::updater::kErrorCancelled;
using vyk::updater::kErrorCheckInProgress;

namespace {
// The same holder name is used for acquire and release, so each release pairs with an acquire.
constexpr const char* kHolder = "Updater";
constexpr int32_t kForceLevelNormal = 5;
constexpr uint32_t kGameFlagAutomatic = 0x1;

// The template forces both arrays to have the same size. The last byte is overwritten with a NUL,
// so a source field without one is cut by a character.
template <size_t N>
void copyField(char (&to)[N], const char (&from)[N]) {
  std::memcpy(to, from, N);
  to[N - 1] = '\0';
}
}  // namespace

// env_ is declared before appDb_, so the database gets the resolved clock. appDb_ stays null if
// allocation fails, and the title checks then answer kErrorCheckInProgress.
UpdateTrigger::UpdateTrigger(const SchedulerEnv& env)
    : env_(resolveEnv(env)), mutex_("Vyk::Update::Trigger"), appDb_(new (std::nothrow) AppDbJson(env_.clock)) {}

UpdateTrigger::~UpdateTrigger() { delete appDb_; }

// A positive result is reported as 0 and a negative one is passed on.
int32_t UpdateTrigger::aquireHdd() {
  const int32_t r = vykDiskAcquire(kHolder);
  return r < 0 ? r : 0;
}

int32_t UpdateTrigger::releaseHdd() {
  const int32_t r = vykDiskRelease(kHolder);
  return r < 0 ? r : 0;
}

bool UpdateTrigger::isCancelled() {
  mutex_.Lock();
  const bool cancelled = cancelled_ != 0;
  mutex_.Unlock();
  return cancelled;
}

// Creation happens under the mutex, so a concurrent cancelCheck either finds the new handle and
// cancels it, or has already set the flag that refuses creation.
int32_t UpdateTrigger::createUpdateCheckHandler() {
  mutex_.Lock();
  int32_t r;
  if (handle_ != nullptr) {
    r = kErrorCheckInProgress;
  } else if (cancelled_ != 0) {
    r = kErrorCancelled;
  } else {
    r = env_.upsrv->createHandler(&handle_);
  }
  mutex_.Unlock();
  return r;
}

// kErrorCheckInProgress here only means there was no handle to destroy.
int32_t UpdateTrigger::destroyUpdateCheckHandler() {
  mutex_.Lock();
  int32_t r = kErrorCheckInProgress;
  if (handle_ != nullptr) {
    r = env_.upsrv->destroyHandler(handle_);
    handle_ = nullptr;
  }
  mutex_.Unlock();
  return r;
}

// Any other creation failure still calls destroy, which finds no handle and changes nothing. The
// result of run is returned, and destroy's result is dropped.
template <class Run>
int32_t UpdateTrigger::withHandle(Run run) {
  int32_t r = createUpdateCheckHandler();
  if (r == kErrorCheckInProgress) return r;  // another check's handle: leave it alone
  // The check runs outside the mutex; a cancel reaches it through the kept
  // handle, which only this thread destroys.
  if (r == 0) r = run(handle_);
  destroyUpdateCheckHandler();
  return r;
}

// Only the call's return code is reported; the filled result is discarded.
int32_t UpdateTrigger::checkSystemSoftwareUpdate(UpdateCheckTriggerType) {
  VykUpsrvUpdateCheckParam param{};
  param.level = kForceLevelNormal;
  param.mode = 0;
  param.flags = 0;
  VykUpsrvUpdateCheckResult result{-1};
  return withHandle([&](UpsrvUpdateChecker* handle) { return env_.upsrv->doCheckSystem(handle, &param, &result); });
}

int32_t UpdateTrigger::checkGamePatch(UpdateCheckTriggerType type, const AppInfo* info) {
  if (info == nullptr) return vyk::updater::kErrorInvalidArgument;
  VykUpsrvUpdateCheckGameUpdateParam param{};
  param.origin = 1;
  copyField(param.titleId, info->titleId);
  copyField(param.appVersion, info->appVer);
  copyField(param.contentId, info->contentId);
  // Only the timer's checks and the watcher's first check are marked as automatic.
  param.flags = (type == kTriggerTimer || type == kTriggerNetFirst) ? kGameFlagAutomatic : 0;
  param.mode = 0;
  VykUpsrvUpdateCheckGameUpdateResult result{};
  return withHandle([&](UpsrvUpdateChecker* handle) { return env_.upsrv->doCheckGame(handle, &param, &result); });
}

// Open reads the file once per AppDbJson instance, so repeated calls reuse the loaded records.
int32_t UpdateTrigger::checkGamePatch(UpdateCheckTriggerType type, const char* titleId) {
  if (isCancelled()) return kErrorCancelled;
  if (appDb_ == nullptr) return kErrorCheckInProgress;
  int32_t r = appDb_->Open();
  if (r != 0) return r;
  AppInfo info{};
  r = appDb_->GetAppInfo(titleId, &info);
  if (r == 0) r = checkGamePatch(type, &info);
  appDb_->Close();
  return r;
}

// An empty list answers 0. A failing title does not stop the ones after it, so r holds only the
// last title's result. A cancel ends the loop after the current title.
int32_t UpdateTrigger::checkGamePatchForRecentlyPlayedGame(UpdateCheckTriggerType type) {
  if (isCancelled()) return kErrorCancelled;
  if (appDb_ == nullptr) return kErrorCheckInProgress;
  int32_t r = appDb_->Open();
  if (r != 0) return r;
  std::vector<std::string> titles;
  r = appDb_->GetRecentTitle(titles);
  if (r != 0) {
    appDb_->Close();
    return r;
  }
  for (const std::string& titleId : titles) {
    AppInfo info{};
    r = appDb_->GetAppInfo(titleId.c_str(), &info);
    if (r == 0) r = checkGamePatch(type, &info);
    if (isCancelled()) {
      r = kErrorCancelled;
      break;
    }
  }
  appDb_->Close();
  return r;
}

// Both results are ignored, so only a cancel between the two checks changes the answer.
int32_t UpdateTrigger::checkUpdate(UpdateCheckTriggerType type) {
  checkSystemSoftwareUpdate(type);
  if (isCancelled()) return kErrorCancelled;
  checkGamePatchForRecentlyPlayedGame(type);
  return 0;
}

// The flag is never cleared in this code, so after one cancel every later check on this trigger is
// refused.
int32_t UpdateTrigger::cancelCheck() {
  mutex_.Lock();
  if (handle_ != nullptr) env_.upsrv->cancel(handle_);
  cancelled_ = 1;
  mutex_.Unlock();
  return 0;
}

}  // namespace vyk::Updater::Scheduler
