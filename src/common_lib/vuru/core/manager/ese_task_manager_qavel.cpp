// The task manager's play-while-installing operations: forwarding to a
// Qavel task's model by task id, content id or title id, the task list,
// the snapshot rebuilt from a task's record, and the suspended flag.
#include <cstdio>
#include <cstring>
#include <new>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {
namespace {

// Stands for a game run from a development host without a package.
constexpr const char* kDummyContentId = "AA0000-HOGE90000_00-QAVELDUMMY000000";

// Only negative results are mapped into the Qavel error space. A result of 0 and any positive
// value, such as a count, pass through unchanged.
int32_t toQavel(int32_t rc) {
  return rc < 0 ? EseTaskErrorCnv::convertVuruErrorToQavelError(rc) : rc;
}

}  // namespace

// ---- by task id --------------------------------------------------------

// Finds the Qavel task, then runs the checks and the call; a negative
// result comes back in the 0x80B2 space.
template <class F>
static int32_t onQavel(EseTaskManager& m, int32_t taskId, F call) {
  EseTaskQavel* task = nullptr;
  // An id that findQavelTask does not resolve gives kVykQavelErrNoSuchTask. That code is already a
  // Qavel code, so it bypasses toQavel.
  if (!m.findQavelTask(taskId, task)) return kVykQavelErrNoSuchTask;
  return toQavel(call(*task));
}

int32_t EseTaskManager::qavel_open(int32_t* taskId, const void*) {
  return callLocked([&](EseTaskManager& m) {
    esestring contentId;
    // The content id comes from the launched application, not from the caller. The second
    // parameter is never read.
    int32_t rc = EseAppUT::GetApplicationLaunchedContentId(&contentId);
    if (rc != 0) return rc;
    // When the launched application reports an empty content id, the fixed dummy id is used
    // instead, so the lookup still runs.
    if (contentId.empty()) contentId.assign(kDummyContentId);
    return m.qaVelOpen(taskId, contentId.c_str());
  });
}

int32_t EseTaskManager::qaVelOpen(int32_t* taskId, const char* contentId) {
  if (taskId == nullptr) return kVykQavelErrInvalidArgument;
  EseTaskQavel* task = nullptr;
  // A content id with no Qavel task is reported as kVykQavelErrNoEngine rather than as a missing
  // task. taskId is then left unwritten.
  if (!findQavelTask(contentId, task)) return kVykQavelErrNoEngine;
  *taskId = task->getTaskId();
  return 0;
}

int32_t EseTaskManager::qavel_close(int32_t taskId) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelClose(taskId); });
}

// Closing releases nothing. It only reports whether the task still holds an engine model: 0 if it
// does, kVykQavelErrNoEngine otherwise.
int32_t EseTaskManager::qaVelClose(int32_t taskId) {
  return onQavel(*this, taskId,
                 [](EseTaskQavel& t) { return t.hasQavel() ? 0 : kVykQavelErrNoEngine; });
}

int32_t EseTaskManager::qavel_get_locus(int32_t taskId, const EseQavelChunkIds& chunks,
                                        EseQavelLocusList& locus) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelGetLocus(taskId, chunks, locus); });
}

int32_t EseTaskManager::qaVelGetLocus(int32_t taskId, const EseQavelChunkIds& chunks,
                                      EseQavelLocusList& locus) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) { return t.getLocus(chunks, locus); });
}

int32_t EseTaskManager::qavel_set_todo_list(int32_t taskId, const EseQavelToDoList& list) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelSetToDoList(taskId, list); });
}

int32_t EseTaskManager::qaVelSetToDoList(int32_t taskId, const EseQavelToDoList& list) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) { return t.setTodoList(list); });
}

int32_t EseTaskManager::qavel_get_todo_list(int32_t taskId, EseQavelToDoList& list,
                                            uint32_t maxCount) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelGetToDoList(taskId, list, maxCount); });
}

int32_t EseTaskManager::qaVelGetToDoList(int32_t taskId, EseQavelToDoList& list,
                                         uint32_t maxCount) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) { return t.getTodoList(list, maxCount); });
}

int32_t EseTaskManager::qavel_prefetch(int32_t taskId, const EseQavelChunkIds& chunks,
                                       int8_t minLocus) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelPrefetch(taskId, chunks, minLocus); });
}

