// The JSON library on malloc, for the targets whose readers parse JSON
// through it: installed once per process.
#pragma once

#include <cstdlib>

#include "json/json.h"

namespace vyk::fuzz {

inline void useJsonOnMalloc() {
  class MallocJson : public vyk::Json::MemAllocator {
   public:
    void* allocate(size_t size, void*) override { return std::malloc(size); }
    void deallocate(void* block, void*) override { std::free(block); }
  };
  static MallocJson allocator;
  static vyk::Json::Initializer initializer;
  vyk::Json::InitParameter param;
  param.allocator = &allocator;
  if (initializer.initialize(&param) != 0) std::abort();
}

}  // namespace vyk::fuzz
