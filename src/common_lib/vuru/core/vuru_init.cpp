// Start and end of the transfer engine.  Kept apart from the rest of the
// function interface: the daemon's module tests link their own doubles of
// these two.
#include "common_lib/vuru/core/vuru_init.h"

#include <cstdio>
#include <exception>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_xml.h"

namespace {

// The steps in order; the first negative result ends the start and is
// answered, leaving the earlier steps done.
int32_t startEngine() {
  int32_t rc = ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName);
  if (rc < 0) return rc;
  rc = ese::EseParamBase::init(false);
  if (rc < 0) return rc;
  ese::EseXml::init();
  rc = ese::EseHttp::init(-1, -1);
  if (rc < 0) return rc;
  rc = ese::EseJobManager::init();
  if (rc < 0) return rc;
  rc = ese::EseAppUT::Initialize();
  if (rc < 0) return rc;
  rc = ese::EseBdCopy::Initialize();
  if (rc < 0) return rc;
  rc = ese::EseTaskManager::initialize(false);
  if (rc < 0) return rc;
  // After the restore, so restored tasks leave no history entries.
  rc = ese::EseHistoryManager::init();
  return rc < 0 ? rc : 0;
}

}  // namespace

int32_t vykVuruInit(const VykVuruInitParam* param) {
  if (param == nullptr) return ese::kEseErrInvalidArgument;
  try {
    if (ese::EseTaskManager::is_initialized()) return ese::kEseErrAlreadyInitialized;
    // An engine started again after a term runs its tasks again.
    ese::EseUT::clearShutdownRequest();
    return startEngine();
  } catch (const std::exception&) {
    return ese::kEseErrOutOfMemory;
  }
}

int32_t vykVuruTerm() {
  std::printf("[VykVuru] Qov Term\n");
  if (!ese::EseTaskManager::is_initialized()) return ese::kEseErrNotInitialized;
  // Stays set: executors, tasks and the job thread refuse new work.
  ese::EseUT::requestShutdown();
  ese::EseHistoryManager::term();
  ese::EseTaskManager::shutdown();
  ese::EseBdCopy::Terminate();
  ese::EseAppUT::Terminate();
  ese::EseJobManager::term();
  ese::EseHttp::term();
  ese::EseXml::term();
  ese::EseParamBase::term();
  ese::EseHeap::term();
  std::printf("[VykVuru] Qov Terminated\n");
  return 0;
}
