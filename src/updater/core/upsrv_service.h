// The update-service core: owns the update task manager, the automatic-
// download dispatcher, the update-list cache and a job queue, runs checks
// through check handles and holds the one event listener slot.  The flat
// entry points of updater/upsrv_core.h forward to it.
#pragma once

#include <cstdint>
#include <string>

#include "common_lib/qib/job_queue.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/qib/shared_ptr.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_rtc.h"
#include "updater/upsrv_records.h"

// Declared only; it is used through a pointer in GetDownloadProgress.
struct VykUpsrvUpdateProgressParams;

namespace vyk::Updater {
namespace Update {
class TaskManager;
}
namespace Checker {
class UpdateChecker;
class UpdateTaskDispatcher;
class Cache;
class PatchChecker;
class PatchCheckCache;
}  // namespace Checker
namespace Scheduler {
class UpdateScheduler;
}
}  // namespace vyk::Updater

// A check handle; opaque to callers.
struct UpsrvUpdateChecker {
  int32_t kind;  // 0 idle, 1 system check, 2 game-patch check
  // A per-handle lock, separate from the core's serviceMutex_.
  vyk::Updater::Checker::PatchChecker* patchChecker;
  vyk::Updater::Checker::UpdateChecker* current;  // the system check in progress
  VykPthreadMutex mutex;
  uint8_t cancelled;
};

namespace vyk::Updater {

// Only one core is kept, in s_instance, but the constructor is public. Every component is a raw
// pointer that can be null after a failed allocation.
class UpsrvCore {
 public:
  // The listener slot: id 0 free, 1 taken.
  struct CallbackSlot {
    int32_t id;
    // The function and arg are stored as a pair for the single slot.
    VykUpsrvUpdateCheckCallback function;
    void* arg;
  };

  // Returns null when the core could not be allocated.
  static UpsrvCore* GetInstance();
  // Does nothing when no core exists.
  static void ReleaseInstance();

  // Never fails as a whole: each component that cannot be made is left null.
  UpsrvCore();
  virtual ~UpsrvCore();
  // The core owns its components through raw pointers and deletes them, so a copy would delete
  // them twice.
  UpsrvCore(const UpsrvCore&) = delete;
  UpsrvCore& operator=(const UpsrvCore&) = delete;

  // Check handles and checks.
  int32_t UpdateCheckCreateHandler(UpsrvUpdateChecker** out);
  int32_t UpdateCheckDestroyHandler(UpsrvUpdateChecker* handle);
  int32_t UpdateCheckDoCheckSystem(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckParam* param,
                                   VykUpsrvUpdateCheckResult* result);
  int32_t UpdateCheckDoCheckSystemForSettings(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckParam* param,
                                              VykUpsrvUpdateCheckResult* result);
  int32_t UpdateCheckDoCheckGame(UpsrvUpdateChecker* handle, const VykUpsrvUpdateCheckGameUpdateParam* param,
                                 VykUpsrvUpdateCheckGameUpdateResult* result);
  int32_t UpdateCheckRequestCheckGame(const VykUpsrvUpdateCheckGameUpdateParam* param);
  int32_t UpdateCheckGetPackageInfo(UpsrvUpdateChecker* handle, int32_t index,
                                    VykUpsrvUpdateCheckGameUpdatePackageInfo* info);
  int32_t UpdateCheckCancel(UpsrvUpdateChecker* handle);
  int32_t UpdateCheckGetUpdatelistURL(char* buffer, uint32_t size);

  // Events.
  int32_t UpdateCheckRegisterCallback(VykUpsrvUpdateCheckCallback function, void* arg, int32_t* id);
  int32_t UpdateCheckUnregisterCallback(int32_t id);
  int32_t UpdateCheckCallCallbackFunction(const VykUpsrvUpdateCheckCallbackEvent* event);

  // Update requests and task queries.
  int32_t DoUpdate(VykUpsrvUpdateDownloadType type, uint32_t minimumVersion, int32_t* versionOut);
  // This overload is not supported and always answers kErrorNotSupported.
  int32_t DoUpdate(const char* path, int32_t* taskId);
  int32_t DoExternalDeviceUpdate(uint32_t request, char* labelOut);
  int32_t doUpdate(const VykUpsrvInternalZubInfo* info, int32_t* taskIdOut);
  int32_t GetUpdateTaskMgrInfo(VykUpsrvUpdateTaskMgrInfo* info);
  int32_t GetUpdateTaskInfo(int32_t taskId, VykUpsrvUpdateTaskInfo* info);
  int32_t GetDownloadProgress(int32_t taskId, VykUpsrvUpdateTaskState state, VykUpsrvUpdateProgressParams* params);
  int32_t GetEulaDisplay(int32_t taskId, bool* display);
  int32_t SetEulaAccept(int32_t taskId, bool accept);
  int32_t GetEulaStrLen(int32_t taskId, uint64_t* length);
  int32_t GetEulaStr(int32_t taskId, uint64_t size, char* buffer);
  int32_t GetFeatureList(int32_t taskId, uint32_t size, char* buffer);
  int32_t SetUpdateMode(int32_t mode);
  int32_t CreateUpdateTask(int32_t* taskId);
  int32_t StartUpdateTask(int32_t taskId);
  int32_t DestroyUpdateTask(int32_t taskId);
  int32_t getLocalZubPath(uint32_t version, char* buffer, uint32_t size);
  int32_t resolvePath(const char* path, std::string& out);

