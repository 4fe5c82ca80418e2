// Shared between the library's sources only.
#pragma once

#include "json/json.h"

namespace vyk::Json {

// The published init parameters, or null while the library is not initialised.
const InitParameter* initParameters();

// Carves the blocks the calling thread asks for from regions of the
// installed allocator while installed (see json_blocks.cpp).  One per parse,
// on the parsing thread's stack.
class BlockArena {
 public:
  BlockArena();
  ~BlockArena();
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // Makes arena (or null) the calling thread's; answers the one before.
  static BlockArena* install(BlockArena* arena);
  // A prefixed block of `bytes` (prefix included), or null when no region
  // can be had.
  void* take(size_t bytes);
  // Stops carving from the present region.
  void close();

 private:
  void* region_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  int64_t carved_ = 0;
  size_t regionSize_;
};

}  // namespace vyk::Json
