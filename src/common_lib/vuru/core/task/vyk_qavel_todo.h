// One entry of a play-while-installing to-do list, as stored in a task's
// record: exactly four bytes.
#pragma once

#include <cstdint>

struct VykQavelToDo {
  uint16_t chunkId;  // index in the package's chunk table
  int8_t locus;      // the locus the chunk is to reach
  uint8_t reserved;  // carried unchanged
};
static_assert(sizeof(VykQavelToDo) == 4, "a to-do entry is stored as four bytes");
