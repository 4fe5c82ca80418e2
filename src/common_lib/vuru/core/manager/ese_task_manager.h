// The transfer engine's single task manager: owns the broadcaster, the
// factory, the three queues, both executors and the dispatcher, restores
// the stored tasks when it is created and stands behind every public
// operation of the engine.
//
// Every operation exists twice: a static locked entry (lower case with
// underscores) that takes the global recursive lock, answers
// kEseErrNotInitialized without a manager and runs the body; and the
// member body (camel case) that takes no lock of the manager's own.  Code
// already inside a locked entry, and the engine's workers, call the
// bodies through getInstance.  No exception leaves either form: an
// exhausted engine heap answers kEseErrOutOfMemory.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/manager/vyk_vuru_json.h"
#include "common_lib/vuru/core/manager/vyk_vuru_qavel.h"
#include "common_lib/vuru/core/manager/vyk_vuru_query.h"
#include "common_lib/vuru/core/manager/vyk_vuru_unregister.h"
#include "common_lib/vuru/core/task/ese_dispatcher.h"
#include "common_lib/vuru/core/task/ese_executor_kinds.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"
#include "common_lib/vuru/core/task/ese_task_factory.h"
#include "common_lib/vuru/core/task/ese_task_queue.h"
#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"

namespace ese {

class EseTask;
class EseTaskQavel;

class EseTaskManager : public EseHeapObj, private IEseTaskQueueListener {
 public:
  // Queue sizes: the most tasks a queue holds, and the most unfinished.
  static constexpr uint32_t kDownloadTaskLimit = 128, kDownloadActiveLimit = 64;
  static constexpr uint32_t kQavelTaskLimit = 1000, kQavelActiveLimit = 1000;
  static constexpr uint32_t kUploadTaskLimit = 128, kUploadActiveLimit = 64;
  // startQavelTask waits at most this long for a worker to run the task,
  // then answers kEseErrNotAllowed; a shutdown request ends the wait with
  // kEseErrCancelled.  Without running download workers it does not wait.
  static constexpr uint32_t kStartQavelWaitMs = 30000;
  static constexpr uint32_t kPollMs = 100;

  ~EseTaskManager() override;
  EseTaskManager(const EseTaskManager&) = delete;
  EseTaskManager& operator=(const EseTaskManager&) = delete;

  // ---- Life cycle -------------------------------------------------------
  // Reads the instance without the lock.
  static EseTaskManager* getInstance() { return m_instance.load(); }
  // Creates the manager and restores the stored tasks; 0,
  // kEseErrAlreadyInitialized, kEseErrOutOfMemory, or Initialize's
  // failure (the manager then stays).
  static int32_t initialize(bool clean);
  int32_t Initialize(bool clean);
  static bool is_initialized();
  // Starts the download workers, then the upload worker.  Nothing in the
  // daemon calls it: the engine's host does.
  static int32_t startup();
  int32_t Startup();
  // Cancels the running play-while-installing tasks, joins the workers and
  // destroys the manager; nothing without one.
  static void shutdown();
  int32_t Shutdown();
  // Aborts the disc copy and the executors and stops every task, keeping
  // waiting tasks waiting.
  static void abort_all_task();
  int32_t AbortAllTask();
  // Without a manager removes the engine's storage area and answers true;
  // with one changes nothing and answers false.
  static bool clear();

  // The global lock, for the entries of the engine's other faces that run
  // whole requests under it.
  static qib::thread::RMutex& getGlobalLock() { return s_global_lock; }

  // Runs body(manager) under the global lock; kEseErrNotInitialized
  // without a manager, kEseErrOutOfMemory when the engine heap runs dry,
  // kEseErrUnexpected for any other exception.
  template <class Body>
  static int32_t callLocked(Body body) {
    qib::thread::ScopedLock<qib::thread::RMutex> hold(s_global_lock);
    EseTaskManager* manager = m_instance.load();
    if (manager == nullptr) return kEseErrNotInitialized;
    try {
      return body(*manager);
    } catch (const std::bad_alloc&) {
      return kEseErrOutOfMemory;
    } catch (...) {
      return kEseErrUnexpected;
    }
  }

