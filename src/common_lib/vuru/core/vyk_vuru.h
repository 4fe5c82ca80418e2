// The transfer engine's function interface: start and end of the engine,
// the abort before power-off, the forwarding of task operations to the
// task manager with their pointer checks, the block-bitmap information and
// the file-truncation service.  Every function answers 0 or a negative
// result code of the engine (facility 0x8099); none throws.
//
// The engine's folders: task/ tasks, the record store, queues, executors,
// the factory, history and jobs; manager/ the task manager (global lock,
// restore of the stored tasks, look-ups, registration, start and stop,
// queries, play-while-installing operations, game and disc notifications,
// external install events, task-event listeners, removal) and the JSON
// command interface behind vykVuruSyncCall; transfer/ the base utilities
// (the engine's HTTP layer, multipart form-data writer, URL and URI
// utilities, file and ranged HTTP readers; data larger than the engine
// heap can hold ends an operation with 0x80990011) and the actions: the
// system-update download to temporary names renamed when complete, the
// package downloads (manifest, header, digest, content id and free-space
// checks, block bitmap, 64 KiB copy written back to the disk window by
// window behind the writer, its offset stored every 32 MiB and at a stop
// after the file is synced and the bitmap committed, resumed there with a
// ranged request, a game's hand-over to the chunk transfer, install steps), the save-data upload in one signed
// request, and media uploads handed to the Facebook or Twitter storage
// (credentials in memory for the attempt only, media paths confined to
// "/user/av_contents/"); qavel/ play-while-installing (the per-task model,
// whose snapshots go only below "/user/data/vyk_coredumps/", block bitmap
// files, the network action fetching a game's chunks block by block with
// its transfer contexts and time estimators, the emulated action, and the
// disc-copy bitmap, front, scheduler and action; this system seats no disc
// copier).
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/manager/vyk_vuru_json.h"
#include "common_lib/vuru/core/manager/vyk_vuru_qavel.h"
#include "common_lib/vuru/core/manager/vyk_vuru_query.h"
#include "common_lib/vuru/core/manager/vyk_vuru_unregister.h"
#include "common_lib/vuru/core/task/ese_task_context.h"
#include "common_lib/vuru/core/task/vyk_vuru_task.h"

// Start-up parameters; only the record's presence is checked.
struct VykVuruInitParam {
  uint32_t reserved0;
  uint32_t reserved1;
};

// Block-bitmap information (the three functions below give it empty).
struct VykVuruQavelPfsBitmapInfo {
  uint32_t kind;
  uint64_t offset;
  uint64_t length;
  uint32_t blockSize;
  char path[128];
};

// A request to size a file on the engine's job thread.  The callback runs
// on that thread, once, with the job's result.
using VykVuruFsUtilCallback = void (*)(int32_t result, void* arg);
struct VykVuruFsUtilTruncateParam {
  const char* path;
  uint64_t size;
  VykVuruFsUtilCallback callback;
  void* arg;
};
// A queued truncation; given out by vykVuruFsUtilTruncate, freed by
// vykVuruFsUtilClose.
struct VykVuruFsUtilHandle;

// Engine life cycle and counts.
int32_t vykVuruInit(const VykVuruInitParam* param);
int32_t vykVuruTerm();
int32_t vykVuruAbortAllTask();
int32_t vykVuruGetActiveTaskCount(int32_t* count);
int32_t vykVuruGetTaskCountInStandbyMode(uint32_t* count);

// One command of the JSON command interface: the command's result code,
// and its response object appended to `response` (left untouched when the
// engine is not initialised or the request does not parse).
int32_t vykVuruSyncCall(VykVuruApiId id, const VykVuruJsonText& request, VykVuruJsonText& response);

