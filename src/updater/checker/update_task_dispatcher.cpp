/*
 * Builds download tasks from check outcomes and hands them to the task manager set by Initialize.
 * The system overload of PushTask asks an UpdateChecker whether a newer package exists and whether
 * it is forced, then describes one item. The patch overload reads a PatchChecker's last result and
 * turns each package into an item, first pushing a system task of its own when the result's kind
 * is 2. Both overloads consult the automatic-download registry setting through doSkipAutoDownload
 * before any checker call, and both end at CreateAndStartTask.
 */
#include "updater/checker/update_task_dispatcher.h"

#include <cstring>
#include <string>

#include "platform/vyk_registry.h"
#include "updater/checker/patch_checker.h"
#include "updater/checker/update_checker.h"
#include "updater/update/download_task.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Checker {

namespace {

// The comparison is strict, so a version of exactly this value still maps to the second path.
constexpr uint32_t kZubPathThreshold = 0x00930000;
constexpr int32_t kSubTypeSystem = 5;
constexpr int32_t kSubTypePatch = 8;
// This level is passed to CheckForceSystemUpdate by the system push, and a state of 1 there marks
// the task as forced.
constexpr VykUpsrvUpdateCheckForceLevel kForcedLevel = 2;

// Automatic download is off only when the setting reads 0: an unreadable
// setting does not stop a push.
bool autoDownloadOff() {
  int32_t value = 0;
  return vykRegMgrGetInt(vyk::regkey::kAutoDownload, &value) >= 0 && value == 0;
}

}  // namespace

const char* zubLocalPath(uint32_t version) {
  return version > kZubPathThreshold ? "/update/QZ7UPDATE.ZUB" : "/update/QUVIXUPDATE.ZUB";
}

// A second call fails without replacing the stored manager, and a null manager leaves the
// dispatcher uninitialized.
int32_t UpdateTaskDispatcher::Initialize(Update::TaskManager* taskManager) {
  if (initialized_) return vyk::updater::kErrorAlreadyInitialized;
  if (taskManager == nullptr) return vyk::updater::kErrorInvalidParam;
  taskManager_ = taskManager;
  initialized_ = true;
  return 0;
}

// Calling it twice or before Initialize does nothing. After it, each PushTask builds its task and
// then stops at kErrorNotExists.
int32_t UpdateTaskDispatcher::Finalize() {
  if (initialized_) {
    taskManager_ = nullptr;
    initialized_ = false;
  }
  return 0;
}

// For the system overload, an explicit bit 0 always pushes, while a null parameter or a clear bit
// defers to the setting.
bool UpdateTaskDispatcher::doSkipAutoDownload(const VykUpsrvUpdateCheckParam* param) {
  if (param != nullptr && (param->flags & kVykUpsrvCheckFlagAutoDownload) != 0) return false;
  return autoDownloadOff();
}

// This is the opposite of the system overload: a null parameter or a clear bit 0 always pushes,
// and only an automatic check can be skipped by the setting.
bool UpdateTaskDispatcher::doSkipAutoDownload(const VykUpsrvUpdateCheckGameUpdateParam* param) {
  if (param == nullptr || (param->flags & kVykUpsrvCheckFlagAutoDownload) == 0) return false;
  return autoDownloadOff();
}

int32_t UpdateTaskDispatcher::getZubLocalPath(uint32_t version, std::string& out) {
  out = zubLocalPath(version);
  return 0;
}

int32_t UpdateTaskDispatcher::getAutoDownload() {
  int32_t value = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kAutoDownload, &value);
  // A failed read is returned as its negative code in place of the setting.
  return ret < 0 ? ret : value;
}

int32_t UpdateTaskDispatcher::PushTask(const UpdateChecker* checker, const VykUpsrvUpdateCheckParam* param) {
  Update::DownloadTask task(kSubTypeSystem);
  if (checker == nullptr) return kErrInvalidArgument;
  // Skipping counts as success: 0 is returned and no check is made.
  if (doSkipAutoDownload(param)) return 0;
  bool newer = false;
  int32_t ret = checker->CheckSystemUpdate(&newer);
  if (ret < 0) return ret;
  if (!newer) return 0;
  VykUpsrvUpdateCheckResult forced{};
  ret = checker->CheckForceSystemUpdate(kForcedLevel, nullptr, &forced);
  if (ret < 0) return ret;
  if (forced.state == 1) task.SetForcedUpdate(true);
  zubInfo_t info{};
  ret = checker->GetSystemZubInfo(&info);
  if (ret < 0) return ret;
  ret = task.Set(info.label, "");
  if (ret < 0) return ret;
  // The only item is the package URL saved under the version's local path, with size and version
  // taken from the same record.
  ret = task.AddItem(Update::DownloadItem(info.url, zubLocalPath(info.version), info.size, info.version, 0));
  if (ret < 0) return ret;
  // Without a task manager there is nobody to hand the download to.
  if (taskManager_ == nullptr) return vyk::updater::kErrorNotExists;
  int32_t id = -1;
  return taskManager_->CreateAndStartTask(&id, task);
}