  // ---- Lookup by id, priority, events ------------------------------------
  // Download executor (download queue, then Qavel queue), then upload
  // executor.
  bool findTask(int32_t taskId, EseTask*& out);
  // One above the highest priority so far, into key 108 and the task.
  int32_t setHighestPriority(EseTask& task);
  int32_t setHighestPriority(int32_t taskId);
  uint64_t getHighestPriority() const { return m_highest_priority.load(); }
  void notifyListener(VykVuruTaskEventMsg event, int32_t taskId);
  void notifyListener(VykVuruTaskEventMsg event, int32_t taskId, VykVuruTaskParam param);
  uint32_t getDownloadSeqnoUpdated() const;
  uint32_t getUploadSeqnoUpdated() const;
  // The manager's broadcaster callback: the error-report hook.
  static int32_t TaskEventCallback(VykVuruTaskEventMsg event, const VykVuruTaskEventParam* param,
                                   void* arg);
  int32_t onTaskEvent(VykVuruTaskEventMsg event, const VykVuruTaskEventParam& param);

  // ---- Lookups, counts and guards -----------------------------------------
  static int32_t get_active_task_count(int32_t* count);
  int32_t getActiveTaskCount(int32_t* count);
  static int32_t get_task_count_in_standby_mode(uint32_t* count);
  int32_t getTaskCountInStandbyMode(uint32_t* count);
  static int32_t get_user_id(int32_t taskId, int32_t* userId);
  int32_t getUserId(int32_t taskId, int32_t* userId);
  static int32_t get_task_info_value_int(int32_t taskId, int32_t valueId, int64_t* value,
                                         uint32_t index);
  int32_t getTaskInfoValueInt(int32_t taskId, int32_t valueId, int64_t* value, uint32_t index);
  static int32_t get_task_info_value_string(int32_t taskId, int32_t valueId, esestring* value,
                                            uint32_t index);
  int32_t getTaskInfoValueString(int32_t taskId, int32_t valueId, esestring* value,
                                 uint32_t index);
  static int32_t task_fetch_lock(int32_t taskId);
  int32_t taskFetchLock(int32_t taskId);
  static int32_t task_fetch_unlock(int32_t taskId);
  int32_t taskFetchUnlock(int32_t taskId);
  static int32_t prohibit_register_task(const char* contentId);
  int32_t prohibitRegisterTask(const char* contentId);
  static int32_t permit_register_task(const char* contentId);
  int32_t permitRegisterTask(const char* contentId);
  static int32_t remove_applied_patch(const char* text);
  int32_t removeAppliedPatch(const char* text);
  bool isProhibitedRegisterTask(const char* contentId);
  int32_t getParam(int32_t taskId, VykVuruTaskParam* param);
  bool findDownloadTask(const char* contentId, EseTask*& out);
  bool findDownloadTaskByContentId(const char* contentId, int32_t subType, EseTask*& out);
  bool findDownloadTaskGameAndGameAc(const char* contentId, EseTask*& out);
  bool findDownloadTaskActiveGameAndGameAc(const char* contentId, EseTask*& out);
  bool findQavelTask(int32_t taskId, EseTaskQavel*& out);
  bool findQavelTask(const char* contentId, EseTaskQavel*& out);
  int32_t findDebuggerQavelTaskId(const char* titleId, int32_t* taskId);
  int32_t findQavelTaskId(const char* titleId, int32_t* taskId);
  int32_t allowCancelQavelTask(const char* titleId);
  int32_t startQavelTask(int32_t taskId, bool prohibitCancel);
  int32_t createQavelTask(int32_t taskId);
  int32_t stopBdCopy(const char* titleId);
  void prioritizeDownloadGameAc(const esestring& contentId);
  void updateQavelLanguageMask(const int32_t& taskId);
  int32_t getQavelProgress(const char* contentId, VykVuruTaskProgress* progress);

  // ---- Start and stop ---------------------------------------------------
  static int32_t start_task(int32_t taskId);
  int32_t startTask(int32_t taskId);
  static int32_t start_download_task(int32_t taskId);
  int32_t startDownloadTask(int32_t taskId);
  static int32_t start_upload_task(int32_t taskId);
  int32_t startUploadTask(int32_t taskId);
  static int32_t start_all_task();
  int32_t startAllTask();
  static int32_t start_all_download_task();
  int32_t startAllDownloadTask();
  static int32_t start_all_upload_task();
  int32_t startAllUploadTask();
  static int32_t stop_task(int32_t taskId);
  int32_t stopTask(int32_t taskId);
  static int32_t stop_download_task(int32_t taskId);
  int32_t stopDownloadTask(int32_t taskId);
  static int32_t stop_upload_task(int32_t taskId);
  int32_t stopUploadTask(int32_t taskId);
  static int32_t stop_all_task();
  int32_t stopAllTask();
  static int32_t stop_all_download_task();
  int32_t stopAllDownloadTask();
  static int32_t stop_all_upload_task();
  int32_t stopAllUploadTask();