int32_t EseTaskManager::qaVelPrefetch(int32_t taskId, const EseQavelChunkIds& chunks,
                                      int8_t minLocus) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    const uint8_t locus = static_cast<uint8_t>(minLocus);
    // minLocus is read as an unsigned byte, so only 0, 2 and 3 pass. For example, -1 becomes 255
    // and gets kVykQavelErrLocus. prefetch still receives the signed argument.
    if (locus != 0 && locus != 2 && locus != 3) return kVykQavelErrLocus;
    return t.prefetch(chunks, minLocus);
  });
}

int32_t EseTaskManager::qavel_get_eta(int32_t taskId, const EseQavelChunkIds& chunks,
                                      int64_t* eta) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelGetEta(taskId, chunks, eta); });
}

int32_t EseTaskManager::qaVelGetEta(int32_t taskId, const EseQavelChunkIds& chunks,
                                    int64_t* eta) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    // The null check runs after the task lookup, so an unknown task id is reported ahead of a null
    // eta. The other pointer checks in these lambdas follow the same order.
    if (eta == nullptr) return kVykQavelErrInvalidArgument;
    return t.getEta(chunks, *eta);
  });
}

int32_t EseTaskManager::qavel_set_install_speed(int32_t taskId, int32_t speed) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelSetInstallSpeed(taskId, speed); });
}

int32_t EseTaskManager::qaVelSetInstallSpeed(int32_t taskId, int32_t speed) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    // The unsigned cast lets one comparison cover both ends. Values 0, 1 and 2 pass, while -1
    // becomes 4294967295 and gets kVykQavelErrInstallSpeed.
    if (static_cast<uint32_t>(speed) > 2) return kVykQavelErrInstallSpeed;
    return t.setInstallSpeed(speed);
  });
}

int32_t EseTaskManager::qavel_get_install_speed(int32_t taskId, int32_t* speed) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelGetInstallSpeed(taskId, speed); });
}

int32_t EseTaskManager::qaVelGetInstallSpeed(int32_t taskId, int32_t* speed) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    if (speed == nullptr) return kVykQavelErrInvalidArgument;
    return t.getInstallSpeed(*speed);
  });
}

int32_t EseTaskManager::qavel_set_language_mask(int32_t taskId, uint64_t mask) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelSetLanguageMask(taskId, mask); });
}

int32_t EseTaskManager::qaVelSetLanguageMask(int32_t taskId, uint64_t mask) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) { return t.setLanguageMask(mask); });
}

int32_t EseTaskManager::qavel_get_language_mask(int32_t taskId, uint64_t* mask) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelGetLanguageMask(taskId, mask); });
}

int32_t EseTaskManager::qaVelGetLanguageMask(int32_t taskId, uint64_t* mask) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    if (mask == nullptr) return kVykQavelErrInvalidArgument;
    return t.getLanguageMask(*mask);
  });
}

int32_t EseTaskManager::qavel_request_next_chunk(int32_t taskId, const void* reserved) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelRequestNextChunk(taskId, reserved); });
}

int32_t EseTaskManager::qaVelRequestNextChunk(int32_t taskId, const void* reserved) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    // The reserved argument must be null; any non-null pointer is rejected before the model is
    // asked.
    if (reserved != nullptr) return kVykQavelErrInvalidArgument;
    return t.requestNextChunk();
  });
}

int32_t EseTaskManager::qavel_snapshot(int32_t taskId, const char* fileName) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelSnapshot(taskId, fileName); });
}

int32_t EseTaskManager::qaVelSnapshot(int32_t taskId, const char* fileName) {
  // The engine's model writes no snapshot by file name: its refusal is the
  // answer, so that no client takes a file that never came for written.
  return onQavel(*this, taskId, [&](EseTaskQavel& t) { return t.snapshotByFilename(fileName); });
}

int32_t EseTaskManager::qavel_get_progress(int32_t taskId, const EseQavelChunkIds& chunks,
                                           VykQavelProgress* progress) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelGetProgress(taskId, chunks, progress); });
}

int32_t EseTaskManager::qaVelGetProgress(int32_t taskId, const EseQavelChunkIds& chunks,
                                         VykQavelProgress* progress) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    if (progress == nullptr) return kVykQavelErrInvalidArgument;
    // GetTransferStatus writes both sizes directly into the caller's progress record.
    return t.GetTransferStatus(chunks, progress->progressSize, progress->totalSize);
  });
}

