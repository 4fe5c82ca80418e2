// The updater's only door to the transfer engine.  Queries of the engine's
// stored tasks are real calls; registering a download is a request to boot
// the main processor (wake cause 8), which fetches it, so unregistering,
// event callbacks, progress and notices do nothing here.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/vyk_vuru.h"
#include "updater/update/download_task.h"

namespace vyk::Updater::Update {

// Wake cause of the boot request that hands a download to the main processor.
constexpr uint32_t kUpdateWakeCause = 8;
// The query the updater makes of the engine's system-update downloads.
constexpr uint32_t kQueryTaskMax = 8;

class VuruWrapper {
 public:
  static VuruWrapper s_instance;

  virtual ~VuruWrapper() = default;

  static int32_t Initialize() { return s_instance.initialize(); }
  static int32_t Finalize() { return s_instance.finalize(); }
  int32_t initialize() {
    initialized_ = true;
    return 0;
  }
  int32_t finalize() {
    initialized_ = false;
    return 0;
  }

  static int32_t RegisterEventCallback(VykVuruTaskEventCallback callback, void* arg);
  static int32_t UnregisterEventCallback(VykVuruTaskEventCallback callback, void* arg);
  // The boot request's result; *taskId keeps its value.
  static int32_t RegisterTask(const VykVuruDownloadZubParam* param, int32_t* taskId);
  static int32_t RegisterTask(const VykVuruDownloadPatchParam* param, int32_t* taskId);
  static int32_t UnregisterTask(int32_t taskId);
  static int32_t GetProgress(int32_t taskId, VykVuruTaskProgress* progress);
  static int32_t NotifyEvent(VykVuruNotifyEvent event, int32_t taskId, int32_t value);

  static int32_t QueryTask(uint32_t offset, uint32_t count, VykVuruTaskSubType subType,
                           VykVuruTaskSortOrder sortOrder, VykVuruTaskFilter filter, uint32_t* countOut,
                           VykVuruQueryTaskResult* results);
  static int32_t FindTaskByContentId(const char* contentId, VykVuruTaskSubType subType, int32_t* taskId);
  static int32_t GetTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info);
  static int32_t GetTaskInfoValueInt(int32_t taskId, VykVuruTaskInfoValueId id, int64_t* value);
  static int32_t GetTaskInfoValueString(int32_t taskId, VykVuruTaskInfoValueId id, char* buffer, uint32_t size,
                                        uint32_t* length);
  static int32_t GetTaskInfoValueIntIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                          int64_t* value);
  static int32_t GetTaskInfoValueStringIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                             char* buffer, uint32_t size, uint32_t* length);

  static void print(const VykVuruDownloadZubParam&) {}
  static void Print(const VykVuruDownloadPatchParam&) {}

 private:
  bool initialized_ = false;
};

// Whether a new patch description replaces the patch the engine holds.
class PatchUtil {
 public:
  static int32_t CreateTask(const DownloadTask& task);
  static int32_t findTask(const VykVuruDownloadPatchParam* param, int32_t* id);
  // 1 when the record's download version is newer than the held one's (or
  // the held one cannot be read), else 0.
  static int32_t isNewerPatch(const VykVuruDownloadPatchParam& param, int32_t id);
  static int32_t cancelTask(int32_t id) { return VuruWrapper::UnregisterTask(id); }
  static int32_t download(const VykVuruDownloadPatchParam* param, int32_t* id) {
    return VuruWrapper::RegisterTask(param, id);
  }
  // kErrorInvalidParam when the text has no NUL within size bytes.
  static int32_t convertAppVersion(const char* version, uint32_t size, uint32_t* out);
};

// Whether a new system-software description replaces the package the
// engine holds.
class ZubDownloadUtil {
 public:
  static int32_t CreateTask(const DownloadTask& task);
  static int32_t FindTask(const VykVuruDownloadZubParam* param, int32_t* id);
  static int32_t IsNewer(const VykVuruDownloadZubParam& param, int32_t id);
  static int32_t CancelTask(int32_t id) { return VuruWrapper::UnregisterTask(id); }
  static int32_t Download(const VykVuruDownloadZubParam* param, int32_t* id) {
    return VuruWrapper::RegisterTask(param, id);
  }
  static int32_t getSdkVersion(int32_t id, uint32_t* out);
  static void print(const VykVuruDownloadZubParam&) {}
};

}  // namespace vyk::Updater::Update