// Registration: 0 with the new task's id in *taskId, or a code with
// *taskId left as it was.  A copy from storage takes a package file below
// "/mnt/usb/" only, reached without a symbolic link.  Media downloads are
// not supported.
int32_t vykVuruDownloadRegisterTask(const VykVuruDownloadParam* param, int32_t* taskId);
int32_t vykVuruDownloadRegisterTaskAddcont(const VykVuruDownloadParam* param, int32_t* taskId);
int32_t vykVuruDownloadRegisterTaskPatch(const VykVuruDownloadPatchParam* param, int32_t* taskId);
int32_t vykVuruDownloadRegisterTaskByStorage(const VykVuruDownloadParam* param, int32_t* taskId);
int32_t vykVuruDownloadRegisterTaskBDCopy(const VykVuruDownloadParam* param, int32_t* taskId);
int32_t vykVuruQavelRegisterTaskHost(const VykVuruDownloadParam* param, int32_t* taskId);
int32_t vykVuruDownloadRegisterTaskZub(const VykVuruDownloadZubParam* param, int32_t* taskId);
int32_t vykVuruDownloadRegisterTaskMediaContent(const VykVuruDownloadMediaContentParam* param,
                                                int32_t* taskId);

// Start, stop and removal.
int32_t vykVuruStartTask(int32_t taskId);
int32_t vykVuruStartTaskAll();
int32_t vykVuruStopTask(int32_t taskId);
int32_t vykVuruStopTaskAll();
int32_t vykVuruDownloadStartTask(int32_t taskId);
int32_t vykVuruDownloadStartTaskAll();
int32_t vykVuruDownloadStopTask(int32_t taskId);
int32_t vykVuruDownloadStopTaskAll();
int32_t vykVuruUnregisterTask(int32_t taskId);
int32_t vykVuruUnregisterTaskAll(const VykVuruUnregisterParam* param);
int32_t vykVuruDownloadUnregisterTask(int32_t taskId);
int32_t vykVuruDownloadUnregisterTaskAll();

// Progress, information and lists.
int32_t vykVuruGetTaskProgress(int32_t taskId, VykVuruTaskProgress* progress);
int32_t vykVuruDownloadGetProgress(int32_t taskId, VykVuruTaskProgress* progress);
int32_t vykVuruGetTaskProgressByContentId(const char* contentId, VykVuruTaskProgress* progress);
int32_t vykVuruDownloadGetTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info);
// At most 128 entries; *count and the array are written only on success.
int32_t vykVuruDownloadQueryTask(uint32_t offset, uint32_t limit, VykVuruTaskSubType subType,
                                 VykVuruTaskSortOrder sortOrder, VykVuruTaskFilter filter, uint32_t* count,
                                 VykVuruQueryTaskResult* results);
int32_t vykVuruDownloadFindTaskByContentId(const char* contentId, VykVuruTaskSubType subType,
                                           int32_t* taskId);
int32_t vykVuruDownloadUpdateDLList();
int32_t vykVuruGetTaskParam(int32_t taskId, VykVuruTaskParam* param);
// 0x80990018 when the download workers run more than 63 tasks.
int32_t vykVuruDownloadIsFullQueue();

// Task values, owner, fetch hold and registration guards.  The text
// functions copy at most `size` characters and add no terminating zero:
// the caller uses *length.
int32_t vykVuruGetTaskInfoValueInt(int32_t taskId, VykVuruTaskInfoValueId id, int64_t* value);
int32_t vykVuruGetTaskInfoValueIntIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                        int64_t* value);
int32_t vykVuruGetTaskInfoValueString(int32_t taskId, VykVuruTaskInfoValueId id, char* buffer,
                                      uint32_t size, uint32_t* length);
int32_t vykVuruGetTaskInfoValueStringIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id,
                                           char* buffer, uint32_t size, uint32_t* length);
int32_t vykVuruGetTaskUserId(int32_t taskId, int32_t* userId);
int32_t vykVuruRequestTaskLock(int32_t taskId);
int32_t vykVuruRequestTaskUnlock(int32_t taskId);
int32_t vykVuruDownloadProhibitRegisterTask(const char* contentId);
int32_t vykVuruDownloadPermitRegisterTask(const char* contentId);
int32_t vykVuruDownloadRecoveryQavelTask(const char* text);