int32_t EseTaskManager::qaVelGetTotalSize(int32_t taskId, const EseQavelChunkIds& chunks,
                                          uint64_t* total) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    if (total == nullptr) return kVykQavelErrInvalidArgument;
    // GetTransferStatus needs a place for the transferred size, but only the total reaches the
    // caller.
    uint64_t transferred = 0;
    return t.GetTransferStatus(chunks, transferred, *total);
  });
}

int32_t EseTaskManager::qaVelGetTransferredSize(int32_t taskId, const EseQavelChunkIds& chunks,
                                                uint64_t* transferred) {
  return onQavel(*this, taskId, [&](EseTaskQavel& t) {
    if (transferred == nullptr) return kVykQavelErrInvalidArgument;
    uint64_t total = 0;
    // The total is filled in and discarded; only the transferred size is handed back.
    return t.GetTransferStatus(chunks, *transferred, total);
  });
}

// ---- by title id -------------------------------------------------------

int32_t EseTaskManager::qavel_find_task(const char* titleId, int32_t* taskId) {
  // findQavelTaskId's result is returned as it is, with no conversion into the Qavel space.
  return callLocked([&](EseTaskManager& m) { return m.findQavelTaskId(titleId, taskId); });
}

int32_t EseTaskManager::qavel_request_next_chunk_by_host(const char* titleId, uint32_t count,
                                                         uint32_t* queued) {
  return callLocked(
      [&](EseTaskManager& m) { return m.qaVelRequestNextChunks(titleId, count, queued); });
}

int32_t EseTaskManager::qaVelRequestNextChunks(const char* titleId, uint32_t count,
                                               uint32_t* queued) {
  if (titleId == nullptr) return kVykQavelErrInvalidArgument;
  // A zero count succeeds at once, before queued is checked or the task is looked up, so *queued
  // is left untouched.
  if (count == 0) return 0;
  if (queued == nullptr) return kVykQavelErrInvalidArgument;
  int32_t taskId = 0;
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  EseTaskQavel* task = nullptr;
  // The id came from the title lookup but must also resolve to a live Qavel task. Failure here
  // gives the task manager's kEseErrNoSuchTask, not the Qavel code.
  if (!findQavelTask(taskId, task)) return kEseErrNoSuchTask;
  rc = task->RequestNextChunks(count, *queued);
  // Non-negative results, positive counts included, collapse to 0. The number queued reaches the
  // caller only through *queued.
  return rc < 0 ? toQavel(rc) : 0;
}

int32_t EseTaskManager::qavel_snapshot_by_host(const char* titleId, const char* fileName) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelCreateSnapshot(titleId, fileName); });
}

int32_t EseTaskManager::qaVelCreateSnapshot(const char* titleId, const char* fileName) {
  if (titleId == nullptr || fileName == nullptr) return kVykQavelErrInvalidArgument;
  int32_t taskId = 0;
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  EseTaskQavel* task = nullptr;
  if (!findQavelTask(taskId, task)) return kEseErrNoSuchTask;
  // This snapshot comes from the live task's model, unlike qaVelSnapshot by title, which builds a
  // fresh model from the stored record.
  rc = task->snapshot(fileName);
  return rc < 0 ? toQavel(rc) : 0;
}

int32_t EseTaskManager::qavel_snapshot(const char* titleId, const char* fileName) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelSnapshot(titleId, fileName); });
}

