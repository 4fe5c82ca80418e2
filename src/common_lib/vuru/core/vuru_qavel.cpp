// The function interface's play-while-installing functions and the
// download queue check.
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/vyk_vuru.h"

using ese::EseTaskManager;
using ese::kEseErrInvalidArgument;

namespace {
// Most rows one list call gives.
constexpr uint32_t kQavelQueryLimit = 2000;
}  // namespace

// Neither text is checked here; both go to the manager as given, null included.
int32_t vykVuruQavelSetupChunkInfo(const char* first, const char* second) {
  return EseTaskManager::qavel_setup_chunk_info(first, second);
}

// Both texts must be non-null; otherwise kEseErrInvalidArgument is returned before the manager is
// called.
int32_t vykVuruQavelSnapshotByTitleId(const char* titleId, const char* fileName) {
  if (titleId == nullptr || fileName == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::qavel_snapshot(titleId, fileName);
}

// After the null checks, the manager writes *taskId directly, with no local copy in between.
int32_t vykVuruQavelFindTask(const char* titleId, int32_t* taskId) {
  if (titleId == nullptr || taskId == nullptr) return kEseErrInvalidArgument;
  return EseTaskManager::qavel_find_task(titleId, taskId);
}

// count must lie in 1 to kQavelQueryLimit: count 0 or 2001 gives kEseErrInvalidArgument without
// calling the manager, while 2000 with both pointers set is passed on.
int32_t vykVuruQavelQueryTask(uint32_t count, VykVuruQavelQueryTaskResult* results,
                              uint32_t* resultCount) {
  if (count == 0 || count > kQavelQueryLimit || results == nullptr || resultCount == nullptr)
    return kEseErrInvalidArgument;
  return EseTaskManager::qavel_query_task(count, results, resultCount);
}

// The manager's answer is returned unchanged, so callers compare it with the result codes rather
// than reading it as true or false.
int32_t vykVuruDownloadIsFullQueue() { return EseTaskManager::is_full_bgdl_queue(); }