  // ---- Queries, progress and information --------------------------------
  static int32_t query_download_task(uint32_t offset, uint32_t limit,
                                     VykVuruQueryTaskResult* results, uint32_t* count,
                                     int32_t subType, int32_t sortOrder, int32_t filter);
  int32_t downloadQueryTask(uint32_t offset, uint32_t limit, VykVuruQueryTaskResult* results,
                            uint32_t* count, int32_t subType, int32_t sortOrder, int32_t filter);
  static int32_t query_upload_task(uint32_t offset, uint32_t limit,
                                   VykVuruQueryTaskResult* results, uint32_t* count,
                                   int32_t subType, int32_t sortOrder, int32_t filter);
  int32_t uploadQueryTask(uint32_t offset, uint32_t limit, VykVuruQueryTaskResult* results,
                          uint32_t* count, int32_t subType, int32_t sortOrder, int32_t filter);
  static int32_t query_download_task(const char* contentId, int32_t subType, int32_t* taskId);
  int32_t downloadQueryTask(const char* contentId, int32_t subType, int32_t* taskId);
  static int32_t get_progress(int32_t taskId, VykVuruTaskProgress* progress);
  int32_t getProgress(int32_t taskId, VykVuruTaskProgress* progress);
  static int32_t get_upload_progress(int32_t taskId, VykVuruTaskProgress* progress);
  static int32_t get_install_progress(int32_t taskId, VykVuruTaskProgress* progress);
  static int32_t get_progress_by_content_id(const char* contentId, VykVuruTaskProgress* progress);
  int32_t getDownloadProgress(const char* contentId, VykVuruTaskProgress* progress);
  static int32_t get_download_info(int32_t taskId, VykVuruDownloadTaskInfo* info);
  int32_t getTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info);
  static int32_t get_upload_info(int32_t taskId, VykVuruUploadTaskInfo* info);
  int32_t getTaskUploadInfo(int32_t taskId, VykVuruUploadTaskInfo* info);

  // ---- Task-event listeners ---------------------------------------------
  // 0, or kEseErrRefused when all 16 slots are taken.
  static int32_t register_listener(VykVuruTaskEventCallback callback, void* arg);
  int32_t registListener(VykVuruTaskEventCallback callback, void* arg);
  // Always 0.
  static int32_t unregister_listener(VykVuruTaskEventCallback callback, void* arg);
  int32_t unregistListener(VykVuruTaskEventCallback callback, void* arg);

  // ---- Registration -----------------------------------------------------
  // 0 with the new task's id, or a code with the id left as it was.  The
  // function interface has no upload registration: the JSON commands
  // call registerUpload.
  static int32_t register_download_pkg(const VykVuruDownloadParam& param, int32_t& taskId);
  int32_t registerDownloadPkg(const VykVuruDownloadParam& param, int32_t& taskId);
  static int32_t register_download_game_ac(const VykVuruDownloadParam& param, int32_t& taskId);
  int32_t registerDownloadGameAc(const VykVuruDownloadParam& param, int32_t& taskId);
  static int32_t register_download_game_patch(const VykVuruDownloadPatchParam& param, int32_t& taskId);
  int32_t registerDownloadGamePatch(const VykVuruDownloadPatchParam& param, int32_t& taskId);
  // The package file must lie below "/mnt/usb/", reached without a
  // symbolic link.
  static int32_t register_copy_pkg_from_storage(const VykVuruDownloadParam& param, int32_t& taskId);
  int32_t registerCopyPkgFromStorage(const VykVuruDownloadParam& param, int32_t& taskId);
  static int32_t register_copy_pkg_from_disc(const VykVuruDownloadParam& param, int32_t& taskId);
  int32_t registerCopyPkgFromDisc(const VykVuruDownloadParam& param, int32_t& taskId);
  // Development mode only, which is always off: 0x80B2000F.
  static int32_t register_qavel_host(const VykVuruDownloadParam& param, int32_t& taskId);
  int32_t registerQavelHost(const VykVuruDownloadParam& param, int32_t& taskId);
  static int32_t register_zub(const VykVuruDownloadZubParam& param, int32_t& taskId);
  int32_t registerZub(const VykVuruDownloadZubParam& param, int32_t& taskId);
  // Not supported.
  static int32_t register_media_content(const VykVuruDownloadMediaContentParam& param, int32_t& taskId);
  int32_t registerMediaContent(const VykVuruDownloadMediaContentParam& param, int32_t& taskId);
  static int32_t register_upload(const VykVuruUploadParam& param, int32_t& taskId);
  int32_t registerUpload(const VykVuruUploadParam& param, int32_t& taskId);

