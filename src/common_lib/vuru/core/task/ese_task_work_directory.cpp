/*
 * Forms a task folder's "delete" flag file path through the shared path helper.
 */
#include "common_lib/vuru/core/task/ese_task_work_directory.h"

#include "common_lib/vuru/core/task/ese_install_path.h"

namespace ese {

int32_t EseTaskWorkDirectory::getDeleteFlagFilePath(int32_t taskId, esestring& out) {
  return EseTaskPathUtil::GetFullPath(taskId, "delete", out);
}

}  // namespace ese
