#include "updater/checker/update_task_dispatcher.h"

#include "platform/vyk_registry.h"
#include "updater/checker/update_checker.h"
#include "updater/update/download_task.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Checker {

namespace {

constexpr uint32_t kZubPathThreshold = 0x00930000;
constexpr int32_t kSubTypeSystem = 5;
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

int32_t UpdateTaskDispatcher::Initialize(Update::TaskManager* taskManager) {
  if (initialized_) return vyk::updater::kErrorAlreadyInitialized;
  if (taskManager == nullptr) return vyk::updater::kErrorInvalidParam;
  taskManager_ = taskManager;
  initialized_ = true;
  return 0;
}

int32_t UpdateTaskDispatcher::Finalize() {
  if (initialized_) {
    taskManager_ = nullptr;
    initialized_ = false;
  }
  return 0;
}

bool UpdateTaskDispatcher::doSkipAutoDownload(const VykUpsrvUpdateCheckParam* param) {
  if (param != nullptr && (param->flags & kVykUpsrvCheckFlagAutoDownload) != 0) return false;
  return autoDownloadOff();
}

int32_t UpdateTaskDispatcher::getZubLocalPath(uint32_t version, std::string& out) {
  out = zubLocalPath(version);
  return 0;
}

int32_t UpdateTaskDispatcher::getAutoDownload() {
  int32_t value = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kAutoDownload, &value);
  return ret < 0 ? ret : value;
}

int32_t UpdateTaskDispatcher::PushTask(const UpdateChecker* checker, const VykUpsrvUpdateCheckParam* param) {
  Update::DownloadTask task(kSubTypeSystem);
  if (checker == nullptr) return kErrInvalidArgument;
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
  ret = task.AddItem(Update::DownloadItem(info.url, zubLocalPath(info.version), info.size, info.version, 0));
  if (ret < 0) return ret;
  // Without a task manager there is nobody to hand the download to.
  if (taskManager_ == nullptr) return vyk::updater::kErrorNotExists;
  int32_t id = -1;
  return taskManager_->CreateAndStartTask(&id, task);
}

int32_t UpdateTaskDispatcher::updateCheck() {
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
