// The "delete" flag file of a task folder.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseTaskWorkDirectory {
 public:
  // "/user/vuru/task/%08x/delete"; negative when the folder path cannot
  // be formed.
  static int32_t getDeleteFlagFilePath(int32_t taskId, esestring& out);
};

}  // namespace ese
