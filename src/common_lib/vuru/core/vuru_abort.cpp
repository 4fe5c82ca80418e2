// The abort before power-off: every running task is cancelled and given up
// to two seconds to let go.
#include <cstdio>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"

namespace {

constexpr int32_t kAbortWaits = 20;
constexpr uint32_t kAbortWaitMs = 100;

}  // namespace

int32_t vykVuruAbortAllTask() {
  std::printf("[VykVuru] Qov Abort\n");
  if (!ese::EseTaskManager::is_initialized()) return ese::kEseErrNotInitialized;
  ese::EseUT::requestShutdown();
  ese::EseJobManager::abort();
  ese::EseTaskManager::abort_all_task();
  int32_t running = 0;
  if (ese::EseTaskManager::get_active_task_count(&running) == 0) {
    for (int32_t waits = 0; waits < kAbortWaits && running >= 1; ++waits) {
      ese::EseUT::sleep(kAbortWaitMs);
      if (ese::EseTaskManager::get_active_task_count(&running) != 0) break;
    }
  }
  // Answered whether or not tasks still run.
  std::printf("[VykVuru]Qov Aborted\n");
  return 0;
}
