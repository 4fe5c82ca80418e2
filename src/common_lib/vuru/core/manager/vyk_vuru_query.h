// Public records of the task lists: one list entry, the sort orders and
// the visibility filters.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/vyk_vuru_task.h"

struct VykVuruQueryTaskResult {
  int32_t taskId;
  // The task's parameter word; the error bit only for a stopped task whose
  // result is negative.
  VykVuruTaskParam param;
};

enum VykVuruTaskSortOrder : int32_t {
  VYK_VURU_TASK_SORT_ORDER_NORMAL = 0,
  VYK_VURU_TASK_SORT_ORDER_REVERSE = 1,
};

enum VykVuruTaskFilter : int32_t {
  VYK_VURU_TASK_FILTER_ALL = 0,
  VYK_VURU_TASK_FILTER_VISIBLE = 1,
};