  // ---- Unregistration and kill ------------------------------------------
  // Each removal answers 0 also when nothing matched; the task events tell
  // what was removed.  Removed tasks are killed on the caller's thread.
  static int32_t unregister_task(int32_t taskId);
  int32_t unregisterTask(int32_t taskId);
  static int32_t unregister_download_task(int32_t taskId);
  int32_t unregisterDownloadTask(int32_t taskId);
  static int32_t unregister_upload_task(int32_t taskId);
  int32_t unregisterUploadTask(int32_t taskId);
  // Null removes every task; kEseErrInvalidArgument for a type above 3.
  static int32_t unregister_all_task(const VykVuruUnregisterParam* param);
  int32_t unregisterAllTask(const VykVuruUnregisterParam* param);
  int32_t unregisterAllTask();
  static int32_t unregister_all_download_task();
  // Null takes every task of the download executor, Qavel tasks too.
  int32_t unregisterAllDownloadTask(const char* titleId);
  // -1 takes every upload.
  static int32_t unregister_all_upload_task(int32_t userId);
  int32_t unregisterAllUploadTask(int32_t userId);
  int32_t unregisterAllQavelTask(const char* titleId);
  // Cancels the task's run and waits for it, flags its folder deleted and
  // destroys the task; the records stay.
  void killTask(EseTask* task);
  // Only flags the task's folder deleted.
  int32_t deleteTask(int32_t taskId);

  // ---- Qavel operations -------------------------------------------------
  // By task id: kVykQavelErrNoSuchTask when no Qavel task has the id (found
  // before any other argument is checked); the task's and model's negative
  // results come back in the 0x80B2 space.
  // The launched application's task; `reserved` is not read.
  static int32_t qavel_open(int32_t* taskId, const void* reserved);
  // The Qavel task of the content id; kVykQavelErrNoEngine without one.
  int32_t qaVelOpen(int32_t* taskId, const char* contentId);
  static int32_t qavel_close(int32_t taskId);
  int32_t qaVelClose(int32_t taskId);
  static int32_t qavel_get_locus(int32_t taskId, const EseQavelChunkIds& chunks,
                                 EseQavelLocusList& locus);
  int32_t qaVelGetLocus(int32_t taskId, const EseQavelChunkIds& chunks, EseQavelLocusList& locus);
  static int32_t qavel_set_todo_list(int32_t taskId, const EseQavelToDoList& list);
  int32_t qaVelSetToDoList(int32_t taskId, const EseQavelToDoList& list);
  static int32_t qavel_get_todo_list(int32_t taskId, EseQavelToDoList& list, uint32_t maxCount);
  int32_t qaVelGetToDoList(int32_t taskId, EseQavelToDoList& list, uint32_t maxCount);
  static int32_t qavel_prefetch(int32_t taskId, const EseQavelChunkIds& chunks, int8_t minLocus);
  int32_t qaVelPrefetch(int32_t taskId, const EseQavelChunkIds& chunks, int8_t minLocus);
  static int32_t qavel_get_eta(int32_t taskId, const EseQavelChunkIds& chunks, int64_t* eta);
  int32_t qaVelGetEta(int32_t taskId, const EseQavelChunkIds& chunks, int64_t* eta);
  static int32_t qavel_set_install_speed(int32_t taskId, int32_t speed);
  int32_t qaVelSetInstallSpeed(int32_t taskId, int32_t speed);
  static int32_t qavel_get_install_speed(int32_t taskId, int32_t* speed);
  int32_t qaVelGetInstallSpeed(int32_t taskId, int32_t* speed);
  static int32_t qavel_set_language_mask(int32_t taskId, uint64_t mask);
  int32_t qaVelSetLanguageMask(int32_t taskId, uint64_t mask);
  static int32_t qavel_get_language_mask(int32_t taskId, uint64_t* mask);
  int32_t qaVelGetLanguageMask(int32_t taskId, uint64_t* mask);
  // `reserved` must be null.
  static int32_t qavel_request_next_chunk(int32_t taskId, const void* reserved);
  int32_t qaVelRequestNextChunk(int32_t taskId, const void* reserved);
  // The model's snapshot by file name; its refusal counts as success.
  static int32_t qavel_snapshot(int32_t taskId, const char* fileName);
  int32_t qaVelSnapshot(int32_t taskId, const char* fileName);
  static int32_t qavel_get_progress(int32_t taskId, const EseQavelChunkIds& chunks,
                                    VykQavelProgress* progress);
  int32_t qaVelGetProgress(int32_t taskId, const EseQavelChunkIds& chunks,
                           VykQavelProgress* progress);
  int32_t qaVelGetTotalSize(int32_t taskId, const EseQavelChunkIds& chunks, uint64_t* total);
  int32_t qaVelGetTransferredSize(int32_t taskId, const EseQavelChunkIds& chunks,
                                  uint64_t* transferred);

