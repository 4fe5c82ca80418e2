// The task parameter read and the download queue check, used by the JSON
// command interface and by the function interface.
#include "common_lib/vuru/core/manager/ese_task_manager.h"

namespace ese {

namespace {

// The most tasks the download workers may run before the queue counts as
// full; with five workers it is never reached.
constexpr int32_t kBgdlActiveLimit = 63;

}  // namespace

int32_t EseTaskManager::get_task_param(int32_t taskId, VykVuruTaskParam* param) {
  return callLocked([&](EseTaskManager& m) { return m.getTaskParam(taskId, param); });
}

int32_t EseTaskManager::getTaskParam(int32_t taskId, VykVuruTaskParam* param) {
  return getParam(taskId, param);
}

int32_t EseTaskManager::is_full_bgdl_queue() {
  return callLocked([](EseTaskManager& m) { return m.isFullBgdlQueue() ? kEseErrQueueFull : 0; });
}

bool EseTaskManager::isFullBgdlQueue() {
  return m_download_executor.GetActiveTaskCount() > kBgdlActiveLimit;
}

}  // namespace ese
