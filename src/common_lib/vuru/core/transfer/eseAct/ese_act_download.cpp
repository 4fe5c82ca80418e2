/*
 * Defines the system-update retry count from the task's ext parameter, and main processes for the
 * system-update and game actions that return not-initialized.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_act_download.h"

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {

int32_t EseActDlZub::getRetryCount() { return m_task->getExtParam() != 0 ? 0 : 2; }

int32_t EseActDlZub::mainProcess() { return kEseErrNotInitialized; }

int32_t EseActDlPkgGame::mainProcess() { return kEseErrNotInitialized; }

}  // namespace ese