  // By title id: the lookup's own errors come back unconverted.
  static int32_t qavel_find_task(const char* titleId, int32_t* taskId);
  // A count of 0 does nothing.
  static int32_t qavel_request_next_chunk_by_host(const char* titleId, uint32_t count,
                                                  uint32_t* queued);
  int32_t qaVelRequestNextChunks(const char* titleId, uint32_t count, uint32_t* queued);
  // The running model's snapshot.
  static int32_t qavel_snapshot_by_host(const char* titleId, const char* fileName);
  int32_t qaVelCreateSnapshot(const char* titleId, const char* fileName);
  // The snapshot rebuilt from the task's record alone; every failure
  // comes back as its step produced it.
  static int32_t qavel_snapshot(const char* titleId, const char* fileName);
  int32_t qaVelSnapshot(const char* titleId, const char* fileName);
  // The suspended flag lives in the record (key 411) and outlives the
  // action; the task's listeners are told.
  int32_t qaVelSuspend(const char* titleId);
  int32_t qaVelResume(const char* titleId);
  int32_t qaVelIsSuspended(const char* titleId, bool* suspended);
  // Not supported once the title's task is found.
  int32_t qaVelRevertToInitialState(const char* titleId, const char* scenarioType);
  int32_t qaVelRevertToSnapshot(const char* titleId, const char* fileName);
  int32_t qaVelRevertToFullState(const char* titleId, const char* scenarioType,
                                 uint64_t languageMask);

  // Every Qavel task in visit order, at most maxCount rows; always 0.
  static int32_t qavel_query_task(uint32_t maxCount, VykVuruQavelQueryTaskResult* rows,
                                  uint32_t* count);
  int32_t qavelQueryTask(uint32_t maxCount, VykVuruQavelQueryTaskResult* rows, uint32_t* count);
  // Not supported.
  static int32_t qavel_setup_chunk_info(const char* first, const char* second);
  int32_t qaVelSetupChunkInfo(const char* first, const char* second);

  // ---- Game, disc and system notifications ------------------------------
  // A title id is valid when it has exactly nine characters; an invalid
  // one, or a boot type the notification does not take, answers
  // kEseErrInvalidArgument.
  static int32_t notify_game_disc_inserted(const char* titleId);
  int32_t notifyGameDiscInserted(const char* titleId);
  static int32_t notify_game_disc_ejected(const char* titleId);
  int32_t notifyGameDiscEjected(const char* titleId);
  static int32_t notify_game_start_boot(const char* titleId, int32_t bootType);
  int32_t notifyGameStartBoot(const char* titleId, int32_t bootType);
  static int32_t notify_game_stop_boot(const char* titleId, int32_t bootType);
  int32_t notifyGameStopBoot(const char* titleId, int32_t bootType);
  // Both update the launched-application set first, outside the lock, and
  // keep that change whatever follows.
  static int32_t notify_game_will_start(const char* titleId, int32_t bootType);
  int32_t notifyGameWillStart(const char* titleId, int32_t bootType);
  static int32_t notify_game_stopped(const char* titleId, int32_t bootType);
  int32_t notifyGameStopped(const char* titleId, int32_t bootType);
  static int32_t notify_game_will_resume(const char* titleId, int32_t bootType);
  int32_t notifyGameWillResume(const char* titleId, int32_t bootType);
  static int32_t notify_game_suspended(const char* titleId, int32_t bootType);
  int32_t notifyGameSuspended(const char* titleId, int32_t bootType);
  static int32_t notify_game_will_delete(const char* titleId);
  int32_t notifyGameWillDelete(const char* titleId);
  // Sets the engine's system-ready flag, with or without a manager; 0.
  static int32_t notify_system_ready();
  int32_t notifySystemReady();
  // Event 2 is ignored without a look-up; others go to the task.
  static int32_t notify_event(int32_t taskId, int32_t event, int32_t value);
  int32_t notifyEvent(int32_t taskId, int32_t event, int32_t value);