namespace {

// What the snapshot by title takes from a task's record and package.
struct SnapshotInputs {
  uint64_t languageMask = 0;
  // Loaded from the package's first chunk table. It supplies the chunk list and also resolves the
  // scenario label to an id.
  EseQavelChunkResolver chunks;
  // Either the to-do list stored in the record, or the list of the record's scenario.
  EseQavelToDoList todo;
  // One locus per chunk. Without a stored status, every chunk is set to ESE_QAVEL_LOCUS_NONE.
  EseQavelLocusList status;
};

// Reads the record and the package's chunk table; the record and the
// package are closed when this returns.
int32_t readSnapshotInputs(int32_t taskId, SnapshotInputs& in) {
  EseParamExtraction record(taskId);
  int32_t rc = record.open();
  std::printf("[qaVelSnapshot] extractor.open=[0x%08x]\n", static_cast<uint32_t>(rc));
  if (rc != 0) return rc;

  esestring packagePath;
  if ((rc = record.get(ESE_PARAM_KEY_PKG_OUTPUT_PATH, packagePath)) != 0) return rc;
  EseFileReader reader(nullptr);
  // The package is opened at the output path stored in the task's record. Any read failure returns
  // its own code.
  if ((rc = reader.open(packagePath.c_str())) != 0) return rc;
  EsePkgInformation info;
  if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
  // Without a first chunk table there is no chunk list to build from, so the read fails with
  // kEseErrUnexpected.
  if (!info.firstChunkTable.present) return kEseErrUnexpected;
  rc = in.chunks.Load(reader, info.firstChunkTable.offset, info.firstChunkTable.size);
  if (rc != 0) return rc;

  // The language mask is required, and a failed read ends the call. The to-do list and chunk
  // status below have fallbacks instead.
  if ((rc = record.get(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, in.languageMask)) != 0) return rc;

  if (record.get(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, in.todo) != 0) {
    // No list stored yet: the one of the scenario the record names.
    in.todo.clear();
    esestring label;
    if ((rc = record.get(ESE_PARAM_KEY_QAVEL_SCENARIO_ID, label)) != 0) return rc;
    uint16_t scenarioId = 0;
    // The scenario label is turned into an id through the chunk table loaded above, so the table
    // has to be loaded before this step.
    if ((rc = EseQavelUT::GetScenarioId(label.c_str(), in.chunks, scenarioId)) != 0) return rc;
    if ((rc = in.chunks.getScenario(in.todo, scenarioId)) != 0) return rc;
  }

  if (record.get(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, in.status) != 0) {
    // No status stored yet: nothing installed.
    const uint32_t count = in.chunks.getChunkCount();
    // An empty table leaves no status to build, so a count of 0 returns kEseErrNoChunks. With 120
    // chunks, the status becomes 120 entries of ESE_QAVEL_LOCUS_NONE.
    if (count == 0) return kEseErrNoChunks;
    in.status.assign(count, ESE_QAVEL_LOCUS_NONE);
  }
  return 0;
}

int32_t writeSnapshot(const SnapshotInputs& in, const char* fileName) {
  EseQavel model;
  // Each setter runs only if every one before it returned 0. The first failing code is returned,
  // and no snapshot is written.
  int32_t rc = model.setLanguageMask(in.languageMask);
  if (rc == 0) rc = model.setChunkList(in.chunks.getChunkList());
  if (rc == 0) rc = model.assignChunkStatus(in.status);
  if (rc == 0) rc = model.setTodoList(in.todo);
  if (rc != 0) return rc;
  rc = model.snapshot(fileName);
  std::printf("[qaVelSnapshot] qa_vel.snapshot=[0x%08x]\n", static_cast<uint32_t>(rc));
  return rc;
}

}  // namespace