namespace {

// A fixed-width text of the client's records as a string (it may fill its
// field without a NUL).
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

int32_t UpdateTaskDispatcher::PushTask(PatchChecker* checker, const VykUpsrvUpdateCheckGameUpdateParam* param) {
  Update::DownloadTask task(kSubTypePatch);
  if (checker == nullptr || param == nullptr) return kErrInvalidArgument;
  if (doSkipAutoDownload(param)) return 0;
  VykGameUpdateResultInternal result{};
  int32_t ret = checker->GetResult(&result);
  if (ret < 0) return ret;
  VykGameUpdateInitParamInternal init{};
  ret = checker->GetInitParam(&init);
  if (ret < 0) return ret;
  std::string icon;
  checker->GetIconUrl(&icon);
  // The task title is the patch result's title, cut at its field width by fieldText.
  ret = task.Set(fieldText(result.title).c_str(), icon.c_str());
  if (ret < 0) return ret;
  ret = task.SetTitleId(fieldText(init.titleId).c_str());
  if (ret < 0) return ret;
  ret = task.SetContentId(fieldText(init.contentId).c_str());
  if (ret < 0) return ret;
  char version[Update::kPatchVersionSize];
  // The versions are copied as raw bytes of kPatchVersionSize, and no terminator is added.
  std::memcpy(version, init.appVersion, sizeof version);
  task.SetCurrentPatchVersion(version);
  std::memcpy(version, result.version, sizeof version);
  task.SetDownloadPatchVersion(version);

  // Kind 0 returns before any push, and any kind other than 0, 1 or 2 fails with kErrStructure.
  if (result.kind == 0) return 0;
  if (result.kind != 1 && result.kind != 2) return kErrStructure;
  ret = 0;
  if (result.kind == 2) {
    // The system check uses a fresh checker that fetches the list itself. Its flags bit 0 makes
    // the pushed system task ignore the automatic-download setting.
    UpdateChecker system;
    ret = system.ParseUpdateList(false, nullptr);
    bool newer = false;
    if (ret >= 0) ret = system.CheckSystemUpdate(&newer);
    if (ret >= 0) {
      VykUpsrvUpdateCheckParam systemParam{};
      systemParam.level = 0;
      systemParam.mode = 0;
      systemParam.flags = kVykUpsrvCheckFlagAutoDownload;
      ret = PushTask(&system, &systemParam);
    }
  }
  // With no packages, the system push's result is returned. Otherwise that result is replaced by
  // the patch task's result.
  if (result.packageCount == 0) return ret;
  for (int32_t i = 0; i < result.packageCount; ++i) {
    VykGameUpdatePkgInfo info{};
    const int32_t read = checker->GetPackageInfo(i, &info);
    if (read < 0) return read;
    // Each package item has no local path and carries the system version from the init record
    // rather than a patch version.
    task.AddItem(Update::DownloadItem(fieldText(info.manifestUrl).c_str(), "", static_cast<uint64_t>(info.size),
                                      init.systemVersion, 0));
  }
  if (taskManager_ == nullptr) return vyk::updater::kErrorNotExists;
  int32_t id = -1;
  return taskManager_->CreateAndStartTask(&id, task);
}

int32_t UpdateTaskDispatcher::updateCheck() {
  // A fetch or verdict failure stops before any push. Because bit 0 is set, the push ignores the
  // setting, and PushTask repeats the newer check itself.
  UpdateChecker checker;
  int32_t ret = checker.ParseUpdateList(false, nullptr);
  if (ret < 0) return ret;
  bool newer = false;
  ret = checker.CheckSystemUpdate(&newer);
  if (ret < 0) return ret;
  VykUpsrvUpdateCheckParam param{};
  param.level = 0;
  param.flags = kVykUpsrvCheckFlagAutoDownload;
  return PushTask(&checker, &param);
}

}  // namespace vyk::Updater::Checker