  // ---- JSON commands ----------------------------------------------------
  // Runs one command of the JSON command interface and appends its
  // response object to `response`; kEseErrNotInitialized without a
  // manager, the response then untouched.
  static int32_t register_json(VykVuruApiId id, const VykVuruJsonText& request,
                               VykVuruJsonText& response);
  int32_t registerJson(VykVuruApiId id, const VykVuruJsonText& request, VykVuruJsonText& response);
  // The task's parameter word; 0 or kEseErrNoSuchTask.
  static int32_t get_task_param(int32_t taskId, VykVuruTaskParam* param);
  int32_t getTaskParam(int32_t taskId, VykVuruTaskParam* param);
  // Whether the download executor's workers run more than 63 tasks; the
  // locked entry answers kEseErrQueueFull then, else 0.
  static int32_t is_full_bgdl_queue();
  bool isFullBgdlQueue();

 private:
  EseTaskManager();

  void insertedTask(const EseTask& task) override;
  void willDeleteTask(const EseTask& task) override;
  void deletedTask(const EseTask& task) override;

  // One above the highest priority so far (atomic: workers start tasks
  // without the global lock).
  uint64_t nextHighestPriority();
  int32_t storeHighestPriority(EseTask& task);
  void raiseHighestPriority(uint64_t priority);
  int32_t restoreStoredTasks();
  int32_t startIn(EseTaskPooledExecutor& executor, int32_t taskId);
  // The download executor's answer, or the upload executor's when the
  // download executor has no such task.
  int32_t downloadThenUpload(int32_t (EseTaskManager::*download)(int32_t),
                             int32_t (EseTaskManager::*upload)(int32_t), int32_t taskId);
  // f(task) for the task with the id; kEseErrNoSuchTask without one.
  template <class F>
  int32_t onTask(int32_t taskId, F f) {
    EseTask* task = nullptr;
    if (!findTask(taskId, task)) return kEseErrNoSuchTask;
    return f(*task);
  }
  // Tasks of both executors that the predicate accepts.
  uint32_t countIf(bool (*predicate)(const EseTask* task)) const;
  bool findIn(const EseTaskPooledExecutor& executor, EseTask*& out, const EseTaskPredicate& match);
  // The first task of the download executor that matches and whose
  // content id equals the text; false for a text that is no content id.
  bool findContent(const char* contentId, EseTask*& out, const EseTaskPredicate& match);
  // Pages a copy of the executor's tasks (already filtered) into results.
  static void page(EseTaskList& tasks, uint32_t offset, uint32_t limit,
                   VykVuruQueryTaskResult* results, uint32_t* count, int32_t subType,
                   int32_t sortOrder);
  EseTaskQueue& queueOf(const EseTask& task);
  void killTasks(EseTaskList& tasks);

  static std::atomic<EseTaskManager*> m_instance;
  static qib::thread::RMutex s_global_lock;

  EseTaskEventBroadcaster m_broadcaster;
  EseTaskFactory m_factory;
  EseDownloadTaskQueue m_download_queue;
  EseTaskQueue m_qavel_queue;
  EseTaskQueue m_upload_queue;
  EseTaskDownloadExecutor m_download_executor;
  EseTaskUploadExecutor m_upload_executor;
  EseTaskDispatcher m_dispatcher;
  std::atomic<uint64_t> m_highest_priority{0};
  qib::thread::RMutex m_prohibit_lock{"VykVuruProhibit", 0};
  esestring m_prohibited_content_id;
};

// Builds the stored task with the factory and brings its state back to
// what a fresh start needs; 0 with the task, or the failure.
int32_t restoreTask(EseTaskFactory& factory, int32_t taskId, EseTask*& out);

}  // namespace ese