// Block-bitmap information: zeroes every record given (null ones are
// skipped) and answers 0; the leading arguments are not used beyond the
// first function's null check.
int32_t vykVuruQavelGetPfsBitmapInfo(const void* target, VykVuruQavelPfsBitmapInfo* info0,
                                     VykVuruQavelPfsBitmapInfo* info1, VykVuruQavelPfsBitmapInfo* info2,
                                     VykVuruQavelPfsBitmapInfo* info3);
int32_t vykVuruQavelGetPfsBitmapInfoToMountHdd(const void* target, VykVuruQavelPfsBitmapInfo* info0,
                                               VykVuruQavelPfsBitmapInfo* info1,
                                               VykVuruQavelPfsBitmapInfo* info2,
                                               VykVuruQavelPfsBitmapInfo* info3);
int32_t vykVuruQavelGetPfsBitmapInfoToMountDisc(const void* target, const void* source,
                                                VykVuruQavelPfsBitmapInfo* info0,
                                                VykVuruQavelPfsBitmapInfo* info1,
                                                VykVuruQavelPfsBitmapInfo* info2,
                                                VykVuruQavelPfsBitmapInfo* info3);

// File truncation on the engine's job thread.  The path must lie in one
// of the engine's download areas ("/user/vuru/", "/user/app/",
// "/user/patch/", "/update/") with no symbolic link on the way; others
// are refused with 0x80990007 before any file is touched.
int32_t vykVuruFsUtilTruncate(const VykVuruFsUtilTruncateParam* param, VykVuruFsUtilHandle** handle);
int32_t vykVuruFsUtilCancel(VykVuruFsUtilHandle* handle);
int32_t vykVuruFsUtilClose(VykVuruFsUtilHandle* handle);

// Task-event listeners: 16 slots, two of them the daemon's own.  The
// callback runs on the thread that raised the event with the listener
// table locked, so it must not register or remove listeners.
int32_t vykVuruDownloadRegisterEventCallback(VykVuruTaskEventCallback callback, void* arg);
int32_t vykVuruDownloadUnregisterEventCallback(VykVuruTaskEventCallback callback, void* arg);

// External install events and game notifications.  A title id has nine
// characters.
int32_t vykVuruNotifyEvent(VykVuruNotifyEvent event, int32_t taskId, int32_t value);
int32_t vykVuruNotifyGameDiscInserted(const char* titleId);
int32_t vykVuruNotifyGameDiscEjected(const char* titleId);
int32_t vykVuruNotifyGameStartBoot(const char* titleId, VykVuruGameBootType bootType);
int32_t vykVuruNotifyGameStopBoot(const char* titleId, VykVuruGameBootType bootType);
int32_t vykVuruNotifyGameWillStart(const char* titleId, VykVuruGameBootType bootType);
int32_t vykVuruNotifyGameStopped(const char* titleId, VykVuruGameBootType bootType);
int32_t vykVuruNotifyGameWillResume(const char* titleId, VykVuruGameBootType bootType);
int32_t vykVuruNotifyGameSuspended(const char* titleId, VykVuruGameBootType bootType);
int32_t vykVuruNotifyGameWillDelete(const char* titleId);
int32_t vykVuruNotifySystemReady();

// Play-while-installing tasks by title.
int32_t vykVuruQavelSetupChunkInfo(const char* first, const char* second);
// Written from the task's record; the model takes paths below
// "/user/data/vyk_coredumps/" only.
int32_t vykVuruQavelSnapshotByTitleId(const char* titleId, const char* fileName);
int32_t vykVuruQavelFindTask(const char* titleId, int32_t* taskId);
// count: 1 to 2000 rows.
int32_t vykVuruQavelQueryTask(uint32_t count, VykVuruQavelQueryTaskResult* results,
                              uint32_t* resultCount);
