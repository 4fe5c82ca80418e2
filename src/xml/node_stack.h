// A growable stack of words from the engine's allocator: tree walks keep
// their path here instead of on the call stack, so depth costs heap only.
#pragma once

#include <cstdint>
#include <cstring>

#include "xml/mem_manager.h"

struct kQVeWordStack {
  kQVeWordStack() = default;
  kQVeWordStack(const kQVeWordStack&) = delete;
  kQVeWordStack& operator=(const kQVeWordStack&) = delete;
  ~kQVeWordStack() { kQVeMemFree(items); }

  bool push(uintptr_t value) {
    if (count == capacity) {
      const uint32_t fresh = capacity == 0 ? 64 : capacity * 2;
      if (fresh > (UINT32_MAX / sizeof(uintptr_t))) return false;
      auto* block = static_cast<uintptr_t*>(kQVeMemAlloc(fresh * static_cast<uint32_t>(sizeof(uintptr_t))));
      if (block == nullptr) return false;
      if (count > 0) std::memcpy(block, items, count * sizeof(uintptr_t));
      kQVeMemFree(items);
      items = block;
      capacity = fresh;
    }
    items[count++] = value;
    return true;
  }
  uintptr_t pop() { return items[--count]; }
  uintptr_t top() const { return items[count - 1]; }
  bool empty() const { return count == 0; }

  uintptr_t* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};