int32_t EseTaskManager::qaVelSnapshot(const char* titleId, const char* fileName) {
  if (titleId == nullptr || fileName == nullptr) return kVykQavelErrInvalidArgument;
  std::printf("[qaVelSnapshot] title_id=[%s], filename=[%s]\n", titleId, fileName);
  int32_t taskId = 0;
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  std::printf("[qaVelSnapshot] task_id=[0x%08x]\n", static_cast<uint32_t>(taskId));
  try {
    SnapshotInputs in;
    // Any read failure is returned before a model is built, so no file is written.
    if ((rc = readSnapshotInputs(taskId, in)) != 0) return rc;
    return writeSnapshot(in, fileName);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseTaskManager::qaVelSuspend(const char* titleId) {
  if (titleId == nullptr) return kVykQavelErrInvalidArgument;
  int32_t taskId = 0;
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  // The flag is stored in the record before the live task is touched, so a failed write leaves the
  // task running. If no live Qavel task is found, the call still succeeds.
  if ((rc = EseParamTransaction::set(taskId, ESE_PARAM_KEY_QAVEL_SUSPENDED, true)) != 0) return rc;
  EseTaskQavel* task = nullptr;
  if (findQavelTask(taskId, task)) task->Suspend();
  return 0;
}

int32_t EseTaskManager::qaVelResume(const char* titleId) {
  if (titleId == nullptr) return kVykQavelErrInvalidArgument;
  int32_t taskId = 0;
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  // Resume mirrors Suspend: the record changes first, then the live task if one is found.
  if ((rc = EseParamTransaction::set(taskId, ESE_PARAM_KEY_QAVEL_SUSPENDED, false)) != 0) return rc;
  EseTaskQavel* task = nullptr;
  if (findQavelTask(taskId, task)) task->Resume();
  return 0;
}

int32_t EseTaskManager::qaVelIsSuspended(const char* titleId, bool* suspended) {
  if (titleId == nullptr || suspended == nullptr) return kVykQavelErrInvalidArgument;
  int32_t taskId = 0;
  int32_t rc = findQavelTaskId(titleId, &taskId);
  if (rc != 0) return rc;
  bool flag = false;
  *suspended = EseParamExtraction::get(taskId, ESE_PARAM_KEY_QAVEL_SUSPENDED, flag) == 0 && flag;
  return 0;
}

namespace {
int32_t notSupportedOnceFound(EseTaskManager& m, const char* titleId, const char* second) {
  if (titleId == nullptr || second == nullptr) return kVykQavelErrInvalidArgument;
  int32_t taskId = 0;
  int32_t rc = m.findQavelTaskId(titleId, &taskId);
  // The argument and task-lookup errors come first. A title whose task is found still gets
  // kEseErrNotSupported.
  return rc != 0 ? rc : kEseErrNotSupported;
}
}  // namespace

int32_t EseTaskManager::qaVelRevertToInitialState(const char* titleId, const char* scenarioType) {
  return notSupportedOnceFound(*this, titleId, scenarioType);
}

int32_t EseTaskManager::qaVelRevertToSnapshot(const char* titleId, const char* fileName) {
  return notSupportedOnceFound(*this, titleId, fileName);
}

int32_t EseTaskManager::qaVelRevertToFullState(const char* titleId, const char* scenarioType,
                                               uint64_t) {
  return notSupportedOnceFound(*this, titleId, scenarioType);
}

// ---- lists and queue ---------------------------------------------------

int32_t EseTaskManager::qavel_query_task(uint32_t maxCount, VykVuruQavelQueryTaskResult* rows,
                                         uint32_t* count) {
  return callLocked([&](EseTaskManager& m) { return m.qavelQueryTask(maxCount, rows, count); });
}

int32_t EseTaskManager::qavelQueryTask(uint32_t maxCount, VykVuruQavelQueryTaskResult* rows,
                                       uint32_t* count) {
  if (count == nullptr) return kEseErrInvalidArgument;
  *count = 0;
  // count is zeroed before rows is checked, so a null rows still leaves *count at 0.
  if (rows == nullptr) return kEseErrInvalidArgument;
  uint32_t n = 0;
  m_download_executor.ForEach(EseTaskPooledExecutor::Function([&](EseTask* t) {
    // Non-Qavel tasks and any tasks beyond maxCount are skipped and not counted. A maxCount of 0
    // gives an empty list.
    if (n >= maxCount || t->getType() != VYK_VURU_TASK_TYPE_QAVEL) return;
    VykVuruQavelQueryTaskResult& row = rows[n++];
    // Each row is zeroed first, so a title id shorter than the copy leaves the remaining bytes
    // zero.
    std::memset(&row, 0, sizeof row);
    row.taskId = t->getTaskId();
    const esestring& titleId = static_cast<EseTaskQavel*>(t)->getTitleId();
    // At most 9 bytes are copied. For example, a 12-character title id keeps its first 9, and a
    // 6-character one keeps all 6 with the rest still zero.
    std::memcpy(row.titleId, titleId.data(), titleId.size() < 9 ? titleId.size() : 9);
  }));
  *count = n;
  return 0;
}

int32_t EseTaskManager::qavel_setup_chunk_info(const char* first, const char* second) {
  return callLocked([&](EseTaskManager& m) { return m.qaVelSetupChunkInfo(first, second); });
}

// Both arguments are ignored, and the call always answers kEseErrNotSupported.
int32_t EseTaskManager::qaVelSetupChunkInfo(const char*, const char*) { return kEseErrNotSupported; }

}  // namespace ese
