// Public records of the play-while-installing operations and of the game
// notifications.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

// The transfer status of a list of chunks.
struct VykQavelProgress {
  uint64_t progressSize;  // bytes already transferred
  uint64_t totalSize;     // bytes in all
};

// One row of the play-while-installing task list.
struct VykVuruQavelQueryTaskResult {
  int32_t taskId;
  char titleId[10];  // nine characters and a terminating zero
};

// How a game was started, passed with most game notifications.
enum VykVuruGameBootType : int32_t {
  VYK_VURU_GAME_BOOT_TYPE_DISC = 1,      // the disc copy takes part
  VYK_VURU_GAME_BOOT_TYPE_LANGUAGE = 2,  // the task gets the system language
  VYK_VURU_GAME_BOOT_TYPE_DEBUGGER = 3,  // its emulated task goes when it stops
  VYK_VURU_GAME_BOOT_TYPE_PLAIN = 4,     // the start event only
};