  // Not supported: 0x80182615, no effect.
  int32_t searchZub(VykUpsrvUpdateDownloadType type);
  int32_t searchZub(VykUpsrvUpdateDownloadType type, int32_t searchMode);
  int32_t getZubInfo();
  // Neither loadConfig nor saveConfig does any work; both report success.
  int32_t loadConfig() { return 0; }
  int32_t saveConfig() { return 0; }

  int32_t GetRebootFlag();
  int32_t IsBusy();
  int32_t UpdateAppdbForXom();
  int32_t GetNextUpdateCheckDateTime(VykRtcDateTime* dateTime);
  int32_t Enqueue(const qib::common::SharedPtr<qib::job::JobItem>& item);

  // Components (each re-created by its init).
  int32_t initPatchCheckCache();
  // Static because the scheduler pointer is static and outlives any one core. Each init ends the
  // previous instance first.
  static int32_t initUpdateScheduler();
  static int32_t termUpdateScheduler();
  int32_t initSysUpdateCheckCache();
  int32_t initJobQueue();
  int32_t termJobQueue();
  int32_t termSysUpdateCheckCache();
  int32_t termPatchCheckCache();

  // Public statics shared by the entry points and the core.
  static UpsrvCore* s_instance;
  static Scheduler::UpdateScheduler* s_update_scheduler;
  // The single listener slot, shared by all cores and reset by each constructor.
  static CallbackSlot s_callbacks;

 private:
  static void clearCallbackSlot();
  int32_t runSystemCheck(Checker::UpdateChecker& checker, const VykUpsrvUpdateCheckParam& param,
                         VykUpsrvUpdateCheckResult* result);
  bool shortCut();
  void raiseSystemCheck(int32_t code, const Checker::UpdateChecker& checker);

  // Named "VykUpdateService"; deleted last by the destructor.
  qib::thread::RMutex* serviceMutex_ = nullptr;
  // Initialized with null at construction and finalized before deletion. When it is null,
  // GetRebootFlag and IsBusy answer 0.
  Update::TaskManager* taskManager_ = nullptr;
  // Initialized with taskManager_ and handed to the patch-check cache.
  Checker::UpdateTaskDispatcher* dispatcher_ = nullptr;
  // Deleted before dispatcher_, which it was given at construction.
  Checker::PatchCheckCache* patchCheckCache_ = nullptr;
  Checker::Cache* listCache_ = nullptr;
  // Runs on one thread; pending items are cancelled and the queue drained before it is deleted.
  qib::job::JobQueue* jobQueue_ = nullptr;
};

namespace Util {

class UpsrvUtil {
 public:
  // SetUpdateMode and GetUpdateMode do nothing and return 0; GetUpdateMode leaves its output
  // untouched.
  static int32_t SetUpdateMode(int32_t) { return 0; }
  static int32_t GetUpdateMode(int32_t*) { return 0; }
  // Asks the platform for the recorded reboot of the co-processor.
  static int32_t Reboot();
  // Answers kErrorInvalidParam when either pointer is null and kErrorFileStatus when the stat call
  // fails.
  static int32_t GetZubFileSize(const char* path, uint64_t* size);
  // Always answers kErrorUsbState.
  static int32_t GetUsbMountState();
  // Chosen by prefix: "http" gives 0, "/mnt/usb" gives 2, "/mnt/disc" gives 1, and anything else
  // or null gives 3. For example, "/mnt/usb0/a" gives 2.
  static VykUpsrvUpdateDownloadType GetDownloadSourceTypebyPath(const char* path);
  // The top byte is printed in hex without padding and the next byte as two hex digits. For
  // example, 0x09600000 gives "9.60".
  static int32_t GetVersionLabel(uint32_t version, char* buffer, uint32_t size);
  // Does nothing.
  static void Print(const void*) {}
};

}  // namespace Util

}  // namespace vyk::Updater
