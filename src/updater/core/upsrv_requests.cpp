// Update requests and task queries: the operations of the core that deal
// with the task manager's update tasks rather than with checks.
#include <cstring>
#include <new>
#include <vector>

#include "updater/checker/update_task_dispatcher.h"
#include "updater/core/upsrv_service.h"
#include "updater/update/download_task.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"

namespace vyk::Updater {

using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNotExists;
using vyk::updater::kErrorNotSupported;
using Update::DownloadItem;
using Update::DownloadTask;
using Update::TaskInfo;

namespace {

// These are the download types of the public interface, and convertSrcType maps the network, disc
// and USB task sources onto the first three.
constexpr VykUpsrvUpdateDownloadType kNetwork = 0;
constexpr VykUpsrvUpdateDownloadType kDisc = 1;
constexpr VykUpsrvUpdateDownloadType kUsb = 2;
constexpr VykUpsrvUpdateDownloadType kOther = 3;
// These are the characters kept of a label and of a URL, each written with one more byte for the
// NUL.
constexpr size_t kLabelChars = 10;
constexpr size_t kUrlChars = 1024;
// This is the subtype of the system package tasks that doUpdate builds, the same value the
// dispatcher uses.
constexpr int32_t kSubTypeSystem = 5;

// An unknown source leaves out untouched and answers false, which GetUpdateTaskInfo ignores.
bool convertSrcType(Update::TaskSrcType src, VykUpsrvUpdateDownloadType* out) {
  switch (src) {
    case Update::TASK_SRC_TYPE_NETWORK: *out = kNetwork; return true;
    case Update::TASK_SRC_TYPE_DISC: *out = kDisc; return true;
    case Update::TASK_SRC_TYPE_USB: *out = kUsb; return true;
    default: return false;
  }
}

// A network system-software task of at least the asked version that has
// not failed.
bool qualifies(const TaskInfo& info, uint32_t minimumVersion) {
  return info.fileType == Update::TASK_FILE_TYPE_SYSTEM && info.srcType == Update::TASK_SRC_TYPE_NETWORK &&
         info.phase != Update::FatalError && info.sdkVersion >= minimumVersion;
}

// Writes up to chars characters plus a NUL, so to needs chars + 1 bytes. With chars 10, a
// 14-character title yields its first 10 characters and a NUL in byte 10.
void copyCut(char* to, const std::string& from, size_t chars) {
  size_t n = from.size() < chars ? from.size() : chars;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

int32_t UpsrvCore::DoUpdate(VykUpsrvUpdateDownloadType type, uint32_t minimumVersion, int32_t* versionOut) {
  if (versionOut == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  int32_t current = -1;
  int32_t ret = taskManager_->GetCurrentTask(&current);
  if (ret < 0) return ret;
  TaskInfo info{};
  bool accepted = false;
  if (current != -1) {
    ret = taskManager_->GetTaskInfo(current, &info);
    if (ret < 0) return ret;
    // A running task can be reused only if qualifies accepts it, and its phase then decides
    // whether the download type still matters.
    accepted = qualifies(info, minimumVersion);
  }
  // Accepting reports the task's version and marks the task as requested by DoUpdate, which makes
  // shortCut answer later normal checks with state 1.
  auto accept = [&]() {
    *versionOut = static_cast<int32_t>(info.sdkVersion);
    taskManager_->SetRequester(current, Update::REQUESTER_DO_UPDATE);
    return 0;
  };
  // A qualifying task that is past metadata retrieval is kept whatever type was asked.
  if (accepted && info.phase >= Update::GettingMetadata) return accept();
  // Disc and USB updates are refused, but the current task is destroyed first, whether it
  // qualifies or not.
  if (type == kDisc || type == kUsb) {
    if (current != -1) taskManager_->DestroyTask(current);
    return kErrorNotSupported;
  }
  if (type != kNetwork) return kErrorInvalidParam;
  if (current != -1) {
    if (accepted) return accept();
    // A current task that does not qualify is destroyed before a fresh check is run.
    taskManager_->DestroyTask(current);
  }
  // A fetched list always reaches the automatic download (flags bit 0).
  UpsrvUpdateChecker* handle = nullptr;
  // A failed handle creation leaves handle null, and UpdateCheckDoCheckSystem then answers
  // kErrorInvalidParam. versionOut is set only on the accept paths.
  UpdateCheckCreateHandler(&handle);
  VykUpsrvUpdateCheckParam param{};
  // Level 5 is the normal newer-package check and mode 0 forces a fetch, so the dispatcher push
  // follows.
  param.level = 5;
  param.mode = 0;
  param.flags = kVykUpsrvCheckFlagAutoDownload;
  VykUpsrvUpdateCheckResult result{};
  ret = UpdateCheckDoCheckSystem(handle, &param, &result);
  if (handle != nullptr) UpdateCheckDestroyHandler(handle);
  return ret;
}

int32_t UpsrvCore::DoExternalDeviceUpdate(uint32_t request, char* labelOut) {
  if (request == 0 || labelOut == nullptr) return kErrorInvalidArgument;
  if (taskManager_ == nullptr) return kErrorNotExists;
  int32_t current = -1;
  int32_t ret = taskManager_->GetCurrentTask(&current);
  if (ret < 0) return ret;
  if (current != -1) {
    TaskInfo info{};
    ret = taskManager_->GetTaskInfo(current, &info);
    if (ret < 0) return ret;
    // A current USB task is reported rather than replaced.
    if (info.srcType == Update::TASK_SRC_TYPE_USB) {
      DownloadTask task;
      ret = taskManager_->GetDownloadTask(current, &task);
      if (ret < 0) return ret;
      char label[kLabelChars + 1] = {};
      // The label is cut to 10 characters and NUL-filled beyond them.
      copyCut(label, task.GetTitle(), kLabelChars);
      std::memcpy(labelOut, label, 4);  // four bytes, no terminator
      return 0;
    }
    // Any other current task is destroyed before the USB state is asked.
    ret = taskManager_->DestroyTask(current);
    if (ret < 0) return ret;
  }
  ret = Util::UpsrvUtil::GetUsbMountState();
  // A mount state of 0 answers not supported, and any other value is returned as is.
  return ret == 0 ? kErrorNotSupported : ret;
}

int32_t UpsrvCore::doUpdate(const VykUpsrvInternalZubInfo* info, int32_t* taskIdOut) {
  // A size of 0 or an empty source is rejected before anything is written to taskIdOut.
  if (info == nullptr || taskIdOut == nullptr || info->size == 0 || info->source[0] == '\0') return kErrorInvalidParam;
  *taskIdOut = -1;
  if (taskManager_ == nullptr) return kErrorNotExists;
  char path[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the path stays terminated
  // even when strncpy fills its part.
  getLocalZubPath(info->version, path, sizeof path - 1);
  // The label and source are copied into buffers one byte longer than their fixed fields, which
  // need not hold a NUL.
  char label[sizeof info->versionLabel + 1] = {};
  std::memcpy(label, info->versionLabel, sizeof info->versionLabel);
  char source[sizeof info->source + 1] = {};
  std::memcpy(source, info->source, sizeof info->source);
  DownloadTask task(kSubTypeSystem);
  int32_t ret = task.Set(label, "");
  if (ret >= 0) ret = task.AddItem(DownloadItem(source, path, info->size, info->version, 0));
  if (ret < 0) return ret;
  ret = taskManager_->GetCurrentTask(taskIdOut);
  if (ret < 0) return ret;
  // The current task is replaced: it is destroyed without checking the result, then a new task is
  // created, started and marked as requested by an update.
  if (*taskIdOut != -1) taskManager_->DestroyTask(*taskIdOut);
  ret = taskManager_->CreateAndStartTask(taskIdOut, task);
  if (ret < 0) return ret;
  taskManager_->SetRequester(*taskIdOut, Update::REQUESTER_UPDATE);
  return 0;
}

int32_t UpsrvCore::GetUpdateTaskMgrInfo(VykUpsrvUpdateTaskMgrInfo* info) {
  if (info == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  const int32_t count = taskManager_->GetNumOfTasks();
  if (count < 0) return count;
  int32_t current = -1;
  int32_t ret = taskManager_->GetCurrentTask(&current);
  if (ret < 0) return ret;
  info->currentTaskId = current;
  info->numTasks = count;
  return 0;
}

int32_t UpsrvCore::GetUpdateTaskInfo(int32_t taskId, VykUpsrvUpdateTaskInfo* info) {
  if (info == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  TaskInfo task{};
  int32_t ret = taskManager_->GetTaskInfo(taskId, &task);
  if (ret < 0) return ret;
  info->state = task.phase;
  // A failed task answers with its stored error code instead of 0, and only state is filled in.
  if (task.phase == Update::FatalError) {
    int32_t code = 0;
    ret = taskManager_->GetErrorCode(taskId, &code);
    return ret < 0 ? ret : code;
  }
  info->taskId = task.taskId;
  convertSrcType(task.srcType, &info->downloadType);
  info->cancelRequested = task.cancelled ? 1 : 0;
  DownloadTask description;
  ret = taskManager_->GetDownloadTask(taskId, &description);
  if (ret < 0) return ret;
  copyCut(info->versionLabel, description.GetTitle(), kLabelChars);
  info->forced = description.IsForcedUpdate() ? 1 : 0;
  std::vector<DownloadItem> items;
  ret = description.GetItems(items);
  if (ret < 0) return ret;
  // Each item overwrites the URL, so the last item's URL remains. With no items the field keeps
  // whatever it held.
  for (const DownloadItem& item : items) copyCut(info->downloadUrl, item.GetUrl(), kUrlChars);
  return 0;
}

int32_t UpsrvCore::GetDownloadProgress(int32_t taskId, VykUpsrvUpdateTaskState state,
                                       VykUpsrvUpdateProgressParams* params) {
  if (params == nullptr) return kErrorInvalidArgument;
  // Progress exists only for the download and image-writing phases.
  if (state != Update::Downloading && state != Update::ImageWriting) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  return taskManager_->GetProgress(taskId, static_cast<Update::TaskPhase>(state), params);
}

int32_t UpsrvCore::GetEulaDisplay(int32_t taskId, bool* display) {
  if (display == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  // The answer starts as required and is written even when the query fails.
  bool required = true;
  int32_t ret = taskManager_->IsEulaRequired(taskId, &required);
  *display = required;
  return ret;
}

int32_t UpsrvCore::SetEulaAccept(int32_t taskId, bool accept) {
  // Declining succeeds without asking the task manager.
  if (!accept) return 0;
  if (taskManager_ == nullptr) return kErrorNotExists;
  return taskManager_->AcceptEula(taskId);
}

int32_t UpsrvCore::GetEulaStrLen(int32_t taskId, uint64_t* length) {
  if (length == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  std::string text;
  int32_t ret = taskManager_->GetEula(taskId, &text);
  // The length excludes any terminator.
  if (ret >= 0) *length = text.size();
  return ret;
}

int32_t UpsrvCore::GetEulaStr(int32_t taskId, uint64_t size, char* buffer) {
  if (size == 0 || buffer == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  std::string text;
  int32_t ret = taskManager_->GetEula(taskId, &text);
  // strncpy writes at most size bytes. A shorter text is NUL-padded, while a text of size
  // characters or more gets no terminator, so a buffer of the GetEulaStrLen length plus one holds
  // it whole.
  if (ret >= 0) std::strncpy(buffer, text.c_str(), size);
  return ret;
}

int32_t UpsrvCore::GetFeatureList(int32_t taskId, uint32_t size, char* buffer) {
  if (size == 0 || buffer == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  std::string text;
  int32_t ret = taskManager_->GetFeatureList(taskId, &text);
  // This uses the same copy rule as GetEulaStr.
  if (ret >= 0) std::strncpy(buffer, text.c_str(), size);
  return ret;
}

int32_t UpsrvCore::SetUpdateMode(int32_t mode) {
  if (taskManager_ == nullptr) return kErrorNotExists;
  return taskManager_->DoUpdate(mode);
}

int32_t UpsrvCore::CreateUpdateTask(int32_t* taskId) {
  if (taskId == nullptr) return kErrorInvalidParam;
  if (taskManager_ == nullptr) return kErrorNotExists;
  return taskManager_->CreateTask(taskId);
}

int32_t UpsrvCore::StartUpdateTask(int32_t taskId) {
  if (taskManager_ == nullptr) return kErrorNotExists;
  return taskManager_->StartTask(taskId);
}

int32_t UpsrvCore::DestroyUpdateTask(int32_t taskId) {
  if (taskManager_ == nullptr) return kErrorNotExists;
  return taskManager_->DestroyTask(taskId);
}

int32_t UpsrvCore::getLocalZubPath(uint32_t version, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return kErrorInvalidParam;
  // The same strncpy rule applies, so a path of size characters or more is not terminated;
  // doUpdate passes one byte less than its buffer.
  std::strncpy(buffer, Checker::zubLocalPath(version), size);
  return 0;
}

int32_t UpsrvCore::resolvePath(const char* path, std::string& out) {
  if (path == nullptr) return kErrorInvalidParam;
  out.clear();
  static const struct {
    const char* prefix;
    const char* replacement;
  } kTable[] = {{"/usb", "/mnt/usb"}, {"/disc", "/mnt/disc"}, {"/host", "/host"}, {"/hostapp", "/hostapp"},
                {"/data", "/data"}};
  // The first prefix in table order wins, and a prefix need not end at a separator. "/usb/a.zub"
  // becomes "/mnt/usb/a.zub", "/usbx" becomes "/mnt/usbx", and "/hostapp/x" matches "/host" first
  // and comes out unchanged.
  for (const auto& row : kTable) {
    const size_t n = std::strlen(row.prefix);
    if (std::strncmp(path, row.prefix, n) == 0) {
      out = std::string(row.replacement) + (path + n);
      return 0;
    }
  }
  // A path with none of the prefixes is refused, and out stays empty.
  return kErrorInvalidParam;
}

}  // namespace vyk::Updater
