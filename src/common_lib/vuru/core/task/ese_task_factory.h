// Where tasks come into being: ids by folder creation, the complete
// initial record in one transaction, and the task object rebuilt from that
// record exactly as a stored task is at start-up.  Also marks folders
// deleted and makes the upload's working copies.
#pragma once

#include <cstdint>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_task_context.h"

namespace ese {

class EseTask;
class EseTaskEventBroadcaster;
class EseParamTransaction;

class EseTaskFactory {
 public:
  // Trace source of the factory.
  static constexpr uint32_t kTraceCode = 0x1017;
  static constexpr int32_t kIdAttempts = 1024;
  // The framework's "no such file", for a missing upload source.
  static constexpr int32_t kErrSourceMissing = static_cast<int32_t>(0x80AF5022u);
  // Largest system-update item.
  static constexpr uint64_t kZubItemMax = 0x80000000ull;

  explicit EseTaskFactory(EseTaskEventBroadcaster& broadcaster) : m_broadcaster(broadcaster) {}

  int32_t CreateNewTaskDownloadPkg(const EseTaskContextPkg& context, EseTask*& out);
  int32_t CreateNewTaskDownloadGameAc(const EseTaskContextGameAc& context, EseTask*& out);
  int32_t CreateNewTaskDownloadGamePatch(const EseTaskContextGamePatch& context, EseTask*& out);
  int32_t CreateNewTaskCopyPkg(const EseTaskContextPkg& context, EseTask*& out);
  int32_t CreateNewTaskDownloadZub(const VykVuruDownloadZubParam& param, EseTask*& out);
  int32_t CreateNewTaskUpload(const VykVuruUploadParam& param, EseTask*& out);
  int32_t CreateNewTaskQavel(int32_t sourceTaskId, EseTask*& out);
  int32_t CreateNewTaskQavelBdCopy(const EseTaskContextQavelBdCopy& context, EseTask*& out);
  int32_t CreateNewTaskQavelWithEmufs(const EseTaskContextQavelWithEmuFs& context, EseTask*& out);
  int32_t RestoreTask(int32_t taskId, EseTask*& out, bool advanceNextId);

  static int32_t DeleteTaskFolder(int32_t taskId);
  static int32_t CopyToWorkingFolder(const char* source, const char* destination);
  static int32_t MoveToWorkingFolder(const char* source, const char* destination);
  // Checks an upload source path against the folder its sub type allows
  // and gives the path to read.
  static int32_t toActualPath(int32_t subType, const char* path, esestring& out);

  int32_t nextTaskId() const;

 private:
  using Writer = int32_t (EseTaskFactory::*)(EseParamTransaction& writer, int32_t taskId,
                                             const void* context);

  int32_t assignNewTaskId(int32_t& taskId);
  // Takes an id, writes and commits the record, rebuilds the object.
  int32_t create(Writer writer, const void* context, bool deleteOnRestoreFailure, EseTask*& out);
  int32_t createTask(Writer writer, const void* context, bool deleteOnRestoreFailure, EseTask*& out);

  int32_t generatePkg(EseParamTransaction& w, int32_t taskId, const void* context);
  int32_t generateGameAc(EseParamTransaction& w, int32_t taskId, const void* context);
  int32_t generatePatch(EseParamTransaction& w, int32_t taskId, const void* context);
  int32_t generateZub(EseParamTransaction& w, int32_t taskId, const void* context);
  int32_t generateUpload(EseParamTransaction& w, int32_t taskId, const void* context);
  int32_t generateQavel(EseParamTransaction& w, int32_t taskId, const void* context);
  int32_t generateQavelBdCopy(EseParamTransaction& w, int32_t taskId, const void* context);

  EseTaskEventBroadcaster& m_broadcaster;
  mutable qib::thread::RMutex m_lock{"VykVuruEseTaskFactory", 0};
  int32_t m_next_task_id = 1;
};

}  // namespace ese
