// Check handles and the checks run through them: the system-software check
// with the update-list cache in front of the update checker, the game-patch
// check, and the cancel that another thread may send.
#include <cstring>
#include <new>

#include "platform/vyk_kernel.h"
#include "updater/checker/patch_check_cache.h"
#include "updater/checker/patch_checker.h"
#include "updater/checker/update_checker.h"
#include "updater/checker/update_task_dispatcher.h"
#include "updater/core/upsrv_service.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"

namespace vyk::Updater {

using vyk::updater::kErrorHandleCanceled;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNoMemory;
using vyk::updater::kErrorNoPatchChecker;
using vyk::updater::kErrorNotExists;

namespace {

// These values are stored in a handle's kind and tell Cancel and GetPackageInfo which checker the
// handle last ran.
constexpr int32_t kKindSystem = 1;
constexpr int32_t kKindGame = 2;
// At this level a system check only asks whether a newer package exists, instead of asking a
// forced-update question.
constexpr VykUpsrvUpdateCheckForceLevel kNormalCheck = 5;

enum Mode : int32_t { kModeFetch = 0, kModeCacheElseFetch = 1, kModeCacheOnly = 2, kModeClear = 3 };
enum GameMode : int32_t { kGameFetch = 0, kGameCacheElseFetch = 1, kGameCacheOnly = 2, kGameClear = 3, kGameDump = 4 };

// Holds the handle's mutex for its scope, and every access to cancelled, kind, current and
// patchChecker here goes through it.
class HandleLock {
 public:
  explicit HandleLock(UpsrvUpdateChecker* h) : h_(h) { vykPthreadMutexLock(&h_->mutex); }
  ~HandleLock() { vykPthreadMutexUnlock(&h_->mutex); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  UpsrvUpdateChecker* h_;
};

}  // namespace

int32_t UpsrvCore::UpdateCheckCreateHandler(UpsrvUpdateChecker** out) {
  if (out == nullptr) return kErrorInvalidParam;
  auto* h = new (std::nothrow) UpsrvUpdateChecker();
  if (h != nullptr && vykPthreadMutexInit(&h->mutex, nullptr, "UpsrvCore::CheckHandler::Mutex") != 0) {
    delete h;
    h = nullptr;
  }
  // A failed allocation still answers 0: callers tell it by the null handle.
  *out = h;
  return 0;
}

int32_t UpsrvCore::UpdateCheckDestroyHandler(UpsrvUpdateChecker* handle) {
  // This frees the checker and the mutex that a running check or query on the handle would use.
  if (handle == nullptr) return kErrorInvalidParam;
  delete handle->patchChecker;  // the handle owns the last game check's checker
  int32_t ret = vykPthreadMutexDestroy(&handle->mutex);
  delete handle;
  // The mutex-destroy result is returned, but the handle is freed either way.
  return ret;
}

void UpsrvCore::raiseSystemCheck(int32_t code, const Checker::UpdateChecker& checker) {
  VykUpsrvUpdateCheckCallbackEvent event;
  std::memset(&event, 0, sizeof event);
  // Every fetch raises a type 2 event with the fetch's code, whether it succeeded or not.
  // Availability is computed afresh, and a failed computation reports 0.
  event.type = 2;
  event.code = code;
  bool available = false;
  if (checker.CheckSystemUpdate(&available) < 0) available = false;
  event.available = available ? 1 : 0;
  UpdateCheckCallCallbackFunction(&event);
}

// Requester 3 or 4 on the current task means an update is already under
// way: a normal check answers "needed" without asking the server.
bool UpsrvCore::shortCut() {
  int32_t id = -1;
  // Any failure to read the current task means no shortcut, so the normal check goes on.
  if (taskManager_->GetCurrentTask(&id) < 0 || id == -1) return false;
  Update::TaskInfo info{};
  if (taskManager_->GetTaskInfo(id, &info) < 0) return false;
  return info.requester == Update::REQUESTER_DO_UPDATE || info.requester == Update::REQUESTER_OTHER;
}

int32_t UpsrvCore::runSystemCheck(Checker::UpdateChecker& checker, const VykUpsrvUpdateCheckParam& param,
                                  VykUpsrvUpdateCheckResult* result) {
  if (param.level == kNormalCheck && shortCut()) {
    result->state = 1;
    return 0;
  }
  if (param.mode < kModeFetch || param.mode > kModeClear) return kErrorInvalidParam;
  // Clear answers state -1 and returns the cache's own result, with nothing fetched or pushed.
  if (param.mode == kModeClear) {
    result->state = -1;
    return listCache_->Clear();
  }
  const bool noRegionGate = (param.flags & kVykUpsrvCheckFlagNoRegionGate) != 0;
  bool fromCache = false;
  bool laterFetch = false;
  if (param.mode == kModeCacheElseFetch || param.mode == kModeCacheOnly) {
    // The cache modes cannot be combined with the region-gate bypass flag.
    if (noRegionGate) return kErrorInvalidParam;
    fromCache = listCache_->GetUpdateChecker(&checker) >= 0;
    // A cache-only miss is not an error: it answers state -2 and returns 0.
    if (param.mode == kModeCacheOnly && !fromCache) {
      result->state = -2;
      return 0;
    }
    // A refetch is allowed only for a cache-else-fetch that was served from the cache.
    laterFetch = param.mode == kModeCacheElseFetch && fromCache;
  }
  bool fetched = false;
  int32_t ret = 0;
  // The loop runs at most twice: when a cached list fails evaluation in cache-else-fetch mode, the
  // checker is reset and the loop goes round once more with a real fetch. For example, in mode 1 a
  // cache hit whose CheckSystemUpdate fails leads to reset, fetch, event, evaluation, cache update
  // and push.
  for (;;) {
    if (!fromCache) {
      ret = checker.ParseUpdateList(noRegionGate, nullptr);
      raiseSystemCheck(ret, checker);
      if (ret < 0) return ret;
      fetched = true;
    }
    if (param.level == kNormalCheck) {
      bool needed = false;
      ret = checker.CheckSystemUpdate(&needed);
      if (ret >= 0) result->state = needed ? 1 : 0;
    } else {
      char titleId[sizeof param.titleId];
      std::memcpy(titleId, param.titleId, sizeof titleId);
      titleId[sizeof titleId - 1] = '\0';  // the caller's text may lack its NUL
      ret = checker.CheckForceSystemUpdate(param.level, titleId, result);
    }
    // Only a list fetched now and evaluated with result 0 refreshes the cache, so a cached list is
    // never written back.
    if (ret == 0 && fetched) listCache_->Update(checker);
    if (fromCache && laterFetch && ret < 0) {
      checker.Reset();
      fromCache = false;
      laterFetch = false;
      continue;
    }
    break;
  }
  // Only fetched lists are pushed, and the push result is not reported; the check's own code is
  // returned.
  if (fetched) dispatcher_->PushTask(&checker, &param);
  return ret;
}

int32_t UpsrvCore::UpdateCheckDoCheckSystem(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result) {
  if (handle == nullptr || param == nullptr || result == nullptr) return kErrorInvalidParam;
  // The state starts at 0 so that every early return leaves a defined answer.
  result->state = 0;
  if (taskManager_ == nullptr || dispatcher_ == nullptr || listCache_ == nullptr) return kErrorNotExists;
  Checker::UpdateChecker checker;
  {
    HandleLock lock(handle);
    // A handle cancelled before the check starts refuses the check.
    if (handle->cancelled != 0) return kErrorHandleCanceled;
    handle->kind = kKindSystem;
    // Publishing the stack checker lets UpdateCheckCancel reach it. The pointer is cleared under
    // the lock before the checker goes out of scope, so Cancel never sees a destroyed object.
    handle->current = &checker;
  }
  const int32_t ret = runSystemCheck(checker, *param, result);
  {
    HandleLock lock(handle);
    handle->current = nullptr;
  }
  return ret;
}

int32_t UpsrvCore::UpdateCheckDoCheckSystemForSettings(UpsrvUpdateChecker* handle,
                                                       const VykUpsrvUpdateCheckParam* param,
                                                       VykUpsrvUpdateCheckResult* result) {
  if (handle == nullptr || param == nullptr || result == nullptr) return kErrorInvalidParam;
  result->state = 0;
  VykKernelSystemSwVersion version{};
  version.size = sizeof version;
  // Only the success of the kernel version read matters, because the version itself is not used
  // further.
  int32_t ret = vykKernelGetSystemSwVersion(&version);
  if (ret < 0) return ret;
  return UpdateCheckDoCheckSystem(handle, param, result);
}

// Game-patch checks run through the patch-check cache; a fetch leaves its
// patch checker in the handle for the package queries that follow.
int32_t UpsrvCore::UpdateCheckDoCheckGame(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckGameUpdateParam* param,
                                          VykUpsrvUpdateCheckGameUpdateResult* result) {
  if (handle == nullptr || param == nullptr || result == nullptr) return kErrorInvalidParam;
  std::memset(result, 0, sizeof *result);
  if (param->mode < kGameFetch || param->mode > kGameDump) return kErrorInvalidParam;
  if (patchCheckCache_ == nullptr) return kErrorNotExists;
  switch (param->mode) {
    case kGameCacheElseFetch:
      // Any cache answer other than 0 falls through to a fetch.
      if (patchCheckCache_->Get(param, result) == 0) return 0;
      break;
    case kGameCacheOnly:
      return patchCheckCache_->Get(param, result);
    case kGameClear: {
      // The buffer is one byte longer than the field, so the title id reaching Clear is always
      // terminated.
      char titleId[sizeof param->titleId + 1] = {};
      std::memcpy(titleId, param->titleId, sizeof param->titleId);
      return patchCheckCache_->Clear(titleId);
    }
    case kGameDump:
      patchCheckCache_->DumpCache();
      return 0;
    default:
      break;
  }
  // The result is zeroed again because a failed cache Get may have written into it.
  std::memset(result, 0, sizeof *result);
  Checker::PatchChecker* checker = nullptr;
  {
    HandleLock lock(handle);
    if (handle->cancelled != 0) return kErrorHandleCanceled;
    handle->kind = kKindGame;
    // The previous game check's checker is freed and replaced under the lock, so GetPackageInfo
    // and Cancel never see a freed one. A failed allocation leaves null in the handle.
    delete handle->patchChecker;
    handle->patchChecker = new (std::nothrow) Checker::PatchChecker();
    checker = handle->patchChecker;
  }
  if (checker == nullptr) return kErrorNoMemory;
  // The check runs outside the lock, so a cancel from another thread can reach the checker
  // meanwhile.
  return patchCheckCache_->Check(checker, param, result);
}

int32_t UpsrvCore::UpdateCheckRequestCheckGame(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  if (param == nullptr) return kErrorInvalidParam;
  if (patchCheckCache_ == nullptr) return kErrorNotExists;
  return patchCheckCache_->RequestCheck(param);
}

int32_t UpsrvCore::UpdateCheckGetPackageInfo(UpsrvUpdateChecker* handle, int32_t index,
                                             VykUpsrvUpdateCheckGameUpdatePackageInfo* info) {
  if (handle == nullptr || info == nullptr) return kErrorInvalidParam;
  HandleLock lock(handle);
  // Package info exists only after a game check on this handle. Holding the lock keeps a new game
  // check from freeing the checker mid-query.
  if (handle->kind != kKindGame) return kErrorInvalidParam;
  if (handle->patchChecker == nullptr) return kErrorNoPatchChecker;
  return handle->patchChecker->GetPackageInfo(index, info);
}

int32_t UpsrvCore::UpdateCheckCancel(UpsrvUpdateChecker* handle) {
  if (handle == nullptr) return kErrorInvalidParam;
  HandleLock lock(handle);
  // A second cancel answers 0 without reaching the checker again.
  if (handle->cancelled != 0) return 0;
  handle->cancelled = 1;
  if (handle->kind == kKindGame && handle->patchChecker != nullptr) return handle->patchChecker->Cancel();
  // Only a system check that is still running has current set, so a cancel between checks just
  // marks the handle.
  if (handle->kind == kKindSystem && handle->current != nullptr) return handle->current->Cancel();
  return 0;
}

}  // namespace vyk::Updater
